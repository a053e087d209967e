#!/usr/bin/env bash
# Serves the sample releases on 127.0.0.1 for trying the installer by hand:
#   bash tools/mirror/demo_mirror.sh            (stops after an hour or Ctrl-C)
# The demo folder holds the first release, the final folder a later one, so
# an installed demo can be updated. It prints the lookup-host setting to give
# the installer. tools/run.sh does all of this by itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d "${TMPDIR:-/tmp}/skr_sample_XXXXXX")
trap 'rm -rf "$tree"' EXIT
python3 "$here/release.py" "$here/sample_release.json" "$tree/root"
python3 "$here/release.py" "$here/sample_release_update.json" "$tree/root"
python3 "$here/mirror.py" serve --root "$tree/root" --port-file "$tree/ports.json" \
    --lifetime "${MIRROR_LIFETIME:-3600}" --log "$tree/requests.jsonl" &
pid=$!
for _ in $(seq 100); do [ -s "$tree/ports.json" ] && break; sleep 0.1; done
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["servers"]["m1"])' "$tree/ports.json")
echo "Sample mirror on 127.0.0.1:$port. Run the installer with:"
echo "  --pref:_lookup_host=http://127.0.0.1:$port"
wait "$pid"
