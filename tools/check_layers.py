#!/usr/bin/env python3
"""Holds the program's includes to its layers (docs/ARCHITECTURE.md).

Every folder of core/, app/ and platform/ belongs to one layer, and a layer
may include only the layers listed for it (its own included). The runtime
services that live in core/ui but that every layer calls are the
named exceptions: any file may include them.

Prints each include that runs against the layers and exits 1 when there is
one; prints a one-line summary and exits 0 otherwise.

    python3 tools/check_layers.py [TOP]
"""
import os
import re
import sys

LAYERS = {
    "base": ["core/utils", "core/files", "core/memory", "core/thread"],
    "services": ["core/sockets", "core/installer"],
    "engine": ["app/Installer-f/utils", "app/Installer-f/ins_tasks"],
    "platform": ["platform/sdl"],
    "graphics": ["core/OGL", "core/TEX"],
    "gui": ["core/GUI"],
    "shell": ["core/ui"],
    "app": ["app/Installer-f/ins_common", "app/Installer-f"],
}

# What each layer may include besides itself.
MAY_INCLUDE = {
    "base": [],
    "services": ["base"],
    "engine": ["base", "services"],
    "platform": ["base"],
    "graphics": ["base"],
    "gui": ["base", "graphics"],
    "shell": ["base", "services", "platform", "graphics", "gui"],
    "app": ["base", "services", "engine", "platform", "graphics", "gui", "shell"],
}

# Headers in core/ui that any layer may include: the alert, the frame clock,
# the command registry, start-up and shut-down with the shared input record,
# the label splitter, the window ids, and the text-editing engine (no GL, no
# includes of its own), which the retained table widget hosts.
EXCEPTIONS = {
    "core/ui/alert.h",
    "core/ui/xtim.h",
    "core/ui/cmnd.h",
    "core/ui/hl_init.h",
    "core/ui/butn.h",
    "core/ui/ogle.h",
    "core/ui/window_ids.h",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    folder = os.path.dirname(path)
    for name, folders in LAYERS.items():
        if folder in folders:
            return name
    return None


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.chdir(top)
    bad = []
    files = 0
    for root in ("core", "app", "platform"):
        for dirpath, _, names in os.walk(root):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h", ".c")):
                    continue
                src = os.path.join(dirpath, name)
                files += 1
                src_layer = layer_of(src)
                if src_layer is None:
                    bad.append("%s: its folder belongs to no layer" % src)
                    continue
                with open(src, encoding="utf-8", errors="replace") as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or not os.path.exists(m.group(1)):
                            continue
                        inc = m.group(1)
                        if inc in EXCEPTIONS:
                            continue
                        inc_layer = layer_of(inc)
                        if inc_layer is None:
                            continue
                        if inc_layer == src_layer or inc_layer in MAY_INCLUDE[src_layer]:
                            continue
                        bad.append("%s:%d: %s (%s) includes %s (%s)" %
                                   (src, lineno, src, src_layer, inc, inc_layer))
    for b in bad:
        print(b)
    if bad:
        print("layers: %d includes run against the layers (docs/ARCHITECTURE.md)" % len(bad))
        return 1
    print("layers: %d files, every include runs down" % files)
    return 0


if __name__ == "__main__":
    sys.exit(main())
