// The sheet that asks the user to confirm a sign-in to the companion social site. A later link
// replaces the code while the sheet is open.
import { useEffect, useState } from "preact/hooks";
import { inLingua } from "./lingua.js";
import { testoErrore } from "./nucleo.js";
import { servizi } from "./servizi.js";

export function FoglioAccessoSocial({ codice, chiudi }) {
  const [errore, setErrore] = useState(null);
  const [inCorso, setInCorso] = useState(false);
  useEffect(() => setErrore(null), [codice]);

  async function conferma() {
    setInCorso(true);
    setErrore(null);
    try {
      if (!servizi.nucleo) throw new Error("Nucleo non avviato");
      // The core holds the account and speaks to the servers on its behalf.
      await servizi.nucleo.chiamaNucleo("conferma_accesso_social", [codice]);
      chiudi();
    } catch (e) {
      setErrore(testoErrore(e));
    } finally {
      setInCorso(false);
    }
  }

  return (
    <div class="velo" role="presentation">
      <section class="foglio" role="dialog" aria-modal="true" aria-labelledby="titolo-accesso">
        <h2 id="titolo-accesso">{inLingua("Conferma accesso")}</h2>
        <p>
          {inLingua(
            "Un sito collegato chiede di accedere con il tuo account Parlix Chat. Confermi solo se hai appena inquadrato il codice tu.",
          )}
        </p>
        <p class="codice">
          {inLingua("Codice")}: <code>{codice.slice(0, 8)}</code>
        </p>
        {errore && (
          <p class="testo-errore" role="alert">
            {errore}
          </p>
        )}
        <div class="azioni">
          <button type="button" class="secondario" onClick={chiudi}>
            {inLingua("Annulla")}
          </button>
          <button type="button" disabled={inCorso} onClick={conferma}>
            {inLingua("Conferma")}
          </button>
        </div>
      </section>
    </div>
  );
}
