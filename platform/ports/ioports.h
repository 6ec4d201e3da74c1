#pragma once

// Which I/O ports the kernel's drivers hold, as /proc/ioports shows them.

#include <cstdint>
#include <string>
#include <vector>

// A range of ports a driver holds, with the name its holder gave (control
// bytes escaped, cut after 48 bytes).
struct PortRange {
    std::uint32_t first, last;
    std::string holder;
};

// The ranges in /proc/ioports text that drivers hold (bus windows are not
// counted: they only contain the drivers' ranges). Without CAP_SYS_ADMIN the
// kernel shows every range as 0000-0000: *hidden is then set.
std::vector<PortRange> ParseIoports(const std::string& text, bool* hidden);
// The same from /proc/ioports itself; false when it cannot be read.
bool ReadIoports(std::vector<PortRange>* held, bool* hidden);

// The narrowest range that overlaps the pair at `base` (base and base + 1), or null.
const PortRange* PairHolder(std::uint32_t base, const std::vector<PortRange>& held);
