#!/usr/bin/env python3
"""Saving a 100 MiB attachment from the page: the program's test build beside a bare WebKitGTK
program that reads the body on its main thread and decodes and writes it on a thread (the
host's own save), alternating, each run in a fresh process on one private desktop made by the
integration tests' bench.

For each run: the main thread's longest stall while the save runs (the longest wait for the
window's answer to the window manager's _NET_WM_PING, sent every 5 ms), the whole save as the
page sees it, and the UI process's peak resident memory. Then, for the program only, a request
of 300 MB attempted by the page: the UI process's peak before and after it; and for each build
of the program, bodies shaped to cost the program more than their bytes (`FORME`), each in a
fresh process: how much the UI process's peak grows, how much it still holds a second later,
and how long a `versione` sent right after waits. --anche adds another build of the program
(an earlier one, say) to the rotation.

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


# The test build takes this invocation key, so that the page can post past its bridge.
CHIAVE = "0123456789abcdef" * 4
POSTA = ("fetch('ipc://localhost/{comando}', {{method: 'POST', headers: {{'Content-Type':"
         " 'application/json', 'X-Parlix-Invoke-Key': '" + CHIAVE + "'}}, body: {corpo}}})"
         ".then(r => r.text())")
PONTE = "window.__PARLIX_INTERNI__.invoke('{comando}', {argomenti})"
# Shapes of body, each: what the page makes first (into globalThis.__c), then the call.
FORME = [
    ("60 MB of zeros beside salva_file's arguments",
     "'{\"nome\":\"zeri.bin\",\"x\":[' + '0,'.repeat(29999999) + '0],\"b64\":\"QUJD\"}'",
     POSTA.format(comando="salva_file", corpo="globalThis.__c")),
    ("64 MB of \"b64\":0, repeated (salva_file)",
     "'{\"nome\":\"r.bin\",' + '\"b64\":0,'.repeat(8000000) + '\"b64\":\"QUJD\"}'",
     POSTA.format(comando="salva_file", corpo="globalThis.__c")),
    ("64 MB of \"nome\":\"\", repeated (salva_file)",
     "'{' + '\"nome\":\"\",'.repeat(6400000) + '\"nome\":\"r.bin\",\"b64\":\"QUJD\"}'",
     POSTA.format(comando="salva_file", corpo="globalThis.__c")),
    ("versione with 349,000 empty objects (bridge)",
     "Array.from({length: 349000}, () => ({}))",
     PONTE.format(comando="versione", argomenti="{x: globalThis.__c}")),
    ("plugin:event|emit, a payload of 349,000 empty arrays (bridge)",
     "Array.from({length: 349000}, () => [])",
     PONTE.format(comando="plugin:event|emit", argomenti="{event: 'e', payload: globalThis.__c}")),
    ("90 MiB save, short name first (bridge)", "'QUJD'.repeat(31457280)",
     PONTE.format(comando="salva_file", argomenti="{nome: 'corto.bin', b64: globalThis.__c}")),
    ("90 MiB save, 70,000-character name first (bridge)", "'QUJD'.repeat(31457280)",
     PONTE.format(comando="salva_file",
                  argomenti="{nome: 'n'.repeat(70000), b64: globalThis.__c}")),
]


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for riga in f:
            if riga.startswith("VmRSS:"):
                return int(riga.split()[1]) / 1024
    return 0.0


def forme(b, eseguibile):
    """For each shape, in a fresh process: the UI process's peak growth, what it still holds a
    second after the answer, and the wait of a `versione` sent right after the request."""
    esiti = []
    for nome, corpo, chiamata in FORME:
        p = b.avvia_e_attendi(programma=eseguibile)
        try:
            p.valuta(f"(globalThis.__c = {corpo}).length")
            time.sleep(0.5)
            prima = picco_azzerato(p.pid)
            residente = rss_mib(p.pid)
            attesa = p.risolvi(
                f"(async () => {{ const c = {chiamata}; const t = performance.now();"
                " await window.__PARLIX_INTERNI__.invoke('versione');"
                " const attesa = performance.now() - t; await c.catch(() => 0);"
                " return attesa; })()", limite=300)
            crescita = picco_mib(p.pid) - prima
            time.sleep(1.0)
            esiti.append((nome, crescita, rss_mib(p.pid) - residente, attesa))
        finally:
            p.ferma()
        downloads = os.path.join(b.home, "Downloads")
        for f in os.listdir(downloads) if os.path.isdir(downloads) else []:
            os.remove(os.path.join(downloads, f))
    return esiti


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
    b.env["PARLIX_COLLAUDO_CHIAVE_INVOCAZIONE"] = CHIAVE
    try:
        esiti = {e: [] for e in (programma, nudo, *altri)}
        for _ in range(giri):
            for e in esiti:
                esiti[e].append(salvataggio(b, e))
        prima, dopo, esito = troppo_grande(b, programma)
        ostili = {e: forme(b, e) for e in (programma, *altri)}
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
    for e, righe in ostili.items():
        print(f"UI process, {e}: peak growth, still held 1 s later, wait of a versione sent next")
        for nome, crescita, resta, attesa in righe:
            print(f"  {nome:62s} {crescita:+8.1f} MiB {resta:+8.1f} MiB {attesa:8.0f} ms")


if __name__ == "__main__":
    main()
