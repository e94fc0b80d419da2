#!/usr/bin/env bash
# Builds the program and starts it; under a virtual display when there is none. Without a
# desktop session (no session bus) it runs in a throwaway one: a private bus and a Secret
# Service whose keyring lies, with the program's configuration, data and cache folders, in a
# temporary folder removed when the program ends. So no stored data outlives the key that
# protects it, and nothing is written into the user's own folders.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prepara.sh
cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLIX_BUILD_GTK=ON >/dev/null
cmake --build build --target parlix-chat
programma=(build/host/src/parlix-chat "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  provvisoria=$(mktemp -d)
  trap 'rm -rf "$provvisoria"' EXIT
  mkdir -m 700 "$provvisoria"/{config,dati,cache,runtime}
  export XDG_CONFIG_HOME="$provvisoria/config" XDG_DATA_HOME="$provvisoria/dati"
  export XDG_CACHE_HOME="$provvisoria/cache" XDG_RUNTIME_DIR="$provvisoria/runtime"
  # The keyring's password is random and never kept: the keyring is good for this run only.
  programma=(dbus-run-session -- bash -c '
    head -c 24 /dev/urandom | base64 | tr -d "\n" |
      gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
    exec "$@"' avvia "${programma[@]}")
  echo "Nessuna sessione del desktop: bus, portachiavi e dati di Parlix Chat stanno in" \
       "$provvisoria e spariscono all'uscita."
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  programma=(xvfb-run -a -s "-screen 0 1600x1000x24" "${programma[@]}")
  echo "Nessuno schermo: Parlix Chat gira su uno schermo virtuale (Xvfb) e la sua finestra" \
       "non si vede."
fi
echo "Per chiudere Parlix Chat: Ctrl-C."
"${programma[@]}"
