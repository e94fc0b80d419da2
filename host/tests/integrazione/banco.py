"""Test bench for the integration tests: starts the real program against real desktop services
in folders and a bus of its own, and drives the page from outside.

A `Banco` is a private desktop: its own X display, its own session bus with the Secret Service
of gnome-keyring, the recording notification server and a listener for the launcher badge, a
recording stand-in for the system opener, and its own home and XDG folders. `Banco.avvia`
starts the test build of the program in it; that build evaluates lines of JavaScript read from
the descriptor named by PARLIX_COLLAUDO_FD in its page and writes each result to standard
output, which `Programma` turns into calls.

Paths come from the environment that CTest sets: PARLIX_PROGRAMMA (the test build),
PARLIX_PROGRAMMA_MANOMESSO (its variant with a changed Worker file), PARLIX_SERVER_NOTIFICHE
(the notification server script), PARLIX_SERVER_VASSOIO (the status-bar watcher script),
PARLIX_IDENTIFICATORE (the application identifier),
PARLIX_VERSIONE (the program's version) and PARLIX_LOCALI (a folder for the compiled locale).
"""

import ctypes
import ctypes.util
import fcntl
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from gi.repository import Gio, GLib

ATTESA = 20.0  # seconds: the longest any single awaited event may take
IDENTIFICATORE = os.environ.get("PARLIX_IDENTIFICATORE", "chat.parlix.desktop")

def attendi(condizione, limite=ATTESA, passo=0.05, cosa="condizione"):
    """Polls `condizione` until it returns a true value, which it returns; fails after `limite`."""
    fine = time.monotonic() + limite
    while True:
        valore = condizione()
        if valore:
            return valore
        if time.monotonic() > fine:
            raise AssertionError(f"attesa scaduta dopo {limite} s: {cosa}")
        time.sleep(passo)

def percorso_richiesto(variabile):
    # CTest sets these: a missing one is a broken set-up, never a reason to skip quietly.
    valore = os.environ.get(variabile)
    if not valore:
        raise RuntimeError(f"{variabile} non impostata")
    return valore

# ---------------------------------------------------------------------------------------------
# X11, through libX11 directly: the display has no window manager, and the tests only need to
# find a window, read its state and send it the close request a window manager would send.

class _XClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("l", ctypes.c_long * 5),
    ]

class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]

class _XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
        ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]

IS_VIEWABLE = 2

