/*
 * Keeps a mixer driver's cached registers in a file shared between processes and turns control
 * reads and sets into shifts and masks on those bytes. Open must succeed first: it maps the chip,
 * finds or creates the file, starts the watch and, if the recorded identity is not its own, has
 * Load reset image and chip. Get then reads values under a shared lock, while Put changes image
 * and chip under an exclusive one. The change calls compare the image with a private copy, seen_,
 * to find which controls moved.
 */
#include "virtual_codec/alsa/wss_driver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "virtual_codec/chip.h"

namespace {

// A flat form of WssControl without strings or vectors, so that the table can be constexpr;
// BuiltInDriver copies each row into a real control.
struct BuiltInRow {
    const char* name;
    unsigned index;
    std::uint8_t leftReg, rightReg, leftShift, rightShift, mask;
    bool invert;
    int channels;
    bool source;  // the capture source enumeration
    DbScale db;
};

// The driver's mixer table, row by row as sound/isa/wss/wss_lib.c has it.
// clang-format off
constexpr BuiltInRow BuiltInRows[] = {
    // name                          index left right lshift rshift mask invert channels source dB
    {"PCM Playback Switch",          0,  6,  7, 7, 7, 1,  true,  2, false, {0, 0}},
    {"PCM Playback Volume",          0,  6,  7, 0, 0, 63, true,  2, false, {-9450, 150}},
    {"Aux Playback Switch",          0,  2,  3, 7, 7, 1,  true,  2, false, {0, 0}},
    {"Aux Playback Volume",          0,  2,  3, 0, 0, 31, true,  2, false, {-3450, 150}},
    {"Aux Playback Switch",          1,  4,  5, 7, 7, 1,  true,  2, false, {0, 0}},
    {"Aux Playback Volume",          1,  4,  5, 0, 0, 31, true,  2, false, {-3450, 150}},
    {"Capture Volume",               0,  0,  1, 0, 0, 15, false, 2, false, {0, 150}},
    {"Capture Source",               0,  0,  1, 6, 6, 3,  false, 2, true,  {0, 0}},
    {"Mic Boost (+20dB)",            0,  0,  1, 5, 5, 1,  false, 2, false, {0, 0}},
    {"Loopback Capture Switch",      0, 13, 13, 0, 0, 1,  false, 1, false, {0, 0}},
    {"Loopback Capture Volume",      0, 13, 13, 2, 2, 63, true,  1, false, {-9450, 150}},
    {"Line Playback Switch",         0, 18, 19, 7, 7, 1,  true,  2, false, {0, 0}},
    {"Line Playback Volume",         0, 18, 19, 0, 0, 31, true,  2, false, {-3450, 150}},
    {"Beep Playback Switch",         0, 26, 26, 7, 7, 1,  true,  1, false, {0, 0}},
    {"Beep Playback Volume",         0, 26, 26, 0, 0, 15, true,  1, false, {-4500, 300}},
    {"Mono Output Playback Switch",  0, 26, 26, 6, 6, 1,  true,  1, false, {0, 0}},
    {"Beep Bypass Playback Switch",  0, 26, 26, 5, 5, 1,  false, 1, false, {0, 0}},
};
// clang-format on
constexpr int kAd1848ClassControls = 11;  // B0-B10: what the library adds on the AD1848 class

}  // namespace

// Takes rows from the top of the table, so row order matters: the CMI8330 gets the first 11. Those
// reach no register above I13, which is how DefaultImage later knows to leave I16-I31 alone.
WssDescription BuiltInDriver(WssModel model)
{
    WssDescription description;
    description.id = "CS4231";
    description.chip = description.shortName = model == WssModel::Cmi8330 ? "CMI8330/C3D" : "CS4231A";
    description.identity = static_cast<std::uint32_t>(model);
    const int count = model == WssModel::Cmi8330 ? kAd1848ClassControls : int(std::size(BuiltInRows));
    for (int c = 0; c < count; ++c) {
        const BuiltInRow& row = BuiltInRows[c];
        WssControl control;
        control.name = row.name;
        control.index = row.index;
        control.leftReg = row.leftReg;
        control.rightReg = row.rightReg;
        control.leftShift = row.leftShift;
        control.rightShift = row.rightShift;
        control.mask = row.mask;
        control.invert = row.invert;
        control.channels = row.channels;
        // The position of each text is the value of the two-bit field: 0 is Line, 3 is Mix.
        if (row.source) control.items = {"Line", "Aux", "Mic", "Mix"};
        control.db = row.db;
        description.controls.push_back(std::move(control));
    }
    return description;
}

