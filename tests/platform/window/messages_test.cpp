// The window services' messages as any toolkit gives them: templates found
// by id, the queue's order, sent messages nesting, the modal loop and
// WM_QUIT, slider ranges, lists and texts. Built on Qt (in pm_tests) and on a
// terminal (pm_message_tests_text).

#include <string>

#include "platform/window/test_access.h"
#include "resources/ids.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

// Both stay clear of kRunAct (WM_USER + 0x7FE) and kBackstop (WM_USER + 0x7FF), which
// RecordingProc handles without recording; a clash would keep the message out of Seen.
constexpr ULONG kPing = WM_USER + 1;
constexpr ULONG kPong = WM_USER + 2;
constexpr MPARAM kArm = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

TEST_F(PmTest, LoadDialogFindsItsTemplateById)
{
    const HWND main = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, NULLHANDLE, DLG_MAIN, nullptr);
    ASSERT_NE(main, NULLHANDLE);
    EXPECT_NE(WinWindowFromID(main, ID_ADC_BOOST_LABEL), NULLHANDLE);
    // A lookup that finds nothing, be it a control id in the dialog or a template id, gives
    // NULLHANDLE.
    EXPECT_EQ(WinWindowFromID(main, 1017), NULLHANDLE);
    EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, NULLHANDLE, 4242, nullptr), NULLHANDLE);
    WinDestroyWindow(main);
}

// ---- The queue -----------------------------------------------------------------------

