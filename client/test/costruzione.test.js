// The build itself: the same sources give the same bytes, and the checks that guard the build
// catch each kind of broken client folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, cpSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { FILE_CLIENT } from "../tools/comune.mjs";
import { verifica } from "../tools/verifica.mjs";

const origini = { chat: "chat.example", chiamate: "call.example", social: "social.example" };
const versione = "1.2.3";
const radice = mkdtempSync(join(tmpdir(), "client-test-"));

function costruisci(nome) {
  const uscita = join(radice, nome);
  execFileSync(process.execPath, [
    new URL("../tools/costruisci.mjs", import.meta.url).pathname,
    ...["--www", join(uscita, "www"), "--icone", join(uscita, "icone"), "--icona-finestra", join(uscita, "finestra.rgba")],
    ...["--chat", origini.chat, "--chiamate", origini.chiamate, "--social", origini.social, "--versione", versione],
    ...["--wat2wasm", process.env.WAT2WASM || "wat2wasm"],
  ]);
  return uscita;
}

describe("client build", () => {
  let prima;
  before(() => {
    prima = costruisci("a");
  });
  after(() => rmSync(radice, { recursive: true, force: true }));

  test("is deterministic and passes its checks", () => {
    const seconda = costruisci("b");
    for (const nome of FILE_CLIENT) {
      assert.ok(readFileSync(join(prima, "www", nome)).equals(readFileSync(join(seconda, "www", nome))), nome);
    }
    for (const nome of ["finestra.rgba", "icone/icon.icns", "icone/icon.ico", "icone/32x32.png"]) {
      assert.ok(readFileSync(join(prima, nome)).equals(readFileSync(join(seconda, nome))), nome);
    }
    assert.equal(readFileSync(join(prima, "finestra.rgba")).length, 4096);
    assert.deepEqual(verifica(join(prima, "www"), { origini, versione }), []);
  });

  const guasti = [
    ["one byte of a Worker file", (w) => appendFileSync(join(w, "lavoratore.js"), " "), [/impronte\.json/, /app\.js non porta l'impronta di lavoratore\.js/]],
    ["one byte of the client script", (w) => appendFileSync(join(w, "app.js"), ";"), [/impronte\.json/, /index\.html non ha la forma/, /integrità di app\.js/]],
    ["one byte of the styles", (w) => appendFileSync(join(w, "app.css"), " "), [/integrità di app\.css/]],
    ["an extra file", (w) => writeFileSync(join(w, "extra.txt"), ""), [/file estranei: extra\.txt/]],
    ["a missing sound", (w) => unlinkSync(join(w, "suoni/bolla.wav")), [/mancanti: suoni\/bolla\.wav/]],
    ["another version", () => {}, [/impronte\.json/], { versione: "1.2.4" }],
    ["another chat host", () => {}, [/index\.html non ha la forma/], { origini: { ...origini, chat: "x.example" } }],
    ["an icon with alpha", (w, u) => cpSync(join(u, "icone/32x32.png"), join(w, "icona.png")), [/icona\.png: dimensioni 32x32/, /icona\.png: profondità 8 tipo colore 6/]],
    ["a font with CFF outlines", (w) => rivedi(join(w, "img/caveat-S4TLUQTR.woff2"), (b) => b.write("OTTO", 4, "latin1")), [/caveat.*contorni non TrueType/]],
    ["a stereo sound", (w) => rivedi(join(w, "suoni/nota.wav"), (b) => b.writeUInt16LE(2, 22)), [/nota\.wav: campo 6/]],
    ["a shortened sound", (w) => rivedi(join(w, "suoni/arpa.wav"), (b) => b.subarray(0, b.length - 2)), [/arpa\.wav/]],
  ];
  for (const [caso, guasta, attesi, opzioni = {}] of guasti) {
    test(`catches ${caso}`, () => {
      const copia = join(radice, `guasto-${guasti.findIndex(([c]) => c === caso)}`);
      cpSync(join(prima, "www"), copia, { recursive: true });
      guasta(copia, prima);
      const errori = verifica(copia, { origini, versione, ...opzioni }).join("\n");
      for (const atteso of attesi) assert.match(errori, atteso);
    });
  }
});

function rivedi(percorso, cambia) {
  const byte = readFileSync(percorso);
  const nuovo = cambia(byte);
  writeFileSync(percorso, Buffer.isBuffer(nuovo) ? nuovo : byte);
}
