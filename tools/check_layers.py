#!/usr/bin/env python3
"""Holds the program's includes to its layers (docs/ARCHITECTURE.md).

Every folder of core/, app/ and platform/ belongs to one layer, and a layer
may include only the layers listed for it (its own included). The runtime
services that live in core/ui but that every layer calls are the
named exceptions: any file may include them, and each must be built wholly
into skr_core. tools/check_links.py holds the built libraries to the same
order.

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

# Headers in core/ui that any layer may include: the runtime pieces built
# wholly into skr_core (CMakeLists.txt, SKR_CORE_UI_FILES), so that a lower
# layer that includes them links nothing above it. The alert, the frame
# clock, the command registry, shut-down and the start-up facts with the
# shared input record, the label splitter and the text-editing engine; and
# the window ids, which are header-only. Each header's source of the same
# name must be one of SKR_CORE_UI_FILES (or not exist); the check fails
# otherwise.
EXCEPTIONS = {
    "core/ui/alert.h",
    "core/ui/xtim.h",
    "core/ui/cmnd.h",
    "core/ui/hl_init.h",
    "core/ui/butn_label.h",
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


CORE_UI_FILES = re.compile(r"set\(SKR_CORE_UI_FILES([^)]*)\)")


def exceptions_outside_core():
    """The exceptions whose source is not built into skr_core."""
    with open("CMakeLists.txt", encoding="utf-8") as f:
        m = CORE_UI_FILES.search(f.read())
    in_core = set(m.group(1).split()) if m else set()
    bad = []
    for header in sorted(EXCEPTIONS):
        if not os.path.exists(header):
            bad.append("%s: an exception that does not exist" % header)
            continue
        source = os.path.splitext(header)[0] + ".cpp"
        if os.path.exists(source) and os.path.basename(source) not in in_core:
            bad.append("%s: an exception, but %s is not built into skr_core "
                       "(SKR_CORE_UI_FILES)" % (header, source))
    return bad


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.chdir(top)
    bad = exceptions_outside_core()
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
        print("layers: %d includes or exceptions run against the layers (docs/ARCHITECTURE.md)" % len(bad))
        return 1
    print("layers: %d files, every include runs down" % files)
    return 0


if __name__ == "__main__":
    sys.exit(main())
