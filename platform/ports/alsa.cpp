/*
 * Presents a codec's mixer registers on top of ALSA controls. The caller's register table is
 * stored first; opening then inspects the devices in turn, keeps the one whose long name gives the
 * wanted base, and ties each table field to a control. Register writes split a byte into control
 * values, reads build the byte back from them, and control events are translated into bits of
 * changed registers. Both directions work only on registers whose fields all found a fitting
 * control. The table and the open card are shared state without a lock, so calls must come one at
 * a time, with the table set before a card is opened.
 */
#include "platform/ports/alsa.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hex_digit.h"
#include "platform/text/escape.h"

namespace {

// Register numbers must stay below this: they are bits of a 32-bit mask and also index
// fieldControl directly.
constexpr int kRegisterNumbers = 32;
// 32 registers of 4 fields make 128 controls at most, so the highest index, 127, still fits the
// int8_t entries of fieldControl.
constexpr int kMaxControls = kRegisterNumbers * kAlsaMaxFields;
constexpr int kEventsPerRead = 64;  // the rest stay pending, the descriptor readable

const AlsaRegister* Registers = nullptr;
int RegisterCount = 0;

const AlsaRegister* RegisterRow(std::uint8_t reg)
{
    for (int i = 0; i < RegisterCount; ++i)
        if (Registers[i].reg == reg) return &Registers[i];
    return nullptr;
}

// Shifting a 32-bit value by 32 or more is undefined, so larger numbers give 0, which matches no
// mask. Register 6 gives 0x40.
constexpr std::uint32_t Bit(std::uint8_t reg) { return reg < kRegisterNumbers ? std::uint32_t{1} << reg : 0; }

// alsa-lib's own messages go into the reasons given, not to stderr.
thread_local char AlsaMessage[kAlsaReasonSize];

// The parameter list is the one alsa-lib demands of an error handler. Each message overwrites the
// one before, so the last of several is the one reported.
void KeepAlsaMessage(const char*, int, const char*, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(AlsaMessage, sizeof AlsaMessage, format, args);
    va_end(args);
}

void ListenToAlsa()
{
    // A static's initialiser runs once, so the handler is installed on the first call and left
    // alone afterwards.
    static const bool set = (snd_lib_error_set_handler(KeepAlsaMessage), true);
    (void)set;
    // Cleared on each call, so that a message from an earlier device is not given as the reason
    // for the next one.
    AlsaMessage[0] = '\0';
}

// A reason cut to its buffer: the start says enough.
__attribute__((format(printf, 3, 4))) void Say(char* reason, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, size, format, args);
    va_end(args);
}

// "WHAT: alsa-lib's message, or the error's text".
void Describe(char* reason, std::size_t size, const char* what, int error)
{
    Say(reason, size, "%s: %s", what, AlsaMessage[0] ? AlsaMessage : snd_strerror(error));
    // A message is used once; a later failure that brings none of its own then falls back to
    // snd_strerror.
    AlsaMessage[0] = '\0';
}

// The id is owned by the card and freed in Close. One stereo control can serve the left field of
// one register and the right field of another, and then carries both bits.
struct Control {
    snd_ctl_elem_id_t* id;
    std::uint32_t registers;  // bit per register number whose fields it sets
};

// A control device and the driver's controls on it.
struct Card {
    // Null means that no card is open; the functions below test this before they touch the device.
    snd_ctl_t* ctl = nullptr;
    std::string device;    // as given, as every text below
    std::string driver;    // "CS4231"
    std::string name;      // "CMI8330/C3D"
    std::string longName;  // "CMI8330/C3D at 0x534, irq 7, dma 3"
    std::uint32_t base = 0;
    Control controls[kMaxControls] = {};
    int controlCount = 0;
    // Entries are followed only for registers in `covered`, where each field is known to have an
    // index.
    std::int8_t fieldControl[kRegisterNumbers][kAlsaMaxFields] = {};  // index into controls; -1: none
    std::uint32_t covered = 0;
    snd_ctl_elem_value_t* value = nullptr;  // made once: a register access allocates nothing
    snd_ctl_event_t* event = nullptr;

    Card() = default;
    // The card owns its handles and ids, so a copy would free them a second time.
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    ~Card() { Close(); }

