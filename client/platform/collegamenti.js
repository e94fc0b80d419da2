// Links leaving the page and links arriving from the host.
import { invocaDesktop, suDesktop } from "./desktop.js";

const SCHEMI_ESTERNI = new Set(["http:", "https:", "mailto:", "tel:"]);

// The absolute address to hand to the host's opener, or null to let the page's own click or
// opening go ahead (and meet the host's navigation or new-window policy).
export function daAprireFuori(indirizzo, bersaglio, base, origine) {
  let url;
  try {
    url = new URL(indirizzo, base);
  } catch {
    return null;
  }
  if (!SCHEMI_ESTERNI.has(url.protocol)) return null;
  const web = url.protocol === "http:" || url.protocol === "https:";
  if (web && url.origin === origine && bersaglio !== "_blank") return null;
  return url.href;
}

function apriFuori(url) {
  invocaDesktop("apri_link", { url }).catch(() => {});
}

// Inside the desktop host every external address opens in the system's browser or app: clicks
// on anything with an href are caught before the page's own handlers see them, and
// window.open is replaced.
export function intercettaLink(documento = globalThis.document, finestra = globalThis.window) {
  if (!suDesktop) return;
  documento.addEventListener(
    "click",
    (evento) => {
      const elemento = evento.target?.closest?.("[href]");
      if (!elemento) return;
      const url = daAprireFuori(
        elemento.getAttribute("href"),
        elemento.getAttribute("target"),
        documento.baseURI,
        finestra.location.origin,
      );
      if (url === null) return;
      evento.preventDefault();
      apriFuori(url);
    },
    true,
  );
  const apriOriginale = finestra.open.bind(finestra);
  finestra.open = (indirizzo, bersaglio, ...resto) => {
    const url =
      indirizzo === undefined
        ? null
        : daAprireFuori(String(indirizzo), bersaglio, documento.baseURI, finestra.location.origin);
    if (url === null) return apriOriginale(indirizzo, bersaglio, ...resto);
    apriFuori(url);
    return finestra;
  };
}

const LINK_ACCESSO_SOCIAL = /^parlixchat:\/\/social\/web\?s=([0-9a-f]{32})$/;

// The page function that the host calls for deep links. It must never throw: the host
// evaluates it blind and never looks at the outcome.
export function creaParlixLink(apriAccessoSocial) {
  return function __parlixLink(testo) {
    try {
      if (typeof testo !== "string") return;
      const trovato = LINK_ACCESSO_SOCIAL.exec(testo);
      if (trovato) apriAccessoSocial(trovato[1]);
    } catch {
      // Nothing the page could show would help the host; the link is simply lost.
    }
  };
}
