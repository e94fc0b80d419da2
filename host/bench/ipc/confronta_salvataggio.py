#!/usr/bin/env python3
"""Saving a 100 MiB attachment from the page: the program's test build beside a bare WebKitGTK
program that reads the body on its main thread and decodes and writes it on a thread (the
host's own save), alternating, each run in a fresh process on one private desktop made by the
integration tests' bench.

For each run: the main thread's longest stall while the save runs (the longest wait for the
window's answer to the window manager's _NET_WM_PING, sent every 5 ms), the whole save as the
page sees it, and the UI process's peak resident memory. Then, for the program only, a request
of 300 MB attempted by the page: the UI process's peak before and after it; and for each build
of the program, 60 MB of small JSON values (30,000,000 zeros in an array) beside the arguments
of `salva_file` and of `versione`: how much the UI process's peak grows. --anche adds another
build of the program (an earlier one, say) to the rotation.

    confronta_salvataggio.py PROGRAM BARE [RUNS] [--anche=OTHER_BUILD]
"""
import ctypes
import os
import statistics
import sys
import threading
import time

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(QUI, "..", "..", "tests", "integrazione"))
# The bench's own notification server and status-bar watcher.
for variabile, script in (("PARLIX_SERVER_NOTIFICHE", "notifiche_server.py"),
                          ("PARLIX_SERVER_VASSOIO", "vassoio_server.py")):
    os.environ.setdefault(variabile, os.path.join(QUI, "..", "..", "tests", "servizi", script))

# 100 MiB whose Base64 text is made in the page at once: "ABC" repeated encodes as "QUJD",
# and one "A" more as "QQ==".
B64 = "'QUJD'.repeat(34952533) + 'QQ=='"
PASSO = 0.005

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY = 1 << 19


class Sonda:
    """Pings a window as a window manager would and keeps the longest wait for an answer.
    GTK answers on the main thread, so the wait is as long as the main thread is busy."""

    def __init__(self, display, finestra):
        import banco
        # A connection of its own, used by the probe's thread only.
        self._schermo = banco.Schermo(display)
        x, self._d = self._schermo._x, self._schermo._d
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.c_void_p]
        self._x, self._evento = x, banco._XEvent
        self._protocolli = self._schermo._atomo("WM_PROTOCOLS")
        self._ping = self._schermo._atomo("_NET_WM_PING")
        self._finestra = finestra
        x.XSelectInput(self._d, x.XDefaultRootWindow(self._d), SUBSTRUCTURE_NOTIFY)
        self._inviati = {}
        self.attesa_massima = 0.0
        self._fine = threading.Event()
        self._thread = threading.Thread(target=self._corri, daemon=True)
        self._thread.start()

    def _invia(self, n):
        e = self._evento()
        e.xclient.type = CLIENT_MESSAGE
        e.xclient.window = self._finestra
        e.xclient.message_type = self._protocolli
        e.xclient.format = 32
        e.xclient.l[0] = self._ping
        e.xclient.l[1] = n
        e.xclient.l[2] = self._finestra
        self._x.XSendEvent(self._d, self._finestra, 0, 0, ctypes.byref(e))
        self._x.XFlush(self._d)
        self._inviati[n] = time.monotonic()

    def _corri(self):
        n = 0
        e = self._evento()
        while not self._fine.is_set():
            n += 1
            self._invia(n)
            time.sleep(PASSO)
            while self._x.XPending(self._d):
                self._x.XNextEvent(self._d, ctypes.byref(e))
                if (e.xclient.type == CLIENT_MESSAGE and e.xclient.message_type == self._protocolli
                        and e.xclient.l[0] == self._ping):
                    inviato = self._inviati.pop(e.xclient.l[1], None)
                    if inviato is not None:
                        self.attesa_massima = max(self.attesa_massima,
                                                  time.monotonic() - inviato)

    def ferma(self):
        self._fine.set()
        self._thread.join()
        # A ping still unanswered waited at least this long.
        adesso = time.monotonic()
        for inviato in self._inviati.values():
            self.attesa_massima = max(self.attesa_massima, adesso - inviato)
        self._schermo.chiudi()
        return self.attesa_massima


def picco_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for riga in f:
            if riga.startswith("VmHWM:"):
                return int(riga.split()[1]) / 1024
    return 0.0


