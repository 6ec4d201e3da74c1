#pragma once

// The scalar and handle types every platform service speaks in.

#include <cstdint>

using ULONG = std::uint32_t;
using LONG = std::int32_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using BOOL = std::int32_t;
using MPARAM = std::uintptr_t;
using MRESULT = std::uintptr_t;
using HWND = std::uintptr_t;
using HAB = std::uintptr_t;
using HMQ = std::uintptr_t;
using HMODULE = std::uintptr_t;
using HPOINTER = std::uintptr_t;
using HSWITCH = std::uintptr_t;
using PID = std::uint32_t;
using TID = std::uint32_t;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr std::uintptr_t NULLHANDLE = 0;
constexpr HWND HWND_DESKTOP = 1;

// Text lengths count characters, terminating zero included. A UTF-8 character
// takes up to four bytes, so a buffer for cch characters is TextBytes(cch) long.
constexpr ULONG TextBytes(ULONG cch) { return cch == 0 ? 0 : 4 * (cch - 1) + 1; }
