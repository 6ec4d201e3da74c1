#pragma once

// What the crash writer stores: generation g sets every key in one flush, each
// to a value whose length also changes, so a torn file cannot pass for whole.

#include <string>

constexpr int kCrashKeys = 12;

inline std::string CrashKey(int key) { return "Key" + std::to_string(key); }

inline std::string CrashValue(long generation, int key)
{
    return std::to_string(generation) + ":" + std::string(static_cast<std::size_t>((generation * 7 + key) % 20), 'x');
}
