#!/usr/bin/env python3
"""Start-up time of the program beside a minimal WebKitGTK program that loads the same page:
from process start to the page's first request under the app scheme, alternating the two
programs, each run in a fresh home folder on the bus and display it is given.

    confronta_avvio.py PROGRAM MINIMAL [RUNS]

Run it under a display and a session bus, e.g.
    dbus-run-session -- xvfb-run -a python3 confronta_avvio.py build/host/src/parlix-chat build/host/bench/avvio/avvio_minimo
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

SEGNO = b"app scheme request:"


def misura(programma, limite=30.0):
    with tempfile.TemporaryDirectory() as casa:
        env = dict(os.environ, HOME=casa, XDG_CONFIG_HOME=f"{casa}/.config",
                   XDG_DATA_HOME=f"{casa}/.local/share", XDG_CACHE_HOME=f"{casa}/.cache",
                   G_MESSAGES_DEBUG="parlix", PARLIX_NO_AGGIORNAMENTI="1")
        inizio = time.monotonic()
        # GLib writes debug messages on standard output.
        processo = subprocess.Popen([programma], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    env=env)
        try:
            for riga in processo.stdout:
                if SEGNO in riga:
                    return time.monotonic() - inizio
                if time.monotonic() - inizio > limite:
                    break
            raise RuntimeError(f"{programma}: no app scheme request within {limite} s")
        finally:
            processo.terminate()
            try:
                processo.wait(timeout=10)
            except subprocess.TimeoutExpired:
                processo.kill()
                processo.wait()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    programma, minimo = sys.argv[1], sys.argv[2]
    giri = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    misura(programma), misura(minimo)  # warm the disk cache for both
    tempi = {programma: [], minimo: []}
    for _ in range(giri):
        for p in (programma, minimo):
            tempi[p].append(misura(p))
    mp, mm = statistics.median(tempi[programma]), statistics.median(tempi[minimo])
    print(f"runs: {giri} each, alternating")
    print(f"program  median {mp * 1000:8.1f} ms  (min {min(tempi[programma]) * 1000:.1f})")
    print(f"minimal  median {mm * 1000:8.1f} ms  (min {min(tempi[minimo]) * 1000:.1f})")
    print(f"ratio program / minimal: {mp / mm:.2f}")


if __name__ == "__main__":
    main()
