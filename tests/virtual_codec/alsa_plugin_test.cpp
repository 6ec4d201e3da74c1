// The virtual codec's ALSA plugin as the kernel's driver behaves: its
// controls (built in or from a driver description), their ranges and dB
// scales against the field table, the image it loads and writes back over
// direct writes, and its refusals; the descriptions read strictly.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstring>
#include <filesystem>

#include "tests/support/virtual_alsa.h"
#include "virtual_codec/alsa/wss_driver.h"

namespace {

std::string Description(const char* file) { return std::string(TARVIK_DRIVER_DESCRIPTIONS) + "/" + file; }

// Besides the built-in driver's devices: two from descriptions ("both" gives
// a model too), and one whose description is missing.
class AlsaPlugin : public VirtualAlsaTest {
protected:
    void SetUp() override
    {
        VirtualAlsaTest::SetUp();
        std::ofstream(configPath, std::ios::app)
            << "ctl.cs4236b { type tarvik_virtual driver \"" << Description("snd-cs4236-cs4236b.driver") << "\" }\n"
            << "ctl.both { type tarvik_virtual model cs4231a driver \"" << Description("snd-cs4236-qemu.driver")
            << "\" }\n"
            << "ctl.broken { type tarvik_virtual driver \"" << scratch / "missing.driver"
            << "\" }\n";
        snd_config_update_free_global();
    }
    void TearDown() override
    {
        if (ctl) snd_ctl_close(ctl);
        VirtualAlsaTest::TearDown();
    }
    void Open(const char* name = "tarvik") { ASSERT_EQ(snd_ctl_open(&ctl, name, 0), 0) << name; }

