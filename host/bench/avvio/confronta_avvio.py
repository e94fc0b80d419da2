#!/usr/bin/env python3
"""Start-up of the program beside a minimal WebKitGTK program that serves the same client
folder and answers the page's first host command at once, alternating the two, on one private
desktop (display, session bus, Secret Service, notification server) made by the integration
tests' bench.

For each run: the time from process start to the page's first request under the app scheme,
and to the page being usable (the reply to its first host command, the archive key, handed to
the web engine); the peak memory of the process tree (the sum of each process's peak resident
size, the web engine's processes included) when the page is usable, and again once it has
settled (two seconds later).

    confronta_avvio.py PROGRAM MINIMAL [RUNS] [--primo] [--anche=OTHER_BUILD]

Each program keeps its folders from one run to the next, as a user's later starts do; with
--primo every run starts without the program's data, configuration and cache folders (a first
start). --anche adds another build of the program (an earlier one, say) to the rotation, reported
beside the minimal program too. The programs write the marks with G_MESSAGES_DEBUG=parlix.
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "integrazione"))
SERVIZI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "servizi")

PRIMA_RICHIESTA = re.compile(rb"app scheme request:")
USABILE = re.compile(rb"ipc reply: chiave_archivio")
ASSESTAMENTO = 2.0  # seconds after the usable page
LIMITE = 30.0


def discendenti(radice):
    """The process and every process below it."""
    figli = {}
    for voce in os.listdir("/proc"):
        if not voce.isdigit():
            continue
        try:
            with open(f"/proc/{voce}/stat", "rb") as f:
                campi = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        figli.setdefault(int(campi[1]), []).append(int(voce))
    tutti, da_vedere = [], [radice]
    while da_vedere:
        pid = da_vedere.pop()
        tutti.append(pid)
        da_vedere.extend(figli.get(pid, []))
    return tutti


def picco_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for riga in f:
                if riga.startswith("VmHWM:"):
                    return int(riga.split()[1])
    except OSError:
        pass
    return 0


def nome_processo(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


class Memoria:
    """Keeps, for every process of the tree, the highest peak seen while it lived."""

    def __init__(self, radice):
        self.radice = radice
        self.picchi = {}
        self.nomi = {}

    def leggi(self):
        for pid in discendenti(self.radice):
            self.picchi[pid] = max(self.picchi.get(pid, 0), picco_kib(pid))
            self.nomi.setdefault(pid, "program" if pid == self.radice else nome_processo(pid))
        return sum(self.picchi.values()) / 1024

    def per_processo(self):
        """MiB by process name (the program's own process as "program")."""
        somme = {}
        for pid, kib in self.picchi.items():
            somme[self.nomi[pid]] = somme.get(self.nomi[pid], 0) + kib / 1024
        return somme


def misura(banco_, programma, primo):
    if primo:
        for cartella in (banco_.dati, banco_.config, banco_.cache):
            shutil.rmtree(os.path.join(cartella, banco_mod.IDENTIFICATORE), ignore_errors=True)
    env = dict(banco_.env, G_MESSAGES_DEBUG="parlix")
    eventi = {}
    pronto = threading.Event()
    inizio = time.monotonic()
    # GLib writes debug messages on standard output.
    processo = subprocess.Popen([programma], env=env, cwd=banco_.home, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)

    def leggi():
        for riga in processo.stdout:
            adesso = time.monotonic() - inizio
            if PRIMA_RICHIESTA.search(riga):
                eventi.setdefault("richiesta", adesso)
            if USABILE.search(riga):
                eventi.setdefault("usabile", adesso)
                pronto.set()

    threading.Thread(target=leggi, daemon=True).start()
    memoria = Memoria(processo.pid)
    try:
        while not pronto.wait(0.02):
            memoria.leggi()
            if time.monotonic() - inizio > LIMITE:
                raise RuntimeError(f"{programma}: page not usable within {LIMITE} s")
        eventi["memoria_usabile"] = memoria.leggi()
        eventi["per_processo_usabile"] = memoria.per_processo()
        fine = time.monotonic() + ASSESTAMENTO
        while time.monotonic() < fine:
            memoria.leggi()
            time.sleep(0.05)
        eventi["memoria_assestata"] = memoria.leggi()
        eventi["per_processo"] = memoria.per_processo()
    finally:
        try:
            os.killpg(processo.pid, signal.SIGTERM)
            processo.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(processo.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        processo.wait()
        # The next start must not hand over to this ending one.
        banco_mod.attendi(lambda: not banco_.nome_sul_bus(banco_mod.IDENTIFICATORE),
                          cosa="nome dell'istanza")
    return eventi


def main():
    argomenti = [a for a in sys.argv[1:] if not a.startswith("--")]
    primo = "--primo" in sys.argv
    altri = [os.path.abspath(a.split("=", 1)[1]) for a in sys.argv[1:] if a.startswith("--anche=")]
    if len(argomenti) < 2:
        sys.exit(__doc__)
    programma, minimo = (os.path.abspath(a) for a in argomenti[:2])
    giri = int(argomenti[2]) if len(argomenti) > 2 else 10
    os.environ.setdefault("PARLIX_PROGRAMMA", programma)
    # The bench's own notification server and status-bar watcher.
    os.environ.setdefault("PARLIX_SERVER_NOTIFICHE", os.path.join(SERVIZI, "notifiche_server.py"))
    os.environ.setdefault("PARLIX_SERVER_VASSOIO", os.path.join(SERVIZI, "vassoio_server.py"))
    global banco_mod
    import banco as banco_mod

    b = banco_mod.Banco("avvio")
    try:
        tutti = [programma, minimo, *altri]
        for p in tutti:  # disk cache and folders warm
            misura(b, p, primo)
        esiti = {p: [] for p in tutti}
        for _ in range(giri):
            for p in tutti:
                esiti[p].append(misura(b, p, primo))
    finally:
        b.chiudi()

    def mediana(p, chiave):
        return statistics.median(e[chiave] for e in esiti[p])

    print(f"runs: {giri} each, alternating{', first start each' if primo else ''}")
    righe = [("first app request", "richiesta", 1000, "ms"), ("usable page", "usabile", 1000, "ms"),
             ("tree peak, usable", "memoria_usabile", 1, "MiB"),
             ("tree peak, settled", "memoria_assestata", 1, "MiB")]
    for nome, chiave, scala, unita in righe:
        mm = mediana(minimo, chiave)
        for p, chi in ((programma, "program"), *((a, f"also {os.path.basename(a)}") for a in altri)):
            mp = mediana(p, chiave)
            print(f"{nome:20s} {chi} {mp * scala:8.1f} {unita}  minimal {mm * scala:8.1f} {unita}"
                  f"  ratio {mp / mm:.3f}")
    for quando, chiave in (("usable", "per_processo_usabile"), ("settled", "per_processo")):
        for p, nome in ((programma, "program"), (minimo, "minimal")):
            nomi = sorted({n for e in esiti[p] for n in e[chiave]})
            parti = ", ".join(
                f"{n} {statistics.median(e[chiave].get(n, 0) for e in esiti[p]):.1f}" for n in nomi)
            print(f"{quando} peak by process, {nome} (MiB): {parti}")
    for p in (programma, *altri):
        usabili = sorted(e["usabile"] / m["usabile"] for e, m in zip(esiti[p], esiti[minimo]))
        print(f"usable page, ratio of each pair ({os.path.basename(p)}): "
              + " ".join(f"{r:.2f}" for r in usabili)
              + f"  (median {statistics.median(usabili):.3f})")


if __name__ == "__main__":
    main()
