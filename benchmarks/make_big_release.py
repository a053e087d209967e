#!/usr/bin/env python3
"""Writes a large release for the install benchmark with the project's release
generator (tools/mirror/release.py).

    make_big_release.py ROOT TOTAL_MB FILES

FILES files of about TOTAL_MB MiB in all, spread over folders of 20 files:
every fifth folder is packed as one folder archive, the other folders' files
are zipped one by one, except every tenth file, which is stored raw. Each
file's bytes are half pseudo-random and half repeated text, so the archives
compress about as well as a real product's mix of binaries and text. The
generator's byte-by-byte random filler is replaced by a fast one here only.
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "mirror"))
import release  # noqa: E402

_WORDS = b"terrain object texture airport runway taxiway beacon scenery mesh "
_original_bytes_of = release._bytes_of


def _fast_bytes_of(spec, path):
    if "size" in spec and "content" not in spec and "content_b64" not in spec and "link" not in spec:
        n = int(spec["size"])
        rng = random.Random(spec.get("seed", path))
        half = n // 2
        text = (_WORDS * ((n - half) // len(_WORDS) + 1))[: n - half]
        return rng.randbytes(half) + text
    return _original_bytes_of(spec, path)


release._bytes_of = _fast_bytes_of


def main(argv):
    root, total_mb, count = argv[1], int(argv[2]), int(argv[3])
    avg = total_mb * 1024 * 1024 // max(count, 1)
    files = []
    for i in range(count):
        folder = i // 20
        # Sizes from 0.2 to 1.8 times the average, the same for every run.
        size = int(avg * (0.2 + 1.6 * ((i * 7919) % 1000) / 999.0))
        if folder % 5 == 0:
            packing = "folder"
        elif i % 10 == 0:
            packing = "raw"
        else:
            packing = "zip"
        files.append({"path": "data/pkg%03d/file%05d.bin" % (folder, i), "size": size, "seed": i,
                      "packing": packing})
    desc = {"release_folder": "rel",
            "servers": [{"name": "m1", "path": "/"}, {"name": "m2", "path": "/"}, {"name": "m3", "path": "/"}],
            "files": files}
    release.build_release(desc, root)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
