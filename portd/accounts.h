#pragma once

// Whom a client's uid is charged to. A member who makes a user namespace
// gets its subordinate uids (/etc/subuid, granted through newuidmap), and
// each of them would otherwise count as a user of its own, with its own
// connections and budget: a uid in a member's subordinate range is charged to
// that member. Read from the files themselves, never through the user
// database (NSS may load modules and block).

#include <cstdint>
#include <string_view>
#include <vector>

struct SubordinateRange {
    std::uint32_t first, count;
    std::uint32_t owner;  // its owner's uid; the range's first uid where the owner is not in the file
    bool operator==(const SubordinateRange&) const = default;
};

// /etc/subuid's lines ("alice:100000:65536" or "1001:100000:65536"), owners
// named by user resolved through /etc/passwd's text; lines that are not of
// that form are left out.
std::vector<SubordinateRange> ParseSubordinateRanges(std::string_view subuid, std::string_view passwd);

// The uid `uid` is charged to, from /etc/subuid and /etc/passwd as they are
// (read again when either changed, looked at no more than once a second).
std::uint32_t AccountOf(std::uint32_t uid);
