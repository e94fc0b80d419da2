import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { attendiMicrotask, pontefinto } from "./ambiente.js";

// The page modules read the bridge once, when they load.
const ponte = pontefinto({ apri_link: () => Promise.reject("Apertura del link: errore") });
globalThis.__PARLIX_INTERNI__ = ponte;
const { creaParlixLink, daAprireFuori, intercettaLink } = await import("../platform/collegamenti.js");

const BASE = "https://app.example/chat/index.html";
const ORIGINE = "https://app.example";

describe("intercettaLink", () => {
  const casi = [
    // [href, target, expected address for the host or null to let it proceed]
    ["https://esterno.example/a?b#c", null, "https://esterno.example/a?b#c"],
    ["http://esterno.example", null, "http://esterno.example/"],
    ["mailto:anna@example.org", null, "mailto:anna@example.org"],
    ["tel:+390612345", null, "tel:+390612345"],
    ["//esterno.example/x", null, "https://esterno.example/x"],
    ["HTTPS://Esterno.Example/", null, "https://esterno.example/"],
    ["altra.html", null, null],
    ["/radice", null, null],
    ["#sezione", null, null],
    ["https://app.example/altro", "_self", null],
    ["https://app.example/altro", "_blank", "https://app.example/altro"],
    ["altra.html", "_blank", "https://app.example/chat/altra.html"],
    ["http://app.example/", null, "http://app.example/"],
    ["https://app.example:8443/", null, "https://app.example:8443/"],
    ["javascript:alert(1)", null, null],
    ["blob:https://app.example/1234", null, null],
    ["data:text/html,ciao", null, null],
    ["parlixchat://social/web?s=00", null, null],
    ["ftp://esterno.example/", null, null],
    ["http://[::1", null, null],
  ];
  for (const [href, bersaglio, atteso] of casi) {
    test(`${href} ${bersaglio ?? ""} -> ${atteso ?? "proceeds"}`, () => {
      assert.equal(daAprireFuori(href, bersaglio, BASE, ORIGINE), atteso);
    });
  }

  test("inside the host: caught clicks are cancelled and opened outside, window.open returns the page's window", async () => {
    let ascoltatore = null;
    let fase = null;
    const documento = {
      baseURI: BASE,
      addEventListener: (tipo, fn, cattura) => {
        assert.equal(tipo, "click");
        [ascoltatore, fase] = [fn, cattura];
      },
    };
    const aperte = [];
    const finestra = { location: { origin: ORIGINE }, open: (...a) => (aperte.push(a), "nuova") };
    intercettaLink(documento, finestra);
    assert.equal(fase, true, "capture phase");

    const clic = (attributi) => {
      const ancora = { getAttribute: (n) => attributi[n] ?? null };
      const evento = {
        annullato: false,
        target: { closest: (sel) => (sel === "[href]" && attributi.href !== undefined ? ancora : null) },
        preventDefault() {
          this.annullato = true;
        },
      };
      ascoltatore(evento);
      return evento.annullato;
    };
    assert.equal(clic({ href: "https://esterno.example/" }), true);
    assert.equal(clic({ href: "altra.html" }), false);
    assert.equal(clic({}), false);

    assert.equal(finestra.open("mailto:a@b.example"), finestra);
    assert.equal(finestra.open("altra.html", "_self"), "nuova");
    await attendiMicrotask();
    assert.deepEqual(ponte.chiamate, [
      ["apri_link", { url: "https://esterno.example/" }],
      ["apri_link", { url: "mailto:a@b.example" }],
    ]);
    assert.deepEqual(aperte, [["altra.html", "_self"]]);
  });
});

describe("__parlixLink", () => {  const codice = "0123456789abcdef0123456789abcdef";

  test("opens the sign-in sheet for the accepted form only; a later link replaces the code", () => {
    const aperti = [];
    const link = creaParlixLink((c) => aperti.push(c));
    const altro = "fedcba9876543210fedcba9876543210";
    for (const ignorato of [
      `parlixchat://social/web?s=${codice.toUpperCase()}`,
      `parlixchat://social/web?s=${codice}0`,
      `parlixchat://social/web?s=${codice.slice(1)}`,
      `parlixchat://social/web?s=${codice}&x=1`,
      `parlixchat://social/web?s=${codice}#f`,
      ` parlixchat://social/web?s=${codice}`,
      "parlixchat://gruppo/abc",
      "https://chat.parlix.example/g/abc",
    ]) {
      assert.equal(link(ignorato), undefined);
    }
    assert.deepEqual(aperti, []);
    link(`parlixchat://social/web?s=${codice}`);
    link(`parlixchat://social/web?s=${altro}`);
    assert.deepEqual(aperti, [codice, altro]);
  });

  test("never throws, whatever it is given or whatever the sheet does", () => {
    const link = creaParlixLink(() => {
      throw new Error("foglio rotto");
    });
    const strani = [undefined, null, "", 0, {}, [], Symbol("x"), { toString: () => assert.fail() }];
    for (const valore of [...strani, `parlixchat://social/web?s=${codice}`]) {
      assert.doesNotThrow(() => link(valore));
      assert.equal(link(valore), undefined);
    }
    assert.doesNotThrow(() => link());
  });
});