    snd_ctl_t* ctl = nullptr;
};

// A control's id as the device lists it, its number included: alsa-lib reads
// a plugin's dB scale by number only.
struct ElemId {
    ElemId(snd_ctl_t* ctl, const char* name, unsigned index)
    {
        snd_ctl_elem_id_malloc(&id);
        snd_ctl_elem_list_t* list = nullptr;
        snd_ctl_elem_list_malloc(&list);
        snd_ctl_elem_list(ctl, list);
        snd_ctl_elem_list_alloc_space(list, snd_ctl_elem_list_get_count(list));
        snd_ctl_elem_list(ctl, list);
        for (unsigned e = 0; e < snd_ctl_elem_list_get_used(list); ++e)
            if (std::strcmp(snd_ctl_elem_list_get_name(list, e), name) == 0 &&
                snd_ctl_elem_list_get_index(list, e) == index)
                snd_ctl_elem_list_get_id(list, e, id);
        snd_ctl_elem_list_free_space(list);
        snd_ctl_elem_list_free(list);
    }
    ~ElemId() { snd_ctl_elem_id_free(id); }
    snd_ctl_elem_id_t* id = nullptr;
};

// Each field's control is there with the field's range, and every value's
// dB on the driver's scale is the field table's level for it.
TEST_F(AlsaPlugin, EveryFieldHasItsControlWithTheFieldTablesLevels)
{
    Open();
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca(&info);
    for (const AlsaRegister& reg : BaseSetFields) {
        const KindLayout& layout = LayoutOf(KindOfRegister(reg.reg));
        for (int f = 0; f < reg.fieldCount; ++f) {
            const AlsaField& field = reg.fields[f];
            SCOPED_TRACE(testing::Message() << "I" << int(reg.reg) << " " << field.control << " " << int(field.index));
            ElemId elem(ctl, field.control, field.index);
            ASSERT_NE(snd_ctl_elem_id_get_numid(elem.id), 0u);
            snd_ctl_elem_info_set_id(info, elem.id);
            ASSERT_EQ(snd_ctl_elem_info(ctl, info), 0);
            EXPECT_EQ(snd_ctl_elem_info_get_count(info), field.channel == AlsaChannel::Mono ? 1u : 2u);
            if (field.type != AlsaType::Integer) continue;
            EXPECT_EQ(snd_ctl_elem_info_get_max(info), field.mask);
            const RegisterField& level = layout.fields[f];
            ASSERT_EQ(level.role, FieldRole::Level);
            for (unsigned value = 0; value <= field.mask; ++value) {
                long centiDb = 0;
                ASSERT_EQ(snd_ctl_convert_to_dB(ctl, elem.id, value, &centiDb), 0);
                const std::uint8_t byte = AlsaWithControlValue(field, 0, value);
                EXPECT_EQ(centiDb, 10 * TenthsDb(level, FieldValue(level, byte))) << "value " << value;
            }
        }
    }
}

// The card shows its driver's names and controls, built in or described;
// `driver` wins over `model`.
TEST_F(AlsaPlugin, ShowsTheDriversControlsForItsModel)
{
    const struct {
        const char* device;
        const char* driver;
        const char* mixer;
        int controls;
        const char* longName;
    } cases[] = {
        {"tarvik", "CS4231", "CS4231A", 17, "CS4231A at 0x534 (Tarvik's virtual codec)"},
        {"tarvik-cmi8330", "CS4231", "CMI8330/C3D", 11, "CMI8330/C3D at 0x534 (Tarvik's virtual codec)"},
        {"cs4236b", "CS4236B", "CS4236B", 21, "CS4236B at 0x534, irq 5, dma 1&0"},
        {"both", "CMI8330/C3D", "CMI8330/C3D", 11, "CMI8330/C3D at 0x534, irq 7, dma 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        snd_ctl_t* device = nullptr;
        ASSERT_EQ(snd_ctl_open(&device, c.device, 0), 0);
        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca(&info);
        ASSERT_EQ(snd_ctl_card_info(device, info), 0);
        EXPECT_STREQ(snd_ctl_card_info_get_driver(info), c.driver);
        EXPECT_STREQ(snd_ctl_card_info_get_mixername(info), c.mixer);
        EXPECT_STREQ(snd_ctl_card_info_get_longname(info), c.longName);
        snd_ctl_elem_list_t* list = nullptr;
        snd_ctl_elem_list_alloca(&list);
        ASSERT_EQ(snd_ctl_elem_list(device, list), 0);
        EXPECT_EQ(int(snd_ctl_elem_list_get_count(list)), c.controls);
        snd_ctl_close(device);
    }
}

// The first opener loads the driver: its image reaches the chip (on the
// AD1848 family the low sixteen registers only). Later openers find it loaded.
TEST_F(AlsaPlugin, LoadingWritesTheDriversImageOnce)
{
    const struct {
        const char* device;
        std::uint8_t line;  // I18 after the load, from 0x55
    } cases[] = {{"tarvik", 0x9f}, {"tarvik-cmi8330", 0x55}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        std::filesystem::remove(statePath + ".driver");
        for (const ManagedRegister& row : ManagedRegisters) VirtualCodecPoke(row.reg, 0x55);
        snd_ctl_t* device = nullptr;
        ASSERT_EQ(snd_ctl_open(&device, c.device, 0), 0);
        const std::uint8_t loaded[][2] = {
            {0, 0x00},  {1, 0x00},    {2, 0x9f},    {3, 0x9f},
            {4, 0x9f},  {5, 0x9f},    {6, 0xbf},    {7, 0xbf},
            {13, 0xfc}, {18, c.line}, {19, c.line}, {26, c.line == 0x55 ? std::uint8_t{0x55} : std::uint8_t{0xcf}}};
        for (const auto& [reg, byte] : loaded) EXPECT_EQ(VirtualCodecPeek(reg), byte) << "I" << int(reg);
        VirtualCodecPoke(kRegDacLeft, 0x12);
        snd_ctl_t* again = nullptr;
        ASSERT_EQ(snd_ctl_open(&again, c.device, 0), 0);
        EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x12);
        snd_ctl_close(again);
        snd_ctl_close(device);
    }
}

// A set writes the whole register from the driver's image: what was written
// to the chip behind its back is undone, in the other fields too.
TEST_F(AlsaPlugin, ASetPutsTheImageBackOverDirectWrites)
{
    Open();
    const struct {
        const char* control;
        std::initializer_list<long> values;
        std::uint8_t reg;
        std::uint8_t poked;
        std::uint8_t after;
    } cases[] = {
        {"PCM Playback Switch", {1, 1}, kRegDacLeft, 0x45, 0x3f},    // the cached level back, bit 6 cleared
        {"Capture Volume", {3, 3}, kRegAdcLeft, 0xe0, 0x03},         // source and boost back to Line, off
        {"Beep Bypass Playback Switch", {1}, kRegMono, 0x00, 0xef},  // the mutes and the level back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        VirtualCodecPoke(c.reg, c.poked);
        ASSERT_EQ(SetControlElsewhere("tarvik", c.control, 0, c.values), 0);
        EXPECT_EQ(VirtualCodecPeek(c.reg), c.after);
    }
}

// A set that changes nothing still writes the chip, as the driver's does.
TEST_F(AlsaPlugin, AnUnchangedSetStillWritesTheChip)
{
    Open();
    ASSERT_EQ(SetControlElsewhere("tarvik", "Line Playback Volume", 0, {31, 31}), 0);
    VirtualCodecPoke(kRegLineRight, 0x1f);
    ASSERT_EQ(SetControlElsewhere("tarvik", "Line Playback Volume", 0, {31, 31}), 0);
    EXPECT_EQ(VirtualCodecPeek(kRegLineRight), 0x80);
}

TEST_F(AlsaPlugin, RefusesABadConfigurationOrImage)
{
    std::ofstream(configPath, std::ios::app) << "ctl.sb16 { type tarvik_virtual model sb16 }\n"
                                                "ctl.colour { type tarvik_virtual colour red }\n";
    snd_config_update_free_global();
    snd_ctl_t* device = nullptr;
    EXPECT_EQ(snd_ctl_open(&device, "sb16", 0), -EINVAL);
    EXPECT_EQ(snd_ctl_open(&device, "colour", 0), -EINVAL);
    EXPECT_EQ(snd_ctl_open(&device, "broken", 0), -EINVAL) << "a driver description that cannot be read";

    const std::string image = statePath + ".driver";
    // clang-format off
    const struct {
        const char* name;
        std::function<void()> spoil;
    } images[] = {
        {"a link", [&] { std::filesystem::create_symlink(scratch / "elsewhere", image); }},
        {"the wrong size", [&] { std::ofstream(image) << "short"; }},
        {"writable by others", [&] {
             snd_ctl_t* made = nullptr;
             ASSERT_EQ(snd_ctl_open(&made, "tarvik", 0), 0);
             snd_ctl_close(made);
             chmod(image.c_str(), 0622);
         }},
    };
    // clang-format on
    for (const auto& c : images) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(image);
        c.spoil();
        EXPECT_EQ(snd_ctl_open(&device, "tarvik", 0), -ENODEV);
    }
}

