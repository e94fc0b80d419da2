"""The archive key in the real Secret Service, notifications received by a real notification
server, and the launcher badge signal on the bus."""

import base64
import time
import unittest

import banco
from banco import ErrorePagina, attendi

ACCOUNT = "archivio-chat"
ERRORE_CHIAVE_PAGINA = "Impossibile recuperare la chiave dell'archivio da questo computer."
ERRORE_PORTACHIAVI = "Accesso alla chiave dell\u2019archivio non riuscito."
CONTESTO = "Chiave dell\u2019archivio: "


class ChiaveArchivio(banco.ConBanco):
    NOME = "chiavi"
    NOTIFICHE = False

    def setUp(self):
        super().setUp()
        self.portachiavi = self.banco.portachiavi

    def test_creata_una_volta_e_poi_sempre_la_stessa(self):
        self.assertEqual(self.portachiavi.segreti(ACCOUNT), [])
        p = self.banco.avvia_e_attendi()
        # The page's start asked for the key, imported it and went on to the Worker.
        p.attendi_senza_nucleo()
        (chiave,) = self.portachiavi.segreti(ACCOUNT)
        self.assertEqual(len(chiave), 44)
        self.assertEqual(len(base64.b64decode(chiave, validate=True)), 32)

        # Fifty requests at once on a keyring without the item make exactly one.
        self.portachiavi.cancella(ACCOUNT)
        risposte = p.risolvi("Promise.all(Array.from({length: 50},"
                             " () => window.__PARLIX_INTERNI__.invoke('chiave_archivio')))")
        self.assertEqual(len(risposte), 50)
        self.assertEqual(len(set(risposte)), 1)
        (nuova,) = self.portachiavi.segreti(ACCOUNT)
        self.assertEqual(risposte[0].encode(), nuova)
        self.assertEqual(len(nuova), 44)
        self.assertNotEqual(nuova, chiave)
        p.ferma()

        # The next run reads the same item back.
        p = self.banco.avvia_e_attendi()
        self.assertEqual(p.invoca("chiave_archivio"), nuova.decode())
        p.attendi_senza_nucleo()
        self.assertEqual(self.portachiavi.segreti(ACCOUNT), [nuova])

    def test_voce_inutilizzabile_resta_com_e(self):
        casi = [
            ("testo non Base64", b"non-e-base64!", "non-e-base64!"),
            ("Base64 di 16 byte", base64.b64encode(bytes(16)),
             base64.b64encode(bytes(16)).decode()),
            ("byte non UTF-8", b"\xff\xfe\x00chiave", ErrorePagina(ERRORE_PORTACHIAVI)),
        ]
        for nome, contenuto, risposta in casi:
            with self.subTest(nome):
                self.portachiavi.scrivi(ACCOUNT, contenuto)
                p = self.banco.avvia_e_attendi()
                # The page refuses the key with its one text, not the host's.
                self.assertEqual(p.testo_errore(), ERRORE_CHIAVE_PAGINA)
                if isinstance(risposta, ErrorePagina):
                    with self.assertRaises(ErrorePagina) as esito:
                        p.invoca("chiave_archivio")
                    self.assertEqual(str(esito.exception), str(risposta))
                else:
                    self.assertEqual(p.invoca("chiave_archivio"), risposta)
                self.assertEqual(self.portachiavi.segreti(ACCOUNT), [contenuto])
                p.ferma()


class SenzaPortachiavi(unittest.TestCase):
    """No keychain service for the session: the page says its text, and one line on standard
    error says why and what to start, in a bounded time even when the bus starts a service on
    demand that never answers."""

    # The shell's bound on the Secret Service's answer, with room for the page's start.
    LIMITE = 5 + 8

    def test_la_causa_su_standard_error_e_il_testo_nella_pagina(self):
        casi = [
            ("nessuno sul bus", {}, "no Secret Service"),
            ("avviato a richiesta ma muto", {"org.freedesktop.secrets": "/bin/sleep 600"},
             "did not answer within 5 s"),
        ]
        for nome, attivabili, causa in casi:
            with self.subTest(nome):
                b = banco.Banco("senza-portachiavi", portachiavi=False, notifiche=False,
                                attivabili=attivabili)
                try:
                    inizio = time.monotonic()
                    p = b.avvia()
                    self.assertEqual(p.testo_errore(limite=self.LIMITE), ERRORE_CHIAVE_PAGINA)
                    self.assertLess(time.monotonic() - inizio, self.LIMITE)
                    righe = attendi(lambda: [r for r in p.righe_errore()
                                             if r.startswith(CONTESTO)], cosa="riga della causa")
                    self.assertEqual(len(righe), 1, p.righe_errore())
                    self.assertIn(causa, righe[0])
                    self.assertIn("gnome-keyring", righe[0])
                finally:
                    b.chiudi()