class Schermo:
    """A connection to the test display."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(_XWindowAttributes)]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(_XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that goes away between listing and reading is not an error for the tests.
        self._gestore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda d, e: 0)
        x.XSetErrorHandler(self._gestore)
        self._x = x
        self._d = x.XOpenDisplay(display.encode())
        if not self._d:
            raise RuntimeError(f"display {display} non raggiungibile")

    def chiudi(self):
        if self._d:
            self._x.XCloseDisplay(self._d)
            self._d = None

    def _atomo(self, nome):
        return self._x.XInternAtom(self._d, nome.encode(), 0)

    def _proprieta(self, finestra, nome, tipo):
        tipo_reale = ctypes.c_ulong()
        formato = ctypes.c_int()
        n = ctypes.c_ulong()
        resto = ctypes.c_ulong()
        dati = ctypes.c_void_p()
        esito = self._x.XGetWindowProperty(
            self._d, finestra, self._atomo(nome), 0, 1024, 0, tipo, ctypes.byref(tipo_reale),
            ctypes.byref(formato), ctypes.byref(n), ctypes.byref(resto), ctypes.byref(dati))
        if esito != 0 or not dati.value:
            return None
        try:
            if formato.value == 8:
                return ctypes.string_at(dati.value, n.value).decode("utf-8", "replace")
            if formato.value == 32 and n.value:
                return ctypes.cast(dati, ctypes.POINTER(ctypes.c_ulong))[0]
            return None
        finally:
            self._x.XFree(dati)

    def finestre(self, pid):
        """The top-level windows of process `pid`: [(id, title, mapped, width, height)]."""
        self._x.XSync(self._d, 0)
        radice = self._x.XDefaultRootWindow(self._d)
        r, p = ctypes.c_ulong(), ctypes.c_ulong()
        figli = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        if not self._x.XQueryTree(self._d, radice, ctypes.byref(r), ctypes.byref(p),
                                  ctypes.byref(figli), ctypes.byref(n)):
            return []
        elenco = [figli[i] for i in range(n.value)]
        if figli:
            self._x.XFree(figli)
        trovate = []
        cardinal = self._atomo("CARDINAL")
        for f in elenco:
            if self._proprieta(f, "_NET_WM_PID", cardinal) != pid:
                continue
            titolo = self._proprieta(f, "_NET_WM_NAME", self._atomo("UTF8_STRING"))
            attributi = _XWindowAttributes()
            if not self._x.XGetWindowAttributes(self._d, f, ctypes.byref(attributi)):
                continue
            trovate.append((f, titolo, attributi.map_state == IS_VIEWABLE,
                            attributi.width, attributi.height))
        return trovate

    def finestra_principale(self, pid, titolo):
        """The program's window with this title. GTK gives the process a few more top-level
        windows with the same title (the group leader, small helpers), never bigger than an
        icon; the real window is the largest."""
        candidate = [f for f in self.finestre(pid) if f[1] == titolo and f[3] * f[4] > 64 * 64]
        return max(candidate, key=lambda f: f[3] * f[4], default=None)

    def clic(self, finestra, x, y):
        """A real pointer click (XTest) at (x, y) inside the window: for the page it is a user
        gesture, unlike a click dispatched by a script."""
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                              ctypes.c_ulong]
        attributi = _XWindowAttributes()
        self._x.XGetWindowAttributes(self._d, finestra, ctypes.byref(attributi))
        # Without a window manager the window's position is its position on the screen.
        xtst.XTestFakeMotionEvent(self._d, 0, attributi.x + x, attributi.y + y, 0)
        xtst.XTestFakeButtonEvent(self._d, 1, 1, 0)
        xtst.XTestFakeButtonEvent(self._d, 1, 0, 0)
        self._x.XFlush(self._d)

    def richiedi_chiusura(self, finestra):
        """Sends the window the WM_DELETE_WINDOW request, as a window manager's close button."""
        evento = _XEvent()
        evento.xclient.type = 33  # ClientMessage
        evento.xclient.window = finestra
        evento.xclient.message_type = self._atomo("WM_PROTOCOLS")
        evento.xclient.format = 32
        evento.xclient.l[0] = self._atomo("WM_DELETE_WINDOW")
        evento.xclient.l[1] = 0  # CurrentTime
        self._x.XSendEvent(self._d, finestra, 0, 0, ctypes.byref(evento))
        self._x.XFlush(self._d)

# ---------------------------------------------------------------------------------------------

class Processi:
    """Processes started by the bench, ended in reverse order of their start."""

    def __init__(self):
        self._elenco = []

    def avvia(self, comando, **opzioni):
        opzioni.setdefault("start_new_session", True)
        p = subprocess.Popen(comando, **opzioni)
        self._elenco.append(p)
        return p

    def termina(self, p, limite=10):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(limite)
            except subprocess.TimeoutExpired:
                pass
        # Whatever the process left in its group (the web engine's helpers) goes with it.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            p.wait(limite)
        except subprocess.TimeoutExpired:
            pass
        if p in self._elenco:
            self._elenco.remove(p)

    def termina_tutti(self):
        for p in reversed(list(self._elenco)):
            self.termina(p)

class Ascoltatore:
    """Records the launcher-entry signals on the bus, from a thread with its own main loop."""

    def __init__(self, indirizzo):
        self.segnali = []
        self._lock = threading.Lock()
        self._contesto = GLib.MainContext.new()
        self._ciclo = GLib.MainLoop.new(self._contesto, False)
        pronto = threading.Event()

        def corri():
            self._contesto.push_thread_default()
            self._bus = _connessione(indirizzo)
            self._bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None,
                                       None, Gio.DBusSignalFlags.NONE, self._ricevuto)
            pronto.set()
            self._ciclo.run()
            self._bus.close_sync(None)
            self._contesto.pop_thread_default()

        self._thread = threading.Thread(target=corri, daemon=True)
        self._thread.start()
        if not pronto.wait(ATTESA):
            raise RuntimeError("ascoltatore del bus non pronto")

    def _ricevuto(self, _bus, _mittente, _percorso, _interfaccia, _segnale, parametri):
        uri, proprieta = parametri.unpack()
        with self._lock:
            self.segnali.append((uri, proprieta))

    def elenco(self):
        with self._lock:
            return list(self.segnali)

    def ferma(self):
        self._contesto.invoke_full(GLib.PRIORITY_DEFAULT, self._ciclo.quit)
        self._thread.join(ATTESA)

