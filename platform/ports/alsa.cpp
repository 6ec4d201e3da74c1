/*
 * Reads and writes codec registers through the mixer controls of the kernel's sound driver instead
 * of through ports. A base port is matched to a card by /proc, /sys and a table of drivers; the
 * card is opened, and its controls are paired with the bit fields of the registers. AlsaUseDrivers
 * has to supply the table first; AlsaOpenPair then fills the one shared card, Open, which register
 * access and events use until AlsaClosePair. ListAlsaCards runs the same inspection on cards of
 * its own and leaves Open alone.
 */
#include "platform/ports/alsa.h"

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/hex_digit.h"
#include "platform/ports/alsa_library.h"
#include "platform/ports/port_text.h"
#include "platform/text/escape.h"

namespace {

// Register masks are std::uint32_t with a bit per register, so this cannot grow beyond 32 without
// a wider mask type.
constexpr int kRegisterNumbers = 32;
// Room for a separate control per field, the worst case. Indexes into the table are stored as
// std::int8_t, so the product must not exceed 128.
constexpr int kMaxControls = kRegisterNumbers * kAlsaMaxFields;
constexpr int kEventsPerRead = 64;  // the rest stay pending, the descriptor readable

// Empty until AlsaUseDrivers is called; until then DriverOf finds no row and no card gets a map.
const AlsaDriver* Drivers = nullptr;
int DriverCount = 0;

// Null both for a null map and for a register the map has no row for, so callers need one test.
const AlsaRegister* RegisterRow(const AlsaChipMap* map, std::uint8_t reg)
{
    for (int i = 0; map && i < kAlsaMappedRegisters; ++i)
        if (map->registers[i].reg == reg) return &map->registers[i];
    return nullptr;
}

// Whether `word` is one of the '|'-separated `words`.
bool OneOf(const char* words, std::string_view word)
{
    // Words are compared whole: in "a|bc", "b" is checked against "a" and then "bc", and fails.
    // With no bar left, substr takes the rest, so the last word needs no separate case. An empty
    // list matches an empty word.
    for (std::string_view rest = words;;) {
        const std::size_t bar = rest.find('|');
        if (rest.substr(0, bar) == word) return true;
        if (bar == std::string_view::npos) return false;
        rest.remove_prefix(bar + 1);
    }
}

// ---- What /sys and /proc show --------------------------------------------------

std::string SystemPath(const std::string& path)
{
    // The /proc and /sys paths of this code pass through here, so the variable moves those lookups
    // to another tree; set but empty counts as unset. Calls into alsa-lib are not redirected.
    const char* root = std::getenv("TARVIK_SYSTEM_ROOT");
    return (root && *root ? std::string(root) : std::string()) + path;
}

// The last part of a symbolic link's target; "" where there is none.
std::string LinkName(const std::string& path)
{
    char target[512];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // missing path or one that is no link gives -1 and thus "".
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    const std::string text(target, std::size_t(length));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole target.
    return text.substr(text.rfind('/') + 1);
}

// A file that is missing or may not be read gives "", which the callers parse as having no values
// or ranges.
std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A card as /proc/asound/cards lists it, which every user may read, whether
// or not its control device may be opened.
struct ListedCard {
    int number = -1;
    std::string driverId, shortName, longName;
};

//  0 [CMI8330        ]: CS4231 - CMI8330/C3D
//                       CMI8330/C3D at 0x534, irq 7, dma 3
std::vector<ListedCard> ProcCards(bool* readable)
{
    std::ifstream file(SystemPath("/proc/asound/cards"));
    *readable = bool(file);
    std::vector<ListedCard> cards;
    for (std::string line; std::getline(file, line);) {
        int number = -1, used = 0;
        // %n is stored only once "]: " has matched, and does not count in the result. So used == 0
        // marks a line that is no card heading, even one that happens to begin with a number.
        if (std::sscanf(line.c_str(), " %d [%*[^]]]: %n", &number, &used) < 1 || used == 0) {
            // The line after a heading carries the long name. Once it is filled, further lines are
            // dropped, as is text before the first card, such as the notice that there are none.
            if (!cards.empty() && cards.back().longName.empty()) {
                const std::size_t start = line.find_first_not_of(' ');
                if (start != std::string::npos) cards.back().longName = line.substr(start);
            }
            continue;
        }
        ListedCard card;
        card.number = number;
        const std::string names = line.substr(std::size_t(used));
        // The first " - " divides, so a later one stays in the short name: "CS4231 - CMI8330/C3D"
        // gives "CS4231" and "CMI8330/C3D". Without a dash the whole text is the driver id.
        const std::size_t dash = names.find(" - ");
        card.driverId = names.substr(0, dash);
        if (dash != std::string::npos) card.shortName = names.substr(dash + 3);
        cards.push_back(card);
    }
    return cards;
}

// The module bound to card N ("snd-cs4231"), or the bound driver's name
// ("cs4231") where /sys shows no module; "" where the card has no device.
struct Binding {
    std::string module;
    std::string driver;
};
Binding BindingOf(int number)
{
    // A device named by the user may have no card number; the empty binding makes DriverOf go by
    // driver id and long name.
    if (number < 0) return {};
    const std::string device = SystemPath("/sys/class/sound/card" + std::to_string(number) + "/device/driver");
    Binding binding{LinkName(device + "/module"), LinkName(device)};
    // /sys writes module names with underscores while the driver table has dashes; without this
    // "snd_cs4231" would match no row.
    for (char& c : binding.module)
        if (c == '_') c = '-';
    return binding;
}

const AlsaDriver* DriverOf(const Binding& binding, const std::string& driverId, const std::string& longName)
{
    for (int d = 0; d < DriverCount; ++d) {
        const AlsaDriver& driver = Drivers[d];
        // The best evidence available decides alone. A module that is seen but not in the table
        // does not fall through to the driver name or card ids, so a card bound to a foreign
        // module is not taken for a known one. The long name must begin with the row's text as
        // well as the id matching. The first row that fits wins.
        if (!binding.module.empty()   ? binding.module == driver.module
            : !binding.driver.empty() ? OneOf(driver.driverNames, binding.driver)
                                      : OneOf(driver.cardIds, driverId) && longName.rfind(driver.longNameStart, 0) == 0)
            return &driver;
    }
    return nullptr;
}

const AlsaChipMap* MapOf(const AlsaDriver* driver, const std::string& chip)
{
    // A row with an empty chip list fits any chip and ends the search, so it belongs after the
    // rows that name chips.
    for (int c = 0; driver && c < driver->chipCount; ++c)
        if (!*driver->chips[c].chips || OneOf(driver->chips[c].chips, chip)) return &driver->chips[c];
    return nullptr;
}

// The ports a module's parameter names (an array, as "1328,1,1,..."): those
// that are set, above the "auto" of 1.
std::vector<std::uint32_t> ParameterPorts(const AlsaDriver& driver)
{
    // The reverse of the change in BindingOf, as the folder under /sys/module has underscores.
    std::string module = driver.module;
    for (char& c : module)
        if (c == '-') c = '_';
    std::vector<std::uint32_t> ports;
    std::istringstream values(FileText(SystemPath("/sys/module/" + module + "/parameters/" + driver.baseParameter)));
    for (std::string value; std::getline(values, value, ',');) {
        char* end = nullptr;
        // Base 0 takes decimal and 0x forms alike, so 1328 and 0x530 are the same port. From
        // "1328,1,1" only 1328 is kept. The offset is tested here but not added; CodecBase adds
        // it.
        const long port = std::strtol(value.c_str(), &end, 0);
        if (end != value.c_str() && port > 1 && port + driver.parameterOffset <= 0xFFFF)
            ports.push_back(std::uint32_t(port));
    }
    return ports;
}

// The start of the PnP device's I/O range `range` ("io 0x530-0x537"), its
// own or one of its devices'; 0 for none.
std::uint32_t PnpPort(int number, int range)
{
    const std::string device = SystemPath("/sys/class/sound/card" + std::to_string(number) + "/device");
    // The card's own device comes first, so its ranges win over those of the devices below it.
    std::vector<std::string> files = {device + "/resources"};
    if (DIR* folder = opendir(device.c_str())) {
        // Plain files are listed too; their made-up "/resources" path opens nothing and yields no
        // lines.
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') files.push_back(device + "/" + entry->d_name + "/resources");
        closedir(folder);
    }
    for (const std::string& file : files) {
        std::istringstream lines(FileText(file));
        // Ranges are counted anew per file; a file with too few of them passes the search on to
        // the next.
        int seen = 0;
        for (std::string line; std::getline(lines, line);) {
            // The counter moves only on "io " lines, since || stops before it on others. For range
            // 1 the first such line has seen 0 and is skipped, and the second has seen 1 and is
            // used.
            if (line.rfind("io ", 0) != 0 || seen++ != range) continue;  // "io disabled" counts as a range
            unsigned start = 0;
            // A disabled range in the wanted place ends the search with 0 rather than trying
            // another file.
            return std::sscanf(line.c_str(), "io 0x%x", &start) == 1 ? start : 0;
        }
    }
    return 0;
}

// The codec's base of a card, and how it was found.
std::uint32_t CodecBase(const AlsaDriver* driver, int number, const std::string& longName, std::string* from)
{
    // Without a driver row there is no rule or offset to apply, so the long name is read with the
    // function's default ones. Here and in the next case `from` is set even when the result is 0,
    // which means the base is not known.
    if (!driver) {
        *from = "long name";
        return AlsaBaseOfLongName(longName.c_str());
    }
    // A driver with a long name rule is judged by that alone: a 0 from it does not lead on to the
    // PnP resources or the parameter.
    if (driver->rule != AlsaBaseRule::None) {
        *from = "long name";
        return AlsaBaseOfLongName(longName.c_str(), driver->rule, driver->offset);
    }
    // The card's own resources first: a module's parameter is one list for all its cards.
    if (driver->pnpRange >= 0 && number >= 0)
        if (const std::uint32_t port = PnpPort(number, driver->pnpRange);
            port != 0 && port + driver->parameterOffset <= 0xFFFF) {
            *from = "PnP resources";
            return port + driver->parameterOffset;
        }
    if (!driver->baseParameter) return 0;
    // Two or more ports in the parameter cannot be assigned to this card, so they count as
    // unknown. A single 1328 (0x530) with an offset of 4 gives 0x534.
    if (const std::vector<std::uint32_t> ports = ParameterPorts(*driver); ports.size() == 1) {
        *from = std::string("module parameter ") + driver->baseParameter;
        return ports[0] + driver->parameterOffset;
    }
    return 0;
}

// A register number of 32 or more gives no bit, as the shift would be undefined; tests against a
// mask then see it as not covered.
constexpr std::uint32_t Bit(std::uint8_t reg) { return reg < kRegisterNumbers ? std::uint32_t{1} << reg : 0; }

// alsa-lib's own messages go into the reasons given, not to stderr.
thread_local char AlsaMessage[kPortReasonSize];

// A later message replaces an earlier one, and long ones are cut. The buffer is per thread, so
// threads do not mix their reasons.
void KeepAlsaMessage(const char*, int, const char*, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(AlsaMessage, sizeof AlsaMessage, format, args);
    va_end(args);
}

void ListenToAlsa()
{
    // The handler is global to alsa-lib, and the static's initializer installs it once, even when
    // several threads arrive together.
    static const bool set = (snd_lib_error_set_handler(KeepAlsaMessage), true);
    (void)set;
    // Drops a message left by an earlier call, which Describe would otherwise report as the cause
    // of the next failure.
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
    // The kept message is preferred to the bare error text and is used up here. `what` must not
    // lie in `reason`, since formatting a buffer into itself is undefined.
    Say(reason, size, "%s: %s", what, AlsaMessage[0] ? AlsaMessage : snd_strerror(error));
    AlsaMessage[0] = '\0';
}

// One control can serve several fields: the two sides of a stereo control may belong to two
// registers, and then both bits are set. The id is allocated by MapControls and freed by
// Card::Close.
struct Control {
    snd_ctl_elem_id_t* id;
    std::uint32_t registers;  // bit per register number whose fields it sets
};

// A control device and the driver's controls on it.
struct Card {
    snd_ctl_t* ctl = nullptr;
    std::string device;    // as given, as every text below
    std::string driver;    // "CS4231"
    std::string name;      // "CMI8330/C3D"
    std::string longName;  // "CMI8330/C3D at 0x534, irq 7, dma 3"
    std::string chip;      // the mixer name
    std::string module;    // as bound, "snd-cs4231"; "" where none is seen
    std::uint32_t base = 0;
    std::string baseFrom;
    const AlsaDriver* driverRow = nullptr;
    const AlsaChipMap* map = nullptr;
    Control controls[kMaxControls] = {};
    int controlCount = 0;
    // Meaningful only after MapControls has run: the zeros here would read as control 0, not as
    // none.
    std::int8_t fieldControl[kRegisterNumbers][kAlsaMaxFields] = {};  // index into controls; -1: none
    // Registers whose fields all have a fitting control; CoveredRow lets no other register
    // through.
    std::uint32_t covered = 0;
    snd_ctl_elem_value_t* value = nullptr;  // made once: a register access allocates nothing
    snd_ctl_event_t* event = nullptr;

