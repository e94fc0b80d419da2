#!/usr/bin/env bash
# Builds the program and starts it; under a virtual display when there is none, and on a
# private session bus when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prepara.sh
cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target parlix-chat
programma=(build/host/src/parlix-chat "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then programma=(dbus-run-session -- "${programma[@]}"); fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then programma=(xvfb-run -a -s "-screen 0 1600x1000x24" "${programma[@]}"); fi
exec "${programma[@]}"
