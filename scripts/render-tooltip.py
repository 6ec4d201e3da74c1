#!/usr/bin/python3
"""Shows the panel under Xvfb with the mouse over the DAC left slider and
writes what the screen shows (window and tooltip) to a PNG, by default
docs/tooltip.png; with --no-port, before a base port is set.
usage: scripts/render-tooltip.py [--no-port] [BUILD_DIR] [OUT.png]"""

import os
import sys

root_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(root_dir, "tests", "app"))
import display_tools  # noqa: E402
from tarvik_session import Session, wait_until  # noqa: E402
from Xlib import X  # noqa: E402


def mapped_windows(x):
    return [w for w in x.screen().root.query_tree().children if w.get_attributes().map_state == X.IsViewable]


def main():
    args = sys.argv[1:]
    no_port = "--no-port" in args
    args = [a for a in args if a != "--no-port"]
    build = args[0] if args else os.path.join(root_dir, "build")
    out = args[1] if len(args) > 1 else os.path.join(root_dir, "docs", "tooltip-no-port.png" if no_port else "tooltip.png")
    s = Session(os.path.join(build, "tarvik"), os.path.join(build, "tarvik-codec"))
    try:
        s.codec("reset")
        s.codec("set", "6", "0x08")  # -12 dB
        s.codec("set", "7", "0x08")
        s.write_profile({"DACBoth": "1"} if no_port else {"BasePort": "534", "DACBoth": "1"})
        s.start_panel()
        window = s.find_window("Tarvik v.1.00")
        width, height = s.geometry(window)
        s.focus(window)  # Qt shows tooltips in the active window
        before = len(mapped_windows(s.x))
        s.xdotool("mousemove", "--window", str(window), str(round(18 / 316 * width)), str(round(height * 0.3)))
        tip = wait_until("the tooltip", lambda: len(mapped_windows(s.x)) > before and mapped_windows(s.x)[-1])
        g = s.x.create_resource_object("window", window).get_geometry()
        origin = s.x.create_resource_object("window", window).translate_coords(s.x.screen().root, 0, 0)
        left, top = -origin.x, -origin.y
        tg = tip.get_geometry()
        tip_origin = tip.translate_coords(s.x.screen().root, 0, 0)
        right = max(left + g.width, -tip_origin.x + tg.width)
        bottom = max(top + g.height, -tip_origin.y + tg.height)
        w, h = right - left, bottom - top
        display_tools.screenshot(s.x, out, (left, top, w, h))
        print("wrote", out)
    finally:
        s.close()


if __name__ == "__main__":
    main()