    // Can be called repeatedly, also on a card that was never opened: the count and the pointers
    // are reset as their objects are released.
    void Close()
    {
        for (int c = 0; c < controlCount; ++c) snd_ctl_elem_id_free(controls[c].id);
        controlCount = 0;
        covered = 0;
        if (value) snd_ctl_elem_value_free(value);
        if (event) snd_ctl_event_free(event);
        value = nullptr;
        event = nullptr;
        if (ctl) snd_ctl_close(ctl);
        ctl = nullptr;
        driver.clear();
        name.clear();
        longName.clear();
    }
};

Card Open;

// Accepts a control only if its values match the field's one to one, as bits are later copied
// across without scaling. A field with mask 0x3F needs an integer control running from 0 to 63;
// Left and Right need two values, Mono one. `info` is scratch space that the query overwrites.
bool FitsField(const AlsaField& field, snd_ctl_t* ctl, snd_ctl_elem_id_t* id, snd_ctl_elem_info_t* info)
{
    snd_ctl_elem_info_set_id(info, id);
    if (snd_ctl_elem_info(ctl, info) < 0) return false;
    const unsigned channels = field.channel == AlsaChannel::Mono ? 1 : 2;
    if (snd_ctl_elem_info_get_count(info) != channels || !snd_ctl_elem_info_is_readable(info) ||
        !snd_ctl_elem_info_is_writable(info))
        return false;
    switch (field.type) {
    case AlsaType::Integer:
        return snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_INTEGER && snd_ctl_elem_info_get_min(info) == 0 &&
               snd_ctl_elem_info_get_max(info) == field.mask;
    case AlsaType::Boolean:
        return snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_BOOLEAN && field.mask == 1;
    case AlsaType::Enumerated:
        // Items are numbered from 0, so a mask of 3 needs exactly four of them.
        return snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_ENUMERATED &&
               snd_ctl_elem_info_get_items(info) == field.mask + 1u;
    }
    return false;
}

// The control of each mapped field that the device has, with the field's
// type, range and channels; a register is covered when all its fields are.
void MapControls(Card& card)
{
    snd_ctl_elem_list_t* list = nullptr;
    snd_ctl_elem_info_t* info = nullptr;
    // The list is fetched twice: with no space allocated the first call only tells the count, and
    // the second fills in the ids.
    if (snd_ctl_elem_list_malloc(&list) < 0 || snd_ctl_elem_info_malloc(&info) < 0 ||
        snd_ctl_elem_list(card.ctl, list) < 0 ||
        snd_ctl_elem_list_alloc_space(list, snd_ctl_elem_list_get_count(list)) < 0 ||
        snd_ctl_elem_list(card.ctl, list) < 0) {
        if (list) snd_ctl_elem_list_free_space(list);
        snd_ctl_elem_list_free(list);
        snd_ctl_elem_info_free(info);
        // The card stays open with nothing covered, so its register accesses are refused with
        // EOPNOTSUPP.
        return;
    }
    std::memset(card.fieldControl, -1, sizeof card.fieldControl);
    // The number of entries really filled in, which can be below the count if the controls changed
    // between the two calls.
    const unsigned elements = snd_ctl_elem_list_get_used(list);
    for (int r = 0; r < RegisterCount; ++r) {
        const AlsaRegister& reg = Registers[r];
        // A row without fields is not covered, as there would be nothing to set or read.
        bool whole = reg.fieldCount > 0;
        for (int f = 0; f < reg.fieldCount; ++f) {
            const AlsaField& field = reg.fields[f];
            int found = -1;
            // Controls already recorded are tried first, so registers that share a control share
            // one entry, and its `registers` mask collects them all.
            for (int c = 0; c < card.controlCount && found < 0; ++c)
                if (std::strcmp(snd_ctl_elem_id_get_name(card.controls[c].id), field.control) == 0 &&
                    snd_ctl_elem_id_get_index(card.controls[c].id) == field.index)
                    found = c;
            for (unsigned e = 0; e < elements && found < 0 && card.controlCount < kMaxControls; ++e) {
                if (snd_ctl_elem_list_get_interface(list, e) != SND_CTL_ELEM_IFACE_MIXER ||
                    std::strcmp(snd_ctl_elem_list_get_name(list, e), field.control) != 0 ||
                    snd_ctl_elem_list_get_index(list, e) != field.index)
                    continue;
                snd_ctl_elem_id_t* id = nullptr;
                // `found` stays -1, which leaves this register uncovered.
                if (snd_ctl_elem_id_malloc(&id) < 0) break;
                snd_ctl_elem_list_get_id(list, e, id);
                card.controls[card.controlCount] = {id, 0};
                found = card.controlCount++;
            }
            // A control that does not fit stays in the array for Close to free, but gains no
            // register bit from this field.
            if (found >= 0 && FitsField(field, card.ctl, card.controls[found].id, info)) {
                card.fieldControl[reg.reg][f] = static_cast<std::int8_t>(found);
                card.controls[found].registers |= Bit(reg.reg);
            } else {
                whole = false;
            }
        }
        if (whole) card.covered |= Bit(reg.reg);
    }
    snd_ctl_elem_list_free_space(list);
    snd_ctl_elem_list_free(list);
    snd_ctl_elem_info_free(info);
}

