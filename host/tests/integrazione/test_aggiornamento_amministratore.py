"""Self-update of a root-owned installed copy, with the program run by an unprivileged user
(setpriv). A stand-in for pkexec behaves as pkexec does: it runs its arguments as root with the
caller's standard input and resource limits, in a minimal environment with PKEXEC_UID set. The
administrator step is the real program, run from the installed copy; it takes its key from a
root-owned file beside the copy, as the test build does.

The archives hold the same test build with a few bytes appended, and announce a higher version.
Steps are also held open, raced against one another, started in folders that another user may
change, and sent the terminal's stop. Needs root, as CI has."""

import base64
import fcntl
import io
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tarfile
import tempfile
import termios
import threading
import time
import unittest

import banco
from banco import attendi, percorso_richiesto
from test_aggiornamento import Servitore

UTENTE = 65534                       # nobody: who runs the program
STAFF = 50                           # a group that the user may be in
VERSIONE = "0.99.0"
CERCA = "Cerca aggiornamenti"
RIAVVIA = f"Riavvia per aggiornare ({VERSIONE})"
SEGNO = b"\0parlix-collaudo: copia aggiornata\0"
MALIGNO = b"#!/bin/sh\necho manomesso\n"
NON_COLLOCATA = "Ricerca degli aggiornamenti: Failed to move the new app into place"
FUORI = "archive link pointing outside the bundle: parlix-chat/bin/fuori"
# The environment that pkexec gives the program it runs.
AMBIENTE_PKEXEC = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID": str(UTENTE)}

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
        # Each caller on its own, as pkexec runs each command in its caller's process.
        while True:
            try:
                conn, _ = self._presa.accept()
            except OSError:
                return
            threading.Thread(target=self._servi_uno, args=(conn,), daemon=True).start()

    def _servi_uno(self, conn):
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
                                  "uscita": uscita, "errori": errori})
            conn.sendall(json.dumps({"codice": codice, "uscita": uscita}).encode())

    def _esegui(self, uid, argv, limiti, richiesta):
        if self.risposta is not None:
            return self.risposta, "", ""
        esito = subprocess.run(
            ["prlimit", *limiti, "--", *argv], **richiesta, cwd="/",
            env={**AMBIENTE_PKEXEC, "PKEXEC_UID": str(uid)},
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


# A shell with a terminal that runs its arguments as the foreground job, and says the job's
# process group.
SHELL = """import os, signal, subprocess, sys
lavoro = subprocess.Popen([sys.executable, "-c",
                           "import subprocess, sys; sys.exit(subprocess.call(sys.argv[1:]))",
                           *sys.argv[1:]], process_group=0)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
os.tcsetpgrp(2, lavoro.pid)
print(lavoro.pid, flush=True)
sys.exit(lavoro.wait())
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
        self.programma = percorso_richiesto("PARLIX_PROGRAMMA")
        self.radice = tempfile.mkdtemp(prefix="parlix-amministratore-")
        self.addCleanup(shutil.rmtree, self.radice, ignore_errors=True)
        os.chmod(self.radice, 0o755)
        self.opt = os.path.join(self.radice, "opt")
        self.pacchetto = os.path.join(self.opt, "parlix-chat")
        self.eseguibile = self.installa(self.pacchetto)
        self.accanto = ["parlix-chat", "parlix-chat.test-key"]
        with open(self.programma, "rb") as f:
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
        # Signed, and refused by the unpacker alone.
        self.fuori = _tar_gz([
            ("parlix-chat/bin/parlix-chat", tarfile.REGTYPE, 0o755, self.nuovo, None),
            ("parlix-chat/bin/fuori", tarfile.SYMTYPE, 0o777, None, "../../../etc"),
        ])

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

    def installa(self, pacchetto):
        """An installed copy of the program at `pacchetto`, root's; its executable."""
        eseguibile = os.path.join(pacchetto, "bin", "parlix-chat")
        os.makedirs(os.path.dirname(eseguibile))
        shutil.copy2(self.programma, eseguibile)
        return eseguibile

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
        self.assertEqual(sorted(os.listdir(self.opt)), sorted(self.accanto), cosa)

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
        self.assertEqual(sorted(os.listdir(self.opt)), sorted(self.accanto))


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

    @staticmethod
    def _come_utente(gruppi=()):
        return ["setpriv", f"--reuid={UTENTE}", f"--regid={UTENTE}",
                f"--groups={','.join(map(str, gruppi))}" if gruppi else "--clear-groups", "--"]

    def _chiama(self, argomenti, ingresso=os.devnull, limiti=(), eseguibile=None):
        comando = self._come_utente()
        if limiti:
            comando += ["prlimit", *limiti, "--"]
        with open(ingresso, "rb") as f:
            return subprocess.run([*comando, self.pkexec, eseguibile or self.eseguibile,
                                   *argomenti], stdin=f, capture_output=True, timeout=180, cwd="/")

    def _avvia(self, versione, eseguibile=None, gruppi=()):
        """A step that the user starts and whose input the test holds: the process of the
        stand-in and the test's end of the step's input."""
        nostra, sua = socket.socketpair()
        with sua:
            processo = subprocess.Popen(
                [*self._come_utente(gruppi), self.pkexec, eseguibile or self.eseguibile,
                 "--administrator-step", versione],
                stdin=sua, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/")
        self.addCleanup(nostra.close)
        self.addCleanup(lambda: processo.poll() is None and processo.kill())
        return processo, nostra

    def _richiesta(self, dati, versione):
        return self.firma(dati, versione).encode() + b"\n" + dati

    @staticmethod
    def _passo_di(eseguibile):
        """The pid of a step of `eseguibile` that holds the file it runs as (its first act): from
        then on another installation no longer changes what the step is. None if there is none."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[1:2] != [b"--administrator-step"]:
                        continue
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    if os.readlink(f"/proc/{pid}/fd/{fd}") == eseguibile:
                        return int(pid)
            except OSError:
                continue
        return None

    def _in_attesa(self):
        return attendi(lambda: self._passo_di(self.eseguibile), limite=30, cosa="passo avviato")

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
            self.assertNotEqual(chiamata["errori"] + chiamata["uscita"], "", cosa)
            self.controlla_invariata(cosa)
        # The refusals that the user's own route words itself reach the user's side as such.
        self.assertEqual(self.amministratore.chiamate[2]["uscita"],
                         "the update's version 0.1.0 is not newer than the installed 0.19.3\n")
        self.assertEqual(self.amministratore.chiamate[3]["uscita"],
                         "the update holds no executable file at bin/parlix-chat\n")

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
        # What an interrupted step left behind goes too: root-only, with a step's mark.
        rimasta = os.path.join(self.opt, ".parlix-update-interrotto")
        os.makedirs(os.path.join(rimasta, "new", "bin"), mode=0o700)
        os.chmod(rimasta, 0o700)
        open(os.path.join(rimasta, "step"), "w").close()
        ingresso = self._del_utente("richiesta", self.firma(dati, VERSIONE).encode() + b"\n" + dati)
        # Limits the caller set, which pkexec hands on: the step lifts them.
        esito = self._chiama(["--administrator-step", VERSIONE], ingresso,
                             limiti=["--fsize=4096:", "--nofile=16:", "--cpu=1:"])
        self.assertEqual(esito.returncode, 0, self.amministratore.chiamate[-1]["errori"])
        self.controlla_installata()


    def test_un_passo_trattenuto_finisce_da_solo(self):
        # The test build's deadline, shortened beside the copy as its key is.
        with open(self.pacchetto + ".test-deadline", "w") as f:
            f.write("2\n")
        self.accanto.append("parlix-chat.test-deadline")
        inizio = time.monotonic()
        processo, richiesta = self._avvia(VERSIONE)
        richiesta.sendall(self.firma(self.archivio, VERSIONE).encode()[:40])
        self._in_attesa()
        # Signals from the terminal or from pkexec change nothing; only the deadline ends it.
        processo.wait(timeout=15)
        durata = time.monotonic() - inizio
        self.assertNotEqual(processo.returncode, 0)
        self.assertLess(durata, 2 + 5)
        self.assertEqual(self.amministratore.chiamate[-1]["errori"],
                         "the update did not arrive in time\n")
        # What arrives later finds nobody.
        with self.assertRaises(OSError):
            richiesta.sendall(b"\n" + self.archivio[:4096])
        self.controlla_invariata("passo trattenuto")

    def test_un_passo_trattenuto_non_sostituisce_una_installazione_piu_recente(self):
        trattenuto, richiesta = self._avvia("0.50.0")
        self._in_attesa()
        # Meanwhile another step installs 0.99.0.
        ingresso = self._del_utente("richiesta", self._richiesta(self.archivio, VERSIONE))
        esito = self._chiama(["--administrator-step", VERSIONE], ingresso)
        self.assertEqual(esito.returncode, 0, self.amministratore.chiamate[-1]["errori"])
        installata = self._voci()
        # Then the held one gets a signed release older than that, but newer than itself.
        piu_vecchio = _tar_gz([("parlix-chat/bin/parlix-chat", tarfile.REGTYPE, 0o755,
                                self.nuovo + b"0.50.0", None)])
        richiesta.sendall(self._richiesta(piu_vecchio, "0.50.0"))
        richiesta.shutdown(socket.SHUT_WR)
        uscita, _ = trattenuto.communicate(timeout=60)
        self.assertNotEqual(trattenuto.returncode, 0)
        self.assertEqual(uscita.decode(), f"the app at {self.pacchetto} changed while this "
                         "update waited; it was left as it is\n")
        self.assertEqual(self._voci(), installata)
        self.controlla_installata()

    def test_cartelle_che_un_altro_utente_puo_cambiare(self):
        # Root's copy in root's folder inside the user's own (as `sudo cmake --install` with a
        # prefix of the user's leaves it), and root's folder elsewhere that a link could name.
        lib = os.path.join(self.casa, "lib")
        eseguibile = self.installa(os.path.join(lib, "parlix-chat"))
        altro = os.path.join(self.radice, "altro")
        os.makedirs(os.path.join(altro, "parlix-chat", "bin"))
        with open(os.path.join(altro, "parlix-chat", "bin", "parlix-chat"), "w") as f:
            f.write("root's own")
        # And one in a folder that root shares with a group the user is in (root:staff 2775),
        # beside a folder that only root may read.
        gruppo = os.path.join(self.radice, "gruppo")
        os.makedirs(gruppo)
        os.chown(gruppo, 0, STAFF)
        os.chmod(gruppo, 0o2775)
        nel_gruppo = self.installa(os.path.join(gruppo, "parlix-chat"))
        segreta = os.path.join(gruppo, "segreta")
        os.makedirs(segreta, mode=0o700)
        with open(os.path.join(segreta, "chiave"), "w") as f:
            f.write("root's own")
        for cartella in (lib, gruppo):
            with open(os.path.join(cartella, "parlix-chat.test-key"), "w") as f:
                f.write(self.chiave + "\n")

        def istantanea():
            return {cartella: sorted((os.path.relpath(os.path.join(d, n), cartella),
                                      os.lstat(os.path.join(d, n)).st_ino)
                                     for d, ss, ff in os.walk(cartella) for n in ss + ff)
                    for cartella in (self.casa, altro, gruppo)}

        # While the step waits (or once it has refused), the user puts a link to root's other
        # folder in place of lib.
        passo, richiesta = self._avvia(VERSIONE, eseguibile)
        attendi(lambda: self.amministratore.chiamate or self._passo_di(eseguibile), limite=30,
                cosa="passo avviato")
        subprocess.run([*self._come_utente(), "sh", "-c", 'mv "$1" "$1.vecchia" && ln -s "$2" "$1"',
                        "utente", lib, altro], check=True)
        prima = istantanea()
        try:
            richiesta.sendall(self._richiesta(self.archivio, VERSIONE))
        except OSError:
            pass  # the step did not wait for it
        richiesta.close()
        uscita, _ = passo.communicate(timeout=60)
        self.assertNotEqual(passo.returncode, 0)
        self.assertIn("an update run as administrator", uscita.decode())
        self.assertEqual(istantanea(), prima)

        # A member of the group gives root's folder a work folder's name, then sends a request
        # that is not signed, and one that is.
        subprocess.run([*self._come_utente([STAFF]), "mv", segreta,
                        os.path.join(gruppo, ".parlix-update-x")], check=True)
        prima = istantanea()
        for dati in (b"not-a-signature\n" + self.archivio, self._richiesta(self.archivio, VERSIONE)):
            passo, richiesta = self._avvia(VERSIONE, nel_gruppo, gruppi=[STAFF])
            try:
                richiesta.sendall(dati)
            except OSError:
                pass
            richiesta.close()
            uscita, _ = passo.communicate(timeout=60)
            self.assertNotEqual(passo.returncode, 0)
            self.assertEqual(uscita.decode(), f"{gruppo} may be changed by users other than root: "
                             "an update run as administrator does not replace the app inside it\n")
            self.assertEqual(istantanea(), prima)
        with open(os.path.join(gruppo, ".parlix-update-x", "chiave")) as f:
            self.assertEqual(f.read(), "root's own")

    def test_lo_stop_del_terminale_non_ferma_il_passo(self):
        # As pkexec starts it: in the caller's own process, so in the caller's process group,
        # the foreground job of a terminal. A shell on a fresh terminal runs the caller as a
        # job, which starts the step as its child and waits for it.
        primario, secondario = os.openpty()
        self.addCleanup(os.close, primario)
        nostra, sua = socket.socketpair()
        self.addCleanup(nostra.close)
        with sua:
            shell = subprocess.Popen(
                [sys.executable, "-c", SHELL, self.eseguibile, "--administrator-step", VERSIONE],
                stdin=sua, stdout=subprocess.PIPE, stderr=secondario, env=AMBIENTE_PKEXEC,
                cwd="/", start_new_session=True,
                preexec_fn=lambda: fcntl.ioctl(secondario, termios.TIOCSCTTY, 0))
        os.close(secondario)
        self.addCleanup(lambda: shell.poll() is None and shell.kill())
        chiamante = int(shell.stdout.readline())
        self.addCleanup(lambda: shell.poll() is None and os.killpg(chiamante, signal.SIGKILL))
        passo = self._in_attesa()

        def stato(pid):
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0]

        # Ctrl-Z on the terminal, and the stop signals to the caller's whole group.
        os.write(primario, b"\x1a")
        for segnale in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            os.killpg(chiamante, segnale)
        attendi(lambda: stato(chiamante) == "T", limite=10, cosa="chiamante fermato")
        # Sent aside: a stopped step would never take it all.
        richiesta = self._richiesta(self.archivio, VERSIONE)
        threading.Thread(target=lambda: (nostra.sendall(richiesta), nostra.shutdown(socket.SHUT_WR)),
                         daemon=True).start()
        # The step finishes its work although its caller stands stopped.
        attendi(lambda: stato(passo) == "Z", limite=30, cosa="passo concluso")
        self.controlla_installata()
        os.killpg(chiamante, signal.SIGCONT)
        self.assertEqual(shell.wait(timeout=30), 0)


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
        self._pubblica(self.archivio)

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

    def _pubblica(self, archivio):
        """The feed announces `archivio`, signed, as VERSIONE."""
        self.servitore.risposte["/archivio.tar.gz"] = archivio
        piattaforma = f"linux-{os.uname().machine}"
        self.servitore.risposte[f"/feed/{piattaforma}.json"] = json.dumps({
            "version": VERSIONE,
            "platforms": {piattaforma: {"url": self.servitore.indirizzo("/archivio.tar.gz"),
                                        "signature": self.firma(archivio, VERSIONE)}},
        }).encode()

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
        # Altered on the way, cancelled, and a signed archive that root refuses to unpack: that
        # refusal is shown in its own words.
        casi = [("manomissione", NON_COLLOCATA),
                ("risposta", "Ricerca degli aggiornamenti: Authentication failed or was cancelled"),
                ("fuori", f"Ricerca degli aggiornamenti: {FUORI}")]
        for modo, riga in casi:
            self.amministratore.manomissione = modo == "manomissione"
            self.amministratore.risposta = 126 if modo == "risposta" else None
            if modo == "fuori":
                self._pubblica(self.fuori)
            self._cerca(p, lambda: riga in p.righe_errore())
            self.controlla_invariata(modo)
            self.assertEqual(os.listdir(self.temporanea), [])
            self.assertIn(CERCA, self._voci_menu())
        self.assertNotEqual(self.amministratore.chiamate[0]["codice"], 0)
        self.assertIn("signature", self.amministratore.chiamate[0]["errori"])


if __name__ == "__main__":
    unittest.main()
