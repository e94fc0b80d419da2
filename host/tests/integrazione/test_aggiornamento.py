"""Self-update of an installed copy of the real program, chosen from its status-bar menu: a feed
and an archive served on the loopback, signed with a key pair made here, the installation, the
restart into the new bundle, a later check, and launch at login afterwards.

The archive holds the same test build with a few bytes appended, and the feed announces a higher
version: the restarted process must run that file, from the bundle's path."""

import base64
import http.server
import io
import json
import os
import platform
import shutil
import subprocess
import tarfile
import threading
import unittest

import banco
from banco import IDENTIFICATORE, attendi

VERSIONE = "0.99.0"
CERCA = "Cerca aggiornamenti"
RIAVVIA = f"Riavvia per aggiornare ({VERSIONE})"
AVVIO = "Avvia all'accensione"
SEGNO = b"\0parlix-collaudo: copia aggiornata\0"


class Servitore:
    """Answers GET requests on 127.0.0.1 from a table of paths, and counts them."""

    def __init__(self):
        self.risposte = {}
        self.richieste = []
        servitore = self

        class Gestore(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                servitore.richieste.append(self.path)
                corpo = servitore.risposte.get(self.path)
                self.send_response(200 if corpo is not None else 404)
                self.send_header("Content-Length", str(len(corpo or b"")))
                self.end_headers()
                self.wfile.write(corpo or b"")

            def log_message(self, *_):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def indirizzo(self, percorso):
        return f"http://127.0.0.1:{self._server.server_port}{percorso}"

    def chiudi(self):
        self._server.shutdown()
        self._server.server_close()


class Aggiornamento(banco.ConBanco):
    NOME = "aggiornamento"

    def setUp(self):
        super().setUp()
        radice = self.banco.radice
        # The installed copy: a bundle folder whose bin/ holds the program.
        self.pacchetto = os.path.join(radice, "installata", "parlix-chat")
        self.eseguibile = os.path.join(self.pacchetto, "bin", "parlix-chat")
        os.makedirs(os.path.dirname(self.eseguibile))
        shutil.copy2(self.banco.programma, self.eseguibile)
        # Temporary folders of the program go here, on the bundle's file system.
        self.temporanea = os.path.join(radice, "tmp")
        os.makedirs(self.temporanea)

        chiave_pubblica = os.path.join(radice, "chiave.pub")
        chiave_segreta = os.path.join(radice, "chiave.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", chiave_pubblica, "-s", chiave_segreta],
                       check=True, capture_output=True)
        archivio = os.path.join(radice, "parlix-chat.tar.gz")
        with open(archivio, "wb") as f:
            f.write(self._archivio())
        subprocess.run(["minisign", "-S", "-s", chiave_segreta, "-m", archivio,
                        "-t", f"version:{VERSIONE}"], check=True, capture_output=True)
        with open(archivio + ".minisig", "rb") as f:
            firma = base64.b64encode(f.read()).decode()

        self.servitore = Servitore()
        self.addCleanup(self.servitore.chiudi)
        with open(archivio, "rb") as f:
            self.servitore.risposte["/archivio.tar.gz"] = f.read()
        piattaforma = f"linux-{platform.machine()}"
        self.servitore.risposte[f"/feed/{piattaforma}.json"] = json.dumps({
            "version": VERSIONE,
            "platforms": {piattaforma: {"url": self.servitore.indirizzo("/archivio.tar.gz"),
                                        "signature": firma}},
        }).encode()

        env = self.banco.env
        del env["PARLIX_NO_AGGIORNAMENTI"]
        env["TMPDIR"] = self.temporanea
        env["PARLIX_COLLAUDO_FEED"] = self.servitore.indirizzo("/feed/{{target}}-{{arch}}.json")
        with open(chiave_pubblica, "rb") as f:
            env["PARLIX_COLLAUDO_CHIAVE"] = base64.b64encode(f.read()).decode()

    def _archivio(self):
        """The new bundle as a gzip tar under one top folder: the test build, marked."""
        with open(self.banco.programma, "rb") as f:
            programma = f.read() + SEGNO  # bytes after the ELF sections change nothing it does
        dati = io.BytesIO()
        with tarfile.open(fileobj=dati, mode="w:gz", compresslevel=1) as tar:
            for cartella in ("parlix-chat", "parlix-chat/bin"):
                voce = tarfile.TarInfo(cartella)
                voce.type, voce.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(voce)
            voce = tarfile.TarInfo("parlix-chat/bin/parlix-chat")
            voce.size, voce.mode = len(programma), 0o755
            tar.addfile(voce, io.BytesIO(programma))
        return dati.getvalue()

    def _voci(self):
        return [v.get("label") for v in self.banco.vassoio.voci_menu()]

    def _installa(self, p):
        """Chooses the manual check and waits until it has installed the update."""
        self.banco.vassoio.scegli(CERCA)
        attendi(lambda: RIAVVIA in self._voci(), limite=120, cosa="voce " + RIAVVIA)
        self.assertEqual(self._errori_di_ricerca(p), [])
        self.assertEqual(os.listdir(self.temporanea), [], "cartelle temporanee rimaste")
        return os.stat(self.eseguibile).st_ino

    @staticmethod
    def _errori_di_ricerca(p):
        return [r for r in p.righe_errore() if r.startswith("Ricerca degli aggiornamenti")]

    def _avvio_automatico(self):
        """The Exec line of the launch-at-login entry, or None without an entry."""
        voce = os.path.join(self.banco.config, "autostart", IDENTIFICATORE + ".desktop")
        try:
            with open(voce, encoding="utf-8") as f:
                righe = f.read().splitlines()
        except FileNotFoundError:
            return None
        return next(r[len("Exec="):] for r in righe if r.startswith("Exec="))

    def _spegni_e_riaccendi_avvio(self):
        self.banco.vassoio.scegli(AVVIO)
        attendi(lambda: self._avvio_automatico() is None, cosa="avvio automatico spento")
        self.banco.vassoio.scegli(AVVIO)
        return attendi(self._avvio_automatico, cosa="avvio automatico acceso")

    def test_installa_riavvia_nel_nuovo_pacchetto_e_ricontrolla(self):
        p = self.banco.avvia_e_attendi(programma=self.eseguibile)
        self.assertEqual(os.readlink(f"/proc/{p.pid}/exe"), self.eseguibile)

        installato = self._installa(p)
        with open(self.eseguibile, "rb") as f:
            self.assertTrue(f.read().endswith(SEGNO), "il pacchetto non contiene il nuovo programma")
        self.assertIn("Aggiornamento pronto: riavvia Parlix Chat",
                      [n.get("body") for n in self.banco.notifiche()])
        # The running process is unchanged: its file was exchanged away.
        self.assertTrue(os.readlink(f"/proc/{p.pid}/exe").endswith(" (deleted)"))
        # Launch at login still names the bundle's path, not the file that went away.
        self.assertEqual(self._spegni_e_riaccendi_avvio(), f"{self.eseguibile} --nascosta")

        # The restart runs the new file from the same path, in the same process.
        self.banco.vassoio.scegli(RIAVVIA)
        attendi(lambda: os.stat(f"/proc/{p.pid}/exe").st_ino == installato, limite=30,
                cosa="processo riavviato sul file installato")
        self.assertEqual(os.readlink(f"/proc/{p.pid}/exe"), self.eseguibile)
        p.attendi_pagina()
        attendi(lambda: CERCA in self._voci(), cosa="menu del processo riavviato")

        # A later check finds its bundle and installs normally (the feed still announces a
        # version above the one compiled in).
        richieste = len(self.servitore.richieste)
        secondo = self._installa(p)
        self.assertNotEqual(secondo, installato)
        self.assertGreater(len(self.servitore.richieste), richieste)
        self.assertEqual(self._spegni_e_riaccendi_avvio(), f"{self.eseguibile} --nascosta")
        self.assertTrue(p.in_esecuzione())


if __name__ == "__main__":
    unittest.main()
