#!/usr/bin/env bash
# Builds the program and starts it, as the user who owns the clone.
#
# On a desktop session (a session bus and a display) it installs the program for this user in
# ~/.local (stripped), with its menu entry and icons in $XDG_DATA_HOME where the desktop looks
# for them, and starts the installed copy: the launch-at-login entry that its first start makes,
# the applications menu and parlixchat: links then name that copy, never a file of this clone,
# and they keep working once the clone is gone. A copy of that installation that this user has
# running (launch at login keeps one) is ended first, through its own quit path, so that the new
# build is the one that runs.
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

# Ends this user's running copies of the installed program at $1 and waits for them: the new
# start would otherwise hand over to the old program, which keeps running (from a replaced file
# after a change), and strip cannot rewrite a file that runs. A copy is known by the file it runs,
# the installed one or that file replaced since ("(deleted)"), so a copy of another installation
# or of a build folder, or another user's, is left alone. SIGTERM is the program's own quit.
ferma_copie_installate() {
  local cartella eseguibile pid processo copie=() attesa
  cartella=$(readlink -f -- "$(dirname -- "$1")" 2>/dev/null) || return 0
  eseguibile="$cartella/$(basename -- "$1")"
  gira() { # the process $1 is ours and runs the installed file
    [ -O "/proc/$1" ] || return 1
    processo=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
    [ "$processo" = "$eseguibile" ] || [ "$processo" = "$eseguibile (deleted)" ]
  }
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$pid" != "$$" ] && gira "$pid" && copie+=("$pid")
  done
  ((${#copie[@]})) || return 0
  echo "Chiudo Parlix Chat già in esecuzione da $eseguibile (processo ${copie[*]})."
  kill -TERM "${copie[@]}" 2>/dev/null || true
  for ((attesa = 0; attesa < 100; attesa++)); do
    for pid in "${copie[@]}"; do
      gira "$pid" && { sleep 0.1; continue 2; }
    done
    return 0
  done
  echo "Parlix Chat (processo ${copie[*]}) non si è chiuso entro 10 s: chiudilo con «Esci» nel" \
       "menu della sua icona e ripeti il comando." >&2
  exit 1
}

if [ -n "$bus" ] && [ -n "$schermo" ]; then
  cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  identificatore=$(cache PARLIX_IDENTIFIER)
  bundle=$(cache PARLIX_INSTALL_BUNDLE)
  [[ "$bundle" = /* ]] || bundle="$HOME/.local/$bundle"
  # The desktop's own data folder (an XDG_DATA_HOME that is not absolute does not count).
  dati=${XDG_DATA_HOME:-}
  [[ "$dati" = /* ]] || dati="$HOME/.local/share"
  ferma_copie_installate "$bundle/bin/parlix-chat"
  PARLIX_INSTALL_DATADIR="$dati" cmake --install "$build" --prefix "$HOME/.local" --strip >/dev/null
  # Earlier versions of this script started the build folder's program here, and its first
  # start turned launch at login on for it: such an entry goes, with the first-start mark, so
  # that the installed copy's first start turns launch at login on for itself.
  voce="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/$identificatore.desktop"
  if [ -f "$voce" ] && grep -qF -- "$(pwd -P)/" "$voce"; then
    rm -f -- "$voce" "$dati/$identificatore/avvio-impostato"
  fi
  echo "Parlix Chat è installato per te in $HOME/.local (voce del menu e icone in $dati) e" \
       "parte da lì; per toglierlo vedi il README (\"Uninstalling\")."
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
