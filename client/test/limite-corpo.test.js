// The bridge's body limits: a body that the host would refuse is refused in the page, unsent,
// with the host's text for that command; the limit counts the body's UTF-8 bytes as they go out.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import vm from "node:vm";

const TESTO = "L’allegato supera il limite di 100 MB.";
const COMUNE = "the request body is larger than 1 MiB";
const sorgente = readFileSync(new URL("../../host/context/page_api/01-shell.js", import.meta.url), "utf8");

// The bridge as the shell writes it in, with small limits: `allegato` for the attachment
// command, `comune` for every other.
function ponte(allegato, comune = 20) {
  let testo = sorgente;
  if (allegato !== undefined) {
    const limiti = {
      comune: { byte: comune, oltre: COMUNE },
      comandi: { salva_file: { byte: allegato, oltre: TESTO } },
    };
    testo = testo.replaceAll('"__PARLIX_LIMITI_CORPO__"', JSON.stringify(limiti));
  }
  const inviati = [];
  const contesto = vm.createContext({
    fetch: async (url, { body }) => {
      inviati.push(body);
      return new Response("null", { status: 200 });
    },
    Response,
    encodeURIComponent,
    JSON,
    Promise,
  });
  contesto.window = contesto;
  vm.runInContext(testo, contesto);
  return { invoke: contesto.__PARLIX_INTERNI__.invoke, inviati };
}

describe("body limit of the bridge", () => {
  // `{"b64":"…"}` takes 10 bytes besides the text.
  const casi = [
    ["at the limit", "A".repeat(30), true],
    ["one byte over", "A".repeat(31), false],
    ["two-byte characters counted as bytes", "è".repeat(15), true],
    ["two-byte characters over", "è".repeat(15) + "A", false],
    ["three-byte characters", "€".repeat(10), true],
    ["three-byte characters over", "€".repeat(10) + "A", false],
    ["four-byte characters", "😀".repeat(7) + "AA", true],
    ["four-byte characters over", "😀".repeat(7) + "AAA", false],
  ];
  for (const [caso, b64, inviato] of casi) {
    test(caso, async () => {
      const { invoke, inviati } = ponte(40);
      const esito = invoke("salva_file", { b64 });
      if (inviato) {
        assert.equal(await esito, null);
        assert.equal(inviati.length, 1);
        assert.ok(Buffer.byteLength(inviati[0]) <= 40);
      } else {
        await assert.rejects(esito, (e) => (assert.equal(e, TESTO), true));
        assert.equal(inviati.length, 0);
      }
    });
  }

  test("each command its own limit and text, looked up by the exact name", async () => {
    const { invoke, inviati } = ponte(40, 20);
    // `{"x":"…"}` takes 8 bytes besides the text.
    const casi = [
      ["salva_file", 32, null],
      ["salva_file", 33, TESTO],
      ["versione", 12, null],
      ["versione", 13, COMUNE],
      ["salva_filE", 13, COMUNE],
      ["__proto__", 13, COMUNE],
      ["hasOwnProperty", 13, COMUNE],
      ["plugin:app|version", 13, COMUNE],
    ];
    for (const [nome, lunghezza, rifiuto] of casi) {
      const prima = inviati.length;
      const esito = invoke(nome, { x: "A".repeat(lunghezza) });
      if (rifiuto === null) {
        assert.equal(await esito, null, nome);
        assert.equal(inviati.length, prima + 1, nome);
      } else {
        await assert.rejects(esito, (e) => (assert.equal(e, rifiuto, nome), true));
        assert.equal(inviati.length, prima, nome);
      }
    }
  });

  test("without the shell's limits written in, nothing is held back", async () => {
    const { invoke, inviati } = ponte();
    assert.equal(await invoke("salva_file", { b64: "A".repeat(100000) }), null);
    assert.equal(inviati.length, 1);
  });
});
