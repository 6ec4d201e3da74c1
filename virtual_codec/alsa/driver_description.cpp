// The driver description files: strict, one item a line, every refusal
// naming the line.

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "platform/text/escape.h"
#include "virtual_codec/alsa/wss_driver.h"

namespace {

constexpr std::size_t kMaxNameBytes = 43;  // an ALSA control name, without its terminating zero
constexpr std::size_t kMaxControls = 64;

// One control line's words, a quoted word without its quotes.
struct Word {
    // Holds the word after unescaping. An empty pair of quotes still makes a word, with no text,
    // which ParseControl then refuses as a name or an item.
    std::string text;
    // Remembers the quotes once they are gone from the text, since ParseControl insists on them
    // for names and items.
    bool quoted = false;
};

// Splits at blanks; a quoted word takes \" and \\; '#' outside quotes ends
// the line. False with *error for an unclosed quote.
bool SplitWords(const std::string& line, std::vector<Word>* words, std::string* error)
{
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        // Tested only where a word would begin, so a '#' inside an unquoted word such as I6#x
        // stays part of that word.
        if (line[at] == '#') break;
        Word word;
        if (line[at] == '"') {
            word.quoted = true;
            for (++at;; ++at) {
                if (at >= line.size()) {
                    *error = "a quote is not closed";
                    return false;
                }
                if (line[at] == '"') break;
                // Steps over the backslash so that the byte after it is added and cannot close the
                // quote: "a\"b" gives a"b. Before any other byte the backslash is kept as it
                // stands.
                if (line[at] == '\\' && at + 1 < line.size() && (line[at + 1] == '"' || line[at + 1] == '\\')) ++at;
                word.text += line[at];
            }
            ++at;
            // A closing quote must meet a blank or the end of the line, so "PCM"0 is refused
            // instead of being read as two words.
            if (at < line.size() && line[at] != ' ' && line[at] != '\t') {
                *error = "a quoted word runs into '" + line.substr(at, 1) + "'";
                return false;
            }
        } else {
            while (at < line.size() && line[at] != ' ' && line[at] != '\t') word.text += line[at++];
        }
        words->push_back(std::move(word));
    }
    return true;
}

// Takes the whole text as a decimal number with an optional minus, or as hex after 0x without a
// sign; a plus sign or a trailing letter fails. The range is tested last, after *out is set, so a
// caller may use *out only when the result is true.
bool ParseInteger(const std::string& text, long min, long max, long* out)
{
    if (text.empty()) return false;
    std::size_t used = 0;
    long value = 0;
    // A bare "0x" is too short to count as hex; it is read as decimal and fails at its x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    for (std::size_t at = hex ? 2 : (text[0] == '-' ? 1 : 0); at < text.size(); ++at, ++used) {
        const char c = text[at];
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        // Checked before the multiplication, so value is at most 1,000,000 there and the result at
        // most 1,000,000 * 16 + 15 = 16,000,015. That fits a 32-bit long, and a long run of digits
        // cannot overflow.
        if (digit < 0 || value > 1'000'000) return false;
        value = value * (hex ? 16 : 10) + digit;
    }
    // No digit was read, as for a lone minus.
    if (used == 0) return false;
    if (text[0] == '-') value = -value;
    *out = value;
    return value >= min && value <= max;
}

// "I26" or "X5" as an image register.
bool ParseRegister(const std::string& text, std::uint8_t* out)
{
    // X5 comes out as 32 + 5 = 37 and I26 as 26. The minus is refused here because ParseInteger
    // would take "-0" as 0, which is in range, and I-0 would pass for I0.
    long number = 0;
    if (text.size() < 2 || (text[0] != 'I' && text[0] != 'X') || text[1] == '-' ||
        !ParseInteger(text.substr(1), 0, kChipRegisters - 1, &number))
        return false;
    *out = static_cast<std::uint8_t>(text[0] == 'X' ? kFirstExtended + number : number);
    return true;
}

