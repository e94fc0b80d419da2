"""Links, frames, navigations and new windows in the real webview, attachments saved and opened,
and the stored proxy address. The system opener is the bench's recording stand-in."""

import base64
import json
import os
import unittest
import urllib.parse

import banco
from banco import ErrorePagina, attendi

PAGINA = "parlix://localhost/index.html"
# Covers the whole page, so that a click in the middle of the window lands on it.
COPRI = "position:fixed;inset:0;z-index:2147483647;display:block;margin:0;border:0"


class Collegamenti(banco.ConProgramma):
    NOME = "collegamenti"
    NOTIFICHE = False
    sentinelle = 0

    @classmethod
    def preparato(cls):
        cls.finestra = cls.p.attendi_finestra(True)
        cls.p.valuta("(globalThis.__stessaPagina = true, 0)")

    def tearDown(self):
        self.p.valuta("(document.getElementById('strato')?.remove(), 0)")
        # The page is still the same document at the same address.
        self.assertEqual(self.p.valuta("location.href"), PAGINA)
        self.assertTrue(self.p.valuta("globalThis.__stessaPagina === true"))

    def aperture_dopo(self, azione, attese=0):
        """Runs `azione`, then a navigation that is surely opened outside (a frame of another
        origin, started later), and gives what the opener received besides it. The policies
        decide on the main thread in order, so once the later address has been opened every
        earlier decision has been taken; the openings themselves are separate processes that
        may finish in any order, so up to `attese` earlier ones are still waited for."""
        gia = len(self.banco.aperture())
        azione()
        Collegamenti.sentinelle += 1
        sentinella = f"https://example.invalid/sentinella-{Collegamenti.sentinelle}"
        self.p.valuta(f"(setTimeout(() => {{ const f = document.createElement('iframe');"
                      f" f.src = {json.dumps(sentinella)}; f.className = 'sentinella';"
                      f" document.body.append(f); }}, 50), 0)")

        def altre():
            nuove = self.banco.aperture()[gia:]
            if sentinella not in nuove or len(nuove) <= attese:
                return None
            nuove.remove(sentinella)
            return (nuove,)  # true also when nothing else came
        try:
            return attendi(altre, cosa=sentinella)[0]
        except AssertionError:
            # What arrived is the better failure message.
            return [a for a in self.banco.aperture()[gia:] if a != sentinella]

    def clic(self, html_elemento, nella_cornice=False, al_clic=""):
        """Puts an element over the whole page (or over a same-origin frame's page, which the
        page's own link handling does not watch) and clicks it with the real pointer.
        `al_clic` is run by the element's click listener, with `d` its document."""
        if nella_cornice:
            self.p.valuta(
                "(() => { const c = document.createElement('iframe'); c.id = 'strato';"
                f" c.style.cssText = {json.dumps(COPRI + ';width:100%;height:100%')};"
                " document.body.append(c); globalThis.__documento = c.contentDocument; })()")
        else:
            self.p.valuta("(globalThis.__documento = document, 0)")
        self.p.valuta(
            "(() => { const d = globalThis.__documento; const t = d.createElement('template');"
            f" t.innerHTML = {json.dumps(html_elemento)}; const e = t.content.firstElementChild;"
            f" e.style.cssText = {json.dumps(COPRI)}; e.textContent ||= 'x';"
            " if (d === document) e.id = 'strato'; globalThis.__clic = 0;"
            f" e.addEventListener('click', () => {{ globalThis.__clic++; {al_clic} }}, true);"
            " d.body.append(e); })()")
        # Laid out and painted before the pointer comes.
        self.p.risolvi("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        self.banco.schermo.clic(self.finestra[0], 600, 400)
        self.p.attendi_valore("globalThis.__clic === 1", cosa="clic ricevuto")

    def test_clic_su_collegamenti(self):
        casi = [
            # Caught by the page and sent to the host.
            ('<a href="https://example.invalid/percorso con spazio?q=1">',
             False, ["https://example.invalid/percorso%20con%20spazio?q=1"]),
            ('<a href="mailto:anna@example.invalid">', False, ["mailto:anna@example.invalid"]),
            ('<a href="https://example.invalid/nuova" target="_blank">',
             False, ["https://example.invalid/nuova"]),
            ('<a href="index.html" target="_blank">', False, []),
            # Not caught by the page: the host's policies stop them and open them outside.
            ('<a href="HTTPS://Example.invalid/Cornice">',
             True, ["https://example.invalid/Cornice"]),
            ('<a href="https://example.invalid/scheda" target="_blank">',
             True, ["https://example.invalid/scheda"]),
        ]
        finestre = len(self.banco.schermo.finestre(self.p.pid))
        for elemento, nella_cornice, attese in casi:
            with self.subTest(elemento, nella_cornice=nella_cornice):
                aperte = self.aperture_dopo(lambda: self.clic(elemento, nella_cornice),
                                            len(attese))
                self.assertEqual(aperte, attese)
                self.p.valuta("(document.getElementById('strato')?.remove(), 0)")
        self.assertEqual(len(self.banco.schermo.finestre(self.p.pid)), finestre)

    def test_cornice_di_un_altra_origine(self):
        aperte = self.aperture_dopo(lambda: self.p.valuta(
            "(() => { const f = document.createElement('iframe'); f.id = 'strato';"
            " f.src = 'https://example.invalid/mini-app'; document.body.append(f); })()"), 1)
        self.assertEqual(aperte, ["https://example.invalid/mini-app"])
        # The frame never left its empty document.
        self.assertEqual(
            self.p.valuta("document.getElementById('strato').contentDocument.URL"), "about:blank")

    def test_navigazioni_fuori_dall_origine(self):
        casi = [
            ("'about:blank'", []),
            ("'data:text/html,<p>altrove</p>'", []),
            ("URL.createObjectURL(new Blob(['<p>altrove</p>'], {type: 'text/html'}))", []),
            ("'parlix://localhost:8080/index.html'", []),
            ("'http://parlix.localhost:8080/index.html'",
             ["http://parlix.localhost:8080/index.html"]),
            ("'https://example.invalid/pagina'", ["https://example.invalid/pagina"]),
        ]
        for indirizzo, attese in casi:
            with self.subTest(indirizzo):
                aperte = self.aperture_dopo(
                    lambda: self.p.valuta(f"(location.href = {indirizzo}, 0)"), len(attese))
                self.assertEqual(aperte, attese)
                self.assertEqual(self.p.valuta("location.href"), PAGINA)

    def test_nessuna_nuova_finestra(self):
        finestre = len(self.banco.schermo.finestre(self.p.pid))
        # From the page: its own replacement of window.open hands external addresses over.
        casi_pagina = [
            ("'https://example.invalid/finestra'", "window", ["https://example.invalid/finestra"]),
            ("'index.html', '_blank'", "null", []),
            ("'about:blank'", "null", []),
        ]
        for argomenti, risultato, attese in casi_pagina:
            with self.subTest(argomenti):
                aperte = self.aperture_dopo(lambda: self.assertTrue(self.p.valuta(
                    f"(() => {{ const w = window.open({argomenti});"
                    f" return w === {risultato}; }})()")), len(attese))
                self.assertEqual(aperte, attese)
        # From a frame, on a real click: the plain window.open meets the host's policy.
        casi_cornice = [
            ("https://example.invalid/da-cornice", ["https://example.invalid/da-cornice"]),
            ("about:blank", []),
        ]
        for indirizzo, attese in casi_cornice:
            with self.subTest(indirizzo, cornice=True):
                apri = f"globalThis.__finestra = d.defaultView.open({json.dumps(indirizzo)});"
                aperte = self.aperture_dopo(
                    lambda: self.clic('<button type="button">', True, apri), len(attese))
                self.assertEqual(aperte, attese)
                self.assertIsNone(self.p.valuta("globalThis.__finestra"))
                self.p.valuta("(document.getElementById('strato')?.remove(), 0)")
        self.assertEqual(len(self.banco.schermo.finestre(self.p.pid)), finestre)

    def test_salva_e_apri_nei_download(self):
        downloads = os.path.join(os.path.realpath(self.banco.home), "Downloads")
        contenuto = "Verbale della riunione\n".encode()
        b64 = base64.b64encode(contenuto).decode()
        primo = self.p.invoca("salva_file", {"nome": "verbale.txt", "b64": b64})
        secondo = self.p.invoca("salva_file", {"nome": "verbale.txt", "b64": b64})
        self.assertEqual(primo, os.path.join(downloads, "verbale.txt"))
        self.assertEqual(secondo, os.path.join(downloads, "verbale (1).txt"))
        for percorso in (primo, secondo):
            with open(percorso, "rb") as f:
                self.assertEqual(f.read(), contenuto)

        aperte = self.aperture_dopo(
            lambda: self.assertIsNone(self.p.invoca("apri_percorso", {"percorso": secondo})), 1)
        # The opener hands a local file over as its path or as its file address.
        self.assertEqual([urllib.parse.unquote(a.removeprefix("file://")) for a in aperte],
                         [secondo])

        os.symlink("/etc/hosts", os.path.join(downloads, "collegamento"))
        rifiuti = [
            ("/etc/hosts", "Il percorso deve trovarsi nella cartella dei download."),
            (os.path.join(downloads, "collegamento"),
             "Il percorso deve trovarsi nella cartella dei download."),
            (downloads, "Il percorso deve trovarsi nella cartella dei download."),
            ("Downloads/verbale.txt", "Serve un percorso assoluto nella cartella dei download."),
        ]
        for percorso, errore in rifiuti:
            with self.subTest(percorso):
                def apri():
                    with self.assertRaises(ErrorePagina) as esito:
                        self.p.invoca("apri_percorso", {"percorso": percorso})
                    self.assertEqual(str(esito.exception), errore)
                self.assertEqual(self.aperture_dopo(apri), [])


class CartellaDeiDownloadDelDesktop(banco.ConBanco):
    NOME = "download-xdg"
    NOTIFICHE = False

    def apre_solo(self, p, salvato):
        """`apri_percorso` of the saved file reaches the opener, the only file it was given."""
        self.assertIsNone(p.invoca("apri_percorso", {"percorso": salvato}))
        attendi(lambda: self.banco.aperture(), cosa="apertura del file")
        self.assertEqual([urllib.parse.unquote(a.removeprefix("file://"))
                          for a in self.banco.aperture()], [salvato])

    def test_salva_e_apri_nella_cartella_delle_impostazioni_utente(self):
        # The user's folder settings name "Scaricati", as an Italian desktop does.
        with open(os.path.join(self.banco.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Scrivania"\nXDG_DOWNLOAD_DIR="$HOME/Scaricati"\n')
        p = self.banco.avvia_e_attendi()
        scaricati = os.path.join(os.path.realpath(self.banco.home), "Scaricati")

        salvato = p.invoca("salva_file", {"nome": "verbale.txt", "b64": "Y2lhbw=="})
        self.assertEqual(salvato, os.path.join(scaricati, "verbale.txt"))
        with open(salvato, "rb") as f:
            self.assertEqual(f.read(), b"ciao")
        self.assertFalse(os.path.exists(os.path.join(self.banco.home, "Downloads")))

        self.apre_solo(p, salvato)

    def test_la_casa_come_cartella_vale_come_nessuna(self):
        # xdg-user-dirs writes "$HOME/" for a folder the user has removed: the program saves
        # into Downloads, and opens nothing else of the home folder.
        with open(os.path.join(self.banco.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/"\n')
        p = self.banco.avvia_e_attendi()
        casa = os.path.realpath(self.banco.home)

        salvato = p.invoca("salva_file", {"nome": "verbale.txt", "b64": "Y2lhbw=="})
        self.assertEqual(salvato, os.path.join(casa, "Downloads", "verbale.txt"))
        self.assertFalse(os.path.exists(os.path.join(casa, "verbale.txt")))

        privato = os.path.join(casa, "note.txt")
        with open(privato, "w") as f:
            f.write("privato")
        with self.assertRaises(ErrorePagina) as esito:
            p.invoca("apri_percorso", {"percorso": privato})
        self.assertEqual(str(esito.exception),
                         "Il percorso deve trovarsi nella cartella dei download.")
        self.apre_solo(p, salvato)


class Proxy(banco.ConBanco):
    NOME = "proxy"
    NOTIFICHE = False

    def test_indirizzo_salvato_senza_password(self):
        file_proxy = os.path.join(self.banco.config, banco.IDENTIFICATORE, "proxy.txt")
        p = self.banco.avvia_e_attendi()
        self.assertIsNone(p.invoca("proxy_attuale"))
        mascherato = "http://anna:\u2022\u2022\u2022@127.0.0.1:8080"
        self.assertEqual(
            p.invoca("imposta_proxy", {"url": "  http://anna:segreta@127.0.0.1:08080 "}),
            mascherato)
        with open(file_proxy, "rb") as f:
            self.assertEqual(f.read(), b"http://anna@127.0.0.1:8080")
        self.assertEqual(self.banco.portachiavi.segreti("proxy-password"), [b"segreta"])

        # A refused address leaves everything as it was.
        with self.assertRaises(ErrorePagina) as esito:
            p.invoca("imposta_proxy", {"url": "https://127.0.0.1:8080"})
        self.assertEqual(str(esito.exception),
                         "Schema del proxy non valido: usa http:// o socks5://")
        p.ferma()

        # The next run gives the address back, its password found in the keyring.
        p = self.banco.avvia_e_attendi()
        self.assertEqual(p.invoca("proxy_attuale"), mascherato)
        self.assertIsNone(p.invoca("imposta_proxy", {"url": None}))
        self.assertFalse(os.path.exists(file_proxy))
        self.assertEqual(self.banco.portachiavi.segreti("proxy-password"), [])
        self.assertIsNone(p.invoca("proxy_attuale"))


if __name__ == "__main__":
    unittest.main()
