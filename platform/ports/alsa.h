#pragma once

// The codec through the kernel's own driver: ALSA's control interface, at the
// register level. The kernel's drivers for the CS4231 family (the WSS
// library: snd-cs4231, snd-cs4236, snd-opl3sa2, snd-ad1848 and others) give
// each mixer field a control; a register write sets the controls that cover
// its fields, a read composes the byte from them. The driver serialises every
// access to the chip, so nothing here races it.
//
// Which controls cover which bits is the caller's table (AlsaUseRegisters):
// this layer knows bits and controls, not what they mean.
//
// Devices looked at: $TARVIK_ALSA_CONTROL (an ALSA control device name, as
// `amixer -D` takes), else every sound card's hw:N. A card sits at a base
// when its long name says so ("CMI8330/C3D at 0x534, irq 7, dma 3").
//
// No call blocks: the control device is opened non-blocking, reads and writes
// are single ioctls the driver answers at once, and events are read without
// waiting. One caller at a time (the port layer's register lock serialises
// them). alsa-lib honours ALSA_CONFIG_PATH and loads plugins its
// configuration names: never use this in a process with raised privileges.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class AlsaChannel : std::uint8_t {
    Left,   // value 0 of a two-value (stereo) control
    Right,  // value 1
    Mono,   // the value of a one-value control
};

enum class AlsaType : std::uint8_t { Integer, Boolean, Enumerated };

// One field of a register and the control that sets it.
struct AlsaField {
    std::uint8_t shift;  // lowest bit of the field
    std::uint8_t mask;   // the field's bits, shifted down: the control counts 0..mask (its items, for an enumeration)
    AlsaType type;
    bool inverted;       // control value v is field value mask - v
    const char* control; // the control's name
    std::uint8_t index;  // the control's index, for controls that share a name
    AlsaChannel channel;
};

constexpr int kAlsaMaxFields = 4;

struct AlsaRegister {
    std::uint8_t reg;
    std::uint8_t fieldCount;
    AlsaField fields[kAlsaMaxFields];
};

// The field's control value in a register byte, and the byte with the field
// set from a control value (out of range values are cut to the field's bits).
constexpr unsigned AlsaControlValue(const AlsaField& field, std::uint8_t byte)
{
    const unsigned value = (byte >> field.shift) & field.mask;
    return field.inverted ? field.mask - value : value;
}
constexpr std::uint8_t AlsaWithControlValue(const AlsaField& field, std::uint8_t byte, unsigned value)
{
    const unsigned bits = (field.inverted ? field.mask - (value & field.mask) : value) & field.mask;
    return static_cast<std::uint8_t>((byte & ~(unsigned(field.mask) << field.shift)) | bits << field.shift);
}
// The bits some field of the register covers.
constexpr std::uint8_t AlsaFieldBits(const AlsaRegister& reg)
{
    unsigned bits = 0;
    for (int f = 0; f < reg.fieldCount; ++f) bits |= unsigned(reg.fields[f].mask) << reg.fields[f].shift;
    return static_cast<std::uint8_t>(bits);
}

// The registers to map, at most 32 (register numbers 0-31); the table must
// outlive every call below. Set once, before the first open or listing.
void AlsaUseRegisters(const AlsaRegister* registers, int count);

// ---- Cards ----------------------------------------------------------------------

// Texts from outside come with their control bytes escaped (\n, \xHH). The
// reasons and names below are the driver's and alsa-lib's own text: whoever
// shows them escapes them.
struct AlsaCard {
    std::string device;       // "hw:0", or $TARVIK_ALSA_CONTROL
    std::string longName;     // as the driver names the card
    std::uint32_t base = 0;   // the base port its long name gives; 0: none
    std::uint32_t covered = 0;  // bit per register number: every field of it has its control
    std::string error;        // why the device could not be looked at; empty when it was
};

// Every device looked at, whether or not it is of the CS4231 family.
std::vector<AlsaCard> ListAlsaCards();

// The base port a card's long name gives ("... at 0x534, irq 7 ..."); 0 for none.
std::uint32_t AlsaBaseOfLongName(const char* longName);

// ---- The open card, as a port backend ---------------------------------------------

constexpr std::size_t kAlsaReasonSize = 256;

// Opens the card that sits at `base` and subscribes to its control events;
// closes the one open before. Returns 0, or an errno value with one line in
// `reason`: ENODEV when no card sits there.
std::uint32_t AlsaOpenPair(std::uint32_t base, char (&reason)[kAlsaReasonSize]);
void AlsaClosePair();
// The open card's names as its driver gives them; each "" when none is open.
struct AlsaOpenedCard {
    const char* device;    // "hw:0", or $TARVIK_ALSA_CONTROL
    const char* driver;    // "CS4231"
    const char* name;      // "CMI8330/C3D"
    const char* longName;  // "CMI8330/C3D at 0x534, irq 7, dma 3"
};
AlsaOpenedCard AlsaOpenCard();
// Bit per register number: the registers every field of which has its control
// on the open card; 0 when none is open.
std::uint32_t AlsaCoveredRegisters();

// Sets the controls that cover the register's fields to the byte's values;
// bits no field covers are left as the driver has them. A register that is
// not covered is not written: EOPNOTSUPP. ENODEV once the card is gone.
std::uint32_t AlsaWriteRegister(std::uint8_t index, std::uint8_t value, char (&reason)[kAlsaReasonSize]);
// The register composed from its controls, with the bits no field covers
// taken from `keep`. An uncovered register gives `keep` and EOPNOTSUPP.
std::uint32_t AlsaReadRegister(std::uint8_t index, std::uint8_t keep, std::uint8_t* value,
                               char (&reason)[kAlsaReasonSize]);

// A descriptor that polls readable (POLLIN) while control events are
// pending; -1 when no card is open.
int AlsaEventDescriptor();
// Reads every pending control event without waiting; *changed gets a bit per
// register number whose controls changed (both registers of a stereo
// control). Returns 0, or an errno value (ENODEV: the card went away).
std::uint32_t AlsaReadEvents(std::uint32_t* changed, char (&reason)[kAlsaReasonSize]);
