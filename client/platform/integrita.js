// The Worker files are checked against digests compiled into this script before any of them
// runs: a changed file stops the page instead of running code nobody published.
import { inLingua } from "./lingua.js";

/* global __PARLIX_IMPRONTE__ */
// Filled in by the build from the final Worker files.
export const impronteIncorporate = Object.freeze(
  typeof __PARLIX_IMPRONTE__ === "object" ? { ...__PARLIX_IMPRONTE__ } : {},
);

export const FILE_LAVORATORE = ["lavoratore.js", "parlix_cifra.js", "parlix_cifra_bg.wasm", "lk-e2ee.js"];

export class ErroreImpronta extends Error {
  constructor(nome) {
    super(inLingua("Il file {0} non corrisponde all'impronta pubblicata: la pagina non parte.", nome));
    this.name = "ErroreImpronta";
  }
}

export async function sha256Esadecimale(byte) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", byte));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

// The HTTP status is not looked at: whatever body arrives must match the digest.
export async function scaricaVerificato(nome, { impronte = impronteIncorporate, scarica = globalThis.fetch } = {}) {
  let byte;
  try {
    const risposta = await scarica(nome, { cache: "no-store" });
    byte = new Uint8Array(await risposta.arrayBuffer());
  } catch {
    throw new ErroreImpronta(nome);
  }
  const attesa = Object.hasOwn(impronte, nome) ? impronte[nome] : null;
  if (attesa === null || (await sha256Esadecimale(byte)) !== attesa) throw new ErroreImpronta(nome);
  return byte;
}
