"""Start-up and lifecycle of the real program: the window, hidden starts, close requests, the
single instance and the first-run step."""

import os
import unittest

import banco
from banco import IDENTIFICATORE, attendi

TITOLO = "Parlix Chat"


class Avvio(banco.ConBanco):
    NOME = "avvio"
    NOTIFICHE = False

    def test_finestra_secondo_gli_argomenti(self):
        # Only an argument that is exactly "--nascosta" hides the window.
        casi = [
            ([], True),
            (["--nascosta"], False),
            (["--altro", "--nascosta"], False),
            (["--nascosta=si"], True),
            (["--NASCOSTA"], True),
        ]
        for argomenti, visibile in casi:
            with self.subTest(argomenti=argomenti):
                p = self.banco.avvia_e_attendi(*argomenti)
                self.assertEqual(p.valuta("document.title"), TITOLO)
                # The page runs either way: the client got as far as the core's answer.
                p.attendi_senza_nucleo()
                if visibile:
                    f = p.attendi_finestra(True)
                    self.assertEqual((f[3], f[4]), (1200, 800))
                    self.assertEqual(p.valuta("[innerWidth, innerHeight]"), [1200, 800])
                    self.assertEqual(p.valuta("document.visibilityState"), "visible")
                else:
                    f = p.finestra()
                    self.assertFalse(f and f[2], "la finestra non deve essere mostrata")
                    self.assertEqual(p.valuta("document.visibilityState"), "hidden")
                p.ferma()

    def test_chiusura_nasconde_e_seconda_istanza_mostra(self):
        p = self.banco.avvia_e_attendi("--nascosta")
        p.valuta("(globalThis.__stessaPagina = true, globalThis.__battiti = 0,"
                 " setInterval(() => globalThis.__battiti++, 50), 0)")

        # A second launch, "--nascosta" included, shows the running window and ends.
        self.assertEqual(self.banco.lancia_e_termina("--nascosta"), 0)
        f = p.attendi_finestra(True)
        self.assertEqual((f[3], f[4]), (1200, 800))
        p.attendi_valore("document.visibilityState === 'visible'")

        # A close request only hides the window; the page lives on and keeps its timers.
        self.banco.schermo.richiedi_chiusura(f[0])
        p.attendi_finestra(False)
        p.attendi_valore("document.visibilityState === 'hidden'")
        self.assertTrue(p.in_esecuzione())
        battiti = p.valuta("globalThis.__battiti")
        p.attendi_valore(f"globalThis.__battiti > {battiti + 5}",
                         cosa="timer della pagina nascosta")

        # Showing it again shows the same page, not a reloaded one.
        self.assertEqual(self.banco.lancia_e_termina(), 0)
        p.attendi_finestra(True)
        self.assertTrue(p.valuta("globalThis.__stessaPagina === true"))
        self.assertEqual(len(self.banco.programmi), 1)

    def test_clic_sull_icona_e_menu_mostrano_la_finestra(self):
        p = self.banco.avvia_e_attendi("--nascosta")
        vassoio = self.banco.vassoio
        self.assertIn("Apri Parlix Chat",
                      [v.get("label") for v in vassoio.voci_menu() if v.get("visible", True)])

        # The panel's middle click (the item's secondary activation) shows the window.
        vassoio.attivazione_secondaria()
        f = p.attendi_finestra(True)
        p.attendi_valore("document.visibilityState === 'visible'")

        # Hidden again by a close request, it comes back through the menu's first entry.
        self.banco.schermo.richiedi_chiusura(f[0])
        p.attendi_finestra(False)
        vassoio.scegli("Apri Parlix Chat")
        p.attendi_finestra(True)

    def test_primo_avvio_accende_l_avvio_automatico_una_volta(self):
        marcatore = os.path.join(self.banco.dati, IDENTIFICATORE, "avvio-impostato")
        voce = os.path.join(self.banco.config, "autostart", IDENTIFICATORE + ".desktop")

        p = self.banco.avvia_e_attendi()
        attendi(lambda: os.path.exists(marcatore), cosa="marcatore del primo avvio")
        with open(marcatore, "rb") as f:
            self.assertEqual(f.read(), b"1")
        with open(voce) as f:
            righe = f.read().splitlines()
        self.assertIn(f"Exec={self.banco.programma} --nascosta", righe)
        p.ferma()

        # The user switches launch at login off; the next start leaves it off.
        os.remove(voce)
        p = self.banco.avvia_e_attendi()
        self.assertFalse(os.path.exists(voce))
        with open(marcatore, "rb") as f:
            self.assertEqual(f.read(), b"1")
        self.assertFalse([r for r in p.righe_errore() if r.startswith("Avvio automatico:")])

    def test_riavvio_dalla_pagina_non_lascia_figli_morti(self):
        p = self.banco.avvia_e_attendi()
        prima = figli(p.pid)
        self.assertTrue(prima, "il motore web lavora in processi figli")
        # The proxy screen's "Restart now": the program execs itself in the same process.
        p.valuta("(setTimeout(() => window.__PARLIX_INTERNI__.invoke('riavvia'), 50), 0)")
        # The helpers of before end and are reaped: not left as <defunct> children.
        attendi(lambda: not set(prima) & set(figli(p.pid)), cosa="figli di prima raccolti")
        nuovi = attendi(lambda: figli(p.pid), cosa="motore web del processo riavviato")
        self.assertTrue(p.in_esecuzione())
        self.assertFalse([f for f in nuovi if stato(f) == "Z"], nuovi)


def figli(pid):
    """The ids of a process's children, from every one of its threads."""
    elenco = []
    cartella = f"/proc/{pid}/task"
    for task in os.listdir(cartella):
        try:
            with open(os.path.join(cartella, task, "children")) as f:
                elenco += [int(x) for x in f.read().split()]
        except FileNotFoundError:
            pass
    return elenco


def stato(pid):
    """A process's state letter ("Z" for one that ended and was not reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None


if __name__ == "__main__":
    unittest.main()
