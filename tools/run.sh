#!/usr/bin/env bash
# Builds the installer and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target installer
exec build/release/bundle/installer "$@"