def _connessione(indirizzo):
    return Gio.DBusConnection.new_for_address_sync(
        indirizzo,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

class Portachiavi:
    """The Secret Service on the bench's bus, seen as the program sees it: items addressed by
    service (the identifier) and account under the program's own schema name."""

    NOME = "org.freedesktop.secrets"
    SERVIZIO = "/org/freedesktop/secrets"
    SCHEMA = IDENTIFICATORE + ".Credential"

    def __init__(self, indirizzo):
        self._bus = _connessione(indirizzo)
        self._sessione = None

    def _chiama(self, percorso, interfaccia, metodo, parametri, risposta):
        return self._bus.call_sync(
            self.NOME, percorso, "org.freedesktop.Secret." + interfaccia, metodo, parametri,
            GLib.VariantType(risposta), Gio.DBusCallFlags.NONE, int(ATTESA * 1000),
            None).unpack()

    def _sessione_aperta(self):
        if self._sessione is None:
            _, self._sessione = self._chiama(self.SERVIZIO, "Service", "OpenSession",
                                             GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))),
                                             "(vo)")
        return self._sessione

    def _raccolta(self):
        (percorso,) = self._chiama(self.SERVIZIO, "Service", "ReadAlias",
                                   GLib.Variant("(s)", ("default",)), "(o)")
        return percorso

    def raccolta_aperta(self):
        """Whether the default collection exists and is unlocked."""
        percorso = self._raccolta()
        if percorso == "/":
            return False
        (bloccata,) = self._bus.call_sync(
            self.NOME, percorso, "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")),
            GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, int(ATTESA * 1000), None).unpack()
        return not bloccata

    def _voci(self, account):
        aperte, chiuse = self._chiama(
            self.SERVIZIO, "Service", "SearchItems",
            GLib.Variant("(a{ss})", ({"service": IDENTIFICATORE, "account": account},)),
            "(aoao)")
        return aperte + chiuse

    def segreti(self, account):
        """The secrets of every item of this account, as bytes."""
        voci = self._voci(account)
        if not voci:
            return []
        (segreti,) = self._chiama(self.SERVIZIO, "Service", "GetSecrets",
                                  GLib.Variant("(aoo)", (voci, self._sessione_aperta())),
                                  "(a{o(oayays)})")
        return [bytes(segreti[v][2]) for v in voci]

    def scrivi(self, account, contenuto):
        """Stores `contenuto` (any bytes) as the item of this account, replacing it."""
        proprieta = {
            "org.freedesktop.Secret.Item.Label": GLib.Variant("s", f"prova ({account})"),
            "org.freedesktop.Secret.Item.Attributes": GLib.Variant("a{ss}", {
                "service": IDENTIFICATORE, "account": account, "xdg:schema": self.SCHEMA}),
        }
        segreto = (self._sessione_aperta(), b"", bytes(contenuto), "application/octet-stream")
        self._chiama(self._raccolta(), "Collection", "CreateItem",
                     GLib.Variant("(a{sv}(oayays)b)", (proprieta, segreto, True)), "(oo)")

    def cancella(self, account):
        for voce in self._voci(account):
            self._chiama(voce, "Item", "Delete", None, "(o)")

    def chiudi(self):
        self._bus.close_sync(None)


