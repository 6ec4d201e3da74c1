/*
 * Checks how the profile store loads and saves settings, flags, names and register bytes, with a
 * small dialog of four group boxes standing as the main window. GivenProfile writes a profile
 * file, LoadProfile turns it into global state (Settings, LockFlags, BothFlags, RegisterShadow and
 * the group box texts), and the two save functions write that state back. An observer records
 * profile queries and writes in Accesses, which the tests compare with the expected keys and
 * values, order included. The globals outlive a test, so SetUp first gives them known values.
 */
#include <cstdlib>
#include <vector>

#include "codec/mixer_settings.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "platform/ports/backend.h"
#include "platform/ports/recorded.h"
#include "platform/window/pm.h"
#include "resources/ids.h"
#include "settings/profile_store.h"
#include "tests/support/profile_fixture.h"
#include "tests/support/window_system.h"

namespace {

// The four group boxes the store reads and sets, nothing else.
constexpr DLGITEM kGroupBoxes[] = {
    {ID_AUX1_LABEL, WC_STATIC, WS_VISIBLE | SS_GROUPBOX, 4, 4, 50, 40, "AUX1", 0},
    {ID_AUX2_LABEL, WC_STATIC, WS_VISIBLE | SS_GROUPBOX, 58, 4, 50, 40, "AUX2", 0},
    {ID_LINE_LABEL, WC_STATIC, WS_VISIBLE | SS_GROUPBOX, 112, 4, 50, 40, "Line", 0},
    {ID_MONO_LABEL, WC_STATIC, WS_VISIBLE | SS_GROUPBOX, 166, 4, 50, 40, "Mono", 0},
};
// The 4 at the end is the number of entries in kGroupBoxes and must change with it.
constexpr DLGTEMPLATE kGroupBoxDialog = {1, FS_DLGBORDER, FCF_TITLEBAR, 0, 0, 220, 48, "Store", kGroupBoxes, 4};

MRESULT PlainProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefDlgProc(hwnd, msg, mp1, mp2); }

struct ProfileAccess {
    PrfCall call;
    std::string key;
    std::optional<std::string> value;  // read: as found, nullopt when absent
    // Lets whole access lists be compared at once. An absent value is not equal to an empty one.
    bool operator==(const ProfileAccess&) const = default;
};

// GoogleTest uses this to print the entries when a comparison of access lists fails.
std::ostream& operator<<(std::ostream& out, const ProfileAccess& access)
{
    return out << (access.call == PrfCall::Query ? "query " : "write ") << access.key << " = "
               << access.value.value_or("(absent)");
}

// Tests that load a profile first and then check a save clear this in between, so that only the
// save is compared.
std::vector<ProfileAccess> Accesses;

void Record(PrfCall call, const char* app, const char* key, const char* value)
{
    EXPECT_STREQ(app, "Tarvik");
    // A null value stands for an absent key and has to be sorted out here, as a std::string must
    // not be built from a null pointer.
    Accesses.push_back({call, key, value ? std::optional<std::string>(value) : std::nullopt});
}

// In the order LoadProfile has to ask for them. SaveSettingsToProfile keeps the same order but
// leaves out empty names, so with all names set LineName is write 2 and MonoName write 5, counted
// from 0.
const std::vector<std::string> kSettingsKeys = {"BasePort", "LockRate", "LineName",    "AUX1Name",
                                                "AUX2Name", "MonoName", "RestoreState"};
// The lock flags come first, then the both flags; Mono and Loopback are single registers and have
// no both flag.
const std::vector<std::string> kFlagKeys = {"DACLock",      "ADCLock", "AUX1Lock", "AUX2Lock", "LineLock", "MonoLock",
                                            "LoopbackLock", "DACBoth", "ADCBoth",  "AUX1Both", "AUX2Both", "LineBoth"};
const std::vector<std::string> kRegisterKeys = {"DACLeft",  "DACRight",  "ADCLeft",  "ADCRight",
                                                "AUX1Left", "AUX1Right", "AUX2Left", "AUX2Right",
                                                "LineLeft", "LineRight", "Mono",     "Loopback"};
