#include <cstdio>
#include <string>

#include "app/shell.h"
#include "platform/ports/ports.h"
#include "platform/process/privilege.h"
#include "platform/profile/prf.h"
#include "virtual_codec/ports.h"

// Command-line arguments are ignored.
int main()
{
    // Before any toolkit code runs: a privileged panel would load whatever
    // plugins QT_PLUGIN_PATH names.
    std::string error;
    if (RunsWithRaisedPrivilege(&error)) {
        std::fprintf(stderr, "tarvik: refusing to run with %s; use the port service tarvik-portd for real hardware\n",
                     error.c_str());
        return 1;
    }
    OfferPortBackend(VirtualPorts);
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The virtual codec's sessions keep their own settings, so that their base
    // port and mixer state never reach a real chip.
    if (CurrentPortBackend() == &VirtualPorts) PrfUseProfileFile("tarvik-virtual.ini");
    return RunTarvik();
}
