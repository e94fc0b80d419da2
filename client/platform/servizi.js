// Device services in their web form, the only one that runs on the desktop. `apri` opens the
// core: archive key, the page's Web Lock, the verified Worker files, the core Worker.
import { invocaDesktop, suDesktop } from "./desktop.js";
import { FILE_LAVORATORE, scaricaVerificato } from "./integrita.js";
import { PonteNucleo } from "./nucleo.js";

/* global __PARLIX_SERVER__ */
const SERVER = typeof __PARLIX_SERVER__ === "string" ? __PARLIX_SERVER__ : "";

export const ERRORE_CHIAVE = Object.freeze({
  errore: "Impossibile recuperare la chiave dell'archivio da questo computer.",
  stato: 0,
});

const NOME_BLOCCO = "parlix-chat-web";

const VALORI_BASE64 = new Map(
  Array.from("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", (c, i) => [c, i]),
);

// Strict standard Base64 (with "=" fill) straight into bytes, so that the key never passes
// through a string copy that could not be wiped. Throws on anything else.
export function decodificaBase64(testo) {
  if (typeof testo !== "string" || testo.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(testo)) {
    throw new Error("Testo Base64 non valido");
  }
  const riempimento = testo.endsWith("==") ? 2 : testo.endsWith("=") ? 1 : 0;
  const byte = new Uint8Array((testo.length / 4) * 3 - riempimento);
  let o = 0;
  for (let i = 0; i < testo.length; i += 4) {
    let gruppo = 0;
    for (let k = 0; k < 4; k++) gruppo = (gruppo << 6) | (VALORI_BASE64.get(testo[i + k]) ?? 0);
    for (const spostamento of [16, 8, 0]) if (o < byte.length) byte[o++] = (gruppo >> spostamento) & 0xff;
  }
  return byte;
}

// Takes the lock if it is free and keeps it for the page's life; never waits for it.
function prendiBlocco(blocchi) {
  if (!blocchi?.request) return Promise.resolve(false);
  return new Promise((fatto) => {
    blocchi
      .request(NOME_BLOCCO, { ifAvailable: true }, (blocco) => {
        fatto(blocco !== null);
        return blocco ? new Promise(() => {}) : undefined;
      })
      .catch(() => fatto(false));
  });
}

function creaWorkerDaByte(byte) {
  const url = URL.createObjectURL(new Blob([byte], { type: "text/javascript" }));
  return { worker: new Worker(url, { type: "module" }), url };
}

export class ServiziDispositivoWeb {
  constructor({
    desktop = suDesktop,
    invoca = invocaDesktop,
    subtle = globalThis.crypto?.subtle,
    blocchi = globalThis.navigator?.locks,
    scarica = scaricaVerificato,
    creaWorker = creaWorkerDaByte,
    server = SERVER,
  } = {}) {
    Object.assign(this, { desktop, invoca, subtle, blocchi, scarica, creaWorker, server });
    this.nucleo = null;
    // Bytes of the call-encryption worker, verified with the others and kept for calls.
    this.byteE2ee = null;
  }

  async chiaveArchivio() {
    if (!this.desktop) throw new Error("Chiave disponibile solo nel programma per computer");
    const testo = await this.invoca("chiave_archivio");
    let byte = null;
    try {
      byte = decodificaBase64(testo);
      if (byte.length !== 32) throw new Error("Chiave di lunghezza errata");
      return await this.subtle.importKey("raw", byte, { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
    } finally {
      byte?.fill(0);
    }
  }

  // Resolves with the core's JSON text for the start: the account state or the core error
  // object. Throws only when a Worker file fails its check.
  async apri() {
    let chiave;
    try {
      chiave = await this.chiaveArchivio();
    } catch {
      return JSON.stringify(ERRORE_CHIAVE);
    }
    await prendiBlocco(this.blocchi);
    const [lavoratore, glue, modulo, e2ee] = await Promise.all(FILE_LAVORATORE.map((nome) => this.scarica(nome)));
    this.byteE2ee = e2ee;
    const { worker, url } = this.creaWorker(lavoratore);
    this.nucleo = new PonteNucleo(worker);
    try {
      return await this.nucleo.richiesta(
        { tipo: "avvia", server: this.server, glue: glue.buffer, bytes: modulo.buffer, chiave },
        [modulo.buffer],
      );
    } finally {
      if (url) URL.revokeObjectURL(url);
    }
  }
}

export const servizi = new ServiziDispositivoWeb();
