// Builds the client folder in the order its integrity values require: the Worker files, then
// the client script with their digests compiled in, then the page shell with the SRI values of
// the styles and the script, then the fingerprint file. Also writes the packaging icons and the
// raw window icon. Every output depends only on the sources, so the same sources give the same
// bytes.
//
// node tools/costruisci.mjs --www DIR --icone DIR --icona-finestra FILE --chat HOST
//   --chiamate HOST --social HOST --versione X.Y.Z [--wat2wasm PROGRAM]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import {
  FILE_LAVORATORE,
  FONT,
  ICONA_COPIA,
  controllaHost,
  fileImpronte,
  leggiArgomenti,
  paginaShell,
  sha256Esadecimale,
} from "./comune.mjs";
import { tutteLeIcone } from "./icona.mjs";
import { tuttiISuoni } from "./suoni.mjs";

const CLIENT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const MODULI = join(CLIENT, "node_modules");

function moduloNucleo(wat2wasm) {
  const cartella = mkdtempSync(join(tmpdir(), "parlix-nucleo-"));
  try {
    const uscita = join(cartella, "parlix_cifra_bg.wasm");
    execFileSync(wat2wasm, [join(CLIENT, "nucleo/parlix_cifra.wat"), "-o", uscita], { stdio: "inherit" });
    return readFileSync(uscita);
  } finally {
    rmSync(cartella, { recursive: true, force: true });
  }
}

async function impacchetta(punto, opzioni) {
  const esito = await esbuild.build({
    absWorkingDir: CLIENT,
    entryPoints: [join(CLIENT, punto)],
    bundle: true,
    minify: true,
    write: false,
    outdir: "uscita",
    logLevel: "warning",
    charset: "utf8",
    legalComments: "none",
    ...opzioni,
  });
  return Buffer.from(esito.outputFiles[0].contents);
}

async function main() {
  const a = leggiArgomenti(process.argv.slice(2));
  for (const richiesto of ["www", "icone", "icona-finestra", "chat", "chiamate", "social", "versione"]) {
    if (!a[richiesto]) throw new Error(`Manca --${richiesto}`);
  }
  const origini = {
    chat: controllaHost("chat", a.chat),
    chiamate: controllaHost("chiamate", a.chiamate),
    social: controllaHost("social", a.social),
  };
  if (!/^\d+\.\d+\.\d+$/.test(a.versione)) throw new Error(`Versione non valida: ${a.versione}`);

  const file = {};
  // 1. The Worker files, final.
  file["lavoratore.js"] = readFileSync(join(CLIENT, "nucleo/lavoratore.js"));
  file["parlix_cifra.js"] = readFileSync(join(CLIENT, "nucleo/parlix_cifra.js"));
  file["parlix_cifra_bg.wasm"] = moduloNucleo(a.wat2wasm ?? "wat2wasm");
  file["lk-e2ee.js"] = readFileSync(join(MODULI, "livekit-client/dist/livekit-client.e2ee.worker.js"));

  // 2. The client script with their digests, and the styles.
  const impronte = Object.fromEntries(FILE_LAVORATORE.map((nome) => [nome, sha256Esadecimale(file[nome])]));
  file["app.js"] = await impacchetta("platform/avvio.jsx", {
    format: "esm",
    target: ["safari16"],
    jsx: "automatic",
    jsxImportSource: "preact",
    alias: { react: "preact/compat", "react-dom": "preact/compat" },
    define: {
      __PARLIX_IMPRONTE__: JSON.stringify(impronte),
      __PARLIX_SERVER__: JSON.stringify(`https://${origini.chat}`),
    },
  });
  file["app.css"] = await impacchetta("platform/stili.css", { external: ["img/*"] });

  // 3. The page shell, 4. the fingerprint file.
  file["index.html"] = Buffer.from(paginaShell({ css: file["app.css"], js: file["app.js"], origini }), "latin1");
  const icone = tutteLeIcone();
  file["icona.png"] = icone.pagina;
  file[ICONA_COPIA] = icone.pagina;
  file["impronte.json"] = Buffer.from(fileImpronte(a.versione, file), "utf8");

  for (const [nome, sorgente] of Object.entries(FONT)) file[nome] = readFileSync(join(MODULI, sorgente));
  for (const [nome, byte] of Object.entries(tuttiISuoni())) file[`suoni/${nome}.wav`] = byte;

  // The folder holds exactly these files: start from nothing.
  rmSync(a.www, { recursive: true, force: true });
  for (const [nome, byte] of Object.entries(file)) {
    mkdirSync(dirname(join(a.www, nome)), { recursive: true });
    writeFileSync(join(a.www, nome), byte);
  }
  mkdirSync(a.icone, { recursive: true });
  for (const [nome, byte] of Object.entries(icone.imballaggio)) writeFileSync(join(a.icone, nome), byte);
  mkdirSync(dirname(a["icona-finestra"]), { recursive: true });
  writeFileSync(a["icona-finestra"], icone.finestraRgba);
}

main().catch((e) => {
  console.error(`Costruzione del client: ${e.message}`);
  process.exit(1);
});
