#!/usr/bin/python3
"""A StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on the session bus and
takes the registrations of status-bar items, as a desktop's panel would. Without a watcher the
indicator library never exports its item, so the tests would have no item to reach.

Each registered item is listed in the property RegisteredStatusNotifierItems as
"<bus name><object path>"; items whose owner leaves the bus are dropped.

Usage: vassoio_server.py
Start it inside a private bus; wait for the name org.kde.StatusNotifierWatcher.
"""

import signal

from gi.repository import Gio, GLib

NOME = "org.kde.StatusNotifierWatcher"
PERCORSO = "/StatusNotifierWatcher"
INTERFACCIA = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class Osservatore:
    def __init__(self, bus):
        self._bus = bus
        self._elementi = {}  # "<name><path>" -> owner's unique name
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACCIA).interfaces[0]
        bus.register_object(PERCORSO, info, self._metodo, self._proprieta, None)
        bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                             "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                             self._proprietario_cambiato)

    def _metodo(self, bus, mittente, _percorso, _interfaccia, metodo, parametri, invocazione):
        if metodo == "RegisterStatusNotifierItem":
            (servizio,) = parametri.unpack()
            # An item names its object path (the sender owns it) or a bus name (default path).
            if servizio.startswith("/"):
                elemento = mittente + servizio
            else:
                elemento = servizio + "/StatusNotifierItem"
            self._elementi[elemento] = mittente
            bus.emit_signal(None, PERCORSO, NOME, "StatusNotifierItemRegistered",
                            GLib.Variant("(s)", (elemento,)))
        invocazione.return_value(None)

    def _proprieta(self, _bus, _mittente, _percorso, _interfaccia, nome):
        if nome == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", sorted(self._elementi))
        if nome == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if nome == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _proprietario_cambiato(self, bus, _m, _p, _i, _s, parametri):
        nome, _vecchio, nuovo = parametri.unpack()
        if nuovo:
            return
        for elemento, proprietario in list(self._elementi.items()):
            if proprietario == nome:
                del self._elementi[elemento]
                bus.emit_signal(None, PERCORSO, NOME, "StatusNotifierItemUnregistered",
                                GLib.Variant("(s)", (elemento,)))


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    osservatore = Osservatore(bus)
    ciclo = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, NOME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None,
                                   lambda *_: ciclo.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, ciclo.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, ciclo.quit)
    ciclo.run()
    del osservatore


if __name__ == "__main__":
    main()
