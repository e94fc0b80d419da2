"""Host commands as the real page reaches them: answers, refusals, and requests that must not
reach any host operation."""

import base64
import json
import os
import unittest

import banco
from banco import ErrorePagina

VERSIONE = os.environ.get("PARLIX_VERSIONE", "0.19.3")


class Comandi(banco.ConProgramma):
    NOME = "comandi"

    def test_risposte_e_rifiuti_dalla_pagina(self):
        casi = [
            ("versione", {}, VERSIONE, None),
            ("plugin:app|version", {}, VERSIONE, None),
            ("plugin:window|set_title", {"title": "Altro"}, None,
             "Command plugin:window|set_title not allowed by ACL"),
            ("plugin:notification|notify", {"title": "t", "body": "b"}, None,
             "Command plugin:notification|notify not allowed by ACL"),
            ("plugin:app|version|altro", {}, None,
             "Command plugin:app|version|altro not allowed by ACL"),
            ("prova_evento", {"testo": "contatore 1"}, None, "Command prova_evento not found"),
            ("Versione", {}, None, "Command Versione not found"),
        ]
        for comando, argomenti, valore, errore in casi:
            with self.subTest(comando):
                if errore is None:
                    self.assertEqual(self.p.invoca(comando, argomenti), valore)
                else:
                    with self.assertRaises(ErrorePagina) as esito:
                        self.p.invoca(comando, argomenti)
                    self.assertEqual(str(esito.exception), errore)
        # The refused title change changed nothing.
        self.assertEqual(self.p.attendi_finestra(True)[1], "Parlix Chat")
        self.assertEqual(self.banco.notifiche(), [])

    def test_richieste_senza_la_chiave_della_pagina(self):
        downloads = os.path.join(self.banco.home, "Downloads")
        contenuto = b"non deve arrivare"
        richieste = {
            "salva_file": {"nome": "intruso.txt", "b64": base64.b64encode(contenuto).decode()},
            "notifica": {"titolo": "intruso", "testo": "intruso"},
        }
        chiavi = [
            ("chiave sbagliata", {"X-Parlix-Invoke-Key": "0" * 64}),
            ("chiave vuota", {"X-Parlix-Invoke-Key": ""}),
            ("senza chiave", {}),
        ]
        for nome, intestazioni in chiavi:
            for comando, argomenti in richieste.items():
                with self.subTest(nome, comando=comando):
                    esito = self.p.risolvi(
                        f"fetch('ipc://localhost/{comando}', {{method: 'POST', headers:"
                        f" {json.dumps({'Content-Type': 'application/json', **intestazioni})},"
                        f" body: {json.dumps(json.dumps(argomenti))}}})"
                        ".then(r => 'risposta ' + r.status, e => 'rifiutata')")
                    self.assertEqual(esito, "rifiutata")
        self.assertFalse(os.path.exists(downloads))
        self.assertEqual(self.banco.notifiche(), [])

        # The same request through the page's bridge does reach the host.
        percorso = self.p.invoca("salva_file", richieste["salva_file"])
        self.assertEqual(percorso, os.path.join(os.path.realpath(downloads), "intruso.txt"))
        with open(percorso, "rb") as f:
            self.assertEqual(f.read(), contenuto)


if __name__ == "__main__":
    unittest.main()
