#!/usr/bin/env bash
# Builds the program and starts it, as the user who owns the clone.
#
# On a desktop session (a session bus and a display) it installs the program for this user in
# ~/.local (stripped) and starts the installed copy: the launch-at-login entry that its first
# start makes, the applications menu and parlixchat: links then name that copy, never a file of
# this clone, and they keep working once the clone is gone.
#
# Elsewhere it runs the build folder's program in a throwaway session: a private bus and a
# Secret Service whose keyring lies, with the program's configuration, data and cache folders,
# in a temporary folder removed when the program ends, under a virtual display when there is
# none. So no stored data outlives the key that protects it, and nothing is written into the
# user's own folders.
#
# PARLIX_CARTELLA_BUILD names the build folder (default: build). A folder that is already
# configured is built as it is, with its own options.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PARLIX_CARTELLA_BUILD:-build}

bus=${DBUS_SESSION_BUS_ADDRESS:-}
if [ -z "$bus" ] && [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
  bus="unix:path=$XDG_RUNTIME_DIR/bus"  # the user's bus, which GLib finds by itself
fi
schermo=${DISPLAY:-}${WAYLAND_DISPLAY:-}
if [ -n "$bus" ] && [ -n "$schermo" ]; then
  scripts/prepara.sh
else
  scripts/prepara.sh sessione
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target parlix-chat

if [ -n "$bus" ] && [ -n "$schermo" ]; then
  cmake --install "$build" --prefix "$HOME/.local" --strip >/dev/null
  # Earlier versions of this script started the build folder's program here, and its first
  # start turned launch at login on for it: such an entry goes, with the first-start mark, so
  # that the installed copy's first start turns launch at login on for itself.
  identificatore=$(sed -n 's/^PARLIX_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
  voce="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/$identificatore.desktop"
  if [ -f "$voce" ] && grep -qF -- "$(pwd -P)/" "$voce"; then
    rm -f -- "$voce" "${XDG_DATA_HOME:-$HOME/.local/share}/$identificatore/avvio-impostato"
  fi
  echo "Parlix Chat è installato per te in $HOME/.local e parte da lì; per toglierlo vedi" \
       "il README (\"Uninstalling\")."
  exec "$HOME/.local/bin/parlix-chat" "$@"
fi

programma=("$build/host/src/parlix-chat" "$@")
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
if [ -z "$schermo" ]; then
  programma=(xvfb-run -a -s "-screen 0 1600x1000x24" "${programma[@]}")
  echo "Nessuno schermo: Parlix Chat gira su uno schermo virtuale (Xvfb) e la sua finestra" \
       "non si vede."
fi
echo "Per chiudere Parlix Chat: Ctrl-C."
"${programma[@]}"
