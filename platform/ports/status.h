#pragma once

// What an operation of the port layer came to: a code of the layer's own,
// and where it is not Ok one line that says why (the backend's own text,
// which the layer escapes where it shows it).

#include <cstddef>
#include <cstdint>

enum class PortCode : std::uint8_t {
    Ok,
    Denied,     // refused: the pair is denied until it is asked for again
    Stopped,    // the caller's waits were cut short: nothing is told
    Silent,     // a chip of ports of its own did not answer: nothing is told
    Uncovered,  // a register the backend does not cover: nothing is told
    NoCard,     // no card of the family may sit at the base: a loss, where the hardware rule does not fall back
    Lost,       // the pair was lost (a broken connection, no answer in time): told once, tried again
};

constexpr std::size_t kPortReasonSize = 256;

struct PortStatus {
    PortCode code = PortCode::Ok;
    char reason[kPortReasonSize];

    PortStatus() { reason[0] = '\0'; }
    bool ok() const { return code == PortCode::Ok; }
    // A loss the layer tries again about once a second.
    bool lost() const { return code == PortCode::Lost || code == PortCode::NoCard; }
};

// A status with its reason, as printf makes it.
[[gnu::format(printf, 2, 3)]] PortStatus PortFailure(PortCode code, const char* format, ...);
