#pragma once

// A kernel driver of the CS4231 family (sound/isa/wss and its kin) as its
// mixer controls show it, over the virtual codec: the same controls, ranges
// and value rules, and the driver's cached register image. The image lives
// in a file beside the chip's state file, so that every process that opens
// the plugin shares it, as every program shares the one driver in the
// kernel. A set computes the register from the image and writes the whole
// byte to the chip, so it puts back the other fields of that register
// whatever was written to the chip directly, as the driver does.
//
// The image holds I0-I31, the chip's, and X0-X31, the extended registers of
// the CS4236B and its kin, which the virtual chip lacks: those live in the
// image only.
//
// An image file no one may read or write (mode 0) is a driver unloaded, as
// rmmod leaves it: every opener's call gives ENODEV and the event descriptor
// turns readable. Removing the file loads it again at the next open.

#include <cstdint>
#include <string>
#include <vector>

constexpr int kChipRegisters = 32;
constexpr int kImageRegisters = 64;
constexpr std::uint8_t kFirstExtended = 32;  // Xn is image register 32 + n

struct DbScale {
    int min;   // 0.01 dB at control value 0
    int step;  // 0.01 dB per control value; 0: no scale
};

// One control as the kernel encodes it (its WSS_SINGLE / WSS_DOUBLE rows and
// their kin): a register, a shift and a mask per channel, and whether the
// register holds mask - value.
struct WssControl {
    std::string name;
    unsigned index = 0;
    std::uint8_t leftReg = 0, rightReg = 0;  // image registers; a one-channel control: leftReg only
    std::uint8_t leftShift = 0, rightShift = 0;
    std::uint8_t mask = 0;
    bool invert = false;
    int channels = 1;                // 1 or 2
    std::vector<std::string> items;  // an enumeration's item texts; empty for a volume or a switch
    DbScale db{0, 0};
};

// A driver as a card shows it: its names and its controls in the order it adds them.
struct WssDescription {
    std::string id;         // the card's driver id, "CS4231"
    std::string chip;       // the mixer name, "CS4231A"
    std::string shortName;  // the card's name
    std::string longName;   // empty: "<chip> at 0x<base> (Tarvik's virtual codec)"
    std::vector<WssControl> controls;
    // What the image file records as the driver loaded; another one loads afresh.
    std::uint32_t identity = 0;
};

// The driver built in, as snd-cs4231 takes a chip: a CS4231A (all 17 base
// controls), or QEMU's chip, which passes for a CMI8330 (the first 11: no
// Line, no Mono). Its long name is left empty: the plugin names the base.
enum class WssModel : std::uint8_t { Cs4231a, Cmi8330 };
WssDescription BuiltInDriver(WssModel model);

// Reads a driver description (virtual_codec/alsa/drivers/*.driver): one item
// a line, '#' starts a comment:
//   id TEXT / chip TEXT / short TEXT / longname TEXT
//   control "NAME" INDEX LREG RREG LSHIFT RSHIFT MASK inv|noinv [db MIN STEP]
//   enum "NAME" INDEX LREG RREG LSHIFT RSHIFT MASK "ITEM" "ITEM"...
// Registers I0-I31 or X0-X31, '-' for the right register (and shift) of a
// one-channel control; MIN and STEP in 0.01 dB; a mask of 1 is a switch.
// A text line's text is the rest of the line; in a control line '#' outside
// quotes starts a comment. False with one line in *error ("FILE:LINE:
// what"), the file's text escaped.
bool ReadDriverDescription(const std::string& path, WssDescription* out, std::string* error);

// One opener's view of the driver. Not for use by two threads at once.
class WssDriver {
public:
    WssDriver() = default;
    ~WssDriver();
    WssDriver(const WssDriver&) = delete;
    WssDriver& operator=(const WssDriver&) = delete;

    // Maps the chip as the tools do (TARVIK_VIRTUAL_CODEC, TARVIK_VIRTUAL_BASE)
    // and opens the driver image beside its state file. Where there is no
    // image yet, or one another driver loaded, the driver loads: the image
    // is set to the driver's defaults and written to the chip, as the driver
    // does at its probe. 0, or -errno with one line in *error: -EACCES where
    // the chip's file may not be opened (as a control device's mode
    // refuses), else -ENODEV.
    int Open(WssDescription description, std::string* error);
    std::uint32_t Base() const { return base_; }
    const WssDescription& Description() const { return description_; }
    int ControlCount() const { return int(description_.controls.size()); }
    const WssControl& Control(int control) const { return description_.controls[std::size_t(control)]; }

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

    int fd_ = -1;     // the image file
    int watch_ = -1;  // inotify on it
    WssDescription description_;
    std::uint32_t base_ = 0;
    std::uint8_t seen_[kImageRegisters] = {};  // the image as changes were last reported
    std::vector<bool> pending_;                // by control: changed, not yet reported
};
