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
#    Without a display the installer runs on an Xvfb of its own.
# 4. When the installer ends, or when the script is stopped (Ctrl-C, TERM,
#    HUP: the installer gets TERM first and takes its Quit path), stops Xvfb
#    and the mirror and removes the private temporary folder.
#
#    Should the script itself be killed (SIGKILL, which it cannot catch), its
#    children get TERM from the kernel (a parent-death signal) and end too.
#
# Options after the script name go to the installer. Options that only print
# and exit (--version, -h, --help, --cmnds) run it without a mirror.
#   SKR_JOBS=n   parallel compile jobs (default: processors)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh --run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "${SKR_JOBS:-$(nproc)}" --target installer
installer="$root/build/release/bundle/installer"

for a in "$@"; do
  case "$a" in
    --version | -h | --help | --cmnds) exec "$installer" "$@" ;;
  esac
done

tree=""
installer_pid=""
xvfb_pid=""
mirror_pid=""
force=0

# stop <pid> <tenths of a second> [forceable]: asks the process to end (TERM),
# waits for it up to that long, then kills it. A forceable one is killed at
# once after a second signal to this script.
stop() {
  local pid=$1 left=$2 forceable=${3:-}
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null && [ "$left" -gt 0 ]; do
    [ -z "$forceable" ] || [ "$force" -eq 0 ] || break
    sleep 0.1
    left=$((left - 1))
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# However the script ends: the installer first (a termination signal takes
# its Quit path, which removes a partial installation), then the X server it
# drew on (TERM, so that it removes its socket), then the mirror it downloaded
# from, then the temporary tree. A signal that arrives meanwhile does not cut
# this short.
cleanup() {
  set +e
  trap 'force=1' INT TERM HUP
  stop "$installer_pid" 600 forceable
  stop "$xvfb_pid" 100
  stop "$mirror_pid" 100
  [ -z "$tree" ] || rm -rf "$tree"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
tree=$(mktemp -d "${TMPDIR:-/tmp}/skr_run_XXXXXX")

# The children run in sessions of their own: a Ctrl-C at the terminal reaches
# only this script, which hands it on in order (an X server that got it too
# would end under the installer). Each gets TERM should this script die
# without its clean-up (setpriv sets the parent-death signal and then runs
# the program itself, so this script stays its parent).
orphan_guard=(setpriv --pdeathsig TERM)
python3 tools/mirror/release.py tools/mirror/sample_release.json "$tree/root" >/dev/null
python3 tools/mirror/release.py tools/mirror/sample_release_update.json "$tree/root" >/dev/null
setsid "${orphan_guard[@]}" python3 tools/mirror/mirror.py serve --root "$tree/root" --port-file "$tree/ports.json" \
    --lifetime 86400 --log "$tree/requests.jsonl" >"$tree/mirror.out" 2>&1 &
mirror_pid=$!
for _ in $(seq 300); do
  [ -s "$tree/ports.json" ] && break
  kill -0 "$mirror_pid" 2>/dev/null || { cat "$tree/mirror.out" >&2; exit 1; }
  sleep 0.1
done
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["servers"]["m1"])' \
    "$tree/ports.json")

# Without a display: an X server of our own on a display number it picks
# itself (-displayfd writes it once it accepts connections).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  setsid "${orphan_guard[@]}" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
      3>"$tree/display" >"$tree/xvfb.out" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    grep -q '^[0-9][0-9]*$' "$tree/display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tree/xvfb.out" >&2; exit 1; }
    sleep 0.1
  done
  grep -q '^[0-9][0-9]*$' "$tree/display" || { echo "run: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$tree/display")"
  echo "run: no display; Xvfb on $DISPLAY"
fi

home="${SKR_DEMO_HOME:-$root/build/demo-home}"
mkdir -p "$home/.config" "$home/Desktop" "$tree/tmp"
echo "run: sample mirror on 127.0.0.1:$port; demo home $home"

# The installer's own temporary files go into the tree, which goes at the end.
HOME="$home" XDG_CONFIG_HOME="$home/.config" TMPDIR="$tree/tmp" \
  setsid "${orphan_guard[@]}" "$installer" "--pref:_lookup_host=http://127.0.0.1:$port" "$@" &
installer_pid=$!
status=0
wait "$installer_pid" || status=$?
installer_pid=""
exit "$status"
