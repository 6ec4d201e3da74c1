/*
 * Presses OK with various lock rates and checks the stored rate, the lock thread and the moment of
 * the profile writes. RunDialog is used alone, so the effects seen are those of the dialog
 * procedure itself.
 */
#include <string>

#include "codec/mixer_settings.h"
#include "lock/lock_thread.h"
#include "resources/ids.h"
#include "settings/settings_dialog.h"
#include "tests/settings/dialog_fixture.h"

namespace {

using SettingsLockTest = DialogTest;

TEST_F(SettingsLockTest, OkTakesTheLockRateAndStartsOrStopsTheThreadBeforeWritingTheProfile)
{
    // Rates from 1 to 10000 are taken; anything else, such as 10001, -5 or text without a number,
    // becomes 0 and stops the thread. "40ms" counts as 40.
    struct Case {
        std::int32_t before;  // nonzero: a lock thread runs when the dialog opens
        const char* typed;
        std::int32_t after;
    };
    // clang-format off
    const Case cases[] = {
        {0, "10000", 10000}, {0, "1", 1},     {100, "10001", 0}, {100, "0", 0}, {100, "-5", 0},
        {100, "", 0},        {100, "abc", 0}, {0, "  50", 50},   {0, "100", 100}, {250, "40ms", 40},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.before << " typing \"" << c.typed << "\"");
        Settings.basePort = 0x534;
        Settings.lockRate = c.before;
        StartLockThread();
        const unsigned long threadBefore = LockThreadId;
        // Rate 0 must start no thread, or the row would begin in the wrong state.
        ASSERT_EQ(threadBefore != 0, c.before != 0);
        ProfileWrites.clear();

        RunDialog(SettingsDialogProc, DLG_SETTINGS, {[&](HWND dialog) {
                      TypeInto(dialog, ID_LOCK_RATE, c.typed);
                      Click(dialog, ID_OK);
                  }});

        EXPECT_EQ(Settings.lockRate, c.after);
        EXPECT_EQ(ProfileValue("LockRate"), std::to_string(c.after));
        const bool running = c.after != 0;
        EXPECT_EQ(LockThreadId != 0, running);
        // Going from 250 to 40 changes the rate under the same thread id.
        if (running && threadBefore != 0) {
            EXPECT_EQ(LockThreadId, threadBefore) << "a running thread is kept";
        }
        ASSERT_FALSE(ProfileWrites.empty());
        // The flag was recorded at the time of the write.
        for (const ProfileWrite& write : ProfileWrites)
            EXPECT_EQ(write.lockThreadRunning, running)
                << "the thread was not yet started or stopped when " << write.key << " was written";
        // Leaves no thread behind for the next row.
        StopLockThread();
    }
}

}  // namespace