// Opens the device and reads its long name and controls; false with the
// reason in *error.
bool Inspect(const char* device, Card& card, std::string* error)
{
    ListenToAlsa();
    card.device = device;
    if (const int status = snd_ctl_open(&card.ctl, device, SND_CTL_NONBLOCK); status < 0) {
        char reason[kAlsaReasonSize];
        Describe(reason, sizeof reason, "cannot open it", status);
        *error = reason;
        if (status == -EACCES) *error += " (members of the group audio may)";
        card.ctl = nullptr;
        return false;
    }
    snd_ctl_card_info_t* info = nullptr;
    // Failure here is not an error for the caller: the names stay empty, the base becomes 0, and
    // AlsaOpenPair will not pick the card.
    if (snd_ctl_card_info_malloc(&info) == 0 && snd_ctl_card_info(card.ctl, info) == 0) {
        card.driver = snd_ctl_card_info_get_driver(info);
        card.name = snd_ctl_card_info_get_name(info);
        card.longName = snd_ctl_card_info_get_longname(info);
    }
    snd_ctl_card_info_free(info);
    card.base = AlsaBaseOfLongName(card.longName.c_str());
    MapControls(card);
    return true;
}

std::vector<std::string> Devices()
{
    // A device named in the environment replaces the search altogether; an empty value counts as
    // unset.
    if (const char* named = std::getenv("TARVIK_ALSA_CONTROL"); named && *named) return {named};
    std::vector<std::string> devices;
    // snd_card_next steps from -1 to the first card and gives -1 again after the last.
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) devices.push_back("hw:" + std::to_string(card));
    return devices;
}

int ChannelOf(const AlsaField& field) { return field.channel == AlsaChannel::Right ? 1 : 0; }

// The register's row when the open card covers it; else the reason.
const AlsaRegister* CoveredRow(std::uint8_t index, char (&reason)[kAlsaReasonSize], std::uint32_t* status)
{
    // The two refusals need different codes: the port backend treats ENODEV as a lost pair, while
    // EOPNOTSUPP concerns this register alone.
    if (!Open.ctl) {
        Say(reason, sizeof reason, "no ALSA card is open");
        *status = ENODEV;
        return nullptr;
    }
    const AlsaRegister* row = RegisterRow(index);
    if (!row || !(Open.covered & Bit(index))) {
        Say(reason, sizeof reason, "I%u has no control on %s (%s)", index, Open.device.c_str(),
                      Open.longName.c_str());
        *status = EOPNOTSUPP;
        return nullptr;
    }
    // A row returned here has a valid fieldControl index for each field, which is why the callers
    // use them unchecked.
    return row;
}

// Takes alsa-lib's negative code and returns it as a positive errno value, so -ENODEV becomes the
// ENODEV by which the port backend recognises a lost card.
std::uint32_t Failed(const char* call, int error, const char* control, char (&reason)[kAlsaReasonSize])
{
    char what[kAlsaReasonSize];
    Say(what, sizeof what, "%s %s '%s'", Open.device.c_str(), call, control);
    Describe(reason, sizeof reason, what, error);
    return static_cast<std::uint32_t>(-error);
}

}  // namespace

// Keeps the pointer, not a copy. The table is read when a card is mapped and again on each access,
// and both must see the same rows.
void AlsaUseRegisters(const AlsaRegister* registers, int count)
{
    Registers = registers;
    RegisterCount = count;
}

