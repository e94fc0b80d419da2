"""The README's start command on a desktop session: `scripts/avvia.sh`, run on a private desktop
(display, session bus, unlocked keyring) with a throwaway home, installs the program for that
user and starts the installed copy, so the launch-at-login entry of the first start names that
copy and nothing inside the clone.

Besides banco's variables, CTest sets PARLIX_SORGENTI (the clone) and PARLIX_CARTELLA_BUILD (its
configured build folder, which the script builds as it is: after the test build, no work)."""

import os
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
        in the clone; gives the program's process and executable."""
        uscita = os.path.join(self.banco.radice, "avvia.txt")
        with open(uscita, "wb") as registro:
            script = self.banco.processi.avvia(
                [os.path.join(self.sorgenti, "scripts", "avvia.sh")], env=self.banco.env,
                cwd=self.banco.home, stdin=subprocess.DEVNULL, stdout=registro,
                stderr=subprocess.STDOUT)
        attendi(lambda: self.voce_senza_sorgenti() or script.poll() is not None, LIMITE,
                cosa="voce di avvio all'accensione")
        with open(uscita, encoding="utf-8", errors="replace") as f:
            testo = f.read()
        self.assertIsNone(script.poll(), testo)
        self.assertIn("no work to do", testo)
        # The script became the program, which waits for its window before the entry.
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

    def test_l_avvio_all_accensione_nomina_la_copia_installata(self):
        script, eseguibile = self.avvia()
        # A stripped copy in the home's ~/.local.
        locale = os.path.realpath(os.path.join(self.banco.home, ".local"))
        self.assertEqual(os.path.commonpath([eseguibile, locale]), locale)
        sezioni = subprocess.run(["readelf", "-S", "-W", eseguibile], capture_output=True,
                                 text=True, check=True).stdout
        self.assertNotIn(".debug_info", sezioni)
        attendi(lambda: self.banco.schermo.finestra_principale(script.pid, "Parlix Chat"),
                cosa="finestra del programma installato")
        self.assertEqual(self.exec_della_voce(), [eseguibile, "--nascosta"])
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


if __name__ == "__main__":
    unittest.main()