// The same order as kRegisterKeys.
constexpr std::uint8_t kRegisterOrder[] = {kRegDacLeft,  kRegDacRight,  kRegAdcLeft,  kRegAdcRight,
                                           kRegAux1Left, kRegAux1Right, kRegAux2Left, kRegAux2Right,
                                           kRegLineLeft, kRegLineRight, kRegMono,     kRegLoopback};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class StoreTest : public ProfileTest {
protected:
    void SetUp() override
    {
        ProfileTest::SetUp();
        Settings.basePort = 0;
        Settings.lockRate = 0;
        Settings.restoreState = 0;
        for (auto& flag : LockFlags) flag = 0;
        for (auto& flag : BothFlags) flag = 0;
        // Gives each managed register the byte 0. Tests that need registers without a byte call
        // RegisterShadow.Clear() themselves.
        for (const ManagedRegister& managed : ManagedRegisters) RegisterShadow[managed.reg] = 0;
        MainWindow = WinCreateDlg(HWND_DESKTOP, HWND_DESKTOP, PlainProc, &kGroupBoxDialog, nullptr);
        ASSERT_NE(MainWindow, NULLHANDLE);
        Accesses.clear();
        // Set last, so that nothing done during the set-up is recorded.
        SetPrfObserver(Record);
    }
    void TearDown() override
    {
        SetPrfObserver(nullptr);
        // A test that loaded a valid LockRate leaves the lock thread running; it must not run on
        // into the teardown of the window or into the next test.
        StopLockThread();
        WinDestroyWindow(MainWindow);
        MainWindow = NULLHANDLE;
        ProfileTest::TearDown();
    }

    // A profile as a user has it, read afresh by the next LoadProfile.
    void GivenProfile(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        // Values go into the file unquoted and unchanged, so leading blanks and tabs reach the
        // store's own parsing.
        std::string text = "[Tarvik]\n";
        for (const auto& [key, value] : entries) text += key + "=" + value + "\n";
        WriteFile(File(), text);
        // Without this the next load could still be answered from the profile state held in memory
        // instead of the new file.
        PrfDiscardProfileState();
    }

    static std::string GroupBoxText(ULONG id)
    {
        char text[TextBytes(64)];
        // 64 is more than the 40 characters of the longest name loaded here, so a name the store
        // failed to cut would show.
        WinQueryWindowText(WinWindowFromID(MainWindow, id), 64, text);
        return text;
    }

    static std::vector<std::string> Keys(PrfCall call)
    {
        std::vector<std::string> keys;
        for (const ProfileAccess& access : Accesses)
            if (access.call == call) keys.push_back(access.key);
        return keys;
    }
};

TEST_F(StoreTest, EmptyProfileReadsEveryKeyInOrderAndChangesNothing)
{
    RegisterShadow.Clear();
    LoadProfile();
    // Comparing the whole list also catches a key that is asked for twice or out of turn.
    EXPECT_EQ(Keys(PrfCall::Query), Concat({kSettingsKeys, kFlagKeys, kRegisterKeys}));
    // Loading does not write defaults for the keys it misses.
    EXPECT_EQ(Keys(PrfCall::Write), std::vector<std::string>{});
    EXPECT_EQ(Settings.basePort, 0);
    EXPECT_EQ(Settings.lockRate, 0);
    EXPECT_EQ(Settings.restoreState, 0);
    for (auto [id, name] :
         {std::pair{ID_LINE_LABEL, "Line"}, {ID_AUX1_LABEL, "AUX1"}, {ID_AUX2_LABEL, "AUX2"}, {ID_MONO_LABEL, "Mono"}})
        EXPECT_EQ(GroupBoxText(id), name);
    for (const auto& flag : LockFlags) EXPECT_EQ(flag, 0);
    for (const auto& flag : BothFlags) EXPECT_EQ(flag, 0);
    for (const ManagedRegister& managed : ManagedRegisters)
        EXPECT_FALSE(RegisterShadow.Held(managed.reg)) << "I" << int(managed.reg) << " has no byte yet";
    EXPECT_EQ(LockThreadId, 0u);
}

