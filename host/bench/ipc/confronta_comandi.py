#!/usr/bin/env python3
"""Host-command round trips from the page: the program's test build beside a bare WebKitGTK
program that reads the same POST on its main thread and answers it there at once. Both run at
the same time on one private desktop made by the integration tests' bench, and take turns: each
turn is one batch of sequential `versione` calls, timed by the page's own clock. --anche adds
another build of the program (an earlier one, say) to the turns, on a desktop of its own since
the program runs once per session bus.

    confronta_comandi.py PROGRAM BARE [BATCHES] [CALLS] [--anche=OTHER_BUILD]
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
    argomenti = [a for a in sys.argv[1:] if not a.startswith("--")]
    altri = [os.path.abspath(a.split("=", 1)[1]) for a in sys.argv[1:] if a.startswith("--anche=")]
    if len(argomenti) < 2:
        sys.exit(__doc__)
    programma, nudo = (os.path.abspath(a) for a in argomenti[:2])
    lotti = int(argomenti[2]) if len(argomenti) > 2 else 30
    chiamate = int(argomenti[3]) if len(argomenti) > 3 else 500
    os.environ.setdefault("PARLIX_PROGRAMMA", programma)
    import banco

    banchi = [banco.Banco("comandi")] + [banco.Banco(f"comandi{i}") for i in range(len(altri))]
    processi = {}
    try:
        for e, b in [(programma, banchi[0]), (nudo, banchi[0]), *zip(altri, banchi[1:])]:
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
        for b in banchi:
            b.chiudi()

    mn = statistics.median(esiti[nudo])
    print(f"batches: {lotti} each of {chiamate} sequential `versione` calls, taking turns")
    for e, chi in ((programma, "program"), *((a, f"also {os.path.basename(a)}") for a in altri)):
        mp = statistics.median(esiti[e])
        rapporti = sorted(a / b for a, b in zip(esiti[e], esiti[nudo]))
        print(f"round trip  {chi} {mp:.3f} ms  bare {mn:.3f} ms  ratio {mp / mn:.3f}"
              f"  (median of the pairs' ratios {statistics.median(rapporti):.3f},"
              f" middle half {rapporti[len(rapporti) // 4]:.2f}-{rapporti[3 * len(rapporti) // 4]:.2f})")


if __name__ == "__main__":
    main()
