"""Self-update of a bundle that its user may not replace: the user's side runs under an
unprivileged user id (setpriv), and a stand-in for pkexec has the administrator step run as root
by this test, which hands it the caller's user id in PKEXEC_UID as pkexec does. The step is the
real program, run from the installed bundle. Needs root, as CI has."""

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

from banco import percorso_richiesto

UTENTE = 65534                       # nobody: who runs the program and unpacks the update
PROPRIETARIO, GRUPPO = 4321, 4322    # whoever owns the installed bundle
SEGNO = b"\0parlix-collaudo: copia aggiornata\0"


class Amministratore:
    """The root side of the stand-in for pkexec: runs each command it is sent, as root, with
    PKEXEC_UID set to the sender's user id, and answers its exit status and output."""

    def __init__(self, presa):
        self.chiamate = []
        self.risposta = None  # an exit status to answer instead of running the command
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
                _pid, uid, _gid = struct.unpack(
                    "3i", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
                argv = json.loads(b"".join(iter(lambda: conn.recv(65536), b"")))
                if self.risposta is not None:
                    codice, uscita, errori = self.risposta, "", ""
                else:
                    esito = subprocess.run(
                        argv, env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID": str(uid)},
                        capture_output=True, text=True, timeout=120)
                    codice, uscita, errori = esito.returncode, esito.stdout, esito.stderr
                self.chiamate.append({"uid": uid, "argv": argv, "codice": codice,
                                      "errori": errori})
                conn.sendall(json.dumps({"codice": codice, "uscita": uscita}).encode())

    def chiudi(self):
        self._presa.close()


FINTO_PKEXEC = """#!/usr/bin/python3
import json, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect({presa!r})
s.sendall(json.dumps(sys.argv[1:]).encode())
s.shutdown(socket.SHUT_WR)
risposta = json.loads(b"".join(iter(lambda: s.recv(65536), b"")))
sys.stdout.write(risposta["uscita"])
sys.exit(risposta["codice"])
"""


@unittest.skipUnless(os.geteuid() == 0, "the administrator step needs root (as in CI)")
class AggiornamentoAmministratore(unittest.TestCase):

    def setUp(self):
        programma = percorso_richiesto("PARLIX_PROGRAMMA")
        installa = percorso_richiesto("PARLIX_PROVA_INSTALLA")
        self.radice = tempfile.mkdtemp(prefix="parlix-amministratore-")
        self.addCleanup(shutil.rmtree, self.radice, ignore_errors=True)
        os.chmod(self.radice, 0o755)
        # A system-wide installation: the bundle's folder belongs to another user, the folder
        # above it to root; the user can change neither.
        self.opt = os.path.join(self.radice, "opt")
        self.pacchetto = os.path.join(self.opt, "parlix-chat")
        self.eseguibile = os.path.join(self.pacchetto, "bin", "parlix-chat")
        os.makedirs(os.path.dirname(self.eseguibile))
        shutil.copy2(programma, self.eseguibile)
        for cartella, _, file in os.walk(self.pacchetto):
            for nome in [cartella] + [os.path.join(cartella, f) for f in file]:
                os.lchown(nome, PROPRIETARIO, GRUPPO)
        # The user's temporary folder, on the bundle's file system.
        self.temporanea = os.path.join(self.radice, "tmp")
        os.makedirs(self.temporanea, mode=0o700)
        os.chown(self.temporanea, UTENTE, UTENTE)
        self.installa = os.path.join(self.radice, "prova_installa")
        shutil.copy2(installa, self.installa)
        self.archivio = os.path.join(self.radice, "parlix-chat.tar.gz")
        with open(self.archivio, "wb") as f:
            f.write(self._archivio(programma))
        os.chmod(self.archivio, 0o644)

        presa = os.path.join(self.radice, "amministratore.sock")
        self.amministratore = Amministratore(presa)
        self.addCleanup(self.amministratore.chiudi)
        self.pkexec = os.path.join(self.radice, "pkexec-finto")
        with open(self.pkexec, "w") as f:
            f.write(FINTO_PKEXEC.format(presa=presa))
        os.chmod(self.pkexec, 0o755)

    @staticmethod
    def _archivio(programma):
        """The new bundle, with modes an installed bundle may not keep."""
        with open(programma, "rb") as f:
            nuovo = f.read() + SEGNO
        voci = [
            ("parlix-chat", tarfile.DIRTYPE, 0o755, None, None),
            ("parlix-chat/bin", tarfile.DIRTYPE, 0o777, None, None),
            ("parlix-chat/bin/parlix-chat", tarfile.REGTYPE, 0o4755, nuovo, None),
            ("parlix-chat/share", tarfile.DIRTYPE, 0o1777, None, None),
            ("parlix-chat/share/leggimi", tarfile.REGTYPE, 0o666, b"ciao", None),
            ("parlix-chat/bin/leggimi", tarfile.SYMTYPE, 0o777, None, "../share/leggimi"),
        ]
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

    def _installa_come_utente(self):
        return subprocess.run(
            ["setpriv", f"--reuid={UTENTE}", f"--regid={UTENTE}", "--clear-groups", "--",
             self.installa, self.archivio, self.eseguibile, self.temporanea, self.pkexec],
            capture_output=True, text=True, timeout=180, cwd="/")

    def _voci(self):
        voci = {}
        for cartella, sottocartelle, file in os.walk(self.pacchetto):
            for nome in [cartella] + [os.path.join(cartella, f) for f in sottocartelle + file]:
                voci[os.path.relpath(nome, self.pacchetto)] = os.lstat(nome)
        return voci

    def test_il_pacchetto_resta_del_suo_proprietario(self):
        esito = self._installa_come_utente()
        self.assertEqual(esito.returncode, 0, esito.stderr)

        # One administrator step: the installed program itself, run as root for this user, on
        # the folder the user unpacked into.
        [chiamata] = self.amministratore.chiamate
        self.assertEqual(chiamata["uid"], UTENTE)
        self.assertEqual(chiamata["argv"][:2], [self.eseguibile, "--administrator-step"])
        self.assertTrue(chiamata["argv"][2].startswith(self.temporanea + "/parlix-update-"))
        self.assertEqual(chiamata["codice"], 0, chiamata["errori"])

        with open(self.eseguibile, "rb") as f:
            self.assertTrue(f.read().endswith(SEGNO))
        with open(os.path.join(self.pacchetto, "bin", "leggimi")) as f:
            self.assertEqual(f.read(), "ciao")
        for nome, st in self._voci().items():
            self.assertEqual((st.st_uid, st.st_gid), (PROPRIETARIO, GRUPPO), nome)
            if not os.path.islink(os.path.join(self.pacchetto, nome)):
                self.assertEqual(st.st_mode & 0o7022, 0, f"{nome}: {oct(st.st_mode)}")
        self.assertEqual(os.lstat(self.eseguibile).st_mode & 0o7777, 0o755)
        # The old bundle is gone, and nothing is left beside it or in the temporary folder.
        self.assertEqual(os.listdir(self.opt), ["parlix-chat"])
        self.assertEqual(os.listdir(self.temporanea), [])

    def test_autenticazione_rifiutata(self):
        self.amministratore.risposta = 126  # the administrator dismissed the dialog
        prima = self._voci()
        esito = self._installa_come_utente()
        self.assertEqual(esito.returncode, 1)
        self.assertEqual(esito.stderr.strip(), "Authentication failed or was cancelled")
        self.assertEqual({n: (s.st_ino, s.st_uid, s.st_mode) for n, s in self._voci().items()},
                         {n: (s.st_ino, s.st_uid, s.st_mode) for n, s in prima.items()})
        self.assertEqual(os.listdir(self.opt), ["parlix-chat"])
        self.assertEqual(os.listdir(self.temporanea), [])


if __name__ == "__main__":
    unittest.main()
