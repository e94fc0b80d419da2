import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { describe, test } from "node:test";
import "./ambiente.js";
import { sorgenteCspScript } from "../tools/comune.mjs";

const { ErroreImpronta, scaricaVerificato } = await import("../platform/integrita.js");

const corpo = Buffer.from("self.onmessage = () => {};\n");
const impronte = { "lavoratore.js": createHash("sha256").update(corpo).digest("hex") };
const testo = (nome) => `Il file ${nome} non corrisponde all'impronta pubblicata: la pagina non parte.`;

function scaricaFinta(risposta) {
  const richieste = [];
  const scarica = async (url, opzioni) => {
    richieste.push([url, opzioni]);
    return risposta();
  };
  return { richieste, scarica };
}
const risposta = (byte, status = 200) => ({ status, arrayBuffer: async () => Uint8Array.from(byte).buffer });

describe("scaricaVerificato", () => {
  test("a matching body comes back, fetched without cache and whatever its status", async () => {
    for (const status of [200, 404]) {
      const { richieste, scarica } = scaricaFinta(() => risposta(corpo, status));
      const byte = await scaricaVerificato("lavoratore.js", { impronte, scarica });
      assert.deepEqual(Buffer.from(byte), corpo);
      assert.deepEqual(richieste, [["lavoratore.js", { cache: "no-store" }]]);
    }
  });

  const rifiuti = [
    ["one changed byte", "lavoratore.js", () => risposta(Buffer.from("self.onmessage = () => {}; \n"))],
    ["an empty body", "lavoratore.js", () => risposta([])],
    ["a failed fetch", "lavoratore.js", () => Promise.reject(new TypeError("Load failed"))],
    ["a body that cannot be read", "lavoratore.js", () => ({ arrayBuffer: () => Promise.reject(new Error("x")) })],
    ["a name without a fingerprint", "altro.js", () => risposta(corpo)],
    ["an inherited name", "toString", () => risposta(corpo)],
  ];
  for (const [caso, nome, fai] of rifiuti) {
    test(`${caso}: the page's text naming the file`, async () => {
      const { scarica } = scaricaFinta(fai);
      await assert.rejects(scaricaVerificato(nome, { impronte, scarica }), (e) => {
        assert.ok(e instanceof ErroreImpronta);
        assert.equal(e.message, testo(nome));
        return true;
      });
    });
  }
});

test("CSP hash source: digest of the text with CR LF and lone CR made LF", () => {
  const lf = Buffer.from("a\nb\nc\n");
  const attesa = `'sha256-${createHash("sha256").update(lf).digest("base64")}'`;
  for (const variante of ["a\nb\nc\n", "a\r\nb\r\nc\r\n", "a\rb\r\nc\n"]) {
    const sorgente = sorgenteCspScript(Buffer.from(variante));
    assert.equal(sorgente, attesa, JSON.stringify(variante));
    assert.equal(sorgente.length, 53);
  }
  assert.notEqual(sorgenteCspScript(Buffer.from("a\n\nb")), sorgenteCspScript(Buffer.from("a\nb")));
});
