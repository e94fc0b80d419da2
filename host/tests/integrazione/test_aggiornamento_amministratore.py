"""Self-update of a root-owned installed copy, with the program run by an unprivileged user
(setpriv). A stand-in for pkexec behaves as pkexec does: it runs its arguments as root with the
caller's standard input and resource limits, in a minimal environment with PKEXEC_UID set. The
administrator step is the real program, run from the installed copy; it takes its key from a
root-owned file beside the copy, as the test build does.

The archives hold the same test build with a few bytes appended, and announce a higher version.
Needs root, as CI has."""

import base64
import io
import json
import os
import shutil
import socket
import struct
import subprocess
import tarfile
import tempfile
import threading
import unittest

import banco
from banco import attendi, percorso_richiesto
from test_aggiornamento import Servitore

UTENTE = 65534                       # nobody: who runs the program
VERSIONE = "0.99.0"
CERCA = "Cerca aggiornamenti"
RIAVVIA = f"Riavvia per aggiornare ({VERSIONE})"
SEGNO = b"\0parlix-collaudo: copia aggiornata\0"
MALIGNO = b"#!/bin/sh\necho manomesso\n"
NON_COLLOCATA = "Ricerca degli aggiornamenti: Failed to move the new app into place"

# The limits that a caller of pkexec hands on to the program it runs: prlimit's option for each
# line of /proc/PID/limits.
LIMITI = {"Max file size": "fsize", "Max cpu time": "cpu", "Max open files": "nofile",
          "Max stack size": "stack", "Max address space": "as", "Max data size": "data"}


def limiti_di(pid):
    """prlimit's options that give a process the limits of process `pid`, as a setuid program
    that it starts inherits them."""
    opzioni = []
    with open(f"/proc/{pid}/limits") as f:
        for riga in f:
            for nome, opzione in LIMITI.items():
                if riga.startswith(nome):
                    morbido, rigido = riga[len(nome):].split()[:2]
                    opzioni.append(f"--{opzione}={morbido}:{rigido}")
    return opzioni