// The built-in driver is the base-set description's rows, row for row.
TEST(DriverDescription, TheBaseSetFilesAreTheBuiltInDriver)
{
    const struct {
        const char* file;
        WssModel model;
    } cases[] = {{"snd-cs4231.driver", WssModel::Cs4231a}, {"snd-cs4231-qemu.driver", WssModel::Cmi8330}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WssDescription read;
        std::string error;
        ASSERT_TRUE(ReadDriverDescription(Description(c.file), &read, &error)) << error;
        const WssDescription builtIn = BuiltInDriver(c.model);
        EXPECT_EQ(read.id, builtIn.id);
        EXPECT_EQ(read.chip, builtIn.chip);
        ASSERT_EQ(read.controls.size(), builtIn.controls.size());
        for (std::size_t at = 0; at < read.controls.size(); ++at) {
            const WssControl& a = read.controls[at];
            const WssControl& b = builtIn.controls[at];
            SCOPED_TRACE(b.name);
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(
                std::tie(a.index, a.leftReg, a.rightReg, a.leftShift, a.rightShift, a.mask, a.invert, a.channels),
                std::tie(b.index, b.leftReg, b.rightReg, b.leftShift, b.rightShift, b.mask, b.invert, b.channels));
            EXPECT_EQ(a.items, b.items);
            EXPECT_EQ(std::tie(a.db.min, a.db.step), std::tie(b.db.min, b.db.step));
        }
    }
}

// Every shipped description reads, and a one-channel control's right side is its left.
TEST(DriverDescription, EveryShippedFileReads)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TARVIK_DRIVER_DESCRIPTIONS)) {
        SCOPED_TRACE(entry.path().string());
        WssDescription read;
        std::string error;
        EXPECT_TRUE(ReadDriverDescription(entry.path(), &read, &error)) << error;
        EXPECT_FALSE(read.controls.empty());
        EXPECT_FALSE(read.longName.empty());
        for (const WssControl& control : read.controls)
            if (control.channels == 1) {
                EXPECT_EQ(control.rightReg, control.leftReg) << control.name;
            }
        ++files;
    }
    EXPECT_GE(files, 1);
}

