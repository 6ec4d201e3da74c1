// The virtual codec's ALSA plugin as the kernel's driver behaves: its
// controls, their ranges and dB scales against the field table, the image it
// loads and writes back over direct writes, and its refusals.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstring>
#include <filesystem>

#include "tests/support/virtual_alsa.h"

namespace {

class AlsaPlugin : public VirtualAlsaTest {
protected:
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
            if (std::strcmp(snd_ctl_elem_list_get_name(list, e), name) == 0 && snd_ctl_elem_list_get_index(list, e) == index)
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
    for (const AlsaRegister& reg : DriverRegisterMap) {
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

TEST_F(AlsaPlugin, ShowsTheDriversControlsForItsModel)
{
    const struct {
        const char* device;
        int controls;
        const char* longName;
    } cases[] = {
        {"tarvik", 17, "CS4231A at 0x534 (Tarvik's virtual codec)"},
        {"tarvik-cmi8330", 11, "CMI8330/C3D at 0x534 (Tarvik's virtual codec)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        snd_ctl_t* device = nullptr;
        ASSERT_EQ(snd_ctl_open(&device, c.device, 0), 0);
        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca(&info);
        ASSERT_EQ(snd_ctl_card_info(device, info), 0);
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
        const std::uint8_t loaded[][2] = {{0, 0x00}, {1, 0x00}, {2, 0x9f}, {3, 0x9f}, {4, 0x9f}, {5, 0x9f},
                                          {6, 0xbf}, {7, 0xbf}, {13, 0xfc}, {18, c.line}, {19, c.line},
                                          {26, c.line == 0x55 ? std::uint8_t{0x55} : std::uint8_t{0xcf}}};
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
