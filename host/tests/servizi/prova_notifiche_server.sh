#!/bin/sh
# Runs inside dbus-run-session: starts the recording server, sends one notification with
# gdbus and checks the line it recorded.
# Usage: prova_notifiche_server.sh SERVER.py PYTHON
set -eu
server=$1
python=$2
cartella=$(mktemp -d)
registro=$cartella/notifiche.jsonl
"$python" "$server" "$registro" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$cartella"' EXIT

gdbus wait --session --timeout 20 org.freedesktop.Notifications
gdbus call --session --dest org.freedesktop.Notifications \
  --object-path /org/freedesktop/Notifications \
  --method org.freedesktop.Notifications.Notify \
  "chat.parlix.desktop" 0 "" "Titolo è" "Corpo" "[]" "{'chat': <'42'>, 'urgency': <byte 1>}" 5000 >/dev/null

"$python" - "$registro" <<'PY'
import json, sys
righe = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert len(righe) == 1, righe
atteso = {"app_name": "chat.parlix.desktop", "summary": "Titolo è", "body": "Corpo",
          "hints": {"chat": "42", "urgency": 1}}
assert json.loads(righe[0]) == atteso, righe[0]
PY
echo "notifica registrata"