// With the restore flag a register key is the state to write; without it a
// key only stands in for a read the chip may not answer. A register without
// a key has no byte either way.
TEST_F(StoreTest, RestoreFlagDecidesWhatRegisterKeysStandFor)
{
    // Mono is left out to serve as the register without a key.
    std::vector<std::pair<std::string, std::string>> everyButMono;
    for (const std::string& key : kRegisterKeys)
        if (key != "Mono") everyButMono.push_back({key, "2a"});
    // Any number but 0 turns restoring on, negative ones included; "zz" reads as 0 and leaves it
    // off.
    const struct {
        const char* restore;
        bool restored;
    } cases[] = {{"0", false}, {"zz", false}, {"1", true}, {"7", true}, {"-1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("RestoreState=") + c.restore);
        auto entries = everyButMono;
        entries.push_back({"RestoreState", c.restore});
        GivenProfile(entries);
        RegisterShadow.Clear();
        Accesses.clear();

        LoadProfile();
        EXPECT_EQ(Keys(PrfCall::Query), Concat({kSettingsKeys, kFlagKeys, kRegisterKeys}));
        for (const ManagedRegister& managed : ManagedRegisters) {
            SCOPED_TRACE(testing::Message() << "I" << int(managed.reg));
            const bool keyed = managed.reg != kRegMono;
            EXPECT_EQ(RegisterShadow[managed.reg], keyed ? 0x2A : 0);
            // Held means there is a byte at all, Known that it counts as the register's state.
            // With RestoreState=0, DACLeft=2a gives a byte that is held but not known; with 1 it
            // is both. Mono is neither and reads as 0.
            EXPECT_EQ(RegisterShadow.Known(managed.reg), c.restored && keyed);
            EXPECT_EQ(RegisterShadow.Held(managed.reg), keyed);
        }
    }
}

struct LoadCase {
    const char* key;
    const char* value;
    int expected;  // what the target holds after the load
};

// Each target starts from a value of its own, so a value that is ignored shows.
TEST_F(StoreTest, LoadTakesOnlyValidSettingsAndEveryFlagAsIs)
{
    // Stays in place when BasePort is refused. The port is read as hex and cut to 16 bits before
    // the test for 0: "12345" becomes 0x2345, while "10000" is cut to 0 and ignored just like "0".
    // "123456789" is too large for 32 bits and saturates, so its low 16 bits are 0xFFFF and not
    // 0x6789.
    constexpr int kPresetPort = 0x220;
    // clang-format off
    const LoadCase cases[] = {
        {"BasePort", "534", 0x534},        {"BasePort", "0x534", 0x534},  {"BasePort", "0X534", 0x534},
        {"BasePort", "+534", 0x534},       {"BasePort", "   534", 0x534}, {"BasePort", "12345", 0x2345},
        {"BasePort", "-1", 0xFFFF},        {"BasePort", "123456789", 0xFFFF},
        {"BasePort", "0", kPresetPort},    {"BasePort", "10000", kPresetPort},
        {"BasePort", "zz", kPresetPort},
        {"LockRate", "10000", 10000},      {"LockRate", "1", 1},          {"LockRate", "\t250", 250},
        {"LockRate", "250ms", 250},        {"LockRate", "+40", 40},       {"LockRate", "10001", 0},
        {"LockRate", "0", 0},              {"LockRate", "-20", 0},        {"LockRate", "soon", 0},
        {"RestoreState", "0", 0},          {"RestoreState", "1", 1},      {"RestoreState", "-5", -5},
        {"DACLock", "7", 7},               {"DACLock", "0", 0},           {"DACLock", "zz", 0},
        {"LoopbackLock", "-3", -3},        {"LineBoth", "2", 2},          {"ADCBoth", " 1", 1},
    };
    // clang-format on
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // The case before may have started the thread; stopping it makes LockThreadId tell about
        // this load alone.
        StopLockThread();
        Settings.basePort = kPresetPort;
        Settings.lockRate = 0;
        // No case loads a 9, so a 9 after the load means that the store left the target alone.
        Settings.restoreState = 9;
        for (auto& flag : LockFlags) flag = 9;
        for (auto& flag : BothFlags) flag = 9;
        GivenProfile({{c.key, c.value}});

        LoadProfile();
        // A std::string, so that the comparisons below compare text and not pointers.
        const std::string key = c.key;
        EXPECT_EQ(Settings.basePort, key == "BasePort" ? c.expected : kPresetPort);
        // The lock rate is decimal, ends at the first character that is not a digit ("250ms" gives
        // 250) and is taken from 1 to 10000. 10001, 0 and -20 fall outside and leave the 0 set
        // before the load.
        EXPECT_EQ(Settings.lockRate, key == "LockRate" ? c.expected : 0);
        EXPECT_EQ(LockThreadId != 0, Settings.lockRate != 0) << "the lock thread runs exactly when a period is set";
        EXPECT_EQ(Settings.restoreState, key == "RestoreState" ? c.expected : 9);
        // Flags have no range check: -3 is kept as it is, and a key that is present but no number,
        // such as DACLock=zz, sets 0. Only an absent key leaves the 9.
        EXPECT_EQ(LockFlag(ChannelGroup::Dac), key == "DACLock" ? c.expected : 9);
        EXPECT_EQ(LockFlag(ChannelGroup::Loopback), key == "LoopbackLock" ? c.expected : 9);
        EXPECT_EQ(BothFlag(ChannelGroup::Line), key == "LineBoth" ? c.expected : 9);
        EXPECT_EQ(BothFlag(ChannelGroup::Adc), key == "ADCBoth" ? c.expected : 9);
    }
}