std::uint32_t AlsaBaseOfLongName(const char* longName)
{
    constexpr const char kAt[] = " at 0x";
    const char* at = nullptr;
    // The last match wins, as the card's own name may contain the same words earlier.
    for (const char* next = std::strstr(longName, kAt); next; next = std::strstr(next + 1, kAt)) at = next;
    if (!at) return 0;
    const char* digits = at + sizeof kAt - 1;
    std::uint32_t base = 0;
    // Up to five digits are taken so that a number too large is noticed instead of cut. "0x534,"
    // stops at the comma and gives 0x534; "0x10000" exceeds 0xFFFF and gives 0; a sixth digit is
    // caught by the isalnum test.
    const char* end = digits;
    for (; HexDigitValue(*end) >= 0 && end - digits < 5; ++end)
        base = base * 16 + static_cast<std::uint32_t>(HexDigitValue(*end));
    if (end == digits || std::isalnum(static_cast<unsigned char>(*end)) || base > 0xFFFF) return 0;
    return base;
}

std::vector<AlsaCard> ListAlsaCards()
{
    std::vector<AlsaCard> cards;
    for (const std::string& device : Devices()) {
        // A card local to each turn, closed at its end, so listing does not disturb the open one.
        Card card;
        AlsaCard listed;
        listed.device = Escaped(device);
        if (Inspect(device.c_str(), card, &listed.error)) {
            listed.longName = Escaped(card.longName);
            listed.base = card.base;
            listed.covered = card.covered;
        }
        listed.error = Escaped(listed.error);
        cards.push_back(listed);
    }
    return cards;
}

std::uint32_t AlsaOpenPair(std::uint32_t base, char (&reason)[kAlsaReasonSize])
{
    // The previous card is closed first and is not restored if the new one cannot be opened.
    AlsaClosePair();
    std::string unopened;  // devices that could not be looked at, for the reason
    for (const std::string& device : Devices()) {
        std::string error;
        if (!Inspect(device.c_str(), Open, &error)) {
            unopened += "; " + device + ": " + error;
            continue;
        }
        // 0 stands for a long name without a base, so it must not match even when asked for. The
        // card is closed because the next Inspect opens into the same object.
        if (Open.base != base || base == 0) {
            Open.Close();
            continue;
        }
        if (snd_ctl_elem_value_malloc(&Open.value) < 0 || snd_ctl_event_malloc(&Open.event) < 0) {
            AlsaClosePair();
            Say(reason, sizeof reason, "%s: out of memory", Open.device.c_str());
            return ENOMEM;
        }
        if (const int status = snd_ctl_subscribe_events(Open.ctl, 1); status < 0) {
            Describe(reason, sizeof reason, (Open.device + ": cannot subscribe to its events").c_str(), status);
            AlsaClosePair();
            return static_cast<std::uint32_t>(-status);
        }
        return 0;
    }
    // The devices that failed are appended, since the wanted card may be one of them: "no ALSA
    // card sits at 0x534; hw:1: cannot open it: ...".
    Say(reason, sizeof reason, "no ALSA card sits at 0x%x%s", base, unopened.c_str());
    return ENODEV;
}

void AlsaClosePair() { Open.Close(); }

AlsaOpenedCard AlsaOpenCard()
{
    // The pointers lead into the open card's strings and hold only until the next open or close.
    return {Open.device.c_str(), Open.driver.c_str(), Open.name.c_str(), Open.longName.c_str()};
}

std::uint32_t AlsaCoveredRegisters() { return Open.ctl ? Open.covered : 0; }

// Fields are set one after another, so a failure part way leaves the earlier ones changed.
std::uint32_t AlsaWriteRegister(std::uint8_t index, std::uint8_t byte, char (&reason)[kAlsaReasonSize])
{
    std::uint32_t status = 0;
    const AlsaRegister* row = CoveredRow(index, reason, &status);
    if (!row) return status;
    for (int f = 0; f < row->fieldCount; ++f) {
        const AlsaField& field = row->fields[f];
        snd_ctl_elem_value_set_id(Open.value, Open.controls[Open.fieldControl[index][f]].id);
        // The other side of a stereo control keeps the driver's value.
        if (field.channel != AlsaChannel::Mono)
            if (const int error = snd_ctl_elem_read(Open.ctl, Open.value); error < 0)
                return Failed("cannot read", error, field.control, reason);
        // With shift 0, mask 0x1F and `inverted`, the byte 0x08 gives 31 - 8 = 23.
        const unsigned value = AlsaControlValue(field, byte);
        const int channel = ChannelOf(field);
        switch (field.type) {
        case AlsaType::Integer:
            snd_ctl_elem_value_set_integer(Open.value, channel, value);
            break;
        case AlsaType::Boolean:
            snd_ctl_elem_value_set_boolean(Open.value, channel, value);
            break;
        case AlsaType::Enumerated:
            snd_ctl_elem_value_set_enumerated(Open.value, channel, value);
            break;
        }
        // A positive result means success with a changed value, so only negative ones are
        // failures.
        if (const int error = snd_ctl_elem_write(Open.ctl, Open.value); error < 0)
            return Failed("cannot set", error, field.control, reason);
    }
    return 0;
}

