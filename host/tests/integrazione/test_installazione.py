"""The installed program as the desktop meets it: `cmake --install` into a scratch prefix gives a
coherent tree whose desktop entry validates and names what it installed, and links opened with
`gio open` through that entry reach the running program.

Besides banco's variables, CTest sets PARLIX_CMAKE (the cmake program), PARLIX_CARTELLA_BUILD
(the build folder) and PARLIX_BUNDLE (the bundle folder setting)."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from gi.repository import GLib

import banco
from banco import IDENTIFICATORE, attendi, percorso_richiesto

VOCE = "Desktop Entry"
LINK = "parlixchat://social/web?s=0123456789abcdef0123456789abcdef"
# Links the host drops: an upper-case digit, 31 digits, a further parameter, another form.
RIFIUTATI = [
    "parlixchat://social/web?s=0123456789abcdef0123456789abcdeF",
    "parlixchat://social/web?s=0123456789abcdef0123456789abcde",
    "parlixchat://social/web?s=0123456789abcdef0123456789abcdef&x=1",
    "parlixchat://gruppo/entra?c=0123456789abcdef",
]
LATI_ICONE = (32, 128, 256)


def lato_png(percorso):
    with open(percorso, "rb") as f:
        testa = f.read(24)
    if testa[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", testa[16:24])


class Installazione:
    """The test build's install rules run into a scratch prefix under `radice`, whose name has
    a blank (the entry must quote the path it names). An absolute bundle setting would be
    written where it says: the tree is then staged under `radice` (DESTDIR), where the caches
    are not refreshed."""

    def __init__(self, radice):
        self.prefisso = os.path.join(radice, "prefisso di prova")
        impostazione = percorso_richiesto("PARLIX_BUNDLE")
        self.destdir = os.path.join(radice, "stadio") if os.path.isabs(impostazione) else None
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if self.destdir:
            env["DESTDIR"] = self.destdir
        esito = subprocess.run(
            [percorso_richiesto("PARLIX_CMAKE"), "--install",
             percorso_richiesto("PARLIX_CARTELLA_BUILD"), "--prefix", self.prefisso],
            env=env, capture_output=True, text=True, timeout=120)
        if esito.returncode != 0:
            raise AssertionError("cmake --install non riuscito:\n" + esito.stdout + esito.stderr)
        bundle = os.path.join(self.prefisso, impostazione)  # an absolute setting stays as it is
        self.eseguibile = os.path.join(os.path.normpath(bundle), "bin", "parlix-chat")
        self.voce = self.reale(os.path.join(self.prefisso, "share", "applications",
                                            IDENTIFICATORE + ".desktop"))

    def reale(self, percorso):
        """Where a path of the installed tree lies now."""
        return self.destdir + percorso if self.destdir else percorso

    def chiavi_voce(self):
        voce = GLib.KeyFile()
        voce.load_from_file(self.voce, GLib.KeyFileFlags.NONE)
        return voce


class AlberoInstallato(unittest.TestCase):
    def setUp(self):
        radice = tempfile.mkdtemp(prefix="parlix-installazione-")
        self.addCleanup(shutil.rmtree, radice, ignore_errors=True)
        self.albero = Installazione(radice)

    def test_file_presenti_e_voce_coerente(self):
        a = self.albero
        eseguibile = a.reale(a.eseguibile)
        self.assertTrue(os.access(eseguibile, os.X_OK), eseguibile)
        collegamento = a.reale(os.path.join(a.prefisso, "bin", "parlix-chat"))
        self.assertEqual(os.path.realpath(collegamento), os.path.realpath(eseguibile))

        esito = subprocess.run(["desktop-file-validate", a.voce], capture_output=True, text=True)
        self.assertEqual((esito.returncode, esito.stdout + esito.stderr), (0, ""))
        voce = a.chiavi_voce()
        # Exec names the bundle's executable by its absolute path, and takes the link.
        _, argv = GLib.shell_parse_argv(voce.get_string(VOCE, "Exec"))
        self.assertEqual([x.replace("%%", "%") for x in argv], [a.eseguibile, "%u"])
        self.assertEqual(voce.get_string(VOCE, "TryExec"), a.eseguibile)
        self.assertIn("x-scheme-handler/parlixchat", voce.get_string_list(VOCE, "MimeType"))

        # The icon it names is in the hicolor theme at every size the build makes.
        self.assertEqual(voce.get_string(VOCE, "Icon"), IDENTIFICATORE)
        hicolor = a.reale(os.path.join(a.prefisso, "share", "icons", "hicolor"))
        for lato in LATI_ICONE:
            icona = os.path.join(hicolor, f"{lato}x{lato}", "apps", IDENTIFICATORE + ".png")
            self.assertEqual(lato_png(icona), (lato, lato), icona)

        if not a.destdir:
            # The caches through which the desktop finds the link's handler and the icon.
            with open(os.path.join(os.path.dirname(a.voce), "mimeinfo.cache")) as f:
                self.assertIn(f"x-scheme-handler/parlixchat={IDENTIFICATORE}.desktop;",
                              f.read().splitlines())
            self.assertTrue(os.path.exists(os.path.join(hicolor, "icon-theme.cache")))


class LinkDalDesktop(banco.ConBanco):
    """`gio open` of a link, as a browser or the desktop does it: through the installed entry,
    here put in the bench's own data folder with Exec pointing at the test build."""

    NOME = "link-desktop"
    NOTIFICHE = False

    def setUp(self):
        super().setUp()
        voce = Installazione(self.banco.radice).chiavi_voce()
        _, argv = GLib.shell_parse_argv(voce.get_string(VOCE, "Exec"))
        collaudo = GLib.shell_quote(self.banco.programma)
        voce.set_string(VOCE, "Exec", " ".join([collaudo, *argv[1:]]))
        voce.set_string(VOCE, "TryExec", self.banco.programma)
        applicazioni = os.path.join(self.banco.dati, "applications")
        voce.save_to_file(os.path.join(applicazioni, IDENTIFICATORE + ".desktop"))
        subprocess.run(["update-desktop-database", applicazioni], check=True)

    def apri_con_gio(self, link):
        """Opens the link as the desktop does and waits until the launch it made has ended."""
        self.assertEqual(subprocess.run(["gio", "open", link], env=self.banco.env,
                                        cwd=self.banco.home, timeout=banco.ATTESA).returncode, 0)
        attendi(lambda: not self.altre_istanze(), cosa="fine del lancio di gio")

    def altre_istanze(self):
        """Processes of the test build besides the running program."""
        primo = {p.pid for p in self.banco.programmi}
        altre = []
        for voce in os.listdir("/proc"):
            if voce.isdigit() and int(voce) not in primo:
                try:
                    if os.readlink(f"/proc/{voce}/exe") == os.path.realpath(self.banco.programma):
                        altre.append(int(voce))
                except OSError:
                    pass
        return altre

    def resta_nascosta(self, p):
        p.valuta("0")  # anything the launch asked of the main thread is done by now
        fine = time.monotonic() + 1
        while time.monotonic() < fine:
            f = p.finestra()
            self.assertFalse(f and f[2], "la finestra non deve essere mostrata")
            time.sleep(0.05)
        self.assertEqual(p.valuta("document.visibilityState"), "hidden")

    def test_link_accettato_e_rifiutati(self):
        p = self.banco.avvia_e_attendi("--nascosta")
        # The page sets its function once its root has mounted; the test records the calls.
        p.attendi_valore("typeof window.__parlixLink === 'function'")
        p.valuta("(() => { const pagina = window.__parlixLink; globalThis.__link = [];"
                 " window.__parlixLink = t => { globalThis.__link.push(t); pagina(t); }; })()")

        # Links the host drops: the launch ends with status 0 and nothing changes.
        for link in RIFIUTATI:
            with self.subTest(link):
                self.assertEqual(self.banco.lancia_e_termina(link), 0)
        self.apri_con_gio(RIFIUTATI[0])
        self.resta_nascosta(p)

        # The accepted link shows the window and reaches the page, once.
        self.apri_con_gio(LINK)
        p.attendi_finestra(True)
        self.assertEqual(p.attendi_valore("globalThis.__link.length && globalThis.__link"),
                         [LINK])
        self.assertEqual(len(self.banco.programmi), 1)


if __name__ == "__main__":
    unittest.main()
