#pragma once

// The codec through the kernel's own driver: ALSA's control interface, at the
// register level. The kernel's drivers for the CS4231 family (the WSS
// library: snd-cs4231, snd-cs4236, snd-opl3sa2, snd-ad1848 and others) give
// each mixer field a control; a register write sets the controls that cover
// its fields, a read composes the byte from them. The driver serialises every
// access to the chip, so nothing here races it.
//
// Which controls cover which bits is the caller's table of the kernel's
// drivers (AlsaUseDrivers): this layer knows bits and controls, not what
// they mean. A card's driver is the kernel module bound to it
// (/sys/class/sound/cardN/device/driver); a card without a device (a
// plugin) is told by its driver id. The chip (the mixer name) chooses the
// map within the driver, and a field's control is the one its map names,
// with the field's type, range and channels.
//
// Devices looked at: $TARVIK_ALSA_CONTROL (an ALSA control device name, as
// `amixer -D` takes), else every sound card /proc/asound/cards lists, as
// hw:N, opened or not. A card sits at the base its driver's long-name rule
// gives ("CMI8330/C3D at 0x534, irq 7, dma 3"; "Gravis UltraSound MAX at
// 0x220": 0x32C), else its module's parameter, else its PnP resources: all
// of it what a user without privileges may read. $TARVIK_SYSTEM_ROOT, for
// tests only, is the folder /sys and /proc are read under.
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

#include "platform/ports/status.h"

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
    bool inverted;        // control value v is field value mask - v
    const char* control;  // the control's name; null where no control sets the field
    std::uint8_t index;   // the control's index, for controls that share a name
    AlsaChannel channel;
    const char* uncovered;  // where no control sets it: why, after "I2 on <map>: "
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

// Where a driver's long name puts the codec's base, before the offset.
enum class AlsaBaseRule : std::uint8_t {
    LastAt,      // its last " at 0x<hex>"
    AfterSlash,  // " at 0x<sb>/0x<wss>": the number after the slash
    PcmAt,       // "PCM 0x<hex>", without " at "
    None,        // it shows none: the module parameter, else the PnP resources
};

// A map of the registers' fields for the chips it serves.
struct AlsaChipMap {
    const char* chips;              // chip ids, '|' between them; "" for any
    const char* name;               // "CS4236B", "the base set"
    const AlsaRegister* registers;  // the managed registers, kAlsaMappedRegisters of them
};
constexpr int kAlsaMappedRegisters = 12;

// A kernel module of the family.
struct AlsaDriver {
    const char* module;         // "snd-cs4236"
    const char* driverNames;    // the bound driver's names in /sys, '|' between them: "cs4232+"
    const char* cardIds;        // the card's driver ids, for a card without a device
    const char* longNameStart;  // where an id is another module's too: how its long name starts; "" for any
    AlsaBaseRule rule;
    std::uint16_t offset;       // the codec's base from the rule's number
    const char* baseParameter;  // with AlsaBaseRule::None: the module parameter of a port, null for none
    std::uint16_t parameterOffset;
    int pnpRange;              // and the PnP device's I/O range of that port, -1 for none
    const AlsaChipMap* chips;  // the first whose chips name the card's chip
    int chipCount;
};

// The drivers to know; the table must outlive every call below. Set once,
// before the first open or listing.
void AlsaUseDrivers(const AlsaDriver* drivers, int count);

// ---- Cards ----------------------------------------------------------------------

// Texts from outside come with their control bytes escaped (\n, \xHH). The
// reasons and names below are the driver's and alsa-lib's own text: whoever
// shows them escapes them.
// One field of the card's map: the control that serves it, or why none does.
struct AlsaFieldUse {
    std::uint8_t reg;
    std::uint8_t shift, mask;
    std::string control;  // "" for none
    unsigned index = 0;
    AlsaChannel channel = AlsaChannel::Mono;
    std::string reason;  // for none: "I0 on CS4236B: no control sets bits 6-7 (the source)"
};

struct AlsaCard {
    std::string device;                // "hw:0", or $TARVIK_ALSA_CONTROL
    std::string driverId;              // the card's driver id: "CS4231"
    std::string chip;                  // its mixer name: "CMI8330/C3D"
    std::string longName;              // as the driver names the card
    std::string module;                // the module bound to it, "snd-cs4231"; "" where none is seen
    std::string mapName;               // the map in use, "the AD1848 class"; "" for an unknown driver
    std::uint32_t base = 0;            // the codec's base; 0: not shown
    std::string baseFrom;              // how it was found: "long name", "module parameter wss_port", "PnP resources"
    std::uint32_t covered = 0;         // bit per register number: every field of it has its control
    std::vector<AlsaFieldUse> fields;  // by register and field, where it could be opened
    std::string error;                 // why the device could not be opened; empty when it was
};

// Every device looked at, whether or not it is of the CS4231 family.
std::vector<AlsaCard> ListAlsaCards();

// The codec's base a long name gives by a rule, offset included; 0 for none.
std::uint32_t AlsaBaseOfLongName(const char* longName, AlsaBaseRule rule = AlsaBaseRule::LastAt,
                                 std::uint16_t offset = 0);

// ---- The open card, as a port backend ---------------------------------------------

// Opens the card that sits at `base` and subscribes to its control events;
// closes the one open before. Ok, or why not: NoCard only when no card of
// the family may sit there; Denied where one does but cannot be used (it
// cannot be opened, its driver is none known, two cards could be meant):
// its ports are its driver's.
PortStatus AlsaOpenPair(std::uint32_t base);
void AlsaClosePair();
// The open card's names as its driver gives them; each "" when none is open.
struct AlsaOpenedCard {
    const char* device;    // "hw:0", or $TARVIK_ALSA_CONTROL
    const char* driver;    // "CS4231"
    const char* name;      // "CMI8330/C3D"
    const char* longName;  // "CMI8330/C3D at 0x534, irq 7, dma 3"
    const char* mapName;   // "the AD1848 class"
};
AlsaOpenedCard AlsaOpenCard();
// The open card's map, field by field, as AlsaCard::fields; empty when none is open.
std::vector<AlsaFieldUse> AlsaOpenCardFields();
// Bit per register number: the registers every field of which has its control
// on the open card; 0 when none is open.
std::uint32_t AlsaCoveredRegisters();

// Sets the controls that cover the register's fields to the byte's values;
// bits no field covers are left as the driver has them. A register that is
// not covered is not written: Uncovered. NoCard once the card is gone.
PortStatus AlsaWriteRegister(std::uint8_t index, std::uint8_t value);
// The register composed from its controls, with the bits no field covers
// taken from `keep`. An uncovered register gives `keep` and Uncovered.
PortStatus AlsaReadRegister(std::uint8_t index, std::uint8_t keep, std::uint8_t* value);

// A descriptor that polls readable (POLLIN) while control events are
// pending; -1 when no card is open.
int AlsaEventDescriptor();
// Reads every pending control event without waiting; *changed gets a bit per
// register number whose controls changed (both registers of a stereo
// control). Ok, or why not (NoCard: the card went away).
PortStatus AlsaReadEvents(std::uint32_t* changed);