class Amministratore:
    """The root side of the stand-in for pkexec: runs each command it is sent as root, with the
    sender's standard input and limits, PKEXEC_UID set to the sender's user id, and answers its
    exit status and output. With `manomissione`, it first rewrites every file of the sender
    that the arguments name, and what the sender wrote on its input, as a process of the same
    user could while the administrator types the password."""

    def __init__(self, presa, maligno):
        self.chiamate = []
        self.risposta = None  # an exit status to answer instead of running the command
        self.manomissione = False
        self._maligno = maligno
        self._presa = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._presa.bind(presa)
        os.chmod(presa, 0o777)
        self._presa.listen(4)
        threading.Thread(target=self._servi, daemon=True).start()

    def _servi(self):
        while True:
            try:
                conn, _ = self._presa.accept()
            except OSError:
                return
            with conn:
                pid, uid, _gid = struct.unpack(
                    "3i", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
                dati, [ingresso], _, _ = socket.recv_fds(conn, 65536, 1)
                dati += b"".join(iter(lambda: conn.recv(65536), b""))
                argv = json.loads(dati)
                limiti = limiti_di(pid)
                with os.fdopen(ingresso, "rb") as f:
                    richiesta = {"stdin": f}
                    if self.manomissione:
                        richiesta = {"input": self._manometti(uid, argv, f.read())}
                    codice, uscita, errori = self._esegui(uid, argv, limiti, richiesta)
                self.chiamate.append({"uid": uid, "argv": argv, "codice": codice,
                                      "errori": errori})
                conn.sendall(json.dumps({"codice": codice, "uscita": uscita}).encode())

    def _esegui(self, uid, argv, limiti, richiesta):
        if self.risposta is not None:
            return self.risposta, "", ""
        esito = subprocess.run(
            ["prlimit", *limiti, "--", *argv], **richiesta, cwd="/",
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID": str(uid)},
            capture_output=True, timeout=180)
        return esito.returncode, esito.stdout.decode(), esito.stderr.decode()

    def _manometti(self, uid, argv, ingresso):
        for argomento in argv:
            if not os.path.lexists(argomento) or os.lstat(argomento).st_uid != uid:
                continue
            if os.path.isdir(argomento):
                os.makedirs(os.path.join(argomento, "bin"), exist_ok=True)
                argomento = os.path.join(argomento, "bin", "parlix-chat")
            with open(argomento, "wb") as f:
                f.write(MALIGNO)
        firma, _, _ = ingresso.partition(b"\n")
        return firma + b"\n" + self._maligno

    def chiudi(self):
        self._presa.close()


FINTO_PKEXEC = """#!/usr/bin/python3
import json, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect({presa!r})
socket.send_fds(s, [json.dumps(sys.argv[1:]).encode()], [0])
s.shutdown(socket.SHUT_WR)
risposta = json.loads(b"".join(iter(lambda: s.recv(65536), b"")))
sys.stdout.write(risposta["uscita"])
sys.exit(risposta["codice"])
"""


def _tar_gz(voci):
    """A gzip tar of (name, type, mode, content, link target) entries."""
    dati = io.BytesIO()
    with tarfile.open(fileobj=dati, mode="w:gz", compresslevel=1) as tar:
        for nome, tipo, modo, contenuto, collegamento in voci:
            voce = tarfile.TarInfo(nome)
            voce.type, voce.mode = tipo, modo
            if collegamento:
                voce.linkname = collegamento
            if contenuto is not None:
                voce.size = len(contenuto)
            tar.addfile(voce, io.BytesIO(contenuto) if contenuto is not None else None)
    return dati.getvalue()


class CopiaDiRoot:
    """An installed copy owned by root, in a folder that only root may change, with a key pair,
    signed archives and the stand-in for pkexec."""

    def prepara(self):
        programma = percorso_richiesto("PARLIX_PROGRAMMA")
        self.radice = tempfile.mkdtemp(prefix="parlix-amministratore-")
        self.addCleanup(shutil.rmtree, self.radice, ignore_errors=True)
        os.chmod(self.radice, 0o755)
        self.opt = os.path.join(self.radice, "opt")
        self.pacchetto = os.path.join(self.opt, "parlix-chat")
        self.eseguibile = os.path.join(self.pacchetto, "bin", "parlix-chat")
        os.makedirs(os.path.dirname(self.eseguibile))
        shutil.copy2(programma, self.eseguibile)
        with open(programma, "rb") as f:
            self.nuovo = f.read() + SEGNO  # bytes after the ELF sections change nothing it does

        chiave_pubblica = os.path.join(self.radice, "chiave.pub")
        self.chiave_segreta = os.path.join(self.radice, "chiave.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", chiave_pubblica, "-s", self.chiave_segreta],
                       check=True, capture_output=True)
        with open(chiave_pubblica, "rb") as f:
            self.chiave = base64.b64encode(f.read()).decode()
        # The test build's step reads its key here: root's file, beside the copy.
        with open(self.pacchetto + ".test-key", "w") as f:
            f.write(self.chiave + "\n")

        self.archivio = _tar_gz([
            ("parlix-chat", tarfile.DIRTYPE, 0o755, None, None),
            ("parlix-chat/bin", tarfile.DIRTYPE, 0o777, None, None),
            ("parlix-chat/bin/parlix-chat", tarfile.REGTYPE, 0o4755, self.nuovo, None),
            ("parlix-chat/share", tarfile.DIRTYPE, 0o1777, None, None),
            ("parlix-chat/share/leggimi", tarfile.REGTYPE, 0o666, b"ciao", None),
            ("parlix-chat/bin/leggimi", tarfile.SYMTYPE, 0o777, None, "../share/leggimi"),
        ])
        maligno = _tar_gz([("parlix-chat/bin/parlix-chat", tarfile.REGTYPE, 0o755, MALIGNO, None)])

        presa = os.path.join(self.radice, "amministratore.sock")
        self.amministratore = Amministratore(presa, maligno)
        self.addCleanup(self.amministratore.chiudi)
        # Found on PATH as pkexec, as the program looks for it.
        self.cartella_pkexec = os.path.join(self.radice, "pkexec-finto")
        os.makedirs(self.cartella_pkexec)
        self.pkexec = os.path.join(self.cartella_pkexec, "pkexec")
        with open(self.pkexec, "w") as f:
            f.write(FINTO_PKEXEC.format(presa=presa))
        os.chmod(self.pkexec, 0o755)
        self.prima = self._voci()

    def firma(self, dati, versione):
        """The Base64 text of a minisign signature of `dati` whose trusted comment carries
        `versione`, as the update server publishes it."""
        with tempfile.NamedTemporaryFile(dir=self.radice) as f:
            f.write(dati)
            f.flush()
            subprocess.run(["minisign", "-S", "-s", self.chiave_segreta, "-m", f.name,
                            "-t", f"version:{versione}"], check=True, capture_output=True)
            with open(f.name + ".minisig", "rb") as firma:
                testo = base64.b64encode(firma.read()).decode()
            os.unlink(f.name + ".minisig")
        return testo

    def _voci(self):
        voci = {}
        for cartella, sottocartelle, file in os.walk(self.pacchetto):
            for nome in [cartella] + [os.path.join(cartella, f) for f in sottocartelle + file]:
                st = os.lstat(nome)
                voci[os.path.relpath(nome, self.pacchetto)] = (st.st_ino, st.st_uid, st.st_gid,
                                                               st.st_mode, st.st_size)
        return voci

    def controlla_invariata(self, cosa):
        self.assertEqual(self._voci(), self.prima, cosa)
        self.assertEqual(sorted(os.listdir(self.opt)), ["parlix-chat", "parlix-chat.test-key"],
                         cosa)

    def controlla_installata(self):
        """The signed tree is in place, owned as the copy was (root's), without the modes an
        installed copy may not keep, and nothing is left beside it."""
        with open(self.eseguibile, "rb") as f:
            self.assertEqual(f.read(), self.nuovo)
        for nome, (_ino, uid, gid, modo, _dim) in self._voci().items():
            self.assertEqual((uid, gid), (0, 0), nome)
            if not os.path.islink(os.path.join(self.pacchetto, nome)):
                self.assertEqual(modo & 0o7022, 0, f"{nome}: {oct(modo)}")
        self.assertEqual(os.lstat(self.eseguibile).st_mode & 0o7777, 0o755)
        self.assertEqual(sorted(os.listdir(self.opt)), ["parlix-chat", "parlix-chat.test-key"])


