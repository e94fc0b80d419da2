import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";
import "./ambiente.js";

const { PonteNucleo, leggiRisposta, ErroreRisposta, testoErrore, nucleoAssente } = await import("../platform/nucleo.js");

const nucleo = new URL("../nucleo/", import.meta.url);
const ERRORE = { errore: "Il nucleo di messaggistica non fa parte di questo programma.", stato: 0 };

function moduloCompilato() {
  const cartella = mkdtempSync(join(tmpdir(), "nucleo-test-"));
  try {
    const uscita = join(cartella, "m.wasm");
    execFileSync(process.env.WAT2WASM || "wat2wasm", [new URL("parlix_cifra.wat", nucleo).pathname, "-o", uscita]);
    return readFileSync(uscita);
  } finally {
    rmSync(cartella, { recursive: true, force: true });
  }
}

// Runs the Worker script with a fake `self`; blob: URLs become data: URLs that Node can import.
function avviaLavoratore() {
  const risposte = [];
  const self = { postMessage: (m) => risposte.push(m) };
  class Blob {
    constructor(parti) {
      this.byte = Buffer.concat(parti.map((p) => Buffer.from(p)));
    }
  }
  const URLFinto = {
    createObjectURL: (b) => `data:text/javascript;base64,${b.byte.toString("base64")}`,
    revokeObjectURL: () => {},
  };
  const sorgente = readFileSync(new URL("lavoratore.js", nucleo), "utf8");
  new Function("self", "URL", "Blob", sorgente)(self, URLFinto, Blob);
  return { self, risposte };
}

const finchéRisposte = async (risposte, n) => {
  while (risposte.length < n) await new Promise((fatto) => setTimeout(fatto, 5));
};

describe("core Worker", () => {
  test("starts the real module and answers every request with the core error object", async () => {
    const { self, risposte } = avviaLavoratore();
    const glue = readFileSync(new URL("parlix_cifra.js", nucleo));
    const bytes = moduloCompilato();
    assert.ok(WebAssembly.validate(bytes));
    self.onmessage({ data: { id: 1, metodo: "stato", args: [] } });
    self.onmessage({ data: { id: 2, tipo: "avvia", server: "https://chat.example", glue, bytes, chiave: {} } });
    self.onmessage({ data: { id: 3, metodo: "elenco_chat", args: [] } });
    self.onmessage({ data: { id: 4, metodo: "invia_testo", args: ["c", "ciao"] } });
    await finchéRisposte(risposte, 4);
    assert.deepEqual(
      risposte.map((r) => r.id),
      [1, 2, 3, 4],
      "one request at a time, in arrival order",
    );
    assert.equal(JSON.parse(risposte[0].r).stato, 0, "a request before the start is an error too");
    for (const { r } of risposte.slice(1)) assert.deepEqual(JSON.parse(r), ERRORE);
  });
});

describe("core bridge", () => {
  test("pairs replies with requests by id and rejects pending ones when the Worker fails", async () => {
    const inviati = [];
    const worker = { postMessage: (m) => inviati.push(m) };
    const ponte = new PonteNucleo(worker);
    const primo = ponte.chiamaNucleo("stato");
    const secondo = ponte.richiesta({ tipo: "avvia" });
    worker.onmessage({ data: { id: inviati[1].id, r: '{"registrato":true}' } });
    worker.onmessage({ data: { id: 999, r: "{}" } });
    assert.equal(await secondo, '{"registrato":true}');
    worker.onmessage({ data: { id: inviati[0].id, r: JSON.stringify(ERRORE) } });
    await assert.rejects(primo, (e) => e instanceof ErroreRisposta && e.message === ERRORE.errore && e.stato === 0);
    assert.deepEqual(inviati[0], { metodo: "stato", args: [], id: inviati[0].id });

    const terzo = ponte.chiamaNucleo("stato");
    worker.onerror({ message: "Script error" });
    await assert.rejects(terzo, /Script error/);
  });

  test("error texts: the core's message as it is, anything else generic with the cause cut at 80", () => {
    assert.throws(() => leggiRisposta(JSON.stringify(ERRORE)), (e) => testoErrore(e) === ERRORE.errore);
    assert.deepEqual(leggiRisposta('{"registrato":false}'), { registrato: false });
    const lungo = "x".repeat(100);
    assert.equal(testoErrore(new Error(lungo)), `Qualcosa non ha funzionato, riprova. (${"x".repeat(80)})`);
  });

  test("only the stand-in core's own answer counts as the core being absent", () => {
    const chiave = { errore: "Impossibile recuperare la chiave dell'archivio da questo computer.", stato: 0 };
    assert.equal(nucleoAssente(new ErroreRisposta(ERRORE)), true);
    assert.equal(nucleoAssente(new ErroreRisposta(chiave)), false);
    assert.equal(nucleoAssente(new ErroreRisposta({ ...ERRORE, errore: `${ERRORE.errore} ` })), false);
    assert.equal(nucleoAssente(new Error(ERRORE.errore)), false);
  });
});