// A control or enum line's words after the keyword, into *control.
bool ParseControl(const std::vector<Word>& words, bool enumerated, WssControl* control, std::string* error)
{
    // The keyword is words[0], so the shortest good line has 9 words, and words[1] to words[8] can
    // be read below without another size check.
    const std::size_t fixed = 8;  // NAME INDEX LREG RREG LSHIFT RSHIFT MASK, and inv|noinv or the first item
    if (words.size() < 1 + fixed) {
        *error = enumerated ? "an enum needs \"NAME\" INDEX LREG RREG LSHIFT RSHIFT MASK \"ITEM\"..."
                            : "a control needs \"NAME\" INDEX LREG RREG LSHIFT RSHIFT MASK inv|noinv [db MIN STEP]";
        return false;
    }
    if (!words[1].quoted) {
        *error = "the control's name is not in quotes";
        return false;
    }
    control->name = words[1].text;
    if (control->name.empty() || control->name.size() > kMaxNameBytes) {
        *error = "the control's name is empty or longer than 43 bytes";
        return false;
    }
    long number = 0;
    if (!ParseInteger(words[2].text, 0, 1023, &number)) {
        *error = "bad index '" + words[2].text + "' (0 to 1023)";
        return false;
    }
    control->index = unsigned(number);
    if (!ParseRegister(words[3].text, &control->leftReg)) {
        *error = "bad left register '" + words[3].text + "' (I0-I31 or X0-X31)";
        return false;
    }
    // Whether the right register is a dash decides the channel count, and with it whether a dash
    // is allowed as the right shift.
    const bool single = words[4].text == "-";
    if (!single && !ParseRegister(words[4].text, &control->rightReg)) {
        *error = "bad right register '" + words[4].text + "' (I0-I31, X0-X31, or - for one channel)";
        return false;
    }
    control->channels = single ? 1 : 2;
    long shifts[2] = {};
    for (int side = 0; side < 2; ++side) {
        const std::string& text = words[5 + std::size_t(side)].text;
        // Leaves this shift at 0 for now; the left shift replaces it below, before the mask is
        // checked.
        if (side == 1 && single && text == "-") continue;
        if (!ParseInteger(text, 0, 7, &shifts[side])) {
            *error = "bad " + std::string(side ? "right" : "left") + " shift '" + text + "' (0 to 7" +
                     (side && single ? ", or -" : "") + ")";
            return false;
        }
    }
    // A number is accepted for a one-channel control's right shift only if it repeats the left
    // one.
    if (single && words[6].text != "-" && shifts[1] != shifts[0]) {
        *error = "a one-channel control's right shift is - or its left one";
        return false;
    }
    // Both sides of a one-channel control end up the same, so code that looks at both registers,
    // as DefaultImage does, needs no special case.
    if (single) control->rightReg = control->leftReg, shifts[1] = shifts[0];
    control->leftShift = std::uint8_t(shifts[0]);
    control->rightShift = std::uint8_t(shifts[1]);
    // A mask must be a run of ones from bit 0: 63 passes because 64 & 63 is 0, while 5 fails
    // because 6 & 5 is 4. It must also fit the byte once shifted: 63 at shift 2 is 252 and passes,
    // at shift 3 it is 504 and fails.
    if (!ParseInteger(words[7].text, 1, 0xFF, &number) || ((number + 1) & number) != 0 ||
        (number << shifts[0]) > 0xFF || (number << shifts[1]) > 0xFF) {
        *error = "bad mask '" + words[7].text + "' (1, 3, 7 ... 255, within the register at its shift)";
        return false;
    }
    control->mask = std::uint8_t(number);
    std::size_t at = 8;
    if (enumerated) {
        for (; at < words.size(); ++at) {
            if (!words[at].quoted || words[at].text.empty() || words[at].text.size() > kMaxNameBytes) {
                *error = "an item is not a quoted text of 1 to 43 bytes: '" + words[at].text + "'";
                return false;
            }
            control->items.push_back(words[at].text);
        }
        // A mask of 3 can hold the values 0 to 3, so at most four items. Fewer are allowed;
        // WssDriver::Put refuses a value that has no item.
        if (control->items.size() > control->mask + 1u) {
            *error = "more items than the mask holds";
            return false;
        }
        return true;
    }
    if (words[at].text != "inv" && words[at].text != "noinv") {
        *error = "'" + words[at].text + "' where inv or noinv belongs";
        return false;
    }
    // Moves on to the word after inv or noinv, which can only be db.
    control->invert = words[at++].text == "inv";
    if (at < words.size()) {
        long min = 0, step = 0;
        // The line must end right after STEP, at 12 words in all. A step of 0 is refused because
        // DbScale uses it for "no scale". With a mask of 31, "db -3450 150" runs from -34.50 dB to
        // -3450 + 31 * 150 = 1200, or +12 dB.
        if (words[at].text != "db" || words.size() != at + 3 ||
            !ParseInteger(words[at + 1].text, -100000, 100000, &min) ||
            !ParseInteger(words[at + 2].text, 1, 10000, &step)) {
            *error = "after inv|noinv only db MIN STEP (0.01 dB; the step 1 to 10000)";
            return false;
        }
        control->db = {int(min), int(step)};
    }
    return true;
}