TEST_F(StoreTest, RegisterValuesAreCutToTheirLowByteAndAbsentOnesStay)
{
    // Register values are hex, and only the low byte counts: "1FF" gives 0xFF, and "-1", with all
    // its bits set, gives 0xFF as well. A text that is no number gives 0.
    struct RegisterCase {
        const char* key;
        const char* value;
        std::uint8_t reg;
        int expected;
    };
    // clang-format off
    const RegisterCase cases[] = {
        {"DACLeft", "3f", kRegDacLeft, 0x3F}, {"DACLeft", "1FF", kRegDacLeft, 0xFF},
        {"DACLeft", "zz", kRegDacLeft, 0}, {"DACLeft", "0x80", kRegDacLeft, 0x80},
        {"Loopback", "-1", kRegLoopback, 0xFF}, {"Mono", "ffffffffff", kRegMono, 0xFF},
        {"LineRight", " c3", kRegLineRight, 0xC3},
    };
    // clang-format on
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        for (const ManagedRegister& managed : ManagedRegisters) RegisterShadow[managed.reg] = 0;
        GivenProfile({{"RestoreState", "1"}, {c.key, c.value}});
        LoadProfile();
        // Goes through all managed registers, so a byte stored in the wrong one fails as well as a
        // wrong byte.
        for (const ManagedRegister& managed : ManagedRegisters)
            EXPECT_EQ(RegisterShadow[managed.reg], managed.reg == c.reg ? c.expected : 0) << "I" << int(managed.reg);
    }
}

TEST_F(StoreTest, SaveStateWritesFlagsThenRegistersInOrder)
{
    GivenProfile({{"DACLock", "7"}});  // taken from the profile and never clicked
    LoadProfile();
    LockFlag(ChannelGroup::Mono) = 1;
    BothFlag(ChannelGroup::Aux2) = 1;
    // Steps of 0x0F keep the bytes apart (0x30, 0x3F, 0x4E and so on), so registers written under
    // each other's keys would show. The first and last are then replaced to cover two equal
    // neighbours and a zero.
    for (std::size_t i = 0; i < std::size(kRegisterOrder); ++i)
        RegisterShadow[kRegisterOrder[i]] = static_cast<std::uint8_t>(0x30 + 0x0F * i);
    RegisterShadow[kRegDacLeft] = 0x3F;
    RegisterShadow[kRegLoopback] = 0;
    Accesses.clear();

    SaveStateToProfile();  // with restore off, too
    std::vector<ProfileAccess> expected;
    for (const std::string& key : kFlagKeys)
        expected.push_back({PrfCall::Write, key,
                            key == "DACLock"                         ? "7"
                            : key == "MonoLock" || key == "AUX2Both" ? "1"
                                                                     : "0"});
    // In the order of kRegisterKeys: lowercase hex without prefix or leading zeros, and a zero
    // byte as "0". The third is 0x30 + 2 * 0x0F = 0x4E.
    const char* registers[] = {"3f", "3f", "4e", "5d", "6c", "7b", "8a", "99", "a8", "b7", "c6", "0"};
    for (std::size_t i = 0; i < kRegisterKeys.size(); ++i)
        expected.push_back({PrfCall::Write, kRegisterKeys[i], registers[i]});
    EXPECT_EQ(Accesses, expected);
}

// A start that could read nothing from the chip: the close writes back the
// profile's own bytes and a change made meanwhile, and gives a register it
// had no key for none, rather than bytes no chip gave.
TEST_F(StoreTest, SaveStateKeepsTheProfilesBytesWhereTheChipGaveNone)
{
    GivenProfile({{"DACLeft", "17"}, {"DACRight", "18"}, {"LineLeft", "08"}, {"LineRight", "08"}});
    // Takes away the zeros from SetUp, which would otherwise count as bytes to save for the
    // registers without a key.
    RegisterShadow.Clear();
    LoadProfile();
    RegisterShadow[kRegLineRight] = 0x0A;  // a control moved meanwhile
    Accesses.clear();

    SaveStateToProfile();
    std::vector<ProfileAccess> expected;
    // The flags, unlike the registers, are written even though the profile had no keys for them;
    // they still hold the 0 from SetUp.
    for (const std::string& key : kFlagKeys) expected.push_back({PrfCall::Write, key, "0"});
    // "08" comes back as "8", since the byte is formatted anew and not copied as text. LineRight
    // shows the changed 0x0A instead of the profile's 08.
    for (auto [key, value] : {std::pair{"DACLeft", "17"}, {"DACRight", "18"}, {"LineLeft", "8"}, {"LineRight", "a"}})
        expected.push_back({PrfCall::Write, key, value});
    EXPECT_EQ(Accesses, expected);
}

