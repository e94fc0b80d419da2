"""The embedded client in the real webview: integrity checks of the page shell and of the
Worker files, the fonts, and what the page's security policy blocks."""

import http.server
import json
import threading
import unittest

import banco



class ServerLocale:
    """A plain-http server on the loopback interface that records the paths it is asked for."""

    def __init__(self):
        richieste = self.richieste = []

        class Gestore(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                richieste.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<p>cornice</p>")

            def log_message(self, *_):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        self.origine = f"http://127.0.0.1:{self._server.server_address[1]}"
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def chiudi(self):
        self._server.shutdown()
        self._server.server_close()


class Pagina(banco.ConProgramma):
    NOME = "pagina"
    NOTIFICHE = False

    def test_integrita_della_pagina_e_dei_file_del_lavoratore(self):
        p = self.p
        # Both resources carry an integrity value and both were applied: the styles have
        # their rules, and the client script mounted its root.
        self.assertRegex(p.valuta("document.querySelector('link[rel=stylesheet]').integrity"),
                         r"^sha384-[A-Za-z0-9+/]{64}$")
        self.assertRegex(p.valuta("document.querySelector('script[type=module]').integrity"),
                         r"^sha384-[A-Za-z0-9+/]{64}$")
        self.assertGreater(p.valuta("document.styleSheets[0].cssRules.length"), 0)
        self.assertTrue(p.valuta("document.documentElement.classList.contains('web')"))
        # The archive key was taken, the four Worker files passed their check and the Worker
        # started from them replied: the page says calmly what this build is, as no failure.
        self.assertEqual(p.attendi_senza_nucleo(), [
            "Parlix Chat per computer",
            "Questa versione contiene il programma per computer senza il nucleo di"
            " messaggistica: per questo qui non compaiono chat."])
        self.assertEqual(p.valuta("document.querySelectorAll('.schermo-errore, [role=alert]')"
                                  ".length"), 0)

    def test_caratteri_dalla_cartella_img(self):
        p = self.p
        sorgenti = p.valuta(
            "[...document.styleSheets[0].cssRules].filter(r => r instanceof CSSFontFaceRule)"
            ".map(r => r.style.getPropertyValue('src'))")
        self.assertEqual(len(sorgenti), 8)
        for s in sorgenti:
            self.assertRegex(s, r'^url\("?img/[a-z-]+-[A-Z0-9]{8}\.woff2"?\)')
        stati = p.risolvi("Promise.all([...document.fonts].map(f => f.load()))"
                          ".then(l => l.map(f => f.family + ' ' + f.status))")
        self.assertEqual(len(stati), 8)
        self.assertTrue(all(s.endswith(" loaded") for s in stati), stati)

    def test_la_politica_blocca(self):
        p = self.p
        server = ServerLocale()
        self.addCleanup(server.chiudi)
        p.valuta("(globalThis.__violazioni = [], document.addEventListener("
                 "'securitypolicyviolation', e => __violazioni.push(e.effectiveDirective)), 0)")
        casi = [
            ("cornice http", "frame-src",
             f"(() => {{ const f = document.createElement('iframe');"
             f" f.src = {json.dumps(server.origine + '/cornice')}; document.body.append(f); }})()"),
            ("invio di un modulo", "form-action",
             "(() => { const f = document.createElement('form'); f.action = 'index.html?inviato=1';"
             " document.body.append(f); f.submit(); })()"),
            ("cambio della base", "base-uri",
             "(() => { const b = document.createElement('base');"
             " b.href = 'https://example.invalid/'; document.head.append(b); })()"),
            ("carattere da un'altra origine", "font-src",
             "void new FontFace('Lontano', 'url(https://example.invalid/x.woff2)').load()"
             ".catch(() => {})"),
        ]
        for nome, direttiva, script in casi:
            with self.subTest(nome):
                p.valuta(f"({script}, 0)")
                p.attendi_valore(f"__violazioni.includes({json.dumps(direttiva)})", cosa=direttiva)
        self.assertEqual(p.valuta("location.href"), "parlix://localhost/index.html")
        self.assertEqual(p.valuta("document.baseURI"), "parlix://localhost/index.html")
        self.assertEqual(server.richieste, [])
        self.assertEqual(self.banco.aperture(), [])
        p.attendi_senza_nucleo()


class PaginaManomessa(banco.ConBanco):
    NOME = "manomessa"
    NOTIFICHE = False

    def test_file_del_lavoratore_cambiato(self):
        programma = banco.percorso_richiesto("PARLIX_PROGRAMMA_MANOMESSO")
        p = self.banco.avvia_e_attendi(programma=programma)
        self.assertEqual(
            p.testo_errore(),
            "Il file lavoratore.js non corrisponde all'impronta pubblicata: la pagina non parte.")


if __name__ == "__main__":
    unittest.main()