// Hashes the file's whole text, comments and blanks included, so even an edited comment changes
// the identity and makes the next Open load the driver afresh.
std::uint32_t Fnv1a(const std::string& text)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

}  // namespace

bool ReadDriverDescription(const std::string& path, WssDescription* out, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = Escaped(path) + ": cannot be read";
        return false;
    }
    // Read in one go, so that the lines parsed and the identity hashed come from the same bytes.
    std::ostringstream whole;
    whole << file.rdbuf();
    const std::string text = whole.str();
    // Filled in aside and moved to *out at the very end; a refused file leaves the caller's
    // description as it was.
    WssDescription description;
    std::set<std::pair<std::string, unsigned>> names;
    std::set<std::string> given;  // the text lines seen, once each
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Captures the line counter by reference, so each refusal names the line being read at
        // that moment.
        const auto fail = [&](const std::string& what) {
            *error = Escaped(path) + ":" + std::to_string(number) + ": " + Escaped(what, 200);
            return false;
        };
        // Runs before comments are skipped, so they are checked too. A carriage return counts as a
        // control byte, which means a file with CRLF line ends is refused at its first line. The
        // cast lets bytes from 0x80 up through, as UTF-8 text needs.
        for (const char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return fail("a control byte in the line");
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::size_t keyEnd = line.find_first_of(" \t", start);
        const std::string key = line.substr(start, keyEnd == std::string::npos ? std::string::npos : keyEnd - start);
        // The room ALSA's card info gives each name, without its terminating zero.
        const struct {
            const char* key;
            std::string* text;
            std::size_t maxBytes;
        } textLines[] = {{"id", &description.id, 15},
                         {"chip", &description.chip, 79},
                         {"short", &description.shortName, 31},
                         {"longname", &description.longName, 79}};
        // Stays null for a keyword that is not one of the four text lines, which sends the line on
        // to the control parser.
        std::string* field = nullptr;
        std::size_t maxBytes = 0;
        for (const auto& item : textLines)
            if (key == item.key) field = item.text, maxBytes = item.maxBytes;
        if (field) {
            const std::size_t valueStart =
                keyEnd == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", keyEnd);
            // Blanks around the text are dropped, but a '#' in it is kept, since these lines never
            // go through SplitWords.
            if (valueStart == std::string::npos) return fail(key + " needs its text");
            if (!given.insert(key).second) return fail(key + " is given twice");
            *field = line.substr(valueStart, line.find_last_not_of(" \t") + 1 - valueStart);
            if (field->size() > maxBytes) return fail(key + " is longer than " + std::to_string(maxBytes) + " bytes");
            continue;
        }
        if (key != "control" && key != "enum")
            return fail("unknown item '" + key + "' (id, chip, short, longname, control, enum)");
        std::vector<Word> words;
        std::string why;
        WssControl control;
        // The line is split from its start, keyword included, which is why ParseControl counts
        // from words[1].
        if (!SplitWords(line, &words, &why) || !ParseControl(words, key == "enum", &control, &why)) return fail(why);
        // Name and index together identify a control: "Aux Playback Switch" may appear with index
        // 0 and again with index 1.
        if (!names.insert({control.name, control.index}).second)
            return fail("\"" + control.name + "\" index " + std::to_string(control.index) + " is given twice");
        // Tested before the control is added, so the 64th is accepted and the 65th refused.
        if (description.controls.size() == kMaxControls) return fail("more than 64 controls");
        description.controls.push_back(std::move(control));
    }
    if (description.id.empty()) {
        *error = Escaped(path) + ": no id line";
        return false;
    }
    // The order matters: the short name falls back to the id first, then the chip to the short
    // name, so a file with only an id line gets all three. An empty long name is left empty.
    if (description.shortName.empty()) description.shortName = description.id;
    if (description.chip.empty()) description.chip = description.shortName;
    // Built-in identities are the small WssModel values 0 and 1, so the top bit keeps the two
    // kinds apart.
    description.identity = Fnv1a(text) | 0x80000000u;  // never a built-in model's
    *out = std::move(description);
    return true;
}
