// Italian is the interface's own language; in any other system language the texts that have an
// entry below are shown in English. Screens call `inLingua` for their own texts and
// `inLinguaNucleo` for texts that come from the core or the host.

// Italian interface text -> English. `{n}` marks the n-th value passed to `inLingua`.
const TESTI = {
  "Avvio di Parlix Chat…": "Starting Parlix Chat…",
  "Parlix Chat non può partire": "Parlix Chat cannot start",
  "Parlix Chat per computer": "Parlix Chat for the desktop",
  "Questa versione contiene il programma per computer senza il nucleo di messaggistica: per questo qui non compaiono chat.":
    "This build holds the desktop program without the messaging core, which is why no chats appear here.",
  "Impostazioni proxy": "Proxy settings",
  "Proxy": "Proxy",
  "Indietro": "Back",
  "Connessione diretta": "Direct connection",
  "Proxy attuale": "Current proxy",
  "Indirizzo del proxy": "Proxy address",
  "Salva": "Save",
  "Riavvia ora": "Restart now",
  "Il nuovo proxy vale dal prossimo avvio.": "The new proxy applies from the next start.",
  "Lascia vuoto per la connessione diretta.": "Leave empty for a direct connection.",
  "Sul Mac Parlix Chat usa il proxy impostato in Impostazioni di Sistema › Rete.":
    "On the Mac Parlix Chat uses the proxy set in System Settings › Network.",
  "Conferma accesso": "Confirm sign-in",
  "Un sito collegato chiede di accedere con il tuo account Parlix Chat. Confermi solo se hai appena inquadrato il codice tu.":
    "A companion site asks to sign in with your Parlix Chat account. Confirm only if you have just scanned the code yourself.",
  "Codice": "Code",
  "Conferma": "Confirm",
  "Annulla": "Cancel",
  "Qualcosa non ha funzionato, riprova.": "Something went wrong, try again.",
  "Il file {0} non corrisponde all'impronta pubblicata: la pagina non parte.":
    "The file {0} does not match the published fingerprint: the page will not start.",
};

// Texts produced by the core or the host: whole-text patterns, because some carry a cause.
const MODELLI_NUCLEO = [
  [/^Il nucleo di messaggistica non fa parte di questo programma\.$/, "The messaging core is not part of this program."],
  [/^Impossibile recuperare la chiave dell'archivio da questo computer\.$/, "Unable to retrieve the archive key from this computer."],
  [/^Indirizzo del proxy troppo lungo$/, "Proxy address too long"],
  [/^Indirizzo del proxy non valido$/, "Invalid proxy address"],
  [/^Schema del proxy non valido: usa http:\/\/ o socks5:\/\/$/, "Invalid proxy scheme: use http:// or socks5://"],
  [/^Il proxy non può avere percorso, ricerca o frammento$/, "The proxy cannot have a path, query or fragment"],
  [/^Credenziali del proxy non valide$/, "Invalid proxy credentials"],
  [/^Indirizzo IPv6 del proxy non valido$/, "Invalid proxy IPv6 address"],
  [/^Porta del proxy mancante$/, "Proxy port missing"],
  [/^L'indirizzo IPv6 del proxy va tra parentesi quadre$/, "The proxy IPv6 address must be in square brackets"],
  [/^Host del proxy mancante$/, "Proxy host missing"],
  [/^Porta del proxy non valida$/, "Invalid proxy port"],
  [/^Cartella dei dati dell'app: (.*)$/s, "App data folder: $1"],
  [/^File del proxy: (.*)$/s, "Proxy file: $1"],
];

export function inItaliano() {
  try {
    const lingua = globalThis.navigator?.languages?.[0] ?? globalThis.navigator?.language;
    return !lingua || /^it(-|$)/i.test(lingua);
  } catch {
    return true;
  }
}

export function inLingua(testo, ...valori) {
  const scelto = inItaliano() ? testo : (TESTI[testo] ?? testo);
  return scelto.replace(/\{(\d+)\}/g, (intero, n) => (n < valori.length ? String(valori[n]) : intero));
}

export function inLinguaNucleo(testo) {
  if (typeof testo !== "string" || inItaliano()) return testo;
  if (Object.hasOwn(TESTI, testo)) return TESTI[testo];
  for (const [modello, inglese] of MODELLI_NUCLEO) {
    if (modello.test(testo)) return testo.replace(modello, inglese);
  }
  return testo;
}
