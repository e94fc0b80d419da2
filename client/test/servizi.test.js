import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { caricaConPonte, pontefinto } from "./ambiente.js";

const { ERRORE_CHIAVE, ServiziDispositivoWeb, decodificaBase64 } = await caricaConPonte("servizi.js", null);
const ERRORE = JSON.stringify(ERRORE_CHIAVE);
const base64 = (n, riempi = 7) => Buffer.alloc(n, riempi).toString("base64");

// WebCrypto that records the bytes it was given (the same array the page must wipe).
function subtleSpia(fallisce = false) {
  const spia = { ricevuti: [] };
  spia.importKey = async (formato, byte, algoritmo, estraibile, usi) => {
    spia.ricevuti.push({ formato, byte, algoritmo, estraibile, usi, copia: Uint8Array.from(byte) });
    if (fallisce) throw new Error("import rifiutato");
    return crypto.subtle.importKey(formato, byte, algoritmo, estraibile, usi);
  };
  return spia;
}

function servizi({ risposta, subtle = subtleSpia(), avvii = [] }) {
  const ponte = pontefinto({ chiave_archivio: risposta });
  const worker = {
    postMessage(messaggio) {
      avvii.push(messaggio);
      queueMicrotask(() => this.onmessage({ data: { id: messaggio.id, r: '{"registrato":false}' } }));
    },
  };
  return {
    ponte,
    s: new ServiziDispositivoWeb({
      desktop: true,
      invoca: (...a) => ponte.invoke(...a),
      subtle,
      blocchi: null,
      scarica: async (nome) => new Uint8Array(Buffer.from(`contenuto di ${nome}`)),
      creaWorker: () => ({ worker, url: null }),
      server: "https://chat.example",
    }),
  };
}

describe("apri: archive key", () => {
  const fallimenti = [
    ["host error text", () => Promise.reject("Portachiavi: accesso negato.")],
    ["not Base64", () => "chiave@@non#base64"],
    ["Base64 without padding", () => base64(32).replace(/=+$/, "")],
    ["not a text", () => 42],
    ["null", () => null],
    ["31 bytes", () => base64(31)],
    ["33 bytes", () => base64(33)],
    ["empty", () => ""],
  ];
  for (const [nome, risposta] of fallimenti) {
    test(`${nome}: the one error object, the core is not started`, async () => {
      const avvii = [];
      const { s, ponte } = servizi({ risposta, avvii });
      assert.equal(await s.apri(), ERRORE);
      assert.deepEqual(ponte.chiamate, [["chiave_archivio", undefined]]);
      assert.equal(avvii.length, 0);
    });
  }

  test("failed import: the one error object, and the decoded bytes are zeroed", async () => {
    const subtle = subtleSpia(true);
    const { s } = servizi({ risposta: () => base64(32), subtle });
    assert.equal(await s.apri(), ERRORE);
    assert.deepEqual(subtle.ricevuti[0].copia, new Uint8Array(32).fill(7));
    assert.deepEqual(subtle.ricevuti[0].byte, new Uint8Array(32));
  });

  test("success: a non-extractable AES-GCM key reaches the Worker, the bytes are zeroed", async () => {
    const subtle = subtleSpia();
    const avvii = [];
    const { s } = servizi({ risposta: () => base64(32), subtle, avvii });
    assert.equal(await s.apri(), '{"registrato":false}');
    const { formato, byte, algoritmo, estraibile, usi } = subtle.ricevuti[0];
    assert.deepEqual([formato, algoritmo, estraibile, usi], ["raw", { name: "AES-GCM" }, false, ["encrypt", "decrypt"]]);
    assert.deepEqual(byte, new Uint8Array(32));

    const [avvia] = avvii;
    assert.equal(avvia.tipo, "avvia");
    assert.equal(avvia.server, "https://chat.example");
    assert.equal(avvia.chiave.extractable, false);
    assert.deepEqual(avvia.chiave.usages.sort(), ["decrypt", "encrypt"]);
    assert.equal(Buffer.from(avvia.glue).toString(), "contenuto di parlix_cifra.js");
    assert.equal(Buffer.from(avvia.bytes).toString(), "contenuto di parlix_cifra_bg.wasm");
    assert.equal(Buffer.from(s.byteE2ee).toString(), "contenuto di lk-e2ee.js");
  });

  test("outside the desktop host no command is sent", async () => {
    const { s, ponte } = servizi({ risposta: () => base64(32) });
    s.desktop = false;
    assert.equal(await s.apri(), ERRORE);
    assert.equal(ponte.chiamate.length, 0);
  });
});

test("decodificaBase64 agrees with Node on valid text and refuses the rest", () => {
  for (const n of [0, 1, 2, 3, 31, 32, 33]) {
    const byte = Buffer.from(Array.from({ length: n }, (_, i) => (i * 37 + 11) & 0xff));
    assert.deepEqual(Buffer.from(decodificaBase64(byte.toString("base64"))), byte);
  }
  for (const cattivo of ["A", "AB=C", "ab-_", "YQ", "YQ===", " YQ==", "YQ==\n"]) {
    assert.throws(() => decodificaBase64(cattivo), undefined, cattivo);
  }
});
