/*
 * Opens the About box through the fixture's modal RunDialog and checks the title line it shows and
 * the result that each way of closing it returns. Every step list ends in a step that closes the
 * box, because RunDialog fails a test whose dialog is still open after its last step.
 */
#include "handles/handles.h"
#include "resources/ids.h"
#include "settings/about_dialog.h"
#include "tests/settings/dialog_fixture.h"

namespace {

using AboutDialogTest = DialogTest;

TEST_F(AboutDialogTest, TitleLineShowsTheProgramTitle)
{
    for (const char* title : {"Tarvik v.1.00", "Another title"}) {
        // Set before the box opens; the second title rules out a text that is fixed in the box.
        std::snprintf(ProgramTitle, sizeof ProgramTitle, "%s", title);
        RunDialog(AboutDialogProc, DLG_ABOUT, {[title](HWND dialog) {
                      EXPECT_EQ(Text(dialog, ID_ABOUT_TITLE), title);
                      Click(dialog, ID_OK);
                  }});
    }
}

TEST_F(AboutDialogTest, OkAndEnterCloseWithOneEscapeIsIgnoredCloseDismisses)
{
    struct Case {
        const char* name;
        // So an Ok after Escape proves that Escape left the box open.
        std::vector<Step> steps;  // each step finds the box still open
        ULONG result;
    };
    const Step ok = [](HWND dialog) { Click(dialog, ID_OK); };
    // clang-format off
    const Case cases[] = {
        {"Ok", {ok}, 1},
        {"Enter", {[](HWND dialog) { PressKey(dialog, Qt::Key_Return); }}, 1},
        {"Escape, then Ok", {[](HWND dialog) { PressKey(dialog, Qt::Key_Escape); }, ok}, 1},
        {"an unknown command, then Ok",
         {[](HWND dialog) { WinPostMsg(dialog, WM_COMMAND, MPFROMSHORT(ID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE)); },
          ok},
         1},
        {"title-bar close", {[](HWND dialog) { RequestClose(dialog); }}, DID_CANCEL},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunDialog(AboutDialogProc, DLG_ABOUT, c.steps), c.result);
    }
}

}  // namespace
