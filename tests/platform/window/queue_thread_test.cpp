// Posting from another thread: every message arrives, in order, and wakes a
// window thread that waits in WinGetMsg.

#include <thread>

#include "tests/platform/window/pm_fixture.h"

namespace {

TEST_F(PmTest, PostsFromAnotherThreadArriveInOrder)
{
    const HWND dialog = CreateFixture();
    constexpr ULONG kCount = 500;
    std::thread poster([dialog] {
        for (ULONG i = 0; i < kCount; ++i) WinPostMsg(dialog, WM_USER, i, 0);
        WinPostMsg(dialog, WM_QUIT, 0, 0);
    });
    QMSG qmsg;
    while (WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(TestAnchor, &qmsg);
    poster.join();

    ASSERT_EQ(Seen.size(), std::size_t(kCount));
    for (ULONG i = 0; i < kCount; ++i) EXPECT_EQ(Seen[i], Posted(WM_USER, i)) << i;
    WinDestroyWindow(dialog);
}

// The window thread waits with nothing queued; a single late post wakes it.
TEST_F(PmTest, ALatePostWakesTheWaitingLoop)
{
    const HWND dialog = CreateFixture();
    std::thread poster;
    Reaction = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
        // Start the poster only once the loop is about to wait on an empty queue.
        if (msg == WM_USER) poster = std::thread([hwnd] { WinPostMsg(hwnd, WM_QUIT, 0, 0); });
    };
    WinPostMsg(dialog, WM_USER, 0, 0);
    QMSG qmsg;
    while (WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(TestAnchor, &qmsg);
    poster.join();
    EXPECT_EQ(qmsg.msg, WM_QUIT);
    WinDestroyWindow(dialog);
}

}  // namespace