namespace {

// The image the driver starts from (snd_wss_original_image); the X
// registers start at 0.
constexpr std::uint8_t OriginalImage[kChipRegisters] = {
    0x00, 0x00, 0x9f, 0x9f, 0x9f, 0x9f, 0xbf, 0xbf,  // I0-I7
    0x20, 0x08, 0x00, 0x00, 0x40, 0xfc, 0x00, 0x00,  // I8-I15: I9 autocalibration, I12 MODE 2
    0x80, 0x01, 0x9f, 0x9f, 0x00, 0x00, 0x00, 0x00,  // I16-I23
    0x00, 0x00, 0xcf, 0x00, 0x20, 0x00, 0x00, 0x00,  // I24-I31
};
constexpr int kMode1Registers = 16;                          // I0-I15, what MODE 1 reaches
constexpr std::uint8_t kPinControl = 10, kTestAndInit = 11;  // cleared on the AD1848 family

// The image file: a magic, the identity of the driver loaded, the 64 bytes.
constexpr char kMagic[8] = {'T', 'V', 'W', 'S', 'S', 'D', 'R', '2'};
constexpr off_t kIdentityOffset = sizeof kMagic;
constexpr off_t kImageOffset = kIdentityOffset + sizeof(std::uint32_t);
// 8 bytes of magic, 4 of identity and 64 of image make 76; Open refuses a file of any other size.
constexpr off_t kImageFileSize = kImageOffset + kImageRegisters;

constexpr long kLockDeadlineNs = 1'000'000'000;

// The chip is mapped once per process, again only when the environment
// names another one.
bool MapChip(const std::string& path, std::string* error)
{
    static std::string mapped;
    const char* base = std::getenv("TARVIK_VIRTUAL_BASE");
    const std::string key = path + "@" + (base ? base : "");
    // Both the state path and the base are in the key, so a change of either in the environment
    // maps the chip again.
    if (key == mapped && VirtualCodecIsOpen()) return true;
    if (!OpenVirtualCodecFromEnvironment(error)) return false;
    // Set only after success, so a failed attempt is tried again at the next call.
    mapped = key;
    return true;
}

// Selects the register through the index port, then writes it through the data port. Load and Put
// call this with the image locked exclusively, so no other WssDriver can move the index between
// the two writes.
void ChipWrite(std::uint32_t base, std::uint8_t reg, std::uint8_t value)
{
    VirtualCodecPortWrite(base, reg);
    VirtualCodecPortWrite(base + 1, value);
}

// With the default I6 of 0xBF, "PCM Playback Volume" reads 0xBF & 63 = 63 and, inverted, 63 - 63 =
// 0, its lowest step. A one-channel control leaves values[1] untouched.
void Values(const WssControl& control, const std::uint8_t* image, long values[2])
{
    const std::uint8_t regs[2] = {control.leftReg, control.rightReg};
    const std::uint8_t shifts[2] = {control.leftShift, control.rightShift};
    for (int c = 0; c < control.channels; ++c) {
        const long value = (image[regs[c]] >> shifts[c]) & control.mask;
        values[c] = control.invert ? control.mask - value : value;
    }
}

// Compares only this control's own bits, so a mute in bit 7 does not mark the volume in the same
// register as changed. The arrays start at zero because Values may fill just the first entry.
bool SameValues(const WssControl& control, const std::uint8_t* a, const std::uint8_t* b)
{
    long first[2] = {}, second[2] = {};
    Values(control, a, first);
    Values(control, b, second);
    return first[0] == second[0] && first[1] == second[1];
}

std::string Refused(const std::string& path, const char* why) { return "virtual driver image " + path + ": " + why; }

// Exists is no failure: another opener linked its file first, and Open goes on to use that one.
enum class Creation { Made, Exists, Failed };

// The image the driver loads: its defaults; on a driver that only knows I0-I15
// (the AD1848 class, the built-in CMI8330) without the pin control and test bits.
void DefaultImage(const WssDescription& description, std::uint8_t* image, int* chipRegisters)
{
    std::memset(image, 0, kImageRegisters);
    std::memcpy(image, OriginalImage, sizeof OriginalImage);
    *chipRegisters = kMode1Registers;
    // A single control on I16-I31 is enough for all 32 chip registers to be written at load. X
    // registers do not count, as the chip lacks them.
    for (const WssControl& control : description.controls)
        for (const std::uint8_t reg : {control.leftReg, control.rightReg})
            if (reg >= kMode1Registers && reg < kChipRegisters) *chipRegisters = kChipRegisters;
    if (*chipRegisters == kMode1Registers) image[kPinControl] = image[kTestAndInit] = 0;
}

// Creates the image file whole (written aside, then linked into place, so
// no opener sees it half made), with an identity no driver has: the first
// opener loads its driver.
Creation CreateImage(const std::string& path, std::string* error)
{
    // Placed beside the final path because link cannot cross file systems. mkostemp fills in the
    // X's in this string, so it then holds the real name for link and unlink.
    std::string aside = path + ".XXXXXX";
    const int fd = mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = Refused(path, std::strerror(errno));
        return Creation::Failed;
    }
    std::uint8_t bytes[kImageFileSize] = {};
    std::memcpy(bytes, kMagic, sizeof kMagic);
    std::memset(bytes + kIdentityOffset, 0xFF, sizeof(std::uint32_t));
    Creation result = Creation::Made;
    if (write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
        *error = Refused(path, "cannot be written");
        result = Creation::Failed;
    } else if (link(aside.c_str(), path.c_str()) != 0) {
        // link never replaces an existing file, so when two openers race, one gets EEXIST and the
        // winner's image is kept. errno is read here before close and unlink can change it.
        result = errno == EEXIST ? Creation::Exists : Creation::Failed;
        if (result == Creation::Failed) *error = Refused(path, std::strerror(errno));
    }
    close(fd);
    // Done on success too: the file lives on under its final name with a link count of 1. A
    // leftover second name would keep the count above 0 after a removal, and Unloaded would miss
    // it.
    unlink(aside.c_str());
    return result;
}

}  // namespace

