#!/usr/bin/python3
"""A notification server for tests: owns org.freedesktop.Notifications on the session bus and
appends every Notify call to a file as one JSON line {"app_name", "summary", "body", "hints"}.
It advertises the capabilities given after the file ("body" alone when none is given), so that
a test can play a server that reads the body as markup ("body-markup").

Usage: notifiche_server.py FILE [CAPABILITY...]
Start it inside a private bus (dbus-run-session); wait for the name with
`gdbus wait --session org.freedesktop.Notifications`.
"""

import json
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NOME = "org.freedesktop.Notifications"
PERCORSO = "/org/freedesktop/Notifications"


def in_json(valore):
    """D-Bus values as plain JSON values (variants are already unwrapped by dbus-python)."""
    if isinstance(valore, dbus.Boolean):
        return bool(valore)
    if isinstance(valore, (dbus.Byte, int)):
        return int(valore)
    if isinstance(valore, float):
        return float(valore)
    if isinstance(valore, str):
        return str(valore)
    if isinstance(valore, dbus.Dictionary) or isinstance(valore, dict):
        return {str(k): in_json(v) for k, v in valore.items()}
    if isinstance(valore, (list, tuple, dbus.Array, dbus.Struct)):
        return [in_json(v) for v in valore]
    return repr(valore)


class Server(dbus.service.Object):
    def __init__(self, bus, file, capacita):
        super().__init__(bus, PERCORSO)
        self._file = file
        self._capacita = capacita
        self._ultimo = 0

    @dbus.service.method(NOME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        riga = {
            "app_name": str(app_name),
            "summary": str(summary),
            "body": str(body),
            "hints": in_json(hints),
        }
        # Written before the reply, so that a caller that got its id finds the line.
        with open(self._file, "a", encoding="utf-8") as f:
            f.write(json.dumps(riga, ensure_ascii=False) + "\n")
        if replaces_id:
            return replaces_id
        self._ultimo += 1
        return self._ultimo

    @dbus.service.method(NOME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self._capacita

    @dbus.service.method(NOME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("parlix-prova", "parlix", "1.0", "1.2")

    @dbus.service.method(NOME, in_signature="u", out_signature="")
    def CloseNotification(self, id):
        self.NotificationClosed(id, 3)  # closed by a call to CloseNotification

    @dbus.service.signal(NOME, signature="uu")
    def NotificationClosed(self, id, reason):
        pass


def main():
    if len(sys.argv) < 2:
        sys.exit("uso: notifiche_server.py FILE [CAPACITÀ...]")
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, sys.argv[1], sys.argv[2:] or ["body"])
    nome = dbus.service.BusName(NOME, bus, do_not_queue=True)
    ciclo = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, ciclo.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, ciclo.quit)
    ciclo.run()
    del nome, server


if __name__ == "__main__":
    main()
