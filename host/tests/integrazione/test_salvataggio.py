"""Saving an attachment that is cut short: quitting from the status-bar menu during a 100 MiB
save, and a download folder that fills up, leave no short file under a name the page could
report; what a cut save left is removed at the next start."""

import os
import subprocess
import time
import unittest

import banco
from banco import ErrorePagina, attendi

# The padded Base64 of 100 MiB of zeros, made in the page.
CENTO_MIB = 104_857_600
B64_ZERI = "'A'.repeat({}) + '=='"


def b64_zeri(n):
    """Base64 of `n` zero bytes, `n` a multiple of 3 plus one."""
    return B64_ZERI.format((n - 1) // 3 * 4 + 2)


class Salvataggio(banco.ConBanco):
    NOME = "salvataggio"

    def downloads(self):
        return os.path.join(self.banco.home, "Downloads")

    def descrittori_in(self, pid, cartella):
        """The program's open files inside `cartella` (an unnamed one shows as "#inode")."""
        trovati = []
        radice = f"/proc/{pid}/fd"
        try:
            nomi = os.listdir(radice)
        except FileNotFoundError:
            return []
        for fd in nomi:
            try:
                destinazione = os.readlink(os.path.join(radice, fd))
            except OSError:
                continue
            if destinazione.startswith(cartella + "/"):
                trovati.append(destinazione)
        return trovati

    def test_esci_durante_un_salvataggio_di_100_mib(self):
        downloads = self.downloads()
        os.makedirs(downloads)
        # What a save cut short by an earlier run left, beside a file of the user's.
        avanzo = os.path.join(downloads, ".parlix-salvataggio-00112233445566aa")
        with open(avanzo, "wb") as f:
            f.write(b"\0" * 4096)
        with open(os.path.join(downloads, "mio.txt"), "wb") as f:
            f.write(b"mio")
        p = self.banco.avvia_e_attendi()
        attendi(lambda: not os.path.exists(avanzo), cosa="avanzo rimosso all'avvio")

        # The menu entry is found first, so that choosing it takes one call.
        esci = self.banco.vassoio.voce("Esci")
        reale = os.path.realpath(downloads)
        p.valuta("(window.__PARLIX_INTERNI__.invoke('salva_file', {nome: 'grande.bin', b64: "
                 f"{b64_zeri(CENTO_MIB)}}}), 0)")
        # "Esci" as soon as the program has the attachment's file open (or, on a machine fast
        # enough to finish first, once it is saved).
        attendi(lambda: self.descrittori_in(p.pid, reale)
                or os.path.exists(os.path.join(downloads, "grande.bin")),
                limite=60, passo=0.001, cosa="file del salvataggio aperto")
        esci()
        self.assertEqual(p.processo.wait(banco.ATTESA), 0)

        # The whole file under its name, or none; nothing else but the user's own.
        nomi = set(os.listdir(downloads))
        self.assertLessEqual(nomi, {"mio.txt", "grande.bin"}, nomi)
        if "grande.bin" in nomi:
            self.assertEqual(os.path.getsize(os.path.join(downloads, "grande.bin")), CENTO_MIB)

    @unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
    def test_cartella_quasi_piena(self):
        downloads = self.downloads()
        os.makedirs(downloads)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0700", "tmpfs", downloads],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", downloads])
        p = self.banco.avvia_e_attendi()
        # 24 MiB do not fit: the error, and nothing left behind.
        with self.assertRaises(ErrorePagina) as esito:
            p.risolvi("window.__PARLIX_INTERNI__.invoke('salva_file', {nome: 'grande.bin',"
                      f" b64: {b64_zeri(24 * 1024 * 1024 + 1)}}})", limite=60)
        # The system's own words for a full disk, in the page's language.
        self.assertIn(str(esito.exception),
                      ["Salvataggio dell’allegato: Spazio esaurito sul device",
                       "Salvataggio dell’allegato: No space left on device"])
        self.assertEqual(os.listdir(downloads), [])
        # The space the failed save took is free again: 12 MiB fit.
        percorso = p.risolvi("window.__PARLIX_INTERNI__.invoke('salva_file', {nome: 'grande.bin',"
                             f" b64: {b64_zeri(12 * 1024 * 1024 + 1)}}})", limite=60)
        self.assertEqual(percorso, os.path.join(os.path.realpath(downloads), "grande.bin"))
        self.assertEqual(os.path.getsize(percorso), 12 * 1024 * 1024 + 1)
        self.assertEqual(os.listdir(downloads), ["grande.bin"])


if __name__ == "__main__":
    unittest.main()