WssDriver::~WssDriver()
{
    // Open returns early on failure without closing anything, so whatever it had opened by then is
    // released here.
    if (watch_ >= 0) close(watch_);
    if (fd_ >= 0) close(fd_);
}

int WssDriver::Open(WssDescription description, std::string* error)
{
    description_ = std::move(description);
    // One flag per control, by the same index as the description's list.
    pending_.assign(description_.controls.size(), false);
    const std::string state = VirtualCodecStatePath(error);
    if (state.empty()) return -ENODEV;
    if (!MapChip(state, error)) return access(state.c_str(), R_OK | W_OK) != 0 && errno == EACCES ? -EACCES : -ENODEV;
    base_ = VirtualCodecBase();

    const std::string path = state + ".driver";
    // Made by the first opener only: the others find it.
    fd_ = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
        // Both Made and Exists fall through to the second open, which finds whichever file was
        // linked.
        if (CreateImage(path, error) == Creation::Failed) return -ENODEV;
        fd_ = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd_ < 0) {
        // Saved at once, since building the message may change errno.
        const int why = errno;
        *error = Refused(path, why == ELOOP ? "is a symbolic link" : std::strerror(why));
        return why == EACCES ? -EACCES : -ENODEV;
    }
    struct stat info {};
    char magic[sizeof kMagic] = {};
    std::uint32_t loaded = 0;
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != kImageFileSize ||
        pread(fd_, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
        std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        pread(fd_, &loaded, sizeof loaded, kIdentityOffset) != static_cast<ssize_t>(sizeof loaded)) {
        *error = Refused(path, "is not a driver image (remove it)");
        return -ENODEV;
    }
    if (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = Refused(path, "belongs to another user or may be written by others");
        return -ENODEV;
    }
    // Catches a mode 0 file that was opened all the same, as root can do.
    if (Unloaded()) {
        *error = Refused(path, "the driver is unloaded (mode 0)");
        return -ENODEV;
    }
    // Non-blocking, because NextChangedControl reads until nothing is left. IN_ATTRIB reports the
    // chmod or removal that unloads the driver, IN_MODIFY the writes of Load and Put.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || inotify_add_watch(watch_, path.c_str(), IN_MODIFY | IN_ATTRIB) < 0) {
        *error = Refused(path, (std::string("cannot watch it: ") + std::strerror(errno)).c_str());
        return -ENODEV;
    }
    // With a matching identity the image is kept as it is, so settings outlive the process that
    // made them.
    if (loaded != description_.identity && !Load()) {
        *error = Refused(path, "held by another process for over a second");
        return -ENODEV;
    }
    return 0;
}

