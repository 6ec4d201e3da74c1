#pragma once

// The lines a benchmark prints for bench/report.py (bench/README.md has the
// format), as bench/figures.py prints them: the load at the start and end,
// each figure's min / median / max over its samples, ratios of medians.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// "start" or "end": the first three fields of /proc/loadavg.
inline void PrintLoad(const char* when)
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    std::printf("load: %s %s %s %s\n", when, one.c_str(), five.c_str(), fifteen.c_str());
    std::fflush(stdout);
}

// The median as the middle sample, or the mean of the two middle ones.
inline double MedianOf(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

namespace figure_lines {

inline int DigitsFor(double median) { return median >= 100 ? 0 : median >= 10 ? 1 : median >= 1 ? 2 : 3; }

inline std::string Aim(const char* aim) { return aim && *aim ? std::string(" | aim ") + aim : std::string(); }

}  // namespace figure_lines

// One measured quantity; the name holds no bar.
inline void PrintFigure(const char* name, const std::vector<double>& values, const char* unit,
                        const char* aim = nullptr)
{
    if (values.empty()) return;
    const double median = MedianOf(values);
    const int digits = figure_lines::DigitsFor(median);
    std::printf("figure: %s | min %.*f | median %.*f | max %.*f | %s%s\n", name, digits,
                *std::min_element(values.begin(), values.end()), digits, median, digits,
                *std::max_element(values.begin(), values.end()), unit, figure_lines::Aim(aim).c_str());
    std::fflush(stdout);
}

// Two medians of the same run divided.
inline void PrintRatio(const char* name, double value, const char* aim = nullptr)
{
    std::printf("ratio: %s | %.2f%s\n", name, value, figure_lines::Aim(aim).c_str());
    std::fflush(stdout);
}
