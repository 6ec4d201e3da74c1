// The fixture's terminal side: what is left on the screen.

#include <string>

#include "platform/window/curses/curses.h"
#include "tests/platform/window/pm_fixture.h"

void ExpectNothingShown()
{
    PmProcessInput();  // redraws what changed
    for (const std::string& row : PmScreenRows())
        EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << "left on the screen: " << row;
}