// As the driver's probe: the image from its defaults, every chip register it
// knows written to the chip.
bool WssDriver::Load()
{
    if (!Lock(LOCK_EX)) return false;
    std::uint8_t image[kImageRegisters];
    int chipRegisters = 0;
    DefaultImage(description_, image, &chipRegisters);
    // Goes upwards so that I12, which holds the MODE 2 bit, is written before I16-I31, which need
    // that mode.
    for (int reg = 0; reg < chipRegisters; ++reg) ChipWrite(base_, static_cast<std::uint8_t>(reg), image[reg]);
    const std::uint32_t identity = description_.identity;
    // The identity goes last, and only after the image was written whole. A load cut short leaves
    // the old identity in place, so the next opener loads again.
    const bool written =
        pwrite(fd_, image, sizeof image, kImageOffset) == static_cast<ssize_t>(sizeof image) &&
        pwrite(fd_, &identity, sizeof identity, kIdentityOffset) == static_cast<ssize_t>(sizeof identity);
    flock(fd_, LOCK_UN);
    return written;
}

// Asks the open descriptor, not the path. After a removal this opener stays unloaded even if a new
// image appears under the same name; a fresh Open is needed.
bool WssDriver::Unloaded() const
{
    struct stat info {};
    return fstat(fd_, &info) != 0 || info.st_nlink == 0 || (info.st_mode & 07777) == 0;
}

// The image's lock, as the driver's register lock: waited for a second at most.
bool WssDriver::Lock(int operation)
{
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Polls with LOCK_NB because a blocking flock has no time limit. The pause doubles from 10
    // microseconds up to 1.28 ms and stays there.
    for (long pause = 10'000;; pause = pause < 1'000'000 ? pause * 2 : pause) {
        if (flock(fd_, operation | LOCK_NB) == 0) return true;
        // Only a held lock or a signal is worth another try; other errors end the wait at once.
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec) > kLockDeadlineNs)
            return false;
        const timespec sleep = {0, pause};
        nanosleep(&sleep, nullptr);
    }
}

// The caller holds the lock, so it cannot see half of a Put. A short read counts as failure.
bool WssDriver::ReadImage(std::uint8_t* image)
{
    return pread(fd_, image, kImageRegisters, kImageOffset) == kImageRegisters;
}

// Answers from the image and never reads the chip. The index must be below ControlCount(), as it
// is not checked. The lock covers just the copy; the values are worked out after its release.
int WssDriver::Get(int control, long values[2])
{
    std::uint8_t image[kImageRegisters];
    if (Unloaded()) return -ENODEV;
    if (!Lock(LOCK_SH)) return -EBUSY;
    const bool read = ReadImage(image);
    flock(fd_, LOCK_UN);
    if (!read) return -EIO;
    Values(Control(control), image, values);
    return 0;
}

