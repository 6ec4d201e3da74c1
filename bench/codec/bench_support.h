#pragma once

// What the codec and port service benchmarks share: the clock, percentiles,
// and the port backend switched by TARVIK_PORTS as a program would choose it.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/port_access.h"
#include "platform/ports/backend.h"
#include "virtual_codec/ports.h"

inline std::int64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Selects the backend TARVIK_PORTS=`ports` names; the next access asks for the pair again.
inline bool UsePorts(const char* ports)
{
    OfferPortBackend(VirtualPorts);
    setenv("TARVIK_PORTS", ports, 1);
    std::string error;
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    PortAccessBase = 0;
    return true;
}
