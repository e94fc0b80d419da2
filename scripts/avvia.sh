#!/usr/bin/env bash
# Builds the program and starts it; under a virtual display when there is none, and on a
# private session bus when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prepara.sh
cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLIX_BUILD_GTK=ON >/dev/null
cmake --build build --target parlix-chat
programma=(build/host/src/parlix-chat "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # No desktop session: a private bus with a Secret Service of its own, whose keyring lives in
  # a temporary folder under a random password, so that nothing of the user's is touched.
  programma=(dbus-run-session -- bash -c '
    portachiavi=$(mktemp -d)
    trap "rm -rf \"$portachiavi\"" EXIT
    head -c 24 /dev/urandom | base64 | tr -d "\n" |
      XDG_DATA_HOME="$portachiavi" gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
    "$@"' avvia "${programma[@]}")
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then programma=(xvfb-run -a -s "-screen 0 1600x1000x24" "${programma[@]}"); fi
exec "${programma[@]}"
