#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent and quick when everything is present: apt is only touched when
# a package is missing.
#   bash tools/setup.sh         what building and testing need
#   bash tools/setup.sh --run   that, and what only running the installer on a
#                               desktop needs: the opener of its web links
#                               (xdg-open)
#   bash tools/setup.sh --bench that, and what only the benchmarks compare
#                               against (aria2c, for bench_install --rtt)
set -euo pipefail

PACKAGES=(
  build-essential g++ binutils cmake ninja-build pkg-config python3 curl
  libfreetype-dev libcurl4-openssl-dev libssl-dev libpng-dev zlib1g-dev
  libminizip-dev libsquish-dev libsdl2-dev libgl-dev libegl-dev libicu-dev
  libgl1-mesa-dri libegl-mesa0 mesa-utils xvfb xauth xdotool libx11-dev libgtest-dev
  fonts-dejavu-core fonts-noto-cjk
  clang clang-format libclang-rt-14-dev nginx-light zip unzip openssl ca-certificates
  # The key tests load the French layout into their X server: its data and
  # setxkbmap.
  xkb-data x11-xkb-utils
  # Run as root, the flush test makes and mounts a small ext4 volume of its
  # own: mkfs.ext4 and mount (with its loop devices).
  e2fsprogs mount
  # The folder chooser of "Change Destination" and "Find It": a whole-program
  # test opens the real one in a locale the system lacks.
  zenity
)
# The tests answer the link opener themselves; a user's run needs the real
# one, and tools/run.sh ties its children's lives to its own with setpriv
# (util-linux, essential but named all the same).
if [ "${1:-}" = "--run" ]; then
  PACKAGES+=(zenity xdg-utils util-linux)
fi
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=(aria2)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
