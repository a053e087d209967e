#!/usr/bin/env python3
"""Holds the built libraries to their link order (docs/ARCHITECTURE.md).

The include check (tools/check_layers.py) sees the sources; this check sees
what was built. Every symbol a library leaves undefined must be defined, if
one of the program's libraries defines it at all, only in the library itself
or in the libraries it may use: skr_core uses none of them, skr_sdl uses
skr_core, skr_gl uses skr_sdl and skr_core, skr_app uses all three. A symbol
that no library of the program defines is the system's (libc, libstdc++,
curl, SDL, GL) and is left alone.

Reads the static libraries of a build folder with `nm`, prints each symbol
that one library takes from a library above it and exits 1 when there is
one; prints a one-line summary and exits 0 otherwise.

    python3 tools/check_links.py BUILD_DIR
"""
import os
import subprocess
import sys

# The libraries in link order, and what each may use besides itself
# (CMakeLists.txt: target_link_libraries).
MAY_USE = {
    "skr_core": [],
    "skr_sdl": ["skr_core"],
    "skr_gl": ["skr_sdl", "skr_core"],
    "skr_app": ["skr_gl", "skr_sdl", "skr_core"],
}

# nm's symbol types that define a symbol (upper case: global; V and W weak,
# u unique, i indirect).
DEFINED = set("ABCDGIRSTVWui")
UNDEFINED = set("U")


def read_symbols(archive):
    """(defined, undefined) global symbols of a static library, mangled."""
    out = subprocess.run(["nm", "-g", "--format=posix", archive], check=True,
                         capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind in DEFINED:
            defined.add(name)
        elif kind in UNDEFINED:
            undefined.add(name)
    return defined, undefined - defined


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout
    return out.splitlines()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    build = sys.argv[1]
    symbols = {}
    for lib in MAY_USE:
        archive = os.path.join(build, "lib%s.a" % lib)
        if not os.path.exists(archive):
            print("links: %s is missing (build the libraries first)" % archive)
            return 1
        symbols[lib] = read_symbols(archive)
    bad = []
    taken = 0
    for lib, allowed in MAY_USE.items():
        _, undefined = symbols[lib]
        for name in sorted(undefined):
            owners = [other for other in MAY_USE if other != lib and name in symbols[other][0]]
            if not owners:
                continue
            taken += 1
            above = [o for o in owners if o not in allowed]
            if above:
                bad.append((lib, name, above))
    if bad:
        for (lib, _, above), shown in zip(bad, demangle([name for _, name, _ in bad])):
            print("%s uses %s, defined in %s" % (lib, shown, ", ".join(above)))
        print("links: %d symbols taken from a library above (docs/ARCHITECTURE.md)" % len(bad))
        return 1
    print("links: %d libraries, %d symbols taken from the libraries below, none from above" %
          (len(MAY_USE), taken))
    return 0


if __name__ == "__main__":
    sys.exit(main())
