// Checks of the built client folder; any broken rule fails the build.
//
// node tools/verifica.mjs --www DIR --chat HOST --chiamate HOST --social HOST --versione X.Y.Z
//   [--csp FILE]   also writes the CSP hash sources of the ".js" files there, one per line
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { inflateSync } from "node:zlib";
import {
  FILE_CLIENT,
  FILE_LAVORATORE,
  FONT,
  ICONA_COPIA,
  SUONI,
  controllaHost,
  fileImpronte,
  integrita,
  leggiArgomenti,
  paginaShell,
  sha256Esadecimale,
  sorgenteCspScript,
} from "./comune.mjs";
import { crc32 } from "./icona.mjs";
import { DURATE } from "./suoni.mjs";

function elencaFile(radice, cartella = radice) {
  return readdirSync(cartella, { withFileTypes: true }).flatMap((voce) => {
    const percorso = join(cartella, voce.name);
    return voce.isDirectory() ? elencaFile(radice, percorso) : [relative(radice, percorso).split("\\").join("/")];
  });
}

// PNG, 8-bit RGB without alpha, not interlaced, chunks IHDR, IDAT and IEND only.
export function controllaPng(byte, lato) {
  const errori = [];
  if (!byte.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return ["firma PNG"];
  const tipi = [];
  let ihdr = null;
  const idat = [];
  for (let o = 8; o < byte.length; ) {
    if (o + 12 > byte.length) return ["blocco PNG troncato"];
    const lunghezza = byte.readUInt32BE(o);
    const tipo = byte.toString("latin1", o + 4, o + 8);
    const dati = byte.subarray(o + 8, o + 8 + lunghezza);
    if (crc32(byte.subarray(o + 4, o + 8 + lunghezza)) !== byte.readUInt32BE(o + 8 + lunghezza)) errori.push(`CRC di ${tipo}`);
    tipi.push(tipo);
    if (tipo === "IHDR") ihdr = dati;
    if (tipo === "IDAT") idat.push(dati);
    o += 12 + lunghezza;
  }
  const soloAmmessi = tipi.every((t) => ["IHDR", "IDAT", "IEND"].includes(t));
  if (tipi[0] !== "IHDR" || tipi.at(-1) !== "IEND" || !soloAmmessi) errori.push(`blocchi ${tipi.join(",")}`);
  if (ihdr) {
    const [l, a] = [ihdr.readUInt32BE(0), ihdr.readUInt32BE(4)];
    if (l !== lato || a !== lato) errori.push(`dimensioni ${l}x${a}`);
    if (ihdr[8] !== 8 || ihdr[9] !== 2) errori.push(`profondità ${ihdr[8]} tipo colore ${ihdr[9]}`);
    if (ihdr[12] !== 0) errori.push("interlacciato");
    try {
      if (inflateSync(Buffer.concat(idat)).length !== lato * (lato * 3 + 1)) errori.push("dati IDAT di lunghezza errata");
    } catch {
      errori.push("IDAT non decomprimibile");
    }
  }
  return errori;
}

// RIFF WAVE, PCM 16-bit mono 44,100 Hz, 44-byte header, the given length.
export function controllaWav(byte, durata) {
  const errori = [];
  const attesi = [
    ["RIFF", byte.toString("latin1", 0, 4)],
    [byte.length - 8, byte.readUInt32LE(4)],
    ["WAVE", byte.toString("latin1", 8, 12)],
    ["fmt ", byte.toString("latin1", 12, 16)],
    [16, byte.readUInt32LE(16)],
    [1, byte.readUInt16LE(20)],
    [1, byte.readUInt16LE(22)],
    [44100, byte.readUInt32LE(24)],
    [88200, byte.readUInt32LE(28)],
    [2, byte.readUInt16LE(32)],
    [16, byte.readUInt16LE(34)],
    ["data", byte.toString("latin1", 36, 40)],
    [byte.length - 44, byte.readUInt32LE(40)],
    [Math.floor(durata * 44100) * 2, byte.length - 44],
  ];
  attesi.forEach(([atteso, trovato], i) => {
    if (atteso !== trovato) errori.push(`campo ${i}: atteso ${atteso}, trovato ${trovato}`);
  });
  return errori;
}

function leggiBase128(byte, o) {
  let valore = 0;
  for (let i = 0; i < 5; i++) {
    const b = byte[o + i];
    valore = valore * 128 + (b & 0x7f);
    if (!(b & 0x80)) return [valore, o + i + 1];
  }
  throw new Error("UIntBase128 troppo lungo");
}

// WOFF2 with TrueType outlines: flavor 0x00010000 and a "glyf" table in the directory.
export function controllaWoff2(byte) {
  if (byte.toString("latin1", 0, 4) !== "wOF2") return ["firma WOFF2"];
  if (byte.readUInt32BE(4) !== 0x00010000) return ["contorni non TrueType"];
  if (byte.readUInt32BE(8) !== byte.length) return ["lunghezza dichiarata"];
  const tabelle = byte.readUInt16BE(12);
  let o = 48;
  let glyf = false;
  for (let i = 0; i < tabelle; i++) {
    const flag = byte[o++];
    const indice = flag & 0x3f;
    let etichetta = indice;
    if (indice === 63) {
      etichetta = byte.toString("latin1", o, o + 4);
      o += 4;
    }
    [, o] = leggiBase128(byte, o);
    const trasformazione = flag >> 6;
    const trasformata = indice === 10 || indice === 11 ? trasformazione === 0 : trasformazione !== 0;
    if (trasformata) [, o] = leggiBase128(byte, o);
    if (etichetta === 10 || etichetta === "glyf") glyf = true;
  }
  return glyf ? [] : ["nessuna tabella glyf"];
}

export function verifica(www, { origini, versione }) {
  const errori = [];
  const presenti = elencaFile(www).sort();
  const estranei = presenti.filter((f) => !FILE_CLIENT.includes(f));
  const mancanti = FILE_CLIENT.filter((f) => !presenti.includes(f));
  if (estranei.length || mancanti.length) {
    return [`file estranei: ${estranei.join(", ") || "nessuno"}; mancanti: ${mancanti.join(", ") || "nessuno"}`];
  }
  const file = Object.fromEntries(FILE_CLIENT.map((f) => [f, readFileSync(join(www, f))]));

  if (file["impronte.json"].toString("utf8") !== fileImpronte(versione, file)) {
    errori.push("impronte.json non corrisponde ai file serviti");
  }
  const script = file["app.js"].toString("utf8");
  for (const nome of FILE_LAVORATORE) {
    if (!script.includes(`"${nome}":"${sha256Esadecimale(file[nome])}"`)) {
      errori.push(`app.js non porta l'impronta di ${nome}`);
    }
  }

  const pagina = file["index.html"].toString("latin1");
  if (pagina !== paginaShell({ css: file["app.css"], js: file["app.js"], origini })) {
    errori.push("index.html non ha la forma attesa");
  }
  // The SRI values read back from the page itself, whatever produced it.
  for (const [nome, modello] of [
    ["app.css", /<link rel="stylesheet" href="app\.css" integrity="([^"]+)">/],
    ["app.js", /<script type="module" src="app\.js" integrity="([^"]+)"><\/script>/],
  ]) {
    if (modello.exec(pagina)?.[1] !== integrita(file[nome])) errori.push(`integrità di ${nome} in index.html`);
  }
  if (/[^\x20-\x7e\n]/.test(pagina) || pagina.split("\n").length !== 6 || pagina.endsWith("\n")) {
    errori.push("index.html: sei righe ASCII senza a capo finale");
  }

  for (const nome of FILE_CLIENT.filter((f) => f.endsWith(".js"))) {
    if (!/^'sha256-[A-Za-z0-9+/]{43}='$/.test(sorgenteCspScript(file[nome]))) errori.push(`sorgente CSP di ${nome}`);
  }

  errori.push(...controllaPng(file["icona.png"], 192).map((e) => `icona.png: ${e}`));
  if (!file["icona.png"].equals(file[ICONA_COPIA])) errori.push(`${ICONA_COPIA} diversa da icona.png`);
  for (const nome of SUONI) errori.push(...controllaWav(file[`suoni/${nome}.wav`], DURATE[nome]).map((e) => `${nome}.wav: ${e}`));
  for (const nome of Object.keys(FONT)) errori.push(...controllaWoff2(file[nome]).map((e) => `${nome}: ${e}`));
  return errori;
}

export const sorgentiCsp = (www) =>
  FILE_CLIENT.filter((f) => f.endsWith(".js")).map((f) => sorgenteCspScript(readFileSync(join(www, f))));

if (import.meta.url === `file://${process.argv[1]}`) {
  try {
    const a = leggiArgomenti(process.argv.slice(2));
    const origini = {
      chat: controllaHost("chat", a.chat),
      chiamate: controllaHost("chiamate", a.chiamate),
      social: controllaHost("social", a.social),
    };
    const errori = verifica(a.www, { origini, versione: a.versione });
    if (errori.length) {
      for (const e of errori) console.error(`Verifica del client: ${e}`);
      process.exit(1);
    }
    if (a.csp) writeFileSync(a.csp, `${sorgentiCsp(a.www).join("\n")}\n`);
  } catch (e) {
    console.error(`Verifica del client: ${e.message}`);
    process.exit(1);
  }
}
