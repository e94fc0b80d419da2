"""How the page's host commands travel: long attachments reach the command whole, requests are
answered in the order they were sent, a body that its command does not take is never sent, and
one posted past the bridge costs the program no more than its own bytes."""

import os
import unittest

import banco
from banco import ErrorePagina, attendi

TROPPO_GRANDE = "L’allegato supera il limite di 100 MB."
# The padded Base64 of 100 MiB and the room left for the rest of the request.
LIMITE_CORPO = 139_810_136 + 64 * 1024
VERSIONE = os.environ.get("PARLIX_VERSIONE", "0.19.3")
# Every other command's limit.
CORPO_OLTRE_1_MIB = "the request body is larger than 1 MiB"
# The test build takes this invocation key, so that the test can post past the page's bridge.
CHIAVE = "0123456789abcdef" * 4
# A POST to the IPC scheme from the page without the bridge, as a page holding the key could
# make: the status and the reply's text.
POSTA = ("fetch('ipc://localhost/{comando}', {{method: 'POST', headers: {{'Content-Type':"
         " 'application/json', 'X-Parlix-Invoke-Key': '" + CHIAVE + "'}}, body: {corpo}}})"
         ".then(r => r.text().then(t => [r.status, JSON.parse(t)]))")
# 60 MB of small JSON values: 30,000,000 zeros in an array, as a member beside the arguments.
ZERI = "'[' + '0,'.repeat(29999999) + '0]'"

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


def azzera_picco(pid):
    """The peak starts again from the resident size now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Trasporto(banco.ConProgramma):
    NOME = "trasporto"
    AMBIENTE = {"PARLIX_COLLAUDO_CHIAVE_INVOCAZIONE": CHIAVE}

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

    def test_corpo_lungo_di_valori_piccoli(self):
        # Posted past the bridge: `salva_file` saves its file and only checks the other member,
        # `versione` is refused after its first MiB. Either way the program's process grows by
        # at most three times the body and 16 MiB: WebKit's own two copies of the body in the
        # program's process, and the one that the program reads.
        self.p.valuta(f"(globalThis.__zeri = {ZERI}).length")
        downloads = os.path.realpath(os.path.join(self.banco.home, "Downloads"))
        casi = [
            ("salva_file", "'{\"nome\":\"zeri.bin\",\"x\":' + globalThis.__zeri"
                           " + ',\"b64\":\"QUJD\"}'",
             [200, os.path.join(downloads, "zeri.bin")]),
            ("versione", "'{\"x\":' + globalThis.__zeri + '}'", [400, CORPO_OLTRE_1_MIB]),
        ]
        for comando, corpo, atteso in casi:
            with self.subTest(comando):
                lunghezza = self.p.valuta(f"({corpo}).length")
                self.assertGreater(lunghezza, 60_000_000)
                azzera_picco(self.p.pid)
                prima = picco_kib(self.p.pid)
                esito = self.p.risolvi(POSTA.format(comando=comando, corpo=corpo), limite=120)
                crescita = picco_kib(self.p.pid) - prima
                self.assertEqual(esito, atteso)
                self.assertLessEqual(crescita * 1024, 3 * lunghezza + 16 * 1024 * 1024,
                                     f"+{crescita / 1024:.1f} MiB for {lunghezza} bytes")
        with open(os.path.join(downloads, "zeri.bin"), "rb") as f:
            self.assertEqual(f.read(), b"ABC")
        # Through the bridge the same `versione` is not even sent.
        with self.assertRaises(ErrorePagina) as esito:
            self.p.risolvi("window.__PARLIX_INTERNI__.invoke('versione', {x: JSON.parse("
                           "globalThis.__zeri)})", limite=120)
        self.assertEqual(str(esito.exception), CORPO_OLTRE_1_MIB)
        self.p.valuta("(delete globalThis.__zeri, 0)")

    def test_il_ponte_conta_i_byte_di_ogni_comando(self):
        # `{"x":"…"}` of exactly 1 MiB in UTF-8, with two-byte characters and surrogate pairs:
        # sent and answered; one byte more is refused unsent with the shell's text.
        corpo = "'è'.repeat(200000) + '😀'.repeat(50000) + 'a'.repeat({})"
        resto = 1024 * 1024 - len('{"x":""}') - 2 * 200_000 - 4 * 50_000
        chiama = "window.__PARLIX_INTERNI__.invoke('versione', {{x: {}}})"
        self.assertEqual(self.p.risolvi(chiama.format(corpo.format(resto))), VERSIONE)
        with self.assertRaises(ErrorePagina) as esito:
            self.p.risolvi(chiama.format(corpo.format(resto + 1)))
        self.assertEqual(str(esito.exception), CORPO_OLTRE_1_MIB)
        # The attachment's own limit is not the others': the same body reaches `salva_file`.
        with self.assertRaises(ErrorePagina) as esito:
            self.p.risolvi("window.__PARLIX_INTERNI__.invoke('salva_file',"
                           f" {{nome: 'x', b64: {corpo.format(resto + 1)}}})")
        self.assertEqual(str(esito.exception), "Contenuto dell’allegato non valido.")

    def test_salvataggio_con_un_membro_in_piu(self):
        percorso = self.p.risolvi(
            "window.__PARLIX_INTERNI__.invoke('salva_file', {nome: 'in-piu.bin', b64: 'QUJD',"
            " altro: {lista: [1, 'due', null, {tre: [true]}], testo: 'è'}})")
        with open(percorso, "rb") as f:
            self.assertEqual(f.read(), b"ABC")
        # A member that is not JSON still makes the body unreadable as arguments.
        self.assertEqual(
            self.p.risolvi(POSTA.format(comando="salva_file",
                                        corpo="'{\"nome\":\"x.bin\",\"b64\":\"QUJD\",\"altro\":[1,]}'")),
            [400, "invalid args `nome` for command `salva_file`: command salva_file expected a value"
                  " for key nome but the IPC call used a bytes payload"])


if __name__ == "__main__":
    unittest.main()