std::uint32_t AlsaReadRegister(std::uint8_t index, std::uint8_t keep, std::uint8_t* byte,
                               char (&reason)[kAlsaReasonSize])
{
    *byte = keep;
    std::uint32_t status = 0;
    const AlsaRegister* row = CoveredRow(index, reason, &status);
    if (!row) return status;
    // Built up apart from *byte, so a failure half way leaves the caller with `keep` and not a
    // mixture.
    std::uint8_t composed = keep;
    for (int f = 0; f < row->fieldCount; ++f) {
        const AlsaField& field = row->fields[f];
        snd_ctl_elem_value_set_id(Open.value, Open.controls[Open.fieldControl[index][f]].id);
        if (const int error = snd_ctl_elem_read(Open.ctl, Open.value); error < 0)
            return Failed("cannot read", error, field.control, reason);
        const int channel = ChannelOf(field);
        long value = 0;
        switch (field.type) {
        case AlsaType::Integer:
            value = snd_ctl_elem_value_get_integer(Open.value, channel);
            break;
        case AlsaType::Boolean:
            value = snd_ctl_elem_value_get_boolean(Open.value, channel);
            break;
        case AlsaType::Enumerated:
            value = snd_ctl_elem_value_get_enumerated(Open.value, channel);
            break;
        }
        // Replaces only this field's bits. With keep 0xC0 and an inverted field of mask 0x3F at
        // shift 0, control value 63 gives field value 0 and the byte stays 0xC0.
        composed = AlsaWithControlValue(field, composed, static_cast<unsigned>(value));
    }
    *byte = composed;
    return 0;
}

int AlsaEventDescriptor()
{
    pollfd descriptor{};
    // The descriptor belongs to the control handle: it ends with AlsaClosePair and is not the
    // caller's to close.
    return Open.ctl && snd_ctl_poll_descriptors(Open.ctl, &descriptor, 1) == 1 ? descriptor.fd : -1;
}

std::uint32_t AlsaReadEvents(std::uint32_t* changed, char (&reason)[kAlsaReasonSize])
{
    *changed = 0;
    if (!Open.ctl) {
        Say(reason, sizeof reason, "no ALSA card is open");
        return ENODEV;
    }
    // Events that are skipped count towards the limit too, so a steady stream cannot hold the
    // caller here.
    for (int read = 0; read < kEventsPerRead; ++read) {
        const int status = snd_ctl_read(Open.ctl, Open.event);
        if (status == 0 || status == -EAGAIN) return 0;
        if (status < 0) return Failed("cannot read events of", status, Open.longName.c_str(), reason);
        if (snd_ctl_event_get_type(Open.event) != SND_CTL_EVENT_ELEM) continue;
        const unsigned mask = snd_ctl_event_elem_get_mask(Open.event);
        // Removal is marked by all bits set, so it is compared whole and before the VALUE test,
        // which it would pass as well. Removal of a single control is taken as the card leaving.
        if (mask == SND_CTL_EVENT_MASK_REMOVE) {
            Say(reason, sizeof reason, "%s (%s) went away", Open.device.c_str(), Open.longName.c_str());
            return ENODEV;
        }
        if (!(mask & SND_CTL_EVENT_MASK_VALUE)) continue;
        // An event is matched to its control by numid, which the ids copied from the device's list
        // carry.
        const unsigned numid = snd_ctl_event_elem_get_numid(Open.event);
        for (int c = 0; c < Open.controlCount; ++c)
            if (snd_ctl_elem_id_get_numid(Open.controls[c].id) == numid) *changed |= Open.controls[c].registers;
    }
    return 0;
}