class Vassoio:
    """The panel's side of the program's status-bar item: what a desktop does over D-Bus when
    the user clicks the item or chooses one of its menu entries."""

    OSSERVATORE = "org.kde.StatusNotifierWatcher"
    ELEMENTO = "org.kde.StatusNotifierItem"
    MENU = "com.canonical.dbusmenu"

    def __init__(self, bus):
        self._bus = bus

    def _chiama(self, nome, percorso, interfaccia, metodo, parametri, risposta=None):
        return self._bus.call_sync(
            nome, percorso, interfaccia, metodo, parametri,
            GLib.VariantType(risposta) if risposta else None, Gio.DBusCallFlags.NONE,
            int(ATTESA * 1000), None)

    def _proprieta(self, nome, percorso, interfaccia, proprieta):
        (valore,) = self._chiama(nome, percorso, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (interfaccia, proprieta)), "(v)").unpack()
        return valore

    def elementi(self):
        """The registered items, each as (bus name, object path)."""
        voci = self._proprieta(self.OSSERVATORE, "/StatusNotifierWatcher", self.OSSERVATORE,
                               "RegisteredStatusNotifierItems")
        coppie = []
        for voce in voci:
            barra = voce.index("/")
            coppie.append((voce[:barra], voce[barra:]))
        return coppie

    def elemento(self, limite=ATTESA):
        """The one item, once the program has registered it."""
        return attendi(lambda: (self.elementi() or [None])[0], limite,
                       cosa="elemento del vassoio registrato")

    def proprieta_elemento(self, nome):
        bus, percorso = self.elemento()
        return self._proprieta(bus, percorso, self.ELEMENTO, nome)

    def attivazione_secondaria(self):
        """What a panel sends for a middle click on the item."""
        bus, percorso = self.elemento()
        self._chiama(bus, percorso, self.ELEMENTO, "SecondaryActivate",
                     GLib.Variant("(ii)", (0, 0)))

    def voci_menu(self):
        """The item's menu as a list of {id, label, toggle-state, visible} in menu order."""
        bus, percorso = self.elemento()
        menu = self.proprieta_elemento("Menu")
        _revisione, (_id, _prop, figli) = self._chiama(
            bus, menu, self.MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
            "(u(ia{sv}av))").unpack()
        voci = []
        for figlio in figli:
            numero, proprieta, _nipoti = figlio
            voce = {"id": numero}
            voce.update(proprieta)
            voci.append(voce)
        return voci

    def voce(self, etichetta):
        """The menu entry whose label is `etichetta`, as a function that chooses it with one
        call, as a click in the panel's menu."""
        bus, _percorso = self.elemento()
        menu = self.proprieta_elemento("Menu")
        voci = [v for v in self.voci_menu() if v.get("label") == etichetta]
        if not voci:
            raise AssertionError(f"nessuna voce {etichetta!r} nel menu: {self.voci_menu()}")
        evento = GLib.Variant("(isvu)", (voci[0]["id"], "clicked", GLib.Variant("s", ""), 0))
        return lambda: self._chiama(bus, menu, self.MENU, "Event", evento)

    def scegli(self, etichetta):
        """Chooses the menu entry whose label is `etichetta`."""
        self.voce(etichetta)()

