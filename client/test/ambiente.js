// Shared set-up of the page tests: an Italian browser and a fake host bridge that records
// every command and answers as the test says.
Object.defineProperty(globalThis, "navigator", {
  value: { language: "it-IT", languages: ["it-IT"], userAgent: "Mozilla/5.0 (X11; Linux x86_64)" },
  configurable: true,
  writable: true,
});

let caricamenti = 0;

// `risposte` maps a command to a function (args) => value, which may throw or return a
// rejected promise; unknown commands are refused like the host does.
export function pontefinto(risposte = {}) {
  const chiamate = [];
  return {
    chiamate,
    nomi: () => chiamate.map(([nome]) => nome),
    invoke(nome, args) {
      chiamate.push([nome, args]);
      const risposta = risposte[nome];
      if (!risposta) return Promise.reject(`Command ${nome} not found`);
      return Promise.resolve().then(() => risposta(args));
    },
  };
}

// A fresh copy of a page module that sees `ponte` (or no bridge at all) on the global object.
export async function caricaConPonte(modulo, ponte) {
  if (ponte) globalThis.__PARLIX_INTERNI__ = ponte;
  else delete globalThis.__PARLIX_INTERNI__;
  try {
    return await import(`../platform/${modulo}?caso=${++caricamenti}`);
  } finally {
    delete globalThis.__PARLIX_INTERNI__;
  }
}

export const attendiMicrotask = () => new Promise((fatto) => setImmediate(fatto));
