/*
 * Drives the Settings dialog with scripted steps and checks what opening it, pressing OK or ending
 * it another way does to the program's global state. A test sets up Settings, the main window's
 * labels and the port bookkeeping, runs the dialog through RunSettings, then compares Settings,
 * the recorded profile writes, the labels and the port operations. Steps run while the dialog is
 * open, so checks on its controls sit inside them and checks on lasting effects come after the
 * run. Tables share one fixture across their rows, so rows reset the globals they depend on.
 */
#include <QWidget>

#include <sstream>
#include <string>
#include <vector>

#include "codec/mixer_settings.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "panel/main_window.h"
#include "platform/ports/ports.h"
#include "resources/ids.h"
#include "settings/settings_dialog.h"
#include "tests/settings/dialog_fixture.h"

namespace {

// Filled by position in these tests, so the order line, aux1, aux2, mono must match the
// initializers and MainWindowNames.
struct Names {
    std::string line, aux1, aux2, mono;
};

// The dialog takes the text of its name fields from these main window labels, so they must be set
// before it opens.
void SetNames(const Names& names)
{
    WinSetWindowText(WinWindowFromID(MainWindow, ID_LINE_LABEL), names.line.c_str());
    WinSetWindowText(WinWindowFromID(MainWindow, ID_AUX1_LABEL), names.aux1.c_str());
    WinSetWindowText(WinWindowFromID(MainWindow, ID_AUX2_LABEL), names.aux2.c_str());
    WinSetWindowText(WinWindowFromID(MainWindow, ID_MONO_LABEL), names.mono.c_str());
}

class SettingsDialogTest : public DialogTest {
protected:
    // As the main window's Settings button runs it: the dialog, then what the
    // main window does with its result.
    static ULONG RunSettings(const std::vector<Step>& steps)
    {
        const ULONG result = RunDialog(SettingsDialogProc, DLG_SETTINGS, steps);
        // Runs before the tests look at anything, so their expectations cover the dialog and the
        // main window's reaction together.
        AfterSettingsDialog(result);
        return result;
    }

