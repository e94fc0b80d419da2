#!/usr/bin/env python3
"""Host-command round trips from the page: the program's test build beside a bare WebKitGTK
program that reads the same POST on its main thread and answers it there at once. Both run at
the same time on one private desktop made by the integration tests' bench, and take turns: each
turn is one batch of sequential `versione` calls, timed by the page's own clock.

    confronta_comandi.py PROGRAM BARE [BATCHES] [CALLS]
"""
import os
import statistics
import sys

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(QUI, "..", "..", "tests", "integrazione"))
for variabile, script in (("PARLIX_SERVER_NOTIFICHE", "notifiche_server.py"),
                          ("PARLIX_SERVER_VASSOIO", "vassoio_server.py")):
    os.environ.setdefault(variabile, os.path.join(QUI, "..", "..", "tests", "servizi", script))

# The mean of one batch, in milliseconds per call.
LOTTO = ("(async () => {{ const t = performance.now(); for (let i = 0; i < {n}; i++)"
         " await window.__PARLIX_INTERNI__.invoke('versione');"
         " return (performance.now() - t) / {n}; }})()")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    programma, nudo = (os.path.abspath(a) for a in sys.argv[1:3])
    lotti = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    chiamate = int(sys.argv[4]) if len(sys.argv) > 4 else 500
    os.environ.setdefault("PARLIX_PROGRAMMA", programma)
    import banco

    b = banco.Banco("comandi")
    processi = {}
    try:
        for e in (programma, nudo):
            processi[e] = b.avvia_e_attendi(programma=e)
        for p in processi.values():  # warm: the bridge's code compiled, the caches filled
            p.risolvi(LOTTO.format(n=chiamate), limite=120)
        esiti = {e: [] for e in processi}
        for _ in range(lotti):
            for e, p in processi.items():
                esiti[e].append(p.risolvi(LOTTO.format(n=chiamate), limite=120))
    finally:
        # The program first: stopping waits for its name on the bus to be free.
        for p in processi.values():
            p.ferma()
        b.chiudi()

    mp, mn = (statistics.median(esiti[e]) for e in (programma, nudo))
    rapporti = sorted(a / b for a, b in zip(esiti[programma], esiti[nudo]))
    print(f"batches: {lotti} each of {chiamate} sequential `versione` calls, taking turns")
    print(f"round trip       program {mp:.3f} ms  bare {mn:.3f} ms  ratio {mp / mn:.3f}"
          f"  (median of the pairs' ratios {statistics.median(rapporti):.3f},"
          f" range {rapporti[0]:.2f}-{rapporti[-1]:.2f})")


if __name__ == "__main__":
    main()
