#pragma once

// The kernel's driver for the CS4231 family (sound/isa/wss, as snd-cs4231
// loads it) as its mixer controls show it, over the virtual codec: the same
// controls, ranges and value rules, and the driver's cached register image.
// The image lives in a file beside the chip's state file, so that every
// process that opens the plugin shares it, as every program shares the one
// driver in the kernel. A set computes the register from the image and writes
// the whole byte to the chip, so it puts back the other fields of that
// register whatever was written to the chip directly, as the driver does.
//
// An image file no one may read or write (mode 0) is a driver unloaded, as
// rmmod leaves it: every opener's call gives ENODEV and the event descriptor
// turns readable. Removing the file loads it again at the next open.

#include <cstdint>
#include <string>

// What the driver took the chip for. On the AD1848 family (the CMI8330
// among it, which QEMU's chip passes for) it adds only the first 11
// controls: no Line, no Mono, and it never writes I16-I31.
enum class WssModel : std::uint8_t { Cs4231a, Cmi8330 };

struct DbScale {
    int min;   // 0.01 dB at control value 0
    int step;  // 0.01 dB per control value; 0: no scale
};

// One control as the driver's WSS_SINGLE / WSS_DOUBLE rows give it.
struct WssControl {
    const char* name;
    unsigned index;
    std::uint8_t leftReg, rightReg;  // a single control: leftReg only
    std::uint8_t leftShift, rightShift;
    std::uint8_t mask;
    bool invert;
    int channels;  // 1 (single) or 2 (double)
    bool source;   // the capture source enumeration, bits 7-6 of I0/I1
    DbScale db;
};

constexpr int kWssControlCount = 17;
extern const WssControl WssControls[kWssControlCount];
// How many of WssControls (from the first) the driver adds for the model.
int WssControlsOf(WssModel model);
// The chip as the driver names it: its PCM device, mixer and card short name.
const char* WssChipName(WssModel model);
constexpr const char* WssSourceItems[] = {"Line", "Aux", "Mic", "Mix"};

// One opener's view of the driver. Not for use by two threads at once.
class WssDriver {
public:
    WssDriver() = default;
    ~WssDriver();
    WssDriver(const WssDriver&) = delete;
    WssDriver& operator=(const WssDriver&) = delete;

    // Maps the chip as the tools do (TARVIK_VIRTUAL_CODEC, TARVIK_VIRTUAL_BASE)
    // and opens the driver image beside its state file. Where there is no
    // image yet, or one for another model, the driver loads: the image is set
    // to the driver's defaults and written to the chip, as the driver does at
    // its probe.
    bool Open(WssModel model, std::string* error);
    std::uint32_t Base() const { return base_; }

    // The control's values, from the image; 0 or a negative errno (-ENODEV
    // once the driver is unloaded).
    int Get(int control, long values[2]);
    // Sets the control as the driver's put does: 1 when the image changed,
    // 0 when it did not (the chip is written either way), or a negative errno.
    int Put(int control, const long values[2]);

    // Readable when another opener (or this one) changed the image.
    int EventDescriptor() const { return watch_; }
    // Later changes count from the image as it is now.
    void Subscribe();
    // The next control whose value changed since the last look; -EAGAIN
    // for none, -ENODEV once the driver is unloaded.
    int NextChangedControl();

private:
    bool Unloaded() const;
    bool Lock(int operation);
    bool ReadImage(std::uint8_t* image);
    bool Load();

    int fd_ = -1;      // the image file
    int watch_ = -1;   // inotify on it
    WssModel model_ = WssModel::Cs4231a;
    std::uint32_t base_ = 0;
    std::uint8_t seen_[32] = {};   // the image as changes were last reported
    std::uint32_t pending_ = 0;    // bit per control changed, not yet reported
};
