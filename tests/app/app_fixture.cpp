/*
 * Lets window tests write a profile, read back what the program saved, and pump messages until
 * quit, while main hands the run to the offscreen test runner.
 */
#include "tests/app/app_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "handles/handles.h"
#include "platform/profile/prf.h"

namespace fs = std::filesystem;

void MainWindowTest::WriteProfile(const std::string& text)
{
    fs::create_directories(fs::path(ProfilePath()).parent_path());
    std::ofstream(ProfilePath()) << "[Tarvik]\n" << text;
    // The temporary stream is destroyed at the end of the statement above, so the text is in the
    // file before this call.
    PrfDiscardProfileState();
}

std::string MainWindowTest::ProfileText()
{
    std::ifstream in(ProfilePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool MainWindowTest::ProfileHas(const std::string& key)
{
    std::istringstream lines(ProfileText());
    // The = ends the key, so DACL does not match the line DACLeft=5a.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return true;
    return false;
}

void MainWindowTest::RunUntilQuit()
{
    QMSG qmsg;
    while (WinGetMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(AnchorBlock, &qmsg);
}

int main(int argc, char** argv) { return RunOffscreenTests(argc, argv); }