TEST_F(StoreTest, SaveSettingsWritesEachSettingAndOnlyNamesThatAreSet)
{
    Settings.basePort = 0x534;
    Settings.lockRate = 0;
    Settings.restoreState = 0;
    WinSetWindowText(WinWindowFromID(MainWindow, ID_LINE_LABEL), "Deck; \"A\"");
    // An empty name is not written, so AUX2Name is missing from the expected list.
    WinSetWindowText(WinWindowFromID(MainWindow, ID_AUX2_LABEL), "");

    SaveSettingsToProfile();
    // clang-format off
    const std::vector<ProfileAccess> expected = {
        {PrfCall::Write, "BasePort", "534"}, {PrfCall::Write, "LockRate", "0"},
        {PrfCall::Write, "LineName", "Deck; \"A\""}, {PrfCall::Write, "AUX1Name", "AUX1"},
        {PrfCall::Write, "MonoName", "Mono"}, {PrfCall::Write, "RestoreState", "0"},
    };
    // clang-format on
    EXPECT_EQ(Accesses, expected);

    // The next run takes the port back and ignores the lock rate 0.
    ASSERT_TRUE(PrfFlushProfile());
    // Makes LoadProfile read the flushed file rather than what is still in memory, as a new run
    // would.
    PrfDiscardProfileState();
    Settings.basePort = 0;
    Settings.lockRate = 0;
    // Reset so that the name found after the load can only have come from the profile.
    WinSetWindowText(WinWindowFromID(MainWindow, ID_LINE_LABEL), "Line");
    LoadProfile();
    EXPECT_EQ(Settings.basePort, 0x534);
    EXPECT_EQ(Settings.lockRate, 0);
    EXPECT_EQ(LockThreadId, 0u);
    EXPECT_EQ(GroupBoxText(ID_LINE_LABEL), "Deck; \"A\"");
    // With no AUX2Name key the load leaves the box alone, and it still has the empty text set
    // above.
    EXPECT_EQ(GroupBoxText(ID_AUX2_LABEL), "");
}

TEST_F(StoreTest, LongNamesAreCutTo31CharactersAndWrittenSo)
{
    std::string umlauts;
    // Each of these letters takes two bytes in UTF-8, so 31 characters are 62 bytes. A cut counted
    // in bytes would stop after 31 of them, in the middle of a letter.
    for (int i = 0; i < 40; ++i) umlauts += "ü";
    GivenProfile({{"LineName", std::string(40, 'L')}, {"MonoName", umlauts}});
    LoadProfile();
    EXPECT_EQ(GroupBoxText(ID_LINE_LABEL), std::string(31, 'L'));
    EXPECT_EQ(GroupBoxText(ID_MONO_LABEL), umlauts.substr(0, 62));

    Accesses.clear();
    SaveSettingsToProfile();
    // All four names are set here, so no key is left out. An ASSERT, because the lines below index
    // into the list.
    ASSERT_EQ(Accesses.size(), 7u);
    EXPECT_EQ(Accesses[2], (ProfileAccess{PrfCall::Write, "LineName", std::string(31, 'L')}));
    EXPECT_EQ(Accesses[5], (ProfileAccess{PrfCall::Write, "MonoName", umlauts.substr(0, 62)}));
}

}  // namespace

int main(int argc, char** argv)
{
    // An array and not a pointer to a literal, because mkdtemp writes the folder's final name over
    // the X characters.
    char runtime[] = "/tmp/tarvik-store-run-XXXXXX";
    if (!mkdtemp(runtime)) return 1;
    // Set before the window system starts, so that whatever looks up the runtime folder finds the
    // private one, which is removed after the tests.
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    PrepareWindowSystem();
    testing::InitGoogleTest(&argc, argv);
    SelectPortBackend(&RecordedPorts);  // a started lock thread reaches no hardware
    // The tests create their dialogs on this thread, so the anchor block and its message queue
    // have to exist before the first one runs.
    AnchorBlock = WinInitialize(0);
    if (!AnchorBlock || !WinCreateMsgQueue(AnchorBlock, 0)) return 1;
    const int result = RUN_ALL_TESTS();
    fs::remove_all(runtime);
    return result;
}