    static Names MainWindowNames()
    {
        // Read in the order of the fields of Names.
        return {Text(MainWindow, ID_LINE_LABEL), Text(MainWindow, ID_AUX1_LABEL), Text(MainWindow, ID_AUX2_LABEL),
                Text(MainWindow, ID_MONO_LABEL)};
    }
};

TEST_F(SettingsDialogTest, OpensWithTheCurrentSettings)
{
    struct Case {
        const char* name;
        std::uint16_t basePort;
        std::int32_t lockRate;
        std::int32_t restoreState;
        Names names;
        // Hexadecimal without a prefix, in lower case: 0xFFFF shows as "ffff". Port 0 means not
        // configured and shows as an empty field.
        const char* portText;
        // Decimal; rate 0 shows as an empty field, not as "0".
        const char* rateText;
        // Follows the port alone: the third row has four empty names and still expects OK enabled.
        bool okEnabled;
        LONG checked;
    };
    const Case cases[] = {
        {"first use", 0, 0, 0, {"Line", "AUX1", "AUX2", "Mono"}, "", "", false, 0},
        {"configured", 0x534, 250, 1, {"Tape", "CD", "Synth", "Phone"}, "534", "250", true, 1},
        {"empty names, top port", 0xFFFF, 10000, 0, {"", "", "", ""}, "ffff", "10000", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.basePort = c.basePort;
        Settings.lockRate = c.lockRate;
        Settings.restoreState = c.restoreState;
        SetNames(c.names);
        // The controls exist while the dialog runs, so they are checked in a step. Capturing c by
        // reference works because RunSettings returns after the dialog has ended.
        const ULONG result = RunSettings({[&](HWND dialog) {
            EXPECT_EQ(Text(dialog, ID_BASE_PORT), c.portText);
            EXPECT_EQ(Text(dialog, ID_LINE_NAME), c.names.line);
            EXPECT_EQ(Text(dialog, ID_AUX1_NAME), c.names.aux1);
            EXPECT_EQ(Text(dialog, ID_AUX2_NAME), c.names.aux2);
            EXPECT_EQ(Text(dialog, ID_MONO_NAME), c.names.mono);
            EXPECT_EQ(Text(dialog, ID_LOCK_RATE), c.rateText);
            EXPECT_EQ(CheckState(dialog, ID_RESTORE_STATE), c.checked);
            EXPECT_EQ(Enabled(dialog, ID_OK), c.okEnabled);
            // Without an ending step the dialog would stay open; Cancel gives the result 0 checked
            // below.
            Click(dialog, ID_CANCEL);
        }});
        EXPECT_EQ(result, 0u);
    }
}

TEST_F(SettingsDialogTest, OkIsEnabledExactlyWhileTheBasePortIsANonzero16BitNumber)
{
    // What counts is the low 16 bits of the parsed number. "10000" is 0x10000, whose low half is
    // 0, so OK is disabled; "12345" leaves 0x2345 and enables it. Text without leading hex digits,
    // such as "g534", parses as 0.
    struct Case {
        const char* typed;
        bool okEnabled;
    };
    // In this order each row changes OK's state.
    // clang-format off
    const Case cases[] = {
        {"534", true},   {"0", false},       {"0x534", true}, {"10000", false}, {"   534", true},
        {"xyz", false},  {"FFFF", true},     {"", false},     {"0X530", true},  {"-0", false},
        {"12345", true}, {"g534", false},
    };
    // clang-format on
    std::vector<Step> steps;
    // All rows become steps of one dialog run, so OK's state carries over from row to row and a
    // missed update shows up. The steps refer to elements of cases, which outlives the run.
    for (const Case& c : cases)
        steps.push_back([&c](HWND dialog) {
            TypeInto(dialog, ID_BASE_PORT, c.typed);
            EXPECT_EQ(Enabled(dialog, ID_OK), c.okEnabled) << "after typing \"" << c.typed << "\"";
        });
    // No other field has a say.
    steps.push_back([](HWND dialog) {
        // The last row left OK disabled. A handler that reacted to changes in these fields as if
        // they were the port field would enable it, since "534" is a valid port.
        TypeInto(dialog, ID_LOCK_RATE, "534");
        TypeInto(dialog, ID_LINE_NAME, "534");
        EXPECT_FALSE(Enabled(dialog, ID_OK));
        Click(dialog, ID_OK);  // disabled: nothing happens
    });
    // A step of its own, which also shows that the click on the disabled OK did not end the
    // dialog.
    steps.push_back([](HWND dialog) { Click(dialog, ID_CANCEL); });
    RunSettings(steps);
    // The test sets no port itself, so this is the fixture's starting value, untouched by all the
    // typing.
    EXPECT_EQ(Settings.basePort, 0);
    EXPECT_TRUE(ProfileWrites.empty());
}

TEST_F(SettingsDialogTest, OkTakesTheBasePortAndRereadsTheCodecOnlyWhenItChanged)
{
    struct Case {
        const char* name;
        std::uint16_t before;
        const char* typed;  // nullptr: the field is left as it opened
        std::uint16_t after;
        // Whether the codec's registers are read again, which also decides the dialog's result.
        bool reread;
    };
    const Case cases[] = {
        {"first port", 0, "534", 0x534, true},
        {"another port", 0x534, "530", 0x530, true},
        {"left as shown", 0x534, nullptr, 0x534, false},
        {"same port typed another way", 0x534, " 0x0534", 0x534, false},
        {"same low 16 bits", 0x534, "10534", 0x534, false},
        // OK's command reaching the dialog after the field was emptied.
        {"emptied", 0x534, "", 0x534, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings and the port layer start from the same base, so a row with an unchanged port
        // has no reason to touch the hardware.
        Settings.basePort = c.before;
        PortAccessBase = c.before;
        // A marker in the shadow registers: where it survives, nothing was reread.
        for (const ManagedRegister& managed : ManagedRegisters) RegisterShadow[managed.reg] = 0x11;
        // Cleared after the setup, so that the counts below cover this row's run alone.
        ClearRecordedPortOperations();
        ProfileWrites.clear();
        const ULONG result = RunSettings({[&](HWND dialog) {
            if (c.typed) TypeInto(dialog, ID_BASE_PORT, c.typed);
            // A click on a disabled button does nothing, so the "emptied" row posts the command
            // itself. The handler then sees a port of 0 and must keep 0x534.
            if (Enabled(dialog, ID_OK))
                Click(dialog, ID_OK);
            else
                WinPostMsg(dialog, WM_COMMAND, MPFROMSHORT(ID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        }});
        EXPECT_EQ(result, c.reread ? kSettingsNewPort : 0u);
        EXPECT_EQ(Settings.basePort, c.after);
        // The port is written to the profile even when it did not change, as lower-case
        // hexadecimal without a prefix: 0x534 becomes "534".
        EXPECT_EQ(ProfileValue("BasePort"), (std::ostringstream() << std::hex << c.after).str());
        // With the port unchanged there is no port traffic at all, not even an access request.
        if (!c.reread) {
            EXPECT_EQ(PortOperationCount(), 0u);
            EXPECT_EQ(RegisterShadow[kRegDacLeft], 0x11);
            continue;
        }
        // The twelve registers read in their order, then all twelve shown and
        // written back, nothing else and nowhere else.
        std::vector<RegisterAccess> expected;
        // Writes are expected to carry kReadAnswer too, because what is written back is what was
        // just read.
        for (std::uint8_t reg : ReadAllOrder) expected.push_back({PortOperation::Read, reg, kReadAnswer});
        for (std::uint8_t reg : {kRegDacLeft, kRegDacRight, kRegAdcLeft, kRegAdcRight, kRegAux1Left, kRegAux1Right,
                                 kRegAux2Left, kRegAux2Right, kRegLineLeft, kRegLineRight, kRegLoopback, kRegMono})
            expected.push_back({PortOperation::Write, reg, kReadAnswer});
        EXPECT_EQ(RegisterAccesses(c.after), expected);
        // Twelve reads and twelve writes make 24 accesses, so 1 + 2 * 24 = 49 operations. The
        // total also catches traffic outside the register pairs that RegisterAccesses reports.
        EXPECT_EQ(PortOperationCount(), 1 + 2 * expected.size()) << "one access request, two port operations each";
        // The 0x11 markers must all have been replaced by the values read.
        for (const ManagedRegister& managed : ManagedRegisters) EXPECT_EQ(RegisterShadow[managed.reg], kReadAnswer);
    }
}

TEST_F(SettingsDialogTest, OkTakesEveryNonEmptyName)
{
    // Ties a dialog field to the main window label and the profile key that receive its text. A
    // cleared field keeps the old name, which is still written to the profile; a long one is cut
    // to 31 characters; blanks around a name are kept.
    struct Case {
        ULONG field;
        ULONG groupBox;
        const char* key;
        const char* typed;  // "" clears the field
        const char* name;   // the name afterwards, in the group box and the profile
    };
    // clang-format off
    const Case cases[] = {
        {ID_LINE_NAME, ID_LINE_LABEL, "LineName", "", "Line"},
        {ID_AUX1_NAME, ID_AUX1_LABEL, "AUX1Name", "Tape", "Tape"},
        {ID_AUX2_NAME, ID_AUX2_LABEL, "AUX2Name", "Synthesizer input with a long name", "Synthesizer input with a long n"},
        {ID_MONO_NAME, ID_MONO_LABEL, "MonoName", "  Mic  ", "  Mic  "},
    };
    // clang-format on
    Settings.basePort = 0x534;
    // The port set above enables OK. All four fields are filled before one OK, so a name stored
    // under a neighbour's label or key would show.
    RunSettings({[&](HWND dialog) {
        for (const Case& c : cases) TypeInto(dialog, c.field, c.typed);
        Click(dialog, ID_OK);
    }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Text(MainWindow, c.groupBox), c.name);
        EXPECT_EQ(ProfileValue(c.key), c.name);
    }
}

TEST_F(SettingsDialogTest, OkTakesTheRestoreBox)
{
    struct Case {
        std::int32_t before;
        bool click;
        std::int32_t after;
    };
    // A stored value other than 0 opens as a checked box and is saved as 1, so 7 becomes 1 without
    // a click.
    const Case cases[] = {{0, true, 1}, {1, true, 0}, {1, false, 1}, {0, false, 0}, {7, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "restore " << c.before << (c.click ? ", clicked" : ""));
        Settings.basePort = 0x534;
        Settings.restoreState = c.before;
        RunSettings({[&](HWND dialog) {
            // A click toggles the box from the state it opened in, so the result depends on
            // before.
            if (c.click) Click(dialog, ID_RESTORE_STATE);
            Click(dialog, ID_OK);
        }});
        EXPECT_EQ(Settings.restoreState, c.after);
        EXPECT_EQ(ProfileValue("RestoreState"), std::to_string(c.after));
    }
}

TEST_F(SettingsDialogTest, OkWritesTheSettingsInTheirOrder)
{
    Settings.basePort = 0x534;
    SetNames({"Line", "", "AUX2", "Mono"});  // an empty name is not written
    RunSettings({[](HWND dialog) {
        // A valid rate, so that the write of LockRate comes from a typed value; its place after
        // BasePort is part of the expected order.
        TypeInto(dialog, ID_LOCK_RATE, "50");
        Click(dialog, ID_OK);
    }});
    std::vector<std::string> keys;
    // Keys are kept with duplicates and in order of writing, so a key written twice fails the
    // comparison as well. AUX1Name is absent because both its label and its field are empty.
    for (const ProfileWrite& write : ProfileWrites) keys.push_back(write.key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"BasePort", "LockRate", "LineName", "AUX2Name", "MonoName", "RestoreState"}));
}

TEST_F(SettingsDialogTest, EndingWithoutOkChangesNothing)
{
    struct Case {
        const char* name;
        // The steps that follow the edits; the last one must really end the dialog.
        std::vector<Step> ending;
    };
    // Escape does not end this dialog, so its row needs Cancel after it.
    const Step escape = [](HWND dialog) { PressKey(dialog, Qt::Key_Escape); };
    // Posted directly, since no control of the dialog sends this command.
    const Step unknownCommand = [](HWND dialog) {
        WinPostMsg(dialog, WM_COMMAND, MPFROMSHORT(4711), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    };
    const Step cancel = [](HWND dialog) { Click(dialog, ID_CANCEL); };
    const Step close = [](HWND dialog) { RequestClose(dialog); };
    const Case cases[] = {
        {"Cancel", {cancel}},
        {"title-bar close", {close}},
        {"Escape is ignored", {escape, cancel}},
        {"an unknown command is ignored", {unknownCommand, close}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.basePort = 0x534;
        Settings.lockRate = 0;
        Settings.restoreState = 0;
        // Equal to the configured port, so any recorded port operation comes from the run.
        PortAccessBase = 0x534;
        SetNames({"Line", "AUX1", "AUX2", "Mono"});
        ClearRecordedPortOperations();
        ProfileWrites.clear();
        // Changes every setting first, so that a value leaking out on any of the endings differs
        // from the one set up above.
        std::vector<Step> steps = {[](HWND dialog) {
            TypeInto(dialog, ID_BASE_PORT, "530");
            for (ULONG field : {ID_LINE_NAME, ID_AUX1_NAME, ID_AUX2_NAME, ID_MONO_NAME}) TypeInto(dialog, field, "X");
            TypeInto(dialog, ID_LOCK_RATE, "100");
            Click(dialog, ID_RESTORE_STATE);
        }};
        // Each ending step finds the dialog still open, or the run fails.
        steps.insert(steps.end(), c.ending.begin(), c.ending.end());
        // Result 0 also goes to AfterSettingsDialog, which must then leave the codec alone.
        EXPECT_EQ(RunSettings(steps), 0u);
        EXPECT_EQ(Settings.basePort, 0x534);
        EXPECT_EQ(Settings.lockRate, 0);
        EXPECT_EQ(Settings.restoreState, 0);
        // The typed rate of 100 must not have started a lock thread.
        EXPECT_EQ(LockThreadId, 0u);
        EXPECT_EQ(MainWindowNames().line, "Line");
        EXPECT_EQ(MainWindowNames().mono, "Mono");
        EXPECT_TRUE(ProfileWrites.empty());
        EXPECT_EQ(PortOperationCount(), 0u);
    }
}

}  // namespace