class Banco:
    """The private desktop of one or more tests. `portachiavi`, `notifiche` and `vassoio` choose
    whether the Secret Service, the notification server and a status-bar watcher (the panel's
    side of status-bar items) run on its bus; `capacita_notifiche` are the capabilities that the
    notification server advertises."""

    PASSWORD_PORTACHIAVI = "parola-d-ordine-di-prova"

    def __init__(self, nome, portachiavi=True, notifiche=True, vassoio=True,
                 capacita_notifiche=("body",), utente=None, attivabili=None):
        """`utente`: a user id under which the program runs (setpriv), with its own folders;
        the services stay the bench's, and its bus admits that user. `attivabili`: when given,
        the only bus names that the bus starts on demand, each with the command it runs then
        (by default the system's services can be started, as on a desktop)."""
        self.attivabili = attivabili
        self.capacita_notifiche = list(capacita_notifiche)
        self.utente = utente
        self.programma = percorso_richiesto("PARLIX_PROGRAMMA")
        self.radice = tempfile.mkdtemp(prefix=f"parlix-{nome}-")
        self.processi = Processi()
        self.programmi = []
        self.home = self._cartella("casa")
        self.config = self._cartella("config")
        self.dati = self._cartella("dati")
        self.cache = self._cartella("cache")
        self.runtime = self._cartella("runtime")
        if utente is not None:
            os.chmod(self.radice, 0o711)
            for cartella in (self.home, self.config, self.dati, self.cache, self.runtime):
                os.chown(cartella, utente, utente)
        self.registro_aperture = os.path.join(self.radice, "aperture.txt")
        self.registro_notifiche = os.path.join(self.radice, "notifiche.jsonl")
        self.schermo = None
        self.ascoltatore = None
        self.portachiavi = None
        self.vassoio = None
        self._bus_prova = None
        try:
            self.display = self._avvia_xvfb()
            self.indirizzo_bus = self._avvia_bus()
            self._bus_prova = _connessione(self.indirizzo_bus)
            self.env = self._ambiente()
            self.schermo = Schermo(self.display)
            self._prepara_apertura()
            if portachiavi:
                self._avvia_portachiavi()
            if notifiche:
                self._avvia_notifiche()
            if vassoio:
                self._avvia_vassoio()
            self.ascoltatore = Ascoltatore(self.indirizzo_bus)
        except BaseException:
            self.chiudi()
            raise

    def _cartella(self, nome):
        percorso = os.path.join(self.radice, nome)
        os.makedirs(percorso, mode=0o700)
        return percorso

    def _avvia_xvfb(self):
        # A display of our own, whatever display the caller has: a known size and depth.
        leggi, scrivi = os.pipe()
        self._xvfb = self.processi.avvia(
            ["Xvfb", "-displayfd", str(scrivi), "-screen", "0", "1600x1000x24", "-nolisten",
             "tcp"], pass_fds=(scrivi,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(scrivi)
        numero = b""
        fine = time.monotonic() + ATTESA
        while not numero.endswith(b"\n") and time.monotonic() < fine:
            parte = os.read(leggi, 16)
            if not parte:
                break
            numero += parte
        os.close(leggi)
        if not numero.strip():
            raise RuntimeError("Xvfb non partito")
        return ":" + numero.strip().decode()

    def _avvia_bus(self):
        socket = os.path.join(self.radice, "bus")
        configurazione = ["--session"]
        if self.utente is not None or self.attivabili is not None:
            if self.attivabili is None:
                corpo = "<include>/usr/share/dbus-1/session.conf</include>"
            else:
                # Only the bench's own services can be started on demand, not the system's.
                servizi = self._cartella("servizi-bus")
                for nome, comando in self.attivabili.items():
                    with open(os.path.join(servizi, nome + ".service"), "w") as f:
                        f.write(f"[D-BUS Service]\nName={nome}\nExec={comando}\n")
                corpo = ("<type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
                         "<auth>EXTERNAL</auth><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                         f"<servicedir>{servizi}</servicedir>")
            if self.utente is not None:
                # A session bus admits only its own user; this one admits the program's too.
                corpo += '<policy context="default"><allow user="*"/></policy>'
            percorso = os.path.join(self.radice, "bus.conf")
            with open(percorso, "w") as f:
                f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration '
                        '1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                        f"<busconfig>{corpo}</busconfig>\n")
            configurazione = [f"--config-file={percorso}"]
        self._bus = self.processi.avvia(
            ["dbus-daemon", *configurazione, "--nofork", "--nopidfile",
             f"--address=unix:path={socket}", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        riga = self._bus.stdout.readline().decode().strip()
        if not riga:
            raise RuntimeError("dbus-daemon non partito")
        if self.utente is not None:
            os.chmod(socket, 0o777)
        return riga

    def come_utente(self, comando):
        """`comando` as the bench's user, when it has one."""
        if self.utente is None:
            return list(comando)
        return ["setpriv", f"--reuid={self.utente}", f"--regid={self.utente}",
                "--clear-groups", "--", *comando]

    def _ambiente(self):
        env = {
            k: v for k, v in os.environ.items()
            if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GNOME_KEYRING", "SSH_AUTH", "LC_"))
        }
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.dati,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "DBUS_SESSION_BUS_ADDRESS": self.indirizzo_bus,
            # The page shows its Italian texts.
            "LOCPATH": self._locale_italiano(),
            "LANG": "it_IT.UTF-8",
            "LANGUAGE": "it",
            "NO_AT_BRIDGE": "1",
            "PARLIX_NO_AGGIORNAMENTI": "1",
        })
        return env

    def _locale_italiano(self):
        """A folder for LOCPATH holding the Italian locale: the web engine takes the page's
        language from the process's locale, and the machine need not have it generated. It is
        made once into PARLIX_LOCALI (shared by the tests) or into the bench's own folder."""
        cartella = os.environ.get("PARLIX_LOCALI") or os.path.join(self.radice, "locali")
        os.makedirs(cartella, exist_ok=True)
        destinazione = os.path.join(cartella, "it_IT.UTF-8")
        with open(os.path.join(cartella, ".lock"), "w") as blocco:
            fcntl.flock(blocco, fcntl.LOCK_EX)
            if not os.path.exists(os.path.join(destinazione, "LC_CTYPE")):
                provvisoria = destinazione + ".nuova"
                shutil.rmtree(provvisoria, ignore_errors=True)
                esito = subprocess.run(["localedef", "-i", "it_IT", "-f", "UTF-8", provvisoria],
                                       capture_output=True, text=True, timeout=120)
                if not os.path.exists(os.path.join(provvisoria, "LC_CTYPE")):
                    raise RuntimeError("localedef it_IT.UTF-8 non riuscito: " + esito.stderr)
                os.rename(provvisoria, destinazione)
        return cartella

    def _prepara_apertura(self):
        """The system opener's choice for the schemes and the file types the tests use: a
        handler that appends the address it gets to a file."""
        script = os.path.join(self.radice, "apri-prova.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.registro_aperture}"\n')
        os.chmod(script, 0o755)
        tipi = ["x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto",
                "x-scheme-handler/tel", "text/plain", "application/octet-stream", "image/png"]
        cartella = os.path.join(self.dati, "applications")
        os.makedirs(cartella)
        with open(os.path.join(cartella, "apri-prova.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Apri prova\n"
                    f"Exec={script} %u\nMimeType={';'.join(tipi)};\nNoDisplay=true\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in tipi:
                f.write(f"{t}=apri-prova.desktop\n")

    def nome_sul_bus(self, nome):
        """Whether a well-known name has an owner on the bench's bus."""
        (posseduto,) = self._bus_prova.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", GLib.Variant("(s)", (nome,)), GLib.VariantType("(b)"),
            Gio.DBusCallFlags.NONE, int(ATTESA * 1000), None).unpack()
        return posseduto

    def _avvia_portachiavi(self):
        controllo = self._cartella("portachiavi")
        p = self.processi.avvia(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
             f"--control-directory={controllo}"],
            env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        p.stdin.write(self.PASSWORD_PORTACHIAVI.encode())
        p.stdin.close()
        attendi(lambda: self.nome_sul_bus("org.freedesktop.secrets"), cosa="Secret Service")
        self.portachiavi = Portachiavi(self.indirizzo_bus)
        # The default collection must exist and be open before the program asks for it.
        attendi(self._raccolta_pronta, cosa="raccolta predefinita del portachiavi")

    def _raccolta_pronta(self):
        try:
            return self.portachiavi.raccolta_aperta()
        except GLib.Error:
            return False

    def _avvia_notifiche(self):
        server = percorso_richiesto("PARLIX_SERVER_NOTIFICHE")
        self.processi.avvia(["/usr/bin/python3", server, self.registro_notifiche,
                             *self.capacita_notifiche],
                            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        attendi(lambda: self.nome_sul_bus("org.freedesktop.Notifications"),
                cosa="server delle notifiche")

    def _avvia_vassoio(self):
        server = percorso_richiesto("PARLIX_SERVER_VASSOIO")
        self.processi.avvia(["/usr/bin/python3", server], env=self.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        attendi(lambda: self.nome_sul_bus(Vassoio.OSSERVATORE), cosa="osservatore del vassoio")
        self.vassoio = Vassoio(self._bus_prova)

    def notifiche(self):
        try:
            with open(self.registro_notifiche, encoding="utf-8") as f:
                return [json.loads(riga) for riga in f if riga.strip()]
        except FileNotFoundError:
            return []

    def aperture(self):
        try:
            with open(self.registro_aperture, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def avvia(self, *argomenti, programma=None):
        p = Programma(self, programma or self.programma, list(argomenti))
        self.programmi.append(p)
        return p

    def avvia_e_attendi(self, *argomenti, programma=None):
        p = self.avvia(*argomenti, programma=programma)
        p.attendi_pagina()
        return p

    def lancia_e_termina(self, *argomenti, limite=ATTESA):
        """Runs the program to its end (a second launch) and gives its exit status."""
        return subprocess.run(self.come_utente([self.programma, *argomenti]), env=self.env,
                              cwd=self.home,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=limite).returncode

    def chiudi(self):
        for p in reversed(self.programmi):
            p.ferma()
        if self.ascoltatore:
            self.ascoltatore.ferma()
        if self.portachiavi:
            self.portachiavi.chiudi()
        if self._bus_prova:
            self._bus_prova.close_sync(None)
        if self.schermo:
            self.schermo.chiudi()
        self.processi.termina_tutti()
        shutil.rmtree(self.radice, ignore_errors=True)

class ErrorePagina(Exception):
    """An exception raised by a script in the page, or a rejected promise."""

class Programma:
    """One run of the test build of the program."""

    def __init__(self, banco, eseguibile, argomenti):
        self.banco = banco
        leggi, self._scrivi = os.pipe()
        env = dict(banco.env, PARLIX_COLLAUDO_FD=str(leggi))
        self.processo = banco.processi.avvia(
            banco.come_utente([eseguibile, *argomenti]), env=env, cwd=banco.home,
            pass_fds=(leggi,),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(leggi)
        self.pid = self.processo.pid
        self._risposte = queue.Queue()
        self._errori = []
        self._lock = threading.Lock()
        self._numero = 0
        threading.Thread(target=self._leggi_uscita, daemon=True).start()
        threading.Thread(target=self._leggi_errori, daemon=True).start()

    def _leggi_uscita(self):
        for riga in self.processo.stdout:
            self._risposte.put(riga.decode("utf-8", "replace").rstrip("\n"))
        self._risposte.put(None)

    def _leggi_errori(self):
        for riga in self.processo.stderr:
            with self._lock:
                self._errori.append(riga.decode("utf-8", "replace").rstrip("\n"))

    def righe_errore(self):
        """What the program wrote to standard error so far, one entry per line."""
        with self._lock:
            return list(self._errori)

    def valuta(self, espressione, limite=ATTESA):
        """Evaluates a one-line JavaScript expression in the page and gives its value (as JSON
        carries it); an exception in the page raises ErrorePagina."""
        if "\n" in espressione:
            raise ValueError("the control channel takes one line per script")
        self._numero += 1
        n = self._numero
        script = (f"(() => {{ try {{ return {{n: {n}, v: ({espressione})}}; }} "
                  f"catch (e) {{ return {{n: {n}, e: String(e)}}; }} }})()")
        os.write(self._scrivi, (script + "\n").encode())
        fine = time.monotonic() + limite
        while True:
            resto = fine - time.monotonic()
            if resto <= 0:
                raise AssertionError(f"nessuna risposta dalla pagina per: {espressione}")
            try:
                riga = self._risposte.get(timeout=resto)
            except queue.Empty:
                continue
            if riga is None:
                self._risposte.put(None)
                raise AssertionError("il programma ha chiuso la sua uscita:\n"
                                     + "\n".join(self.righe_errore()))
            try:
                risposta = json.loads(riga)
            except ValueError:
                raise ErrorePagina(riga)
            if not isinstance(risposta, dict) or risposta.get("n") != n:
                continue  # an answer to an earlier script that was given up on
            if "e" in risposta:
                raise ErrorePagina(risposta["e"])
            return risposta.get("v")

    def attendi_valore(self, espressione, limite=ATTESA, cosa=None):
        """Polls an expression until it is truthy and gives that value."""
        return attendi(lambda: self.valuta(espressione), limite, passo=0.1,
                       cosa=cosa or espressione)

    def risolvi(self, promessa, limite=ATTESA):
        """Awaits a one-line promise expression in the page: its value, or ErrorePagina with
        the rejection (a host command's rejection is its bare error text)."""
        self._numero += 1
        chiave = f"p{self._numero}"
        self.valuta(
            f"(globalThis.__esiti ??= {{}}, Promise.resolve().then(() => ({promessa})).then("
            f"v => {{ globalThis.__esiti.{chiave} = {{v: v === undefined ? null : v}}; }},"
            f" e => {{ globalThis.__esiti.{chiave} ="
            f" {{e: typeof e === 'string' ? e : String(e)}}; }}), 0)")
        esito = self.attendi_valore(f"globalThis.__esiti.{chiave}", limite, cosa=promessa)
        if "e" in esito:
            raise ErrorePagina(esito["e"])
        return esito["v"]

    def invoca(self, comando, argomenti=None, limite=ATTESA):
        """A host command through the page's own invoke bridge."""
        return self.risolvi(
            f"window.__PARLIX_INTERNI__.invoke({json.dumps(comando)},"
            f" {json.dumps(argomenti or {})})",
            limite)

    def attendi_pagina(self, limite=ATTESA):
        """Waits until the page shell has loaded and the client has mounted its root."""
        self.attendi_valore(
            "location.href.startsWith('parlix://localhost/') && document.readyState === 'complete'"
            " && document.querySelector('#app > *') !== null",
            limite, cosa="pagina caricata")

    def attendi_senza_nucleo(self, limite=ATTESA):
        """Waits for the screen that says what this build is, which the page shows once the
        archive key was taken, the Worker files passed their check and the stand-in core
        started from them answered; gives its heading and text."""
        return self.attendi_valore(
            "[...document.querySelectorAll('.schermo-senza-nucleo :is(h1, p)')]"
            ".map(e => e.textContent)", limite, cosa="schermo senza nucleo")

    def testo_errore(self, limite=ATTESA):
        """The text of the client's error screen, once it shows."""
        return self.attendi_valore(
            "document.querySelector('.schermo-errore .testo-errore')?.textContent", limite,
            cosa="schermo di errore")

    def finestra(self):
        return self.banco.schermo.finestra_principale(self.pid, "Parlix Chat")

    def attendi_finestra(self, visibile, limite=ATTESA):
        """Waits until the window is shown (and gives it), or until no shown window is left."""
        def stato():
            f = self.finestra()
            if visibile:
                return f if f and f[2] else None
            return f is None or not f[2]
        return attendi(stato, limite, cosa=f"finestra {'visibile' if visibile else 'nascosta'}")

    def in_esecuzione(self):
        return self.processo.poll() is None

    def ferma(self):
        try:
            os.close(self._scrivi)
        except OSError:
            pass
        self.banco.processi.termina(self.processo)
        # The next start must find the single-instance name free, or it would hand over to
        # this ended run.
        attendi(lambda: not self.banco.nome_sul_bus(IDENTIFICATORE), cosa="nome dell'istanza")

class ConBanco(unittest.TestCase):
    """Each test on a bench of its own, for tests that start the program more than once."""

    NOME = "prova"
    NOTIFICHE = True
    CAPACITA_NOTIFICHE = ("body",)

    def setUp(self):
        self.banco = Banco(self.NOME, notifiche=self.NOTIFICHE,
                           capacita_notifiche=self.CAPACITA_NOTIFICHE)
        self.addCleanup(self.banco.chiudi)

class ConProgramma(unittest.TestCase):
    """Tests that share one bench and one run of the program, whose page has loaded."""

    NOME = "prova"
    NOTIFICHE = True
    CAPACITA_NOTIFICHE = ("body",)
    AMBIENTE = {}  # more for the program's environment

    @classmethod
    def setUpClass(cls):
        cls.banco = Banco(cls.NOME, notifiche=cls.NOTIFICHE,
                          capacita_notifiche=cls.CAPACITA_NOTIFICHE)
        cls.banco.env.update(cls.AMBIENTE)
        try:
            cls.p = cls.banco.avvia_e_attendi()
            cls.preparato()
        except BaseException:
            cls.banco.chiudi()
            raise

    @classmethod
    def preparato(cls):
        """Runs once the page has loaded, before the first test."""

    @classmethod
    def tearDownClass(cls):
        cls.banco.chiudi()