def salvataggio(b, eseguibile):
    p = b.avvia_e_attendi(programma=eseguibile)
    try:
        finestra = p.attendi_finestra(True)[0]
        p.valuta(f"(globalThis.__b64 = {B64}).length")
        sonda = Sonda(b.display, finestra)
        try:
            time.sleep(0.2)
            # The page's own clock, from the call to its answer.
            durata, percorso = p.risolvi(
                "(async () => { const t = performance.now(); const percorso = await"
                " window.__PARLIX_INTERNI__.invoke('salva_file', {nome: 'grande.bin',"
                " b64: globalThis.__b64}); return [performance.now() - t, percorso]; })()",
                limite=120)
        finally:
            stallo = sonda.ferma()
        if os.path.getsize(percorso) != 100 * 1024 * 1024:
            raise RuntimeError(f"{eseguibile}: saved {percorso} wrongly")
        os.remove(percorso)
        return {"stallo": stallo, "salvataggio": durata / 1000, "picco": picco_mib(p.pid)}
    finally:
        p.ferma()


def troppo_grande(b, eseguibile):
    """The program's UI process before and after the page attempts a 300 MB request."""
    p = b.avvia_e_attendi(programma=eseguibile)
    try:
        time.sleep(1.0)
        prima = picco_mib(p.pid)
        try:
            p.risolvi("window.__PARLIX_INTERNI__.invoke('salva_file',"
                      " {nome: 'enorme.bin', b64: 'A'.repeat(300000000)})", limite=180)
            esito = "accepted"
        except Exception as e:  # the page's rejection
            esito = str(e)
        return prima, picco_mib(p.pid), esito
    finally:
        p.ferma()


def picco_azzerato(pid):
    """The peak starts again from the resident size now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    return picco_mib(pid)


def valori_piccoli(b, eseguibile):
    """The UI process's growth for 60 MB of zeros sent with each command, in a fresh process."""
    crescite = {}
    for comando, argomenti in (("salva_file", "{nome: 'zeri.bin', x: globalThis.__zeri, b64: 'QUJD'}"),
                               ("versione", "{x: globalThis.__zeri}")):
        p = b.avvia_e_attendi(programma=eseguibile)
        try:
            p.valuta("(globalThis.__zeri = new Array(30000000).fill(0)).length")
            time.sleep(0.5)
            prima = picco_azzerato(p.pid)
            try:
                p.risolvi(f"window.__PARLIX_INTERNI__.invoke('{comando}', {argomenti})",
                          limite=180)
                esito = "answered"
            except Exception as e:  # the page's rejection
                esito = str(e)
            crescite[comando] = (picco_mib(p.pid) - prima, esito)
        finally:
            p.ferma()
    return crescite


def main():
    argomenti = [a for a in sys.argv[1:] if not a.startswith("--")]
    altri = [os.path.abspath(a.split("=", 1)[1]) for a in sys.argv[1:] if a.startswith("--anche=")]
    if len(argomenti) < 2:
        sys.exit(__doc__)
    programma, nudo = (os.path.abspath(a) for a in argomenti[:2])
    giri = int(argomenti[2]) if len(argomenti) > 2 else 3
    os.environ.setdefault("PARLIX_PROGRAMMA", programma)
    import banco

    b = banco.Banco("salvataggio")
    try:
        esiti = {e: [] for e in (programma, nudo, *altri)}
        for _ in range(giri):
            for e in esiti:
                esiti[e].append(salvataggio(b, e))
        prima, dopo, esito = troppo_grande(b, programma)
        zeri = {e: valori_piccoli(b, e) for e in (programma, *altri)}
    finally:
        b.chiudi()

    print(f"runs: {giri} each, alternating; 100 MiB attachment")
    for nome, chiave, scala, unita in [("longest stall", "stallo", 1000, "ms"),
                                       ("whole save", "salvataggio", 1000, "ms"),
                                       ("UI process peak", "picco", 1, "MiB")]:
        mn = statistics.median(r[chiave] for r in esiti[nudo])
        for e, chi in ((programma, "program"), *((a, os.path.basename(a)) for a in altri)):
            mp = statistics.median(r[chiave] for r in esiti[e])
            tutti = " ".join(f"{r[chiave] * scala:.0f}" for r in esiti[e])
            print(f"{nome:16s} {chi} {mp * scala:8.1f} {unita}  bare {mn * scala:8.1f} {unita}"
                  f"  ratio {mp / mn:.3f}   (runs: {tutti})")
    print(f"300 MB request: {esito!r}; UI process peak {prima:.1f} MiB before, {dopo:.1f} MiB"
          f" after ({dopo - prima:+.1f} MiB)")
    for e, crescite in zeri.items():
        print(f"60 MB of zeros, {os.path.basename(e)}: " + "; ".join(
            f"{comando} {crescita:+.1f} MiB ({esito})" for comando, (crescita, esito) in crescite.items()))


if __name__ == "__main__":
    main()
