#!/usr/bin/env bash
# Builds the installer and runs it against a local mirror of the sample
# releases, so the demo can be installed (and then updated) end to end on one
# machine:
#   bash tools/run.sh [installer options]
#
# 1. Generates the sample releases (tools/mirror/sample_release*.json: the
#    demo folder holds release one, the final folder a later release) into a
#    private temporary folder.
# 2. Serves them with tools/mirror/mirror.py on 127.0.0.1 (two mirrors).
# 3. Runs the installer with "--pref:_lookup_host=http://127.0.0.1:PORT" and
#    HOME / XDG_CONFIG_HOME pointing at a demo home (build/demo-home, or
#    SKR_DEMO_HOME), so the installation lands on that home's desktop and the
#    copies registry and preferences persist between runs there (run again to
#    try the update path) without touching your own home folder.
#    Without a display the installer runs under Xvfb.
# 4. Stops the mirror and removes the releases when the installer ends.
#
# Options after the script name go to the installer. Options that only print
# and exit (--version, -h, --help, --cmnds) run it without a mirror.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target installer
installer="$root/build/release/bundle/installer"

for a in "$@"; do
  case "$a" in
    --version | -h | --help | --cmnds) exec "$installer" "$@" ;;
  esac
done

tree=$(mktemp -d "${TMPDIR:-/tmp}/skr_run_XXXXXX")
mirror_pid=""
cleanup() {
  if [ -n "$mirror_pid" ] && kill -0 "$mirror_pid" 2>/dev/null; then
    kill "$mirror_pid" 2>/dev/null || true
    wait "$mirror_pid" 2>/dev/null || true
  fi
  rm -rf "$tree"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 tools/mirror/release.py tools/mirror/sample_release.json "$tree/root" >/dev/null
python3 tools/mirror/release.py tools/mirror/sample_release_update.json "$tree/root" >/dev/null
python3 tools/mirror/mirror.py serve --root "$tree/root" --port-file "$tree/ports.json" \
    --lifetime 86400 --log "$tree/requests.jsonl" >"$tree/mirror.out" 2>&1 &
mirror_pid=$!
for _ in $(seq 300); do
  [ -s "$tree/ports.json" ] && break
  kill -0 "$mirror_pid" 2>/dev/null || { cat "$tree/mirror.out" >&2; exit 1; }
  sleep 0.1
done
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["servers"]["m1"])' \
    "$tree/ports.json")

home="${SKR_DEMO_HOME:-$root/build/demo-home}"
mkdir -p "$home/.config" "$home/Desktop"
echo "run: sample mirror on 127.0.0.1:$port; demo home $home"

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    "$installer" "--pref:_lookup_host=http://127.0.0.1:$port" "$@" || status=$?
else
  HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    "$installer" "--pref:_lookup_host=http://127.0.0.1:$port" "$@" || status=$?
fi
exit "$status"
