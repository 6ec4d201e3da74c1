"""Skips a display test where its tools are missing (a package build, a
machine without `make deps`): one line, then ctest's skip code. And the
screenshot a display test leaves for a person to look at."""

import importlib.util
import os
import shutil
import struct
import sys
import zlib

SKIP_CODE = 77


def require(*programs, modules=(), root=False):
    missing = [p for p in programs if not shutil.which(p)]
    missing += ["python3 module " + m for m in modules if importlib.util.find_spec(m) is None]
    if root and os.geteuid() != 0:
        missing.append("root")
    if missing:
        print("SKIP: needs " + ", ".join(missing))
        sys.exit(SKIP_CODE)


def screenshot(x_display, path, area=None):
    """Saves the X display's screen, or the area (left, top, width, height) of
    it, as a PNG, and returns its pixels as rows of (r, g, b) byte triples,
    for a test to read and a person to look at."""
    from Xlib import X

    root = x_display.screen().root
    if area is None:
        geometry = root.get_geometry()
        area = (0, 0, geometry.width, geometry.height)
    left, top, width, height = area
    data = root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF).data
    rows = []
    for y in range(height):
        line = data[y * width * 4:(y + 1) * width * 4]  # B, G, R, unused
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows.append(bytes(rgb))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))
    return rows