TEST_F(PmTest, PostedMessagesRunLaterInOrder)
{
    const HWND dialog = CreateFixture();
    // RecordingProc calls this while kPing is being dispatched, so kPong joins the queue after
    // WM_USER + 9 and WM_QUIT, both posted before the loop starts.
    Reaction = [](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
        if (msg == kPing) WinPostMsg(hwnd, kPong, 1, 0);  // behind what is queued already
    };
    WinPostMsg(dialog, kPing, 1, 2);
    WinPostMsg(dialog, WM_USER + 9, 3, 4);
    EXPECT_TRUE(Seen.empty()) << "nothing runs before the loop takes it";
    WinPostMsg(dialog, WM_QUIT, 0, 0);

    QMSG qmsg;
    while (WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(TestAnchor, &qmsg);
    // WinGetMsg returns false for WM_QUIT but still fills in qmsg.
    EXPECT_EQ(qmsg.msg, WM_QUIT);
    const MessageLog before = {Posted(kPing, 1, 2), Posted(WM_USER + 9, 3, 4)};
    EXPECT_EQ(Seen, before) << "WM_QUIT ends the loop before the later post";
    // WM_QUIT stops the loop that takes it, not the queue: kPong is next. Taking it also leaves
    // the queue empty, as TearDown demands.
    ASSERT_TRUE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
    WinDispatchMsg(TestAnchor, &qmsg);
    EXPECT_EQ(Seen.back(), Posted(kPong, 1));
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, SentMessagesNestInsideTheCaller)
{
    const HWND dialog = CreateFixture();
    // WinSendMsg enters RecordingProc again before the kPing call returns. The procedure logs a
    // message before it calls Reaction, so kPing still comes first.
    Reaction = [](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
        if (msg == kPing) WinSendMsg(hwnd, kPong, 5, 6);
    };
    WinPostMsg(dialog, kPing, 0, 0);
    DispatchPosted();
    const MessageLog expected = {Posted(kPing), Sent(kPong, 5, 6)};
    EXPECT_EQ(Seen, expected);
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, MessagesForADestroyedWindowAreDropped)
{
    const HWND dialog = CreateFixture();
    // The handle is dead by the time this would be dispatched. The procedure must not run for it,
    // and a direct send gives 0.
    WinPostMsg(dialog, kPing, 0, 0);
    WinDestroyWindow(dialog);
    DispatchPosted();
    EXPECT_TRUE(Seen.empty());
    EXPECT_EQ(WinSendMsg(dialog, kPing, 0, 0), MRESULT(0));
}

// Other windows' messages run inside the modal loop; a WM_QUIT ends it and is
// left for the outer loop.
TEST_F(PmTest, ModalLoopDispatchesForEveryoneAndLeavesWmQuit)
{
    const HWND main = CreateFixture();
    const HWND modal = CreateFixture(main);
    // The order matters: kPing belongs to the outer dialog and must run first, then WM_QUIT ends
    // the loop with DID_ERROR. Had it not, kBackstop behind it would end the loop with
    // kBackstopResult.
    WinPostMsg(main, kPing, 0, 0);
    WinPostMsg(NULLHANDLE, WM_QUIT, 0, 0);
    WinPostMsg(modal, kBackstop, 0, 0);
    EXPECT_EQ(WinProcessDlg(modal), ULONG(DID_ERROR));
    EXPECT_EQ(Seen, MessageLog{Posted(kPing)});
    QMSG qmsg;
    // WM_QUIT comes out a second time, ahead of kBackstop, so the modal loop must have left it at
    // the front of the queue.
    EXPECT_FALSE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
    EXPECT_EQ(qmsg.msg, WM_QUIT);
    // Taken without dispatching, as RecordingProc would answer it by dismissing the dialog.
    ASSERT_TRUE(PmTakePostedMsg(&qmsg));
    EXPECT_EQ(qmsg.msg, kBackstop);
    WinDestroyWindow(main);
    EXPECT_EQ(PmWindowCount(), 0) << "the child dialog went with its parent";
}

// With kSliderScale at 32 the positions run from 0 to 31: setting 31 is kept, while setting 32
// reads back as 31.
TEST_F(PmTest, SliderRangeIsTheScaleLessOne)
{
    const HWND dialog = CreateFixture();
    const auto arm = [&] { return LONGFROMMR(WinSendDlgItemMsg(dialog, kSlider, SLM_QUERYSLIDERINFO, kArm, 0)); };
    EXPECT_EQ(arm(), 0);
    WinSendDlgItemMsg(dialog, kSlider, SLM_SETSLIDERINFO, kArm, kSliderScale - 1);
    EXPECT_EQ(arm(), kSliderScale - 1);
    WinSendDlgItemMsg(dialog, kSlider, SLM_SETSLIDERINFO, kArm, kSliderScale);
    EXPECT_EQ(arm(), kSliderScale - 1) << "held at its end";
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, ListKeepsInsertionOrderAndNoSelectionUntilOneIsMade)
{
    const HWND dialog = CreateFixture();
    const auto send = [&](ULONG msg, MPARAM mp1, MPARAM mp2) {
        return WinSendDlgItemMsg(dialog, kList, msg, mp1, mp2);
    };
    const auto insert = [&](SHORT at, const char* text) {
        // The index goes through USHORT so that a negative one such as LIT_END is not
        // sign-extended beyond its 16 bits. The reply is the index the item landed at.
        return SHORT1FROMMR(send(LM_INSERTITEM, MPFROMSHORT(USHORT(at)), reinterpret_cast<MPARAM>(text)));
    };
    const auto selection = [&] { return SHORT1FROMMR(send(LM_QUERYSELECTION, MPFROMSHORT(USHORT(LIT_FIRST)), 0)); };
    const auto item = [&](USHORT index) {
        // Prefilled so that an empty result, as for the missing item 7, proves that the call wrote
        // to the buffer.
        char text[TextBytes(32)] = "stale";
        send(LM_QUERYITEMTEXT, MPFROM2SHORT(index, 32), reinterpret_cast<MPARAM>(text));
        return std::string(text);
    };

    EXPECT_EQ(selection(), LIT_NONE);
    EXPECT_EQ(insert(LIT_END, "Line"), 0);
    EXPECT_EQ(insert(LIT_END, "Mic"), 1);
    // Inserting at 1 moves Mic from 1 to 2, the index selected further down.
    EXPECT_EQ(insert(1, "AUX1"), 1);
    EXPECT_EQ(selection(), LIT_NONE) << "inserting selects nothing";
    EXPECT_EQ(send(LM_QUERYITEMCOUNT, 0, 0), MRESULT(3));
    EXPECT_EQ(item(0) + "," + item(1) + "," + item(2), "Line,AUX1,Mic");
    EXPECT_EQ(item(7), "") << "no such item";

    EXPECT_TRUE(send(LM_SELECTITEM, 2, TRUE));
    EXPECT_EQ(selection(), 2);
    char shown[TextBytes(32)];
    WinQueryWindowText(WinWindowFromID(dialog, kList), 32, shown);
    EXPECT_STREQ(shown, "Mic");
    // With three items, 3 is the first index out of range; the refused call must leave the
    // selection at 2.
    EXPECT_FALSE(send(LM_SELECTITEM, 3, TRUE)) << "beyond the items";
    EXPECT_EQ(selection(), 2);
    EXPECT_TRUE(send(LM_SELECTITEM, 0, FALSE)) << "clearing an item that is not selected";
    EXPECT_EQ(selection(), 2);

    EXPECT_TRUE(send(LM_DELETEALL, 0, 0));
    EXPECT_EQ(send(LM_QUERYITEMCOUNT, 0, 0), MRESULT(0));
    EXPECT_EQ(selection(), LIT_NONE);
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, SlidersAndListsHaveNoTextToSet)
{
    const HWND dialog = CreateFixture();
    EXPECT_FALSE(WinSetWindowText(WinWindowFromID(dialog, kSlider), "x"));
    EXPECT_FALSE(WinSetWindowText(WinWindowFromID(dialog, kList), "x"));
    EXPECT_FALSE(WinSetWindowText(NULLHANDLE, "x"));
    // Prefilled to show that a control without text not only reports length 0 but also empties the
    // buffer.
    char buffer[TextBytes(8)] = "stale";
    EXPECT_EQ(WinQueryWindowText(WinWindowFromID(dialog, kSlider), 8, buffer), 0);
    EXPECT_STREQ(buffer, "");
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, QueryWindowGivesTheParent)
{
    const HWND dialog = CreateFixture();
    EXPECT_EQ(WinQueryWindow(WinWindowFromID(dialog, kOk), QW_PARENT), dialog);
    EXPECT_EQ(WinQueryWindow(dialog, QW_PARENT), HWND_DESKTOP);
    WinDestroyWindow(dialog);
}

}  // namespace