def ricevuta_dopo(caso, argomenti):
    """Posts one notification from the page and gives what the server received."""
    gia = len(caso.banco.notifiche())
    caso.assertIsNone(caso.p.invoca("notifica", argomenti))
    return attendi(lambda: caso.banco.notifiche()[gia:], cosa="notifica")[0]


MARKUP = '<b>Anna</b> & <a href="https://x.example/?a=1&b=2">qui</a>'


class NotificheEContatore(banco.ConProgramma):
    NOME = "notifiche"

    def test_notifiche_ricevute_dal_server(self):
        lungo = "è" * 201
        casi = [
            ({"titolo": "Anna", "testo": "Ci vediamo alle 8?", "chat": "42"},
             "Anna", "Ci vediamo alle 8?", "42"),
            ({"titolo": "Promemoria", "testo": "", "chat": None}, "Promemoria", "", None),
            ({"titolo": lungo, "testo": lungo, "chat": ""}, lungo[:200], lungo[:200], ""),
            # A server that reads no markup gets the text as it is.
            ({"titolo": MARKUP, "testo": MARKUP}, MARKUP, MARKUP, None),
        ]
        for argomenti, titolo, corpo, chat in casi:
            with self.subTest(argomenti["titolo"][:20]):
                ricevuta = ricevuta_dopo(self, argomenti)
                self.assertEqual(ricevuta["summary"], titolo)
                self.assertEqual(ricevuta["body"], corpo)
                self.assertEqual(ricevuta["hints"].get("chat"), chat)
        self.assertEqual(len(self.banco.notifiche()), len(casi))

    def test_contatore_sul_segnale_del_lanciatore(self):
        uri = f"application://{banco.IDENTIFICATORE}.desktop"
        casi = [
            (3, {"count": 3, "count-visible": True}),
            (0, {"count": 0, "count-visible": False}),
            (4294967295, {"count": 4294967295, "count-visible": True}),
        ]
        for n, atteso in casi:
            with self.subTest(n=n):
                gia = len(self.banco.ascoltatore.elenco())
                self.assertIsNone(self.p.invoca("contatore", {"n": n}))
                segnale = attendi(lambda: self.banco.ascoltatore.elenco()[gia:],
                                  cosa="segnale del lanciatore")[0]
                self.assertEqual(segnale, (uri, atteso))

        # A count out of range is refused before it reaches the badge: the next signal is the
        # one of the next valid count.
        gia = len(self.banco.ascoltatore.elenco())
        with self.assertRaises(ErrorePagina) as esito:
            self.p.invoca("contatore", {"n": -1})
        self.assertTrue(str(esito.exception).startswith("invalid args `n` for command `contatore`"))
        self.p.invoca("contatore", {"n": 7})
        segnale = attendi(lambda: self.banco.ascoltatore.elenco()[gia:])[0]
        self.assertEqual(segnale, (uri, {"count": 7, "count-visible": True}))
        self.assertEqual(len(self.banco.ascoltatore.elenco()), gia + 1)


class NotificheSuServerConMarkup(banco.ConProgramma):
    """A server that reads the body as markup, as most desktops' do: the body reaches it
    escaped, so that it shows the text as it is; the summary is plain text everywhere."""

    NOME = "notifiche-markup"
    CAPACITA_NOTIFICHE = ("body", "body-markup", "body-hyperlinks")

    def test_il_corpo_arriva_come_testo(self):
        casi = [
            ({"titolo": MARKUP, "testo": MARKUP, "chat": "42"}, MARKUP,
             "&lt;b&gt;Anna&lt;/b&gt; &amp; &lt;a href=\"https://x.example/?a=1&amp;b=2\"&gt;qui"
             "&lt;/a&gt;"),
            # The limit counts the text's characters, before any escaping.
            ({"titolo": "Anna", "testo": "<" * 201}, "Anna", "&lt;" * 200),
            ({"titolo": "Anna", "testo": "Ci vediamo alle 8?"}, "Anna", "Ci vediamo alle 8?"),
        ]
        for argomenti, titolo, corpo in casi:
            with self.subTest(argomenti["testo"][:20]):
                ricevuta = ricevuta_dopo(self, argomenti)
                self.assertEqual(ricevuta["summary"], titolo)
                self.assertEqual(ricevuta["body"], corpo)
                self.assertEqual(ricevuta["hints"].get("chat"), argomenti.get("chat"))


if __name__ == "__main__":
    unittest.main()