TEST(DriverDescription, RefusesABadLineNamingIt)
{
    ScratchFolder scratch;
    const std::string path = scratch / "bad.driver";
    const struct {
        const char* text;
        const char* error;  // after "PATH:"
    } cases[] = {
        {"id X\ncontrol \"A\" 0 I6 I7 7 7 1 sideways\n", "2: 'sideways' where inv or noinv belongs"},
        {"id X\ncontrol \"A\" 0 I32 I7 7 7 1 inv\n", "2: bad left register 'I32' (I0-I31 or X0-X31)"},
        {"id X\ncontrol \"A\" 0 I6 - 7 7 1 inv\n", ""},
        {"id X\ncontrol \"A\" 0 I6 - 7 3 1 inv\n", "2: a one-channel control's right shift is - or its left one"},
        {"id X\ncontrol \"A\" 0 I6 I7 7 - 1 inv\n", "2: bad right shift '-' (0 to 7)"},
        {"id X\ncontrol \"A\" 0 I6 I7 6 7 3 inv\n",
         "2: bad mask '3' (1, 3, 7 ... 255, within the register at its shift)"},
        {"id X\ncontrol \"A\" 0 I6 I7 0 0 5 inv\n",
         "2: bad mask '5' (1, 3, 7 ... 255, within the register at its shift)"},
        {"id X\ncontrol A 0 I6 I7 0 0 1 inv\n", "2: the control's name is not in quotes"},
        {"id X\ncontrol \"A 0 I6 I7 0 0 1 inv\n", "2: a quote is not closed"},
        {"id X\n\n# two\ncontrol \"A\" 0 I6 I7 0 0 1 inv db -10\n",
         "4: after inv|noinv only db MIN STEP (0.01 dB; the step 1 to 10000)"},
        {"id X\nenum \"S\" 0 I0 I1 6 6 1 \"a\" \"b\" \"c\"\n", "2: more items than the mask holds"},
        {"id X\ncontrol \"A\" 0 I6 I7 0 0 1 inv\ncontrol \"A\" 0 I4 I5 0 0 1 inv\n", "3: \"A\" index 0 is given twice"},
        {"id X\nid Y\n", "2: id is given twice"},
        {"colour red\n", "1: unknown item 'colour' (id, chip, short, longname, control, enum)"},
        {"id X\nchip \x1b[2J\n", "2: a control byte in the line"},
        {"chip X\n", " no id line"},
        {"id A driver id too long\n", "1: id is longer than 15 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::trunc) << c.text;
        WssDescription read;
        std::string error;
        const bool ok = ReadDriverDescription(path, &read, &error);
        EXPECT_EQ(ok, *c.error == '\0') << error;
        if (*c.error) {
            EXPECT_EQ(error, path + ":" + c.error);
        }
    }
    WssDescription read;
    std::string error;
    EXPECT_FALSE(ReadDriverDescription(scratch / "missing.driver", &read, &error));
    EXPECT_EQ(error, (scratch / "missing.driver") + ": cannot be read");
}

// A control across kinds sets its left on I26 and its right in the image
// alone (the chip has no X5): I26 bit 6 follows the left value only.
TEST_F(AlsaPlugin, AControlAcrossKindsSetsTheChipOnItsLeftOnly)
{
    Open("cs4236b");
    const struct {
        std::initializer_list<long> values;
        std::uint8_t bit6;
    } cases[] = {{{0, 1}, 0x40}, {{1, 0}, 0x00}, {{0, 0}, 0x40}};
    for (const auto& c : cases) {
        ASSERT_EQ(SetControlElsewhere("cs4236b", "Mono Output Playback Switch", 0, c.values), 0);
        EXPECT_EQ(VirtualCodecPeek(kRegMono) & 0x40, c.bit6);
        ElemId elem(ctl, "Mono Output Playback Switch", 0);
        snd_ctl_elem_value_t* value = nullptr;
        snd_ctl_elem_value_alloca(&value);
        snd_ctl_elem_value_set_id(value, elem.id);
        ASSERT_EQ(snd_ctl_elem_read(ctl, value), 0);
        EXPECT_EQ(snd_ctl_elem_value_get_boolean(value, 1), *(c.values.begin() + 1))
            << "the right side, kept in the image";
    }
}

// Another opener that holds the image's lock and stops there costs a set its
// deadline, not a hang.
TEST_F(AlsaPlugin, AStoppedLockHolderFailsTheSet)
{
    Open();
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open((statePath + ".driver").c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(SetControlElsewhere("tarvik", "PCM Playback Volume", 0, {1, 1}), 4);
    EndChild(holder);
    EXPECT_EQ(SetControlElsewhere("tarvik", "PCM Playback Volume", 0, {1, 1}), 0);
}

}  // namespace
