"""The page's bridge to the host in the real webview: its invocation key stays inside the
bridge whatever the page's scripts plant around it, a Worker without the key reaches nothing,
and a document of another origin shown in the window gets neither the page API nor the camera."""

import json
import os
import shutil
import subprocess
import sys
import unittest

import banco

QUI = os.path.dirname(os.path.abspath(__file__))
VERSIONE = os.environ.get("PARLIX_VERSIONE", "0.19.3")
# A key of the program's form (64 hex digits) that the test's own request carries.
FITTIZIA = "0123456789abcdef" * 4
RIFIUTATA = ("fetch('ipc://localhost/versione', {method: 'POST', body: '{}'})"
             ".then(r => 'risposta ' + r.status, () => 'rifiutata')")
TELECAMERA = ("navigator.mediaDevices.getUserMedia({{{}: true}}).then(s =>"
              " {{ s.getTracks().forEach(t => t.stop()); return 'concessa'; }}, e => e.name)")


def riga_js(nome):
    """A script file of this folder as one line for the control channel: full-line comments go,
    the other lines are joined."""
    with open(os.path.join(QUI, nome), encoding="utf-8") as f:
        righe = [r.strip() for r in f]
    return " ".join(r for r in righe if r and not r.startswith("//"))


class ChiaveDelPonte(banco.ConProgramma):
    NOME = "ponte"
    NOTIFICHE = False

    @classmethod
    def preparato(cls):
        cls.p.valuta(riga_js("trappole.js"))

    def test_trappole_sui_prototipi_e_sui_globali(self):
        chiamata = "() => window.__PARLIX_INTERNI__.invoke('versione')"
        for momento in ("prima", "dopo"):
            with self.subTest(momento):
                esito = self.p.risolvi(f"__provaDelPonte({json.dumps(momento)}, {chiamata},"
                                       f" {json.dumps(FITTIZIA)})")
                # The traps do catch a key in a request's options: the test's own.
                self.assertIn(FITTIZIA, esito["testi"])
                # Nothing they caught opens the IPC scheme, and no reply passed through them.
                self.assertEqual(esito["accettate"], [])
                self.assertEqual(esito["risposteIpc"], [])
                self.assertEqual(esito["valore"], {"v": VERSIONE})
        self.assertEqual(self.p.invoca("versione"), VERSIONE)

    def test_un_worker_senza_chiave_non_raggiunge_nulla(self):
        codice = (
            "const api = typeof self.__PARLIX_INTERNI__ + ' ' + typeof self.__PARLIX__;"
            "const chiama = (c, a) => fetch('ipc://localhost/' + encodeURIComponent(c),"
            " {method: 'POST', headers: {'Content-Type': 'application/json'},"
            " body: JSON.stringify(a)}).then(r => 'risposta ' + r.status, () => 'rifiutata');"
            "Promise.all([chiama('salva_file', {nome: 'dal-worker.txt', b64: 'QQ=='}),"
            " chiama('versione', {}), chiama('plugin:app|version', {})])"
            ".then(r => postMessage({api, r}));")
        esito = self.p.risolvi(
            "new Promise(fatto => { const w = new Worker(URL.createObjectURL(new Blob("
            f"[{json.dumps(codice)}], {{type: 'text/javascript'}})));"
            " w.onmessage = e => { w.terminate(); fatto(e.data); };"
            " w.onerror = e => fatto({errore: String(e.message)}); })")
        self.assertEqual(esito, {"api": "undefined undefined", "r": ["rifiutata"] * 3})
        self.assertFalse(os.path.exists(os.path.join(self.banco.home, "Downloads")))


def prefisso_di_rete():
    """How the program gets port 80 of a loopback interface for the test's server: the command
    to start it under (a network namespace of its own, as root or as root of a user namespace;
    or nothing, on the machine's loopback when port 80 is free and may be taken), or the
    reasons why none works."""
    server = os.path.join(QUI, "rete_propria.py")
    tentativi = [["unshare", "--net"]] if os.geteuid() == 0 else []
    tentativi += [["unshare", "--net", "--map-root-user"], []]
    motivi = []
    for prefisso in tentativi:
        if prefisso and not shutil.which(prefisso[0]):
            motivi.append(f"{prefisso[0]} assente")
            continue
        esito = subprocess.run(prefisso + [sys.executable, server, "--prova"],
                               capture_output=True, text=True, timeout=30)
        if esito.returncode == 0:
            return prefisso, None
        motivi.append(f"{' '.join(prefisso) or 'senza spazio di rete'}:"
                      f" {esito.stderr.strip() or esito.returncode}")
    return None, "; ".join(motivi)


class DocumentoEstraneo(banco.ConBanco):
    """http://parlix.localhost (no port) passes the navigation policy and resolves to the
    loopback: whatever listens on port 80 there can become the window's document."""

    NOME = "estraneo"
    NOTIFICHE = False

    def test_nessuna_api_ne_telecamera_per_un_altra_origine(self):
        prefisso, motivo = prefisso_di_rete()
        if prefisso is None:
            self.skipTest("né uno spazio di rete proprio né la porta 80 del loopback: " + motivo)
        server = os.path.join(QUI, "rete_propria.py")
        programma = banco.percorso_richiesto("PARLIX_PROGRAMMA")
        comando = prefisso + [sys.executable, server, programma]
        p = self.banco.avvia(*comando[1:], programma=comando[0])
        p.attendi_pagina()

        # The app's own document has the page API and gets the (test build's fake) devices.
        self.assertEqual(
            p.valuta("typeof window.__PARLIX__ + ' ' + typeof window.__PARLIX_INTERNI__"),
            "object object")
        self.assertEqual(p.risolvi(TELECAMERA.format("video")), "concessa")

        p.valuta("(location.href = 'http://parlix.localhost/', 0)")
        p.attendi_valore("location.href === 'http://parlix.localhost/'"
                         " && document.getElementById('estranea') !== null",
                         cosa="documento di http://parlix.localhost/")
        self.assertEqual(
            p.valuta("Object.getOwnPropertyNames(window).filter(n => /parlix/i.test(n))"), [])
        self.assertEqual(p.risolvi(RIFIUTATA), "rifiutata")
        for tipo in ("video", "audio"):
            with self.subTest(tipo):
                self.assertEqual(p.risolvi(TELECAMERA.format(tipo)), "NotAllowedError")


if __name__ == "__main__":
    unittest.main()
