// What the build and its checks share: the list of client files, the page shell, the
// fingerprint file and the digests.
import { createHash } from "node:crypto";

export const FONT = {
  "img/fraunces-TO3CJEQS.woff2": "@fontsource/fraunces/files/fraunces-latin-600-normal.woff2",
  "img/fraunces-corsivo-USCFPNUB.woff2": "@fontsource/fraunces/files/fraunces-latin-600-italic.woff2",
  "img/dmmono-W7VCVNFI.woff2": "@fontsource/dm-mono/files/dm-mono-latin-500-normal.woff2",
  "img/caveat-S4TLUQTR.woff2": "@fontsource/caveat/files/caveat-latin-700-normal.woff2",
  "img/bebasneue-NQS7N2EX.woff2": "@fontsource/bebas-neue/files/bebas-neue-latin-400-normal.woff2",
  "img/playfairdisplay-JFF5DZQF.woff2": "@fontsource/playfair-display/files/playfair-display-latin-600-italic.woff2",
};

export const SUONI = ["goccia", "campanella", "nota", "bolla", "arpa"];
export const ICONA_COPIA = "img/icona-X7TK2QMR.png";

// The Worker files, final before the client script is built.
export const FILE_LAVORATORE = ["lavoratore.js", "parlix_cifra.js", "parlix_cifra_bg.wasm", "lk-e2ee.js"];
// The files listed in the fingerprint file, in its order.
export const FILE_IMPRONTE = ["index.html", "app.js", "app.css", ...FILE_LAVORATORE, "icona.png"];

export const FILE_CLIENT = [
  ...FILE_IMPRONTE,
  "impronte.json",
  ICONA_COPIA,
  ...Object.keys(FONT),
  ...SUONI.map((nome) => `suoni/${nome}.wav`),
].sort();

export const sha256 = (byte) => createHash("sha256").update(byte).digest();
export const sha256Esadecimale = (byte) => sha256(byte).toString("hex");
export const integrita = (byte) => `sha384-${createHash("sha384").update(byte).digest("base64")}`;

// CSP hash source of a script: the digest of its text with CR LF and lone CR made LF.
export function sorgenteCspScript(byte) {
  const testo = Buffer.from(byte).toString("latin1").replace(/\r\n?/g, "\n");
  return `'sha256-${sha256(Buffer.from(testo, "latin1")).toString("base64")}'`;
}

// A deployment host: letters, digits, dots and hyphens only, so it cannot break out of the
// policy or the attribute it is written into.
export function controllaHost(nome, valore) {
  if (!/^[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?$/.test(valore ?? "")) {
    throw new Error(`Host non valido per ${nome}: "${valore}"`);
  }
  return valore.toLowerCase();
}

export function politicaContenuto({ chat, chiamate, social }) {
  return [
    "default-src 'self'",
    "script-src 'self' blob: 'wasm-unsafe-eval'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "media-src 'self' blob: mediastream:",
    "frame-src https:",
    "worker-src blob:",
    `connect-src 'self' https://${chat} wss://${chiamate} https://${chiamate} https://${social} ipc: http://ipc.localhost`,
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

// Six lines, no line break after the last.
export function paginaShell({ css, js, origini }) {
  return [
    "<!doctype html>",
    '<html lang="it"><head><meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width,initial-scale=1"><meta name="color-scheme" content="light dark">',
    `<meta http-equiv="Content-Security-Policy" content="${politicaContenuto(origini)}"><!-- frame-ancestors: nell'intestazione nginx -->`,
    `<title>Parlix Chat</title><link rel="icon" href="icona.png"><link rel="stylesheet" href="app.css" integrity="${integrita(css)}">`,
    `</head><body><div id="app"></div><script type="module" src="app.js" integrity="${integrita(js)}"></script></body></html>`,
  ].join("\n");
}

// Two-blank indentation, no line break after the closing brace.
export function fileImpronte(versione, file) {
  return JSON.stringify(
    { versione, file: Object.fromEntries(FILE_IMPRONTE.map((nome) => [nome, sha256Esadecimale(file[nome])])) },
    null,
    2,
  );
}

export function leggiArgomenti(argv) {
  const argomenti = {};
  for (let i = 0; i < argv.length; i++) {
    const m = /^--([a-z0-9-]+)$/.exec(argv[i]);
    if (!m || i + 1 >= argv.length) throw new Error(`Argomento non valido: ${argv[i]}`);
    argomenti[m[1]] = argv[++i];
  }
  return argomenti;
}
