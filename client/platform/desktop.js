// The host bridge: the only road from the page to the desktop host's commands. The shell's
// page script puts the bridge on the global object before the page runs; without it (a plain
// browser) the page sends no host command at all.
import { inLinguaNucleo } from "./lingua.js";

export const ponteDesktop =
  typeof globalThis.__PARLIX_INTERNI__?.invoke === "function" ? globalThis.__PARLIX_INTERNI__ : null;
export const suDesktop = ponteDesktop !== null;

// Diagnostic probe sent before badge and notification requests; the host does not know it,
// so the first refusal switches it off for the rest of the page's life.
export let provaEventoAttiva = suDesktop;
// The last unread total handed to the host, or null when it must be sent again.
export let ultimoContatore = null;

// Resolves with the command's value; rejects with the host's error (a bare text for host
// commands). A bridge that throws synchronously is turned into a rejection too.
export function invocaDesktop(comando, argomenti) {
  if (!suDesktop) return Promise.reject(new Error("Ponte del computer non disponibile"));
  try {
    return Promise.resolve(ponteDesktop.invoke(comando, argomenti));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function inviaProvaEvento(testo) {
  if (!provaEventoAttiva) return;
  invocaDesktop("prova_evento", { testo }).catch(() => {
    provaEventoAttiva = false;
  });
}

export function impostaContatore(totale) {
  if (!suDesktop || totale === ultimoContatore) return;
  ultimoContatore = totale;
  inviaProvaEvento(`contatore ${totale}`);
  invocaDesktop("contatore", { n: totale }).catch(() => {
    // A later total may already have replaced this one; only forget our own.
    if (ultimoContatore === totale) ultimoContatore = null;
  });
}

function paginaInPrimoPiano() {
  try {
    return document.hasFocus() && document.visibilityState === "visible";
  } catch {
    return false;
  }
}

export function inviaNotifica(titolo, testo, chat, forza) {
  if (!suDesktop) return;
  if (!forza && paginaInPrimoPiano()) return;
  inviaProvaEvento("notifica");
  const argomenti = { titolo: inLinguaNucleo(titolo), testo: inLinguaNucleo(testo) };
  // The host takes the chat id only as text.
  if (chat !== null && chat !== undefined) argomenti.chat = String(chat);
  invocaDesktop("notifica", argomenti).catch(() => {});
}

// The host wants standard Base64 with "=" fill; attachments may carry the URL-safe or the
// unpadded form.
export function base64Standard(testo) {
  const standard = String(testo).replace(/-/g, "+").replace(/_/g, "/").replace(/=+$/, "");
  return standard + "=".repeat((4 - (standard.length % 4)) % 4);
}

export async function salvaEApriFile(nome, contenutoB64, _tipoMime) {
  if (!suDesktop) throw new Error("Ponte del computer non disponibile");
  const percorso = await invocaDesktop("salva_file", { nome, b64: base64Standard(contenutoB64) });
  await invocaDesktop("apri_percorso", { percorso });
  return percorso;
}
