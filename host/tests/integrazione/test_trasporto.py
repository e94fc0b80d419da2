"""How the page's host commands travel: long attachments reach the command whole, requests are
answered in the order they were sent, and a body that no command takes is never sent."""

import os
import unittest

import banco
from banco import ErrorePagina, attendi

TROPPO_GRANDE = "L’allegato supera il limite di 100 MB."
# The padded Base64 of 100 MiB and the room left for the rest of the request.
LIMITE_CORPO = 139_810_136 + 64 * 1024

# Content of `n` bytes made in the page, and the same bytes here.
CONTENUTO_JS = ("(() => {{ let s = ''; for (let i = 0; i < {n}; i++)"
                " s += String.fromCharCode((i * 7 + (i >> 8)) & 255); return btoa(s); }})()")


def contenuto(n):
    return bytes((i * 7 + (i >> 8)) & 255 for i in range(n))


def picco_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for riga in f:
            if riga.startswith("VmHWM:"):
                return int(riga.split()[1])
    raise AssertionError("VmHWM assente")


class Trasporto(banco.ConProgramma):
    NOME = "trasporto"

    @classmethod
    def preparato(cls):
        cls.p.valuta(f"(globalThis.__b64 = {CONTENUTO_JS.format(n=300_000)}).length")

    def test_allegato_lungo_con_nome_da_ripulire(self):
        downloads = os.path.realpath(os.path.join(self.banco.home, "Downloads"))
        # The name carries JSON escapes (quote, backslash, a control character); the text goes
        # before and after the other member.
        nomi = {
            "{nome: 'a\"b\\\\c\\u0001/d.bin', b64: globalThis.__b64}": "abcd.bin",
            "{b64: globalThis.__b64, nome: 'è\"dopo.bin'}": "èdopo.bin",
        }
        for argomenti, nome in nomi.items():
            with self.subTest(nome):
                percorso = self.p.risolvi(
                    f"window.__PARLIX_INTERNI__.invoke('salva_file', {argomenti})")
                self.assertEqual(percorso, os.path.join(downloads, nome))
                with open(percorso, "rb") as f:
                    self.assertEqual(f.read(), contenuto(300_000))

    def test_comandi_nell_ordine_di_invio(self):
        # A long body first keeps the reading busy while the short ones queue behind it.
        gia = len(self.banco.ascoltatore.elenco())
        self.p.risolvi(
            "Promise.all([window.__PARLIX_INTERNI__.invoke('salva_file',"
            " {nome: 'ordine.bin', b64: globalThis.__b64}),"
            " ...[1, 2, 3, 4, 5].map((n) => window.__PARLIX_INTERNI__.invoke('contatore', {n}))])")
        segnali = attendi(lambda: (lambda s: s if len(s) >= 5 else None)(
            self.banco.ascoltatore.elenco()[gia:]))
        self.assertEqual([proprieta["count"] for _, proprieta in segnali], [1, 2, 3, 4, 5])

    def test_corpo_oltre_il_limite_non_parte(self):
        # `{"nome":"x","b64":""}` takes 21 bytes: this body is one byte over the limit.
        prima = picco_kib(self.p.pid)
        with self.assertRaises(ErrorePagina) as esito:
            self.p.risolvi(
                "window.__PARLIX_INTERNI__.invoke('salva_file',"
                f" {{nome: 'x', b64: 'A'.repeat({LIMITE_CORPO + 1 - 21})}})", limite=120)
        self.assertEqual(str(esito.exception), TROPPO_GRANDE)
        # Had the body been sent, the program (not the page) would hold it: 140 MB more.
        self.assertLess(picco_kib(self.p.pid) - prima, 64 * 1024)
        self.assertFalse(os.path.exists(os.path.join(self.banco.home, "Downloads", "x")))


if __name__ == "__main__":
    unittest.main()