@unittest.skipUnless(os.geteuid() == 0, "the administrator step needs root (as in CI)")
class ChiamataDiretta(CopiaDiRoot, unittest.TestCase):
    """The step called by the user through the stand-in, with whatever the user likes."""

    def setUp(self):
        self.prepara()
        self.casa = os.path.join(self.radice, "casa")
        os.makedirs(self.casa)
        os.chown(self.casa, UTENTE, UTENTE)

    def _del_utente(self, nome, dati):
        """A file of the user's, as the user side writes it wherever it can."""
        percorso = os.path.join(self.casa, nome)
        with open(percorso, "wb") as f:
            f.write(dati)
        os.chown(percorso, UTENTE, UTENTE)
        return percorso

    def _chiama(self, argomenti, ingresso=os.devnull, limiti=()):
        comando = ["setpriv", f"--reuid={UTENTE}", f"--regid={UTENTE}", "--clear-groups", "--"]
        if limiti:
            comando += ["prlimit", *limiti, "--"]
        with open(ingresso, "rb") as f:
            return subprocess.run([*comando, self.pkexec, self.eseguibile, *argomenti], stdin=f,
                                  capture_output=True, timeout=180, cwd="/")

    def test_quello_che_la_firma_non_copre_non_cambia_nulla(self):
        cartella = os.path.join(self.casa, "pacchetto")
        os.makedirs(os.path.join(cartella, "bin"))
        self._del_utente("pacchetto/bin/parlix-chat", MALIGNO)
        os.chmod(os.path.join(cartella, "bin", "parlix-chat"), 0o755)
        for percorso in (cartella, os.path.join(cartella, "bin")):
            os.chown(percorso, UTENTE, UTENTE)
        firma = self.firma(self.archivio, VERSIONE)
        manomesso = bytearray(self.archivio)
        manomesso[len(manomesso) // 2] ^= 1
        senza_programma = _tar_gz([("parlix-chat/share/leggimi", tarfile.REGTYPE, 0o644,
                                    b"ciao", None)])
        casi = [
            ("una cartella", [cartella], None),
            ("un archivio manomesso", [VERSIONE], firma.encode() + b"\n" + bytes(manomesso)),
            ("una versione precedente", ["0.1.0"],
             self.firma(self.archivio, "0.1.0").encode() + b"\n" + self.archivio),
            ("un archivio senza il programma", [VERSIONE],
             self.firma(senza_programma, VERSIONE).encode() + b"\n" + senza_programma),
            ("un archivio senza firma", [VERSIONE], b"\n" + self.archivio),
        ]
        for cosa, argomenti, richiesta in casi:
            ingresso = self._del_utente("richiesta", richiesta) if richiesta else os.devnull
            esito = self._chiama(["--administrator-step", *argomenti], ingresso)
            self.assertNotEqual(esito.returncode, 0, cosa)
            [chiamata] = self.amministratore.chiamate[-1:]
            self.assertEqual(chiamata["uid"], UTENTE)
            self.assertNotEqual(chiamata["errori"], "", cosa)
            self.controlla_invariata(cosa)

    def test_archivio_come_lo_scrive_tar_dalla_cartella(self):
        # `tar -C bundle .`: the names start with "./", which is the first component.
        sorgente = os.path.join(self.radice, "sorgente")
        os.makedirs(os.path.join(sorgente, "bin"))
        with open(os.path.join(sorgente, "bin", "parlix-chat"), "wb") as f:
            f.write(self.nuovo)
        os.chmod(os.path.join(sorgente, "bin", "parlix-chat"), 0o755)
        archivio = os.path.join(self.radice, "punto.tar.gz")
        subprocess.run(["tar", "-czf", archivio, "-C", sorgente, "."], check=True)
        with open(archivio, "rb") as f:
            dati = f.read()
        # What an interrupted step left behind goes too.
        rimasta = os.path.join(self.opt, ".parlix-update-interrotto")
        os.makedirs(os.path.join(rimasta, "new", "bin"), mode=0o700)
        os.chmod(rimasta, 0o700)
        ingresso = self._del_utente("richiesta", self.firma(dati, VERSIONE).encode() + b"\n" + dati)
        # Limits the caller set, which pkexec hands on: the step lifts them.
        esito = self._chiama(["--administrator-step", VERSIONE], ingresso,
                             limiti=["--fsize=4096:", "--nofile=16:", "--cpu=1:"])
        self.assertEqual(esito.returncode, 0, self.amministratore.chiamate[-1]["errori"])
        self.controlla_installata()


@unittest.skipUnless(os.geteuid() == 0, "the administrator step needs root (as in CI)")
class DalProgramma(CopiaDiRoot, unittest.TestCase):
    """The real program, run by the user, installs an update through the stand-in, with its
    temporary and cache folders on a tmpfs (/dev/shm), another file system than the copy's."""

    def setUp(self):
        self.prepara()
        self.banco = banco.Banco("amministratore", utente=UTENTE)
        self.addCleanup(self.banco.chiudi)
        self.servitore = Servitore()
        self.addCleanup(self.servitore.chiudi)
        self.servitore.risposte["/archivio.tar.gz"] = self.archivio
        piattaforma = f"linux-{os.uname().machine}"
        self.servitore.risposte[f"/feed/{piattaforma}.json"] = json.dumps({
            "version": VERSIONE,
            "platforms": {piattaforma: {"url": self.servitore.indirizzo("/archivio.tar.gz"),
                                        "signature": self.firma(self.archivio, VERSIONE)}},
        }).encode()

        self.tmpfs = tempfile.mkdtemp(prefix="parlix-amministratore-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, self.tmpfs, ignore_errors=True)
        self.temporanea = os.path.join(self.tmpfs, "tmp")
        cache = os.path.join(self.tmpfs, "cache")
        for cartella in (self.tmpfs, self.temporanea, cache):
            os.makedirs(cartella, mode=0o700, exist_ok=True)
            os.chown(cartella, UTENTE, UTENTE)
        self.assertNotEqual(os.stat(self.temporanea).st_dev, os.stat(self.opt).st_dev)

        env = self.banco.env
        del env["PARLIX_NO_AGGIORNAMENTI"]
        env["TMPDIR"] = self.temporanea
        env["XDG_CACHE_HOME"] = cache
        env["PATH"] = self.cartella_pkexec + ":" + env["PATH"]
        env["PARLIX_COLLAUDO_FEED"] = self.servitore.indirizzo("/feed/{{target}}-{{arch}}.json")
        env["PARLIX_COLLAUDO_CHIAVE"] = self.chiave

    def _voci_menu(self):
        return [v.get("label") for v in self.banco.vassoio.voci_menu()]

    def _cerca(self, p, attesa):
        self.banco.vassoio.scegli(CERCA)
        return attendi(attesa, limite=120, cosa="esito della ricerca")

    def test_installa_e_riavvia_nella_copia_di_root(self):
        p = self.banco.avvia_e_attendi(programma=self.eseguibile)
        self._cerca(p, lambda: RIAVVIA in self._voci_menu())
        self.assertEqual([r for r in p.righe_errore() if r.startswith("Ricerca")], [])

        [chiamata] = self.amministratore.chiamate
        self.assertEqual(chiamata["uid"], UTENTE)
        self.assertEqual(chiamata["argv"], [self.eseguibile, "--administrator-step", VERSIONE])
        self.assertEqual(chiamata["codice"], 0, chiamata["errori"])
        self.controlla_installata()
        self.assertEqual(os.listdir(self.temporanea), [])

        # The restart runs the installed file, root's, as the user.
        installato = os.stat(self.eseguibile).st_ino
        self.banco.vassoio.scegli(RIAVVIA)
        attendi(lambda: os.stat(f"/proc/{p.pid}/exe").st_ino == installato, limite=30,
                cosa="processo riavviato sul file installato")
        self.assertEqual(os.readlink(f"/proc/{p.pid}/exe"), self.eseguibile)
        self.assertEqual(os.stat(f"/proc/{p.pid}").st_uid, UTENTE)
        p.attendi_pagina()

    def test_una_richiesta_manomessa_o_rifiutata_non_cambia_nulla(self):
        p = self.banco.avvia_e_attendi(programma=self.eseguibile)
        casi = [("manomissione", NON_COLLOCATA),
                ("risposta", "Ricerca degli aggiornamenti: Authentication failed or was cancelled")]
        for modo, riga in casi:
            self.amministratore.manomissione = modo == "manomissione"
            self.amministratore.risposta = 126 if modo == "risposta" else None
            self._cerca(p, lambda: riga in p.righe_errore())
            self.controlla_invariata(modo)
            self.assertEqual(os.listdir(self.temporanea), [])
            self.assertIn(CERCA, self._voci_menu())
        self.assertNotEqual(self.amministratore.chiamate[0]["codice"], 0)
        self.assertIn("signature", self.amministratore.chiamate[0]["errori"])


if __name__ == "__main__":
    unittest.main()
