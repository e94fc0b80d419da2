// The core bridge: requests to the core Worker carry an `id`, and each reply with the same
// `id` settles its request. The core answers JSON text; an object with `errore` is a failure.
import { inLingua, inLinguaNucleo } from "./lingua.js";
import { ErroreImpronta } from "./integrita.js";

export class ErroreRisposta extends Error {
  constructor(oggetto) {
    super(inLinguaNucleo(String(oggetto.errore)));
    this.name = "ErroreRisposta";
    this.stato = oggetto.stato ?? 0;
    this.oggetto = oggetto;
  }
}

export function leggiRisposta(testo) {
  const valore = JSON.parse(testo);
  if (valore && typeof valore === "object" && "errore" in valore) throw new ErroreRisposta(valore);
  return valore;
}

// The stand-in core that this program carries answers every call with this error: the page
// then shows what the build is rather than a failure.
export const NUCLEO_ASSENTE = "Il nucleo di messaggistica non fa parte di questo programma.";

export const nucleoAssente = (e) => e instanceof ErroreRisposta && e.oggetto.errore === NUCLEO_ASSENTE;

const mostrabile = (e) => e instanceof ErroreRisposta || e instanceof ErroreImpronta;

// The text shown for any failure: our own messages as they are, anything else as the generic
// sentence followed by the start of the technical message.
export function testoErrore(e) {
  if (mostrabile(e)) return e.message;
  const tecnico = String(e?.message ?? e ?? "").slice(0, 80);
  const generico = inLingua("Qualcosa non ha funzionato, riprova.");
  return tecnico ? `${generico} (${tecnico})` : generico;
}

export function testoErroreBreve(e) {
  return mostrabile(e) ? e.message : inLingua("Qualcosa non ha funzionato, riprova.");
}

export class PonteNucleo {
  constructor(worker) {
    this.worker = worker;
    this.prossimo = 1;
    this.attese = new Map();
    worker.onmessage = (evento) => {
      const { id, r } = evento.data ?? {};
      const attesa = this.attese.get(id);
      if (!attesa) return;
      this.attese.delete(id);
      attesa.ok(r);
    };
    // A Worker that fails to load or dies would otherwise leave every caller waiting forever.
    worker.onerror = (evento) => {
      const errore = new Error(evento?.message || "Il nucleo si è fermato");
      for (const attesa of this.attese.values()) attesa.ko(errore);
      this.attese.clear();
    };
  }

  richiesta(messaggio, trasferiti = []) {
    const id = this.prossimo++;
    return new Promise((ok, ko) => {
      this.attese.set(id, { ok, ko });
      this.worker.postMessage({ ...messaggio, id }, trasferiti);
    });
  }

  // A core method by name with positional arguments; resolves with the parsed result.
  async chiamaNucleo(metodo, args = []) {
    return leggiRisposta(await this.richiesta({ metodo, args }));
  }
}
