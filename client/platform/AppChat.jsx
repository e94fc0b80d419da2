// The root component: opens the core at mount and shows what the start gave.
import { useEffect, useState } from "preact/hooks";
import { creaParlixLink } from "./collegamenti.js";
import { suDesktop } from "./desktop.js";
import { FoglioAccessoSocial } from "./FoglioAccessoSocial.jsx";
import { ImpostazioniProxy } from "./ImpostazioniProxy.jsx";
import { inLingua } from "./lingua.js";
import { leggiRisposta, nucleoAssente, testoErrore } from "./nucleo.js";
import { servizi } from "./servizi.js";

const IconaApp = () => <img class="icona-app" src="img/icona-X7TK2QMR.png" alt="" width="96" height="96" />;

const BottoneProxy = ({ apriProxy }) =>
  suDesktop && (
    <button type="button" class="secondario" onClick={apriProxy}>
      {inLingua("Impostazioni proxy")}
    </button>
  );

function SchermoErrore({ testo, apriProxy }) {
  return (
    <main class="schermo schermo-errore">
      <IconaApp />
      <h1>{inLingua("Parlix Chat non può partire")}</h1>
      <p class="testo-errore" role="alert">
        {testo}
      </p>
      <BottoneProxy apriProxy={apriProxy} />
    </main>
  );
}

// What this build is, when its core is the stand-in: nothing went wrong.
function SchermoSenzaNucleo({ apriProxy }) {
  return (
    <main class="schermo schermo-senza-nucleo">
      <IconaApp />
      <h1>{inLingua("Parlix Chat per computer")}</h1>
      <p class="descrizione">
        {inLingua("Questa versione contiene il programma per computer senza il nucleo di messaggistica: per questo qui non compaiono chat.")}
      </p>
      <BottoneProxy apriProxy={apriProxy} />
    </main>
  );
}

export function AppChat() {
  const [avvio, setAvvio] = useState({ fase: "avvio" });
  const [codiceSocial, setCodiceSocial] = useState(null);
  const [proxyAperto, setProxyAperto] = useState(false);

  useEffect(() => {
    // Installed once and kept for the page's life: the host may deliver a link at any time.
    if (suDesktop) globalThis.__parlixLink = creaParlixLink(setCodiceSocial);
    servizi
      .apri()
      .then(leggiRisposta)
      .then(
        (account) => setAvvio({ fase: "pronto", account }),
        (e) => setAvvio(nucleoAssente(e) ? { fase: "senza-nucleo" } : { fase: "errore", testo: testoErrore(e) }),
      );
  }, []);

  let schermo;
  if (proxyAperto) schermo = <ImpostazioniProxy chiudi={() => setProxyAperto(false)} />;
  else if (avvio.fase === "errore") schermo = <SchermoErrore testo={avvio.testo} apriProxy={() => setProxyAperto(true)} />;
  else if (avvio.fase === "senza-nucleo") schermo = <SchermoSenzaNucleo apriProxy={() => setProxyAperto(true)} />;
  else if (avvio.fase === "avvio") schermo = <main class="schermo schermo-avvio">{inLingua("Avvio di Parlix Chat…")}</main>;
  else schermo = <main class="schermo" />;

  return (
    <>
      {schermo}
      {codiceSocial && <FoglioAccessoSocial codice={codiceSocial} chiudi={() => setCodiceSocial(null)} />}
    </>
  );
}
