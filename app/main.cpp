#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/shell.h"
#include "codec/driver_backend.h"
#include "platform/ports/port_text.h"
#include "platform/ports/ports.h"
#include "platform/process/privilege.h"
#include "platform/process/standard_fds.h"
#include "platform/profile/prf.h"
#include "platform/window/translate.h"
#include "virtual_codec/ports.h"

namespace {

// TARVIK_PROGRAM is tarvik or tarvik-text, TARVIK_VERSION the changelog's.
// The usage names the program twice.
constexpr const char* kUsage =
    N_("usage: %s [--help | --version]\n"
       "\n"
       "The mixer panel for CS4231-family audio codecs. It takes no other\n"
       "arguments: set the codec's base port in Settings, kept in your profile.\n"
       "TARVIK_PORTS chooses how the codec is reached: hardware (the default: the\n"
       "kernel's driver where it holds the base, else the port service tarvik-portd\n"
       "where it runs, else the ports directly), direct, virtual or alsa (the\n"
       "driver's mixer controls). See %s(1).\n");

// Only an argument that is exactly one of these is taken; all others are
// ignored, as the panel takes no arguments.
bool HasArgument(int argc, char** argv, const char* name, const char* shortName = nullptr)
{
    for (int at = 1; at < argc; ++at)
        if (std::strcmp(argv[at], name) == 0 || (shortName && std::strcmp(argv[at], shortName) == 0)) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!OpenNullOnClosedStandardFds()) return 1;
    // Answered before anything else runs: no display or terminal is opened.
    if (HasArgument(argc, argv, "--help", "-h")) {
        if (!ConsoleLacksGlyphsOn(STDOUT_FILENO)) UseUserLanguageAlone();
        std::printf(Translate(kUsage), TARVIK_PROGRAM, TARVIK_PROGRAM);
        return 0;
    }
    if (HasArgument(argc, argv, "--version")) {
        std::printf("%s %s\n", TARVIK_PROGRAM, TARVIK_VERSION);
        return 0;
    }

    // Before any toolkit code runs: a privileged panel would load whatever
    // plugins QT_PLUGIN_PATH names.
    std::string error;
    if (RunsWithRaisedPrivilege(&error)) {
        std::fprintf(stderr, "tarvik: refusing to run with %s; use the port service tarvik-portd for real hardware\n",
                     error.c_str());
        return 1;
    }
    TranslatePortTexts(Translate);
    OfferPortBackend(VirtualPorts);
    OfferDriverBackend();
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The virtual codec's sessions keep their own settings, so that their base
    // port and mixer state never reach a real chip.
    if (CurrentPortBackend() == &VirtualPorts) PrfUseProfileFile("tarvik-virtual.ini");
    return RunTarvik();
}
