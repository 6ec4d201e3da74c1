/*
 * Keeps a table of uid ranges in memory and answers each lookup from it. AccountOf compares both
 * files' stat data with what it last saw, and on a difference rebuilds the whole table from both
 * texts through ParseSubordinateRanges, which itself touches no file. The table and its stamps are
 * globals without a lock, so calls must not overlap.
 */
#include "portd/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace {

constexpr const char* kSubuidPath = "/etc/subuid";
constexpr const char* kPasswdPath = "/etc/passwd";

// Takes only a whole decimal number that fits 32 bits: "65536" passes, while "", "12a", "-1" and
// "4294967296" give nothing.
std::optional<std::uint32_t> Number(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The line's fields split at ':'.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t colon = line.find(':', start);
        // For the last field colon is npos, and the huge count makes substr take the rest. "a::b"
        // gives three fields, the middle one empty.
        fields.push_back(line.substr(start, colon - start));
        if (colon == std::string_view::npos) return fields;
        start = colon + 1;
    }
}

template <typename Each>
void ForEachLine(std::string_view text, Each each)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        each(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

std::optional<std::uint32_t> UidOfName(std::string_view name, std::string_view passwd)
{
    std::optional<std::uint32_t> uid;
    ForEachLine(passwd, [&](std::string_view line) {
        const auto fields = Fields(line);
        if (!uid && fields.size() >= 3 && fields[0] == name) uid = Number(fields[2]);
    });
    return uid;
}

// The whole of a small file; empty where it cannot be read.
std::string Contents(const char* path)
{
    std::string text;
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return text;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

// What a file was when last read: a change of any shows a new file.
struct Seen {
    dev_t device = 0;
    ino_t inode = 0;
    // No real file has size -1, so a missing file equals only another missing one.
    off_t size = -1;
    timespec modified{};
    bool operator==(const Seen& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

Seen Look(const char* path)
{
    struct stat info {};
    if (stat(path, &info) != 0) return {};
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

std::vector<SubordinateRange> Ranges;
Seen SubuidSeen, PasswdSeen;
time_t LookedAt = -1;

}  // namespace

std::vector<SubordinateRange> ParseSubordinateRanges(std::string_view subuid, std::string_view passwd)
{
    std::vector<SubordinateRange> ranges;
    ForEachLine(subuid, [&](std::string_view line) {
        const auto fields = Fields(line);
        if (fields.size() != 3) return;
        const auto first = Number(fields[1]), count = Number(fields[2]);
        // The last test keeps first + count within 32 bits: with a count of 1000, a first above
        // 4294966295 is left out.
        if (!first || !count || *count == 0 || *first > UINT32_MAX - *count) return;
        auto owner = Number(fields[0]);
        if (!owner) owner = UidOfName(fields[0], passwd);
        // An unresolved owner still gives one account for the whole range: 100000:65536 is then
        // charged to 100000.
        ranges.push_back({*first, *count, owner.value_or(*first)});
    });
    return ranges;
}

std::uint32_t AccountOf(std::uint32_t uid)
{
    if (uid == 0) return uid;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec != LookedAt) {
        LookedAt = now.tv_sec;
        // Looked at before reading: a file changed in between differs at the next look and is read
        // again.
        const Seen subuid = Look(kSubuidPath), passwd = Look(kPasswdPath);
        if (!(subuid == SubuidSeen) || !(passwd == PasswdSeen)) {
            SubuidSeen = subuid;
            PasswdSeen = passwd;
            Ranges = ParseSubordinateRanges(Contents(kSubuidPath), Contents(kPasswdPath));
        }
    }
    const auto range = std::find_if(Ranges.begin(), Ranges.end(), [uid](const SubordinateRange& r) {
        // The first test keeps the subtraction from wrapping. 100000:65536 covers 100000 to
        // 165535; where ranges overlap, the earlier line wins.
        return uid >= r.first && uid - r.first < r.count;
    });
    return range == Ranges.end() ? uid : range->owner;
}
