import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { attendiMicrotask, caricaConPonte, pontefinto } from "./ambiente.js";

const ok = () => null;
const rifiuta = () => Promise.reject("errore dell'host");

describe("impostaContatore", () => {
  test("sends each new total once and resends a total whose send failed", async () => {
    let fallisce = true;
    const ponte = pontefinto({ contatore: () => (fallisce ? rifiuta() : null), prova_evento: rifiuta });
    const d = await caricaConPonte("desktop.js", ponte);
    const inviati = () => ponte.chiamate.filter(([n]) => n === "contatore").map(([, a]) => a.n);

    d.impostaContatore(3);
    assert.equal(d.ultimoContatore, 3, "set before the answer arrives");
    await attendiMicrotask();
    assert.equal(d.ultimoContatore, null, "a failed send is forgotten");

    fallisce = false;
    d.impostaContatore(3);
    d.impostaContatore(3);
    await attendiMicrotask();
    assert.deepEqual(inviati(), [3, 3]);
    assert.equal(d.ultimoContatore, 3);

    d.impostaContatore(0);
    await attendiMicrotask();
    assert.deepEqual(inviati(), [3, 3, 0]);
  });

  test("a failure does not clear a newer total sent meanwhile", async () => {
    const risposte = [];
    const ponte = pontefinto({
      contatore: () => new Promise((ok, ko) => risposte.push({ ok, ko })),
      prova_evento: ok,
    });
    const d = await caricaConPonte("desktop.js", ponte);
    d.impostaContatore(5);
    d.impostaContatore(6);
    await attendiMicrotask();
    risposte[0].ko("errore");
    await attendiMicrotask();
    assert.equal(d.ultimoContatore, 6);
  });
});

describe("inviaProvaEvento", () => {
  test("precedes badge and notification requests until the first refusal", async () => {
    const ponte = pontefinto({ contatore: ok, notifica: ok });
    const d = await caricaConPonte("desktop.js", ponte);
    assert.equal(d.provaEventoAttiva, true);
    d.impostaContatore(1);
    assert.deepEqual(ponte.nomi(), ["prova_evento", "contatore"]);
    assert.equal(typeof ponte.chiamate[0][1].testo, "string");
    await attendiMicrotask();
    assert.equal(d.provaEventoAttiva, false);
    d.impostaContatore(2);
    d.inviaNotifica("Anna", "Ciao", "c1", true);
    assert.deepEqual(ponte.nomi(), ["prova_evento", "contatore", "contatore", "notifica"]);
  });

  test("stays on while the host accepts it", async () => {
    const ponte = pontefinto({ contatore: ok, prova_evento: ok });
    const d = await caricaConPonte("desktop.js", ponte);
    d.impostaContatore(1);
    await attendiMicrotask();
    d.impostaContatore(2);
    assert.deepEqual(ponte.nomi(), ["prova_evento", "contatore", "prova_evento", "contatore"]);
  });
});

describe("inviaNotifica", () => {
  function documento(fuoco, visibilita) {
    globalThis.document = { hasFocus: () => fuoco, visibilityState: visibilita };
  }

  const casi = [
    // [has focus, visibility, force flag, sent]
    [true, "visible", false, false],
    [true, "visible", true, true],
    [false, "visible", false, true],
    [true, "hidden", false, true],
    [false, "hidden", false, true],
  ];
  for (const [fuoco, visibilita, forza, inviata] of casi) {
    test(`focus ${fuoco}, ${visibilita}, force ${forza}: ${inviata ? "sent" : "not sent"}`, async () => {
      documento(fuoco, visibilita);
      const ponte = pontefinto({ notifica: ok, prova_evento: ok });
      const d = await caricaConPonte("desktop.js", ponte);
      d.inviaNotifica("Anna", "Ciao", "chat-1", forza);
      assert.equal(ponte.nomi().includes("notifica"), inviata);
    });
  }

  test("arguments: translated texts, chat only when there is one, errors ignored", async () => {
    documento(false, "hidden");
    globalThis.navigator.language = "en-GB";
    globalThis.navigator.languages = ["en-GB"];
    try {
      const ponte = pontefinto({ notifica: rifiuta, prova_evento: ok });
      const d = await caricaConPonte("desktop.js", ponte);
      d.inviaNotifica("Promemoria", "Porta del proxy mancante", null, false);
      d.inviaNotifica("Anna", "Ciao", "chat-7", false);
      await attendiMicrotask();
      const notifiche = ponte.chiamate.filter(([n]) => n === "notifica").map(([, a]) => a);
      assert.deepEqual(notifiche, [
        { titolo: "Promemoria", testo: "Proxy port missing" },
        { titolo: "Anna", testo: "Ciao", chat: "chat-7" },
      ]);
    } finally {
      globalThis.navigator.language = "it-IT";
      globalThis.navigator.languages = ["it-IT"];
    }
  });
});

describe("salvaEApriFile", () => {
  test("saves, opens the returned path and resolves with it; the Base64 is standard and padded", async () => {
    const ponte = pontefinto({ salva_file: () => "/home/u/Scaricati/foto.jpg", apri_percorso: ok });
    const d = await caricaConPonte("desktop.js", ponte);
    assert.equal(await d.salvaEApriFile("foto.jpg", "-_8", "image/jpeg"), "/home/u/Scaricati/foto.jpg");
    assert.deepEqual(ponte.chiamate, [
      ["salva_file", { nome: "foto.jpg", b64: "+/8=" }],
      ["apri_percorso", { percorso: "/home/u/Scaricati/foto.jpg" }],
    ]);
  });

  test("a failure of either step rejects", async () => {
    const salvaKo = pontefinto({ salva_file: rifiuta, apri_percorso: ok });
    await assert.rejects((await caricaConPonte("desktop.js", salvaKo)).salvaEApriFile("a.txt", "YQ==", "text/plain"));
    assert.deepEqual(salvaKo.nomi(), ["salva_file"]);
    const apriKo = pontefinto({ salva_file: () => "/x/a.txt", apri_percorso: rifiuta });
    await assert.rejects((await caricaConPonte("desktop.js", apriKo)).salvaEApriFile("a.txt", "YQ==", "text/plain"));
  });
});
