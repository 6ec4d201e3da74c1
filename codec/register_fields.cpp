#include "codec/register_fields.h"

#include <cstdio>

int FormatDb(int tenthsDb, const char* minus, char (&text)[kDbTextBytes])
{
    const int magnitude = tenthsDb < 0 ? -tenthsDb : tenthsDb;
    const char* sign = tenthsDb < 0 ? minus : tenthsDb > 0 ? "+" : "";
    return std::snprintf(text, sizeof text, "%s%d.%d dB", sign, magnitude / 10, magnitude % 10);
}
