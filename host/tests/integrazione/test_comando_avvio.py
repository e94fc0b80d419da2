"""The README's start command on a desktop session: `scripts/avvia.sh`, run on a private desktop
(display, session bus, unlocked keyring) with a throwaway home, installs the program for that
user and starts the installed copy, so the launch-at-login entry of the first start names that
copy and nothing inside the clone. The bench's XDG_DATA_HOME lies outside the home: the desktop
finds the menu entry and the link handler there. Run again while the installed copy runs, the
command ends that copy and the new build runs.

Besides banco's variables, CTest sets PARLIX_SORGENTI (the clone) and PARLIX_CARTELLA_BUILD (its
configured build folder, which the script builds as it is: after the test build, no work)."""

import os
import shutil
import socket
import subprocess
import unittest

from gi.repository import GLib

import banco
from banco import IDENTIFICATORE, attendi, percorso_richiesto

# The script checks the packages, builds nothing and installs before the program starts.
LIMITE = 120


class ComandoAvvio(banco.ConBanco):
    NOME = "comando-avvio"
    NOTIFICHE = False

    def setUp(self):
        super().setUp()
        self.sorgenti = os.path.realpath(percorso_richiesto("PARLIX_SORGENTI"))
        self.autostart = os.path.join(self.banco.config, "autostart")
        self.voce = os.path.join(self.autostart, IDENTIFICATORE + ".desktop")

    def avvia(self):
        """Runs the start command until there is a launch-at-login entry that names nothing
        in the clone and the program's window shows; gives the program's process and
        executable."""
        uscita = os.path.join(self.banco.radice, "avvia.txt")
        with open(uscita, "wb") as registro:
            script = self.banco.processi.avvia(
                [os.path.join(self.sorgenti, "scripts", "avvia.sh")], env=self.banco.env,
                cwd=self.banco.home, stdin=subprocess.DEVNULL, stdout=registro,
                stderr=subprocess.STDOUT)

        def avviato():
            # The script became the program, which waits for its window before the entry.
            return script.poll() is not None or (
                self.voce_senza_sorgenti()
                and self.banco.schermo.finestra_principale(script.pid, "Parlix Chat"))
        attendi(avviato, LIMITE, cosa="finestra e voce di avvio all'accensione")
        with open(uscita, encoding="utf-8", errors="replace") as f:
            self.uscita = f.read()
        self.assertIsNone(script.poll(), self.uscita)
        self.assertIn("no work to do", self.uscita)
        for errore in ("strip:", "Text file busy", "rror"):
            self.assertNotIn(errore, self.uscita)
        return script, os.readlink(f"/proc/{script.pid}/exe")

    def voce_senza_sorgenti(self):
        try:
            with open(self.voce, encoding="utf-8") as f:
                return self.sorgenti not in f.read()
        except FileNotFoundError:
            return False

    def exec_della_voce(self):
        chiavi = GLib.KeyFile()
        chiavi.load_from_file(self.voce, GLib.KeyFileFlags.NONE)
        return GLib.shell_parse_argv(chiavi.get_string("Desktop Entry", "Exec"))[1]

    def gestore_dei_link(self):
        return subprocess.run(["gio", "mime", "x-scheme-handler/parlixchat"],
                              env=self.banco.env, capture_output=True, text=True).stdout

    def test_l_avvio_all_accensione_nomina_la_copia_installata(self):
        script, eseguibile = self.avvia()
        # A stripped copy in the home's ~/.local.
        locale = os.path.realpath(os.path.join(self.banco.home, ".local"))
        self.assertEqual(os.path.commonpath([eseguibile, locale]), locale)
        sezioni = subprocess.run(["readelf", "-S", "-W", eseguibile], capture_output=True,
                                 text=True, check=True).stdout
        self.assertNotIn(".debug_info", sezioni)
        self.assertEqual(self.exec_della_voce(), [eseguibile, "--nascosta"])
        # Menu entry, link handler and icons where this desktop looks: XDG_DATA_HOME.
        voce_menu = IDENTIFICATORE + ".desktop"
        self.assertTrue(os.path.isfile(os.path.join(self.banco.dati, "applications", voce_menu)))
        self.assertTrue(os.path.isfile(os.path.join(
            self.banco.dati, "icons", "hicolor", "128x128", "apps", IDENTIFICATORE + ".png")))
        self.assertFalse(os.path.exists(os.path.join(locale, "share")))
        self.assertIn(voce_menu, self.gestore_dei_link())
        self.banco.processi.termina(script)

        # An entry that an earlier start command left for the build folder's program goes
        # over to the installed copy.
        dalla_build = os.path.join(self.sorgenti, "build", "host", "src", "parlix-chat")
        with open(self.voce, "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Parlix Chat\n"
                    f"Exec={dalla_build} --nascosta\n")
        script, _ = self.avvia()
        self.assertEqual(self.exec_della_voce(), [eseguibile, "--nascosta"])
        self.banco.processi.termina(script)
        for nome in os.listdir(self.autostart):
            with open(os.path.join(self.autostart, nome), encoding="utf-8") as f:
                self.assertNotIn(self.sorgenti, f.read(), nome)

    def test_di_nuovo_con_la_copia_in_esecuzione_gira_la_nuova(self):
        primo, eseguibile = self.avvia()
        # A program of the same name from another folder is not this installation's copy.
        altrove = os.path.join(self.banco.radice, "altrove", "bin")
        os.makedirs(altrove)
        shutil.copy("/bin/sleep", os.path.join(altrove, "parlix-chat"))
        estranei = [self.banco.processi.avvia([os.path.join(altrove, "parlix-chat"), "600"])]
        if os.geteuid() == 0:
            estranei.append(self.copia_di_un_altro_utente(eseguibile))

        # Nothing changed: the running copy ends through its own quit, and the command's
        # copy runs; strip finds no busy file.
        secondo, _ = self.avvia()
        self.assertEqual(primo.wait(10), 0)
        self.assertIn("Chiudo Parlix Chat", self.uscita)
        self.assertEqual(os.readlink(f"/proc/{secondo.pid}/exe"), eseguibile)

        # A change (the installed file is no longer the build's): the new file runs, not the
        # replaced one.
        os.utime(eseguibile, (0, 0))
        terzo, _ = self.avvia()
        self.assertEqual(secondo.wait(10), 0)
        self.assertNotEqual(os.stat(eseguibile).st_mtime, 0, "installato di nuovo")
        self.assertEqual(os.readlink(f"/proc/{terzo.pid}/exe"), eseguibile)
        self.assertEqual(os.stat(f"/proc/{terzo.pid}/exe").st_ino, os.stat(eseguibile).st_ino)
        for estraneo in estranei:
            self.assertIsNone(estraneo.poll(), estraneo.args)
        self.banco.processi.termina(terzo)

    def copia_di_un_altro_utente(self, eseguibile):
        """The installed file itself, run by another user: it waits on a bus that never
        answers, so that it is still there when the command looks."""
        for cartella in (self.banco.radice, self.banco.home):
            os.chmod(cartella, 0o711)
        muto = os.path.join(self.banco.radice, "bus-muto")
        ascolto = socket.socket(socket.AF_UNIX)
        self.addCleanup(ascolto.close)
        ascolto.bind(muto)
        ascolto.listen()
        os.chmod(muto, 0o777)
        altro = self.banco.processi.avvia(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", eseguibile],
            env={"PATH": os.environ["PATH"], "HOME": "/nonexistent",
                 "DBUS_SESSION_BUS_ADDRESS": f"unix:path={muto}"},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        attendi(lambda: os.path.exists(f"/proc/{altro.pid}/exe")
                and os.readlink(f"/proc/{altro.pid}/exe") == eseguibile,
                cosa="copia di un altro utente")
        return altro


if __name__ == "__main__":
    unittest.main()