    Card() = default;
    // The card owns its handles, and a copy would release them a second time.
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    ~Card() { Close(); }

    // Works on a card that is closed, half opened or fully open, and may be called twice, because
    // what it frees is reset. The names go too, so a reason that quotes them has to be formatted
    // before the call.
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
        chip.clear();
        module.clear();
        base = 0;
        driverRow = nullptr;
        map = nullptr;
    }
};

// The card register access works on; a null ctl means none is open.
Card Open;

// A control of the right name can still have another range or shape on another chip, and a field's
// bits would then mean something else. So the match is exact: a mono field needs 1 channel, a left
// or right one 2; an integer field of mask 63 needs the range 0 to 63, and an enumerated one of
// mask 3 needs 4 items.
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
    case AlsaType::Boolean: return snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_BOOLEAN && field.mask == 1;
    case AlsaType::Enumerated:
        return snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_ENUMERATED &&
               snd_ctl_elem_info_get_items(info) == field.mask + 1u;
    }
    return false;
}

// The control of each mapped field that the device has, with the field's
// type, range and channels; a register is covered when all its fields are.
void MapControls(Card& card)
{
    // Setting each byte to 0xFF makes each std::int8_t entry -1; done before the map test, so a
    // card without a map has no stale indexes.
    std::memset(card.fieldControl, -1, sizeof card.fieldControl);
    if (!card.map) return;
    snd_ctl_elem_list_t* list = nullptr;
    snd_ctl_elem_info_t* info = nullptr;
    // The list is asked for twice: the first call gives the count to allocate for, the second
    // fills the entries. A failure on the way leaves `covered` at 0, so the card opens but no
    // register is reached.
    if (snd_ctl_elem_list_malloc(&list) < 0 || snd_ctl_elem_info_malloc(&info) < 0 ||
        snd_ctl_elem_list(card.ctl, list) < 0 ||
        snd_ctl_elem_list_alloc_space(list, snd_ctl_elem_list_get_count(list)) < 0 ||
        snd_ctl_elem_list(card.ctl, list) < 0) {
        if (list) snd_ctl_elem_list_free_space(list);
        snd_ctl_elem_list_free(list);
        snd_ctl_elem_info_free(info);
        return;
    }
    // The number of entries really filled, which can be below the count asked for if controls
    // vanished between the calls.
    const unsigned elements = snd_ctl_elem_list_get_used(list);
    for (int r = 0; r < kAlsaMappedRegisters; ++r) {
        const AlsaRegister& reg = card.map->registers[r];
        bool whole = reg.fieldCount > 0;
        for (int f = 0; f < reg.fieldCount; ++f) {
            const AlsaField& field = reg.fields[f];
            // The register can no longer be covered, but its other fields are still paired, as
            // FieldUses reports on them one by one.
            if (!field.control) {
                whole = false;
                continue;
            }
            int found = -1;
            // A control another field already uses is taken again, so both sides of a stereo
            // control share one entry and its register mask collects both.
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
                if (snd_ctl_elem_id_malloc(&id) < 0) break;
                snd_ctl_elem_list_get_id(list, e, id);
                // The mask starts empty and gains a bit only when a field fits, so a control of
                // the right name but wrong range stays in the table without causing reports of
                // changes.
                card.controls[card.controlCount] = {id, 0};
                found = card.controlCount++;
            }
            if (found >= 0 && FitsField(field, card.ctl, card.controls[found].id, info)) {
                card.fieldControl[reg.reg][f] = static_cast<std::int8_t>(found);
                // Set even if another field keeps the register uncovered, so AlsaReadEvents can
                // name a register that CoveredRow refuses.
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

// What lets a user open a card's control device.
const char* AudioGroupHint() { return PortText("members of audio may; log in again after joining"); }

// Opens the device and reads its names and controls, its driver's map and
// its codec's base; false with the reason in *error.
bool Inspect(const char* device, int number, Card& card, std::string* error)
{
    // Expects a closed card, as an open handle would be overwritten. MapControls comes last
    // because it needs the map, which needs the driver row and the chip name.
    ListenToAlsa();
    card.device = device;
    // Non-blocking mode is what lets AlsaReadEvents drain the queue and return instead of waiting
    // for the next event.
    if (const int status = snd_ctl_open(&card.ctl, device, SND_CTL_NONBLOCK); status < 0) {
        char reason[kPortReasonSize];
        Describe(reason, sizeof reason, PortText("cannot be opened"), status);
        *error = reason;
        if (status == -EACCES) *error += std::string(" (") + AudioGroupHint() + ")";
        card.ctl = nullptr;
        return false;
    }
    snd_ctl_card_info_t* info = nullptr;
    // Failing to get the names is not fatal: they stay empty, and the driver can still be found
    // through /sys when the card number is known.
    if (snd_ctl_card_info_malloc(&info) == 0 && snd_ctl_card_info(card.ctl, info) == 0) {
        card.driver = snd_ctl_card_info_get_driver(info);
        card.name = snd_ctl_card_info_get_name(info);
        card.longName = snd_ctl_card_info_get_longname(info);
        card.chip = snd_ctl_card_info_get_mixername(info);
        // MapOf chooses by chip, so a card without a mixer name is judged by its short name.
        if (card.chip.empty()) card.chip = card.name;
        // A device given by name comes with -1. If it is a hardware device its card number is
        // taken from the driver, which opens the way to /sys; other types keep -1.
        if (number < 0 && snd_ctl_type(card.ctl) == SND_CTL_TYPE_HW) number = snd_ctl_card_info_get_card(info);
    }
    snd_ctl_card_info_free(info);
    const Binding binding = BindingOf(number);
    card.module = !binding.module.empty() ? binding.module : binding.driver;
    card.driverRow = DriverOf(binding, card.driver, card.longName);
    card.map = MapOf(card.driverRow, card.chip);
    card.base = CodecBase(card.driverRow, number, card.longName, &card.baseFrom);
    MapControls(card);
    return true;
}

// "card 0 (CS4231 - CMI8330/C3D: CMI8330/C3D at 0x534, irq 7, dma 3)"
std::string CardWords(const ListedCard& card)
{
    char words[kPortReasonSize];
    Say(words, sizeof words, PortText("card %d (%s - %s: %s)"), card.number, card.driverId.c_str(),
        card.shortName.c_str(), card.longName.c_str());
    return words;
}

// The cards to look at: the one named, else every card listed.
std::vector<ListedCard> Cards(std::string* named)
{
    // A named device replaces the search altogether: the returned list is empty and the caller has
    // to look at `named` first.
    if (const char* device = std::getenv("TARVIK_ALSA_CONTROL"); device && *device) {
        *named = device;
        return {};
    }
    bool readable = false;
    std::vector<ListedCard> cards = ProcCards(&readable);
    // A list that can be read but is empty is an answer, no cards; alsa-lib is asked only if the
    // file cannot be opened.
    if (readable) return cards;
    // snd_card_next takes -1 to start and gives -1 after the last card. The driver id is not
    // filled on this path.
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
        ListedCard listed{card, "", "", ""};
        char* text = nullptr;
        if (snd_card_get_name(card, &text) == 0) listed.shortName = text;
        std::free(text);
        // Reset after the free, so a failing second call does not lead to the same string being
        // freed twice.
        text = nullptr;
        if (snd_card_get_longname(card, &text) == 0) listed.longName = text;
        std::free(text);
        cards.push_back(listed);
    }
    return cards;
}

// A mono control has a single channel, 0, which is also the left one of a stereo control.
int ChannelOf(const AlsaField& field) { return field.channel == AlsaChannel::Right ? 1 : 0; }

// The register's row when the open card covers it; else the reason.
const AlsaRegister* CoveredRow(std::uint8_t index, PortStatus* status)
{
    if (!Open.ctl) {
        *status = PortFailure(PortCode::NoCard, "%s", PortText("no ALSA card is open"));
        return nullptr;
    }
    const AlsaRegister* row = RegisterRow(Open.map, index);
    if (!row || !(Open.covered & Bit(index))) {
        *status = PortFailure(PortCode::Uncovered, "I%u has no control on %s (%s)", index, Open.device.c_str(),
                              Open.longName.c_str());
        return nullptr;
    }
    // In a covered row each field has a control, so the callers index with fieldControl without
    // testing for -1.
    return row;
}

// A call the driver failed: the card gone (ENODEV), else a loss.
PortStatus Failed(const char* call, int error, const char* control)
{
    char what[kPortReasonSize];
    Say(what, sizeof what, "%s %s '%s'", Open.device.c_str(), call, control);
    PortStatus status;
    // `error` is a negative errno. ENODEV means the device itself is gone; other errors leave open
    // that it comes back.
    status.code = error == -ENODEV ? PortCode::NoCard : PortCode::Lost;
    Describe(status.reason, sizeof status.reason, what, error);
    return status;
}

}  // namespace

// The table is kept by pointer, and open cards point into its rows, so it must outlive their use.
void AlsaUseDrivers(const AlsaDriver* drivers, int count)
{
    Drivers = drivers;
    DriverCount = count;
}

std::uint32_t AlsaBaseOfLongName(const char* longName, AlsaBaseRule rule, std::uint16_t offset)
{
    const char* mark = rule == AlsaBaseRule::PcmAt ? "PCM 0x" : " at 0x";
    if (rule == AlsaBaseRule::None) return 0;
    const char* at = nullptr;
    // The last mark counts, so the same words earlier in a card's name do no harm. In "CMI8330/C3D
    // at 0x534, irq 7, dma 3" the digits after it end at the comma and give 0x534.
    for (const char* next = std::strstr(longName, mark); next; next = std::strstr(next + 1, mark)) at = next;
    if (!at) return 0;
    // Stops after five digits, so the value cannot overflow, while one above 0xFFFF is still
    // noticed. A letter or a further digit right behind rejects the number: "534h" gives 0, not
    // 0x534.
    const auto number = [](const char* digits, const char** end) {
        std::uint32_t value = 0;
        for (*end = digits; HexDigitValue(**end) >= 0 && *end - digits < 5; ++*end)
            value = value * 16 + static_cast<std::uint32_t>(HexDigitValue(**end));
        return *end == digits || std::isalnum(static_cast<unsigned char>(**end)) || value > 0xFFFF ? 0u : value;
    };
    const char* end = nullptr;
    std::uint32_t base = number(at + std::strlen(mark), &end);
    // For a text like "at 0x220/0x534" the second number is the base; if either is missing or
    // malformed the result is 0.
    if (rule == AlsaBaseRule::AfterSlash) base = base && std::strncmp(end, "/0x", 3) == 0 ? number(end + 3, &end) : 0;
    // An unknown base stays 0 instead of turning into the bare offset, and a sum outside the
    // 16-bit port space counts as unknown.
    return base == 0 || base + offset > 0xFFFF ? 0 : base + offset;
}

namespace {

std::string Quoted(const char* control, unsigned index, AlsaChannel channel)
{
    const char* side = channel == AlsaChannel::Left ? "left" : channel == AlsaChannel::Right ? "right" : "mono";
    return "`" + std::string(control) + "` #" + std::to_string(index) + " " + side;
}

// The card's map, field by field: the control that serves it, or why none does.
std::vector<AlsaFieldUse> FieldUses(const Card& card)
{
    // Covers the fields of uncovered registers as well. An entry has either a control or a reason,
    // the other being empty; without a map the list is empty.
    std::vector<AlsaFieldUse> uses;
    for (int r = 0; card.map && r < kAlsaMappedRegisters; ++r) {
        const AlsaRegister& reg = card.map->registers[r];
        for (int f = 0; f < reg.fieldCount; ++f) {
            const AlsaField& field = reg.fields[f];
            AlsaFieldUse use{reg.reg, field.shift, field.mask, "", field.index, field.channel, ""};
            const std::string on = "I" + std::to_string(reg.reg) + " on " + card.map->name + ": ";
            if (!field.control)
                use.reason = on + (field.uncovered ? field.uncovered : "no control sets it");
            else if (card.fieldControl[reg.reg][f] < 0)
                use.reason = on + "the card has no " + Quoted(field.control, field.index, field.channel) +
                             " of the field's type and range";
            else
                use.control = field.control;
            uses.push_back(use);
        }
    }
    return uses;
}

// The open card's descriptors for access and events; Ok, or a loss with the reason.
PortStatus Ready()
{
    // Follows a successful Inspect of Open. On failure the card is closed again, which also frees
    // the value if only the event could not be allocated, so no half-ready card stays open.
    PortStatus status;
    if (snd_ctl_elem_value_malloc(&Open.value) < 0 || snd_ctl_event_malloc(&Open.event) < 0) {
        status = PortFailure(PortCode::Lost, "%s: out of memory", Open.device.c_str());
        AlsaClosePair();
    } else if (const int error = snd_ctl_subscribe_events(Open.ctl, 1); error < 0) {
        status.code = PortCode::Lost;
        Describe(status.reason, sizeof status.reason, (Open.device + ": cannot subscribe to its events").c_str(),
                 error);
        AlsaClosePair();
    }
    return status;
}

}  // namespace

std::vector<AlsaCard> ListAlsaCards()
{
    std::string named;
    std::vector<ListedCard> listed = Cards(&named);
    // The named device gets a single entry without a number, so the loop below needs no second
    // form.
    if (!named.empty()) listed = {{-1, "", "", ""}};
    std::vector<AlsaCard> cards;
    for (const ListedCard& entry : listed) {
        const std::string device = named.empty() ? "hw:" + std::to_string(entry.number) : named;
        // A card of its own per turn, closed by its destructor, so listing does not disturb the
        // pair in use.
        Card card;
        AlsaCard shown;
        shown.device = Escaped(device);
        if (Inspect(device.c_str(), entry.number, card, &shown.error)) {
            shown.fields = FieldUses(card);
            for (AlsaFieldUse& use : shown.fields) {
                use.control = Escaped(use.control);
                use.reason = Escaped(use.reason);
            }
        } else {
            // What /proc shows of a card that cannot be opened.
            const Binding binding = BindingOf(entry.number);
            card.driver = entry.driverId;
            // The mixer name comes from the control device, which did not open, so the short name
            // stands in for it when choosing the map. Fields and covered registers stay empty.
            card.chip = entry.shortName;
            card.longName = entry.longName;
            card.module = !binding.module.empty() ? binding.module : binding.driver;
            card.driverRow = DriverOf(binding, card.driver, card.longName);
            card.map = MapOf(card.driverRow, card.chip);
            card.base = entry.number >= 0 ? CodecBase(card.driverRow, entry.number, card.longName, &card.baseFrom) : 0;
        }
        shown.driverId = Escaped(card.driver);
        shown.chip = Escaped(card.chip);
        shown.longName = Escaped(card.longName);
        // Text from the driver table is passed as it is; text from the system or the environment
        // goes through Escaped.
        shown.module = card.driverRow ? card.driverRow->module : Escaped(card.module);
        shown.mapName = card.map ? card.map->name : "";
        shown.base = card.base;
        shown.baseFrom = card.baseFrom;
        shown.covered = card.covered;
        shown.error = Escaped(shown.error);
        cards.push_back(shown);
    }
    return cards;
}

PortStatus AlsaOpenPair(std::uint32_t base)
{
    // The earlier card is given up first, and the failure paths below close what they opened, so
    // after a failure no card is open.
    AlsaClosePair();
    std::string named;
    const std::vector<ListedCard> cards = Cards(&named);
    std::string error;
    if (!named.empty()) {
        // The card named is the one used; where its long name shows no base, at the base asked.
        if (!Inspect(named.c_str(), -1, Open, &error)) {
            // Inspect returns only text, so the hint it adds on EACCES serves as the mark that
            // access was refused. Both places take it from AudioGroupHint and must go on doing so.
            const bool refused = error.find(AudioGroupHint()) != std::string::npos;
            AlsaClosePair();
            return PortFailure(
                refused ? PortCode::Denied : PortCode::NoCard,
                refused ? PortText("the ALSA card %s at 0x%x: %s") : PortText("no ALSA card %s at 0x%x: %s"),
                named.c_str(), base, error.c_str());
        }
        // A base of 0 on the card means unknown and is accepted. Asked for 0x534, a card showing
        // 0x530 is refused, while one showing none is used.
        if (base == 0 || (Open.base != 0 && Open.base != base)) {
            // Formatted before the close, which clears the long name and base it quotes.
            const PortStatus status =
                PortFailure(PortCode::NoCard, PortText("no ALSA card sits at 0x%x: %s (%s) sits at 0x%x"), base,
                            named.c_str(), Open.longName.c_str(), Open.base);
            AlsaClosePair();
            return status;
        }
        return Ready();
    }
    // The cards that hold the base, and those of the family that may: their base does not show.
    std::vector<const ListedCard*> holding;
    bool shown = false;  // the one card's long name, parameter or resources show the base
    for (const ListedCard& card : cards) {
        const Binding binding = BindingOf(card.number);
        const AlsaDriver* driver = DriverOf(binding, card.driverId, card.longName);
        std::string from;
        const std::uint32_t at = CodecBase(driver, card.number, card.longName, &from);
        // Asked for 0x534, a card at 0x534 stays, with or without a driver row; one at 0x220 is
        // dropped; one with no visible base stays only if its driver is in the table.
        if (base == 0 || (at != base && (at != 0 || !driver))) continue;
        holding.push_back(&card);
        // Holds the state of the last card kept, which is enough: with more than one the function
        // returns before using it.
        shown = at == base;
    }
    if (holding.empty()) return PortFailure(PortCode::NoCard, PortText("no ALSA card sits at 0x%x"), base);
    // Guessing could set the controls of the wrong card, so the choice is left to the user.
    if (holding.size() > 1) {
        std::string which;
        for (const ListedCard* card : holding) which += (which.empty() ? "" : " or ") + CardWords(*card);
        return PortFailure(PortCode::Denied,
                           "two cards could hold 0x%x: %s; set TARVIK_ALSA_CONTROL to the one meant (hw:N)", base,
                           which.c_str());
    }
    const ListedCard& card = *holding[0];
    const std::string device = "hw:" + std::to_string(card.number);
    if (!Inspect(device.c_str(), card.number, Open, &error)) {
        const PortStatus status = PortFailure(PortCode::Denied,
                                              shown ? PortText("%s holds 0x%x (/proc/asound/cards), and %s %s")
                                                    : PortText("%s may hold 0x%x (/proc/asound/cards), and %s %s"),
                                              CardWords(card).c_str(), base, device.c_str(), error.c_str());
        AlsaClosePair();
        return status;
    }
    // The base is worked out anew from the opened device. It is 0 for a candidate kept only for
    // its driver, which is therefore not used unless named.
    if (Open.base != base) {
        const PortStatus status = PortFailure(
            PortCode::Denied,
            "%s may hold 0x%x: neither its long name nor its module's parameters nor its PnP resources show its "
            "codec's base; TARVIK_ALSA_CONTROL=%s takes it at the base asked",
            CardWords(card).c_str(), base, device.c_str());
        AlsaClosePair();
        return status;
    }
    // Reached by a card that shows the base but has no driver row, or whose chip no row of its
    // driver fits.
    if (!Open.map) {
        const PortStatus status = PortFailure(
            PortCode::Denied,
            PortText("%s holds 0x%x, and its driver (%s) is none Tarvik has a map for: its ports are left to it"),
            CardWords(card).c_str(), base, Open.module.empty() ? Open.driver.c_str() : Open.module.c_str());
        AlsaClosePair();
        return status;
    }
    return Ready();
}

void AlsaClosePair() { Open.Close(); }

AlsaOpenedCard AlsaOpenCard()
{
    return {Open.device.c_str(), Open.driver.c_str(), Open.name.c_str(), Open.longName.c_str(),
            Open.map ? Open.map->name : ""};
}

std::vector<AlsaFieldUse> AlsaOpenCardFields() { return Open.ctl ? FieldUses(Open) : std::vector<AlsaFieldUse>{}; }

// Without an open card no register is reached, so callers need no separate test.
std::uint32_t AlsaCoveredRegisters() { return Open.ctl ? Open.covered : 0; }

// Sets the register field by field, one control write each. An error returns at once, with the
// fields before it already changed.
PortStatus AlsaWriteRegister(std::uint8_t index, std::uint8_t byte)
{
    PortStatus status;
    const AlsaRegister* row = CoveredRow(index, &status);
    if (!row) return status;
    for (int f = 0; f < row->fieldCount; ++f) {
        const AlsaField& field = row->fields[f];
        // The value object is shared by all accesses, so the control's id has to be set before
        // each use.
        snd_ctl_elem_value_set_id(Open.value, Open.controls[Open.fieldControl[index][f]].id);
        // The other side of a stereo control keeps the driver's value.
        if (field.channel != AlsaChannel::Mono)
            if (const int error = snd_ctl_elem_read(Open.ctl, Open.value); error < 0)
                return Failed("cannot read", error, field.control);
        const unsigned value = AlsaControlValue(field, byte);
        const int channel = ChannelOf(field);
        switch (field.type) {
        case AlsaType::Integer: snd_ctl_elem_value_set_integer(Open.value, channel, value); break;
        case AlsaType::Boolean: snd_ctl_elem_value_set_boolean(Open.value, channel, value); break;
        case AlsaType::Enumerated: snd_ctl_elem_value_set_enumerated(Open.value, channel, value); break;
        }
        // A successful write returns 0 or 1, depending on whether the value changed; only a
        // negative result is an error.
        if (const int error = snd_ctl_elem_write(Open.ctl, Open.value); error < 0)
            return Failed("cannot set", error, field.control);
    }
    return status;
}

PortStatus AlsaReadRegister(std::uint8_t index, std::uint8_t keep, std::uint8_t* byte)
{
    *byte = keep;
    PortStatus status;
    const AlsaRegister* row = CoveredRow(index, &status);
    if (!row) return status;
    // Composed apart from *byte, so a failure halfway leaves the caller with `keep` and not with a
    // mix of old and new fields.
    std::uint8_t composed = keep;
    for (int f = 0; f < row->fieldCount; ++f) {
        const AlsaField& field = row->fields[f];
        snd_ctl_elem_value_set_id(Open.value, Open.controls[Open.fieldControl[index][f]].id);
        if (const int error = snd_ctl_elem_read(Open.ctl, Open.value); error < 0)
            return Failed("cannot read", error, field.control);
        const int channel = ChannelOf(field);
        long value = 0;
        switch (field.type) {
        case AlsaType::Integer: value = snd_ctl_elem_value_get_integer(Open.value, channel); break;
        case AlsaType::Boolean: value = snd_ctl_elem_value_get_boolean(Open.value, channel); break;
        case AlsaType::Enumerated: value = snd_ctl_elem_value_get_enumerated(Open.value, channel); break;
        }
        composed = AlsaWithControlValue(field, composed, static_cast<unsigned>(value));
    }
    *byte = composed;
    return status;
}

// The descriptor to poll before AlsaReadEvents; -1 if no card is open or the device does not offer
// one.
int AlsaEventDescriptor()
{
    pollfd descriptor{};
    return Open.ctl && snd_ctl_poll_descriptors(Open.ctl, &descriptor, 1) == 1 ? descriptor.fd : -1;
}

PortStatus AlsaReadEvents(std::uint32_t* changed)
{
    *changed = 0;
    if (!Open.ctl) return PortFailure(PortCode::NoCard, "%s", PortText("no ALSA card is open"));
    for (int read = 0; read < kEventsPerRead; ++read) {
        // Gives 0 or -EAGAIN when nothing is pending, the normal end of the loop.
        const int status = snd_ctl_read(Open.ctl, Open.event);
        if (status == 0 || status == -EAGAIN) return {};
        // *changed keeps what the events before the error reported.
        if (status < 0) return Failed("cannot read events of", status, Open.longName.c_str());
        if (snd_ctl_event_get_type(Open.event) != SND_CTL_EVENT_ELEM) continue;
        const unsigned mask = snd_ctl_event_elem_get_mask(Open.event);
        // Removal is a mask with all bits set, so it is compared as a whole and before the value
        // bit, which it also contains. Otherwise a vanished control would pass for a changed one.
        if (mask == SND_CTL_EVENT_MASK_REMOVE)
            return PortFailure(PortCode::NoCard, PortText("%s (%s) went away"), Open.device.c_str(),
                               Open.longName.c_str());
        // Other element events, such as a control being added, say nothing about a register's
        // byte.
        if (!(mask & SND_CTL_EVENT_MASK_VALUE)) continue;
        const unsigned numid = snd_ctl_event_elem_get_numid(Open.event);
        // One event can stand for several registers, and repeated events merge into the same bits.
        for (int c = 0; c < Open.controlCount; ++c)
            if (snd_ctl_elem_id_get_numid(Open.controls[c].id) == numid) *changed |= Open.controls[c].registers;
    }
    return {};
}