int WssDriver::Put(int index, const long values[2])
{
    const WssControl& control = Control(index);
    // An enumeration refuses a value without an item before anything is locked; other controls
    // have their values cut to the mask below.
    if (!control.items.empty())
        for (int c = 0; c < control.channels; ++c)
            if (values[c] < 0 || values[c] >= long(control.items.size())) return -EINVAL;
    if (Unloaded()) return -ENODEV;
    if (!Lock(LOCK_EX)) return -EBUSY;
    std::uint8_t image[kImageRegisters];
    if (!ReadImage(image)) {
        flock(fd_, LOCK_UN);
        return -EIO;
    }
    const std::uint8_t regs[2] = {control.leftReg, control.rightReg};
    const std::uint8_t shifts[2] = {control.leftShift, control.rightShift};
    bool changed = false;
    for (int c = 0; c < control.channels; ++c) {
        unsigned value = static_cast<unsigned>(values[c]) & control.mask;
        if (control.invert) value = control.mask - value;
        // Replaces only this control's bits. Setting "PCM Playback Volume" to 63 on an image byte
        // of 0xBF gives value 63 - 63 = 0 and 0xBF & ~0x3F = 0x80, so the mute bit is kept.
        const auto byte =
            static_cast<std::uint8_t>((image[regs[c]] & ~(control.mask << shifts[c])) | value << shifts[c]);
        changed = changed || byte != image[regs[c]];
        // Stored before the next channel is handled, so two channels sharing one register both end
        // up in the byte.
        image[regs[c]] = byte;
        // Every set writes the chip, changed or not; an X register is the image's alone.
        if (regs[c] < kChipRegisters) ChipWrite(base_, regs[c], byte);
    }
    // An unchanged image is not written back, so the other openers' watches stay quiet.
    const bool written = !changed || pwrite(fd_, image, sizeof image, kImageOffset) == kImageRegisters;
    flock(fd_, LOCK_UN);
    if (!written) return -EIO;
    return changed ? 1 : 0;
}

// Takes the current image as the starting point and drops changes not yet reported. Without this
// call seen_ is still all zeros, and the first look would report controls that merely differ from
// a zeroed image.
void WssDriver::Subscribe()
{
    if (Lock(LOCK_SH)) {
        ReadImage(seen_);
        flock(fd_, LOCK_UN);
    }
    pending_.assign(pending_.size(), false);
}

// Hands out one control per call. The caller should repeat until -EAGAIN: the first look empties
// the event queue, so the descriptor may no longer be readable while flags are still pending.
int WssDriver::NextChangedControl()
{
    const auto next = [&] {
        for (std::size_t c = 0; c < pending_.size(); ++c)
            if (pending_[c]) {
                pending_[c] = false;
                return int(c);
            }
        return -EAGAIN;
    };
    if (const int control = next(); control >= 0) return control;
    char drained[512];
    // Emptied before the image is read, so a change that comes later makes the descriptor readable
    // again. The other way round, its event could be thrown away unseen.
    while (read(watch_, drained, sizeof drained) > 0) {
    }
    if (Unloaded()) return -ENODEV;
    std::uint8_t image[kImageRegisters];
    if (!Lock(LOCK_SH)) return -EAGAIN;
    const bool read = ReadImage(image);
    flock(fd_, LOCK_UN);
    if (!read) return -EAGAIN;
    // Judged by value, not by event: several sets between two looks give one report, and a value
    // that was put back gives none.
    for (int c = 0; c < ControlCount(); ++c)
        if (!SameValues(Control(c), seen_, image)) pending_[std::size_t(c)] = true;
    // Moves the comparison point forward, so the next look does not report the same changes again.
    std::memcpy(seen_, image, sizeof seen_);
    return next();
}
