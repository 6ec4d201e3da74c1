"""Skips a display test where its tools are missing (a package build, a
machine without `make deps`): one line, then ctest's skip code."""

import importlib.util
import os
import shutil
import sys

SKIP_CODE = 77


def require(*programs, modules=(), root=False):
    missing = [p for p in programs if not shutil.which(p)]
    missing += ["python3 module " + m for m in modules if importlib.util.find_spec(m) is None]
    if root and os.geteuid() != 0:
        missing.append("root")
    if missing:
        print("SKIP: needs " + ", ".join(missing))
        sys.exit(SKIP_CODE)
