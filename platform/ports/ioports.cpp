/*
 * Turns /proc/ioports text into a list of held ranges and finds the one overlapping a port pair.
 * ReadIoports loads the file and passes it to ParseIoports; the caller then gives that list to
 * PairHolder. Nothing is cached.
 */
#include "platform/ports/ioports.h"

#include <cstdio>
#include <sstream>

#include "platform/text/escape.h"
#include "platform/text/trim.h"

namespace {

constexpr std::size_t kHolderBytes = 48;

}  // namespace

std::vector<PortRange> ParseIoports(const std::string& text, bool* hidden)
{
    std::vector<PortRange> ranges;
    std::istringstream lines(text);
    std::string line;
    bool anyAddress = false;
    while (std::getline(lines, line)) {
        unsigned first = 0, last = 0;
        int name = 0;
        // %n is not counted in the result; name stays 0 when the colon is missing.
        if (std::sscanf(line.c_str(), " %x-%x : %n", &first, &last, &name) != 2 || name == 0) continue;
        // Runs before the bus check, since a window's nonzero address also shows that addresses
        // are visible.
        anyAddress = anyAddress || last != 0;
        const std::string_view holder = Trimmed(std::string_view(line).substr(static_cast<std::size_t>(name)));
        // A bus window holds nothing itself; the drivers' ranges lie inside it.
        if (holder.starts_with("PCI Bus ")) continue;
        ranges.push_back({first, last, Escaped(holder, kHolderBytes)});
    }
    *hidden = !ranges.empty() && !anyAddress;
    return ranges;
}

bool ReadIoports(std::vector<PortRange>* held, bool* hidden)
{
    std::FILE* file = std::fopen("/proc/ioports", "re");
    if (!file) return false;
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
    std::fclose(file);
    *held = ParseIoports(text, hidden);
    return true;
}

const PortRange* PairHolder(std::uint32_t base, const std::vector<PortRange>& held)
{
    // Points into held, so it is valid only while that vector is unchanged; of equal widths the
    // first wins.
    const PortRange* narrowest = nullptr;
    for (const PortRange& range : held)
        if (range.first <= base + 1 && range.last >= base &&
            (!narrowest || range.last - range.first < narrowest->last - narrowest->first))
            narrowest = &range;
    return narrowest;
}
