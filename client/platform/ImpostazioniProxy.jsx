// The proxy screen. On a Mac the system's setting governs, so the screen only says where it
// is; on other desktop systems the host stores the address, which takes effect after a restart.
import { useEffect, useState } from "preact/hooks";
import { invocaDesktop, suDesktop } from "./desktop.js";
import { inLingua, inLinguaNucleo } from "./lingua.js";

const suMac = () => /Macintosh/.test(globalThis.navigator?.userAgent ?? "");

function ProxyDesktop() {
  const [attuale, setAttuale] = useState(null);
  const [testo, setTesto] = useState("");
  const [errore, setErrore] = useState(null);
  const [cambiato, setCambiato] = useState(false);

  useEffect(() => {
    invocaDesktop("proxy_attuale").then(
      (valore) => setAttuale(valore),
      () => setAttuale(null),
    );
  }, []);

  async function salva(evento) {
    evento.preventDefault();
    setErrore(null);
    const pulito = testo.trim();
    try {
      setAttuale(await invocaDesktop("imposta_proxy", { url: pulito === "" ? null : pulito }));
      setCambiato(true);
    } catch (e) {
      setErrore(inLinguaNucleo(typeof e === "string" ? e : String(e?.message ?? e)));
    }
  }

  return (
    <>
      <p>
        {inLingua("Proxy attuale")}: <strong>{attuale ?? inLingua("Connessione diretta")}</strong>
      </p>
      <form onSubmit={salva}>
        <label>
          {inLingua("Indirizzo del proxy")}
          <input
            type="text"
            value={testo}
            spellcheck={false}
            autocomplete="off"
            placeholder="socks5://127.0.0.1:1080"
            onInput={(e) => setTesto(e.currentTarget.value)}
          />
        </label>
        <p class="nota">{inLingua("Lascia vuoto per la connessione diretta.")}</p>
        {errore && (
          <p class="testo-errore" role="alert">
            {errore}
          </p>
        )}
        <button type="submit">{inLingua("Salva")}</button>
      </form>
      {cambiato && (
        <div class="riavvio">
          <p>{inLingua("Il nuovo proxy vale dal prossimo avvio.")}</p>
          <button type="button" onClick={() => invocaDesktop("riavvia").catch(() => {})}>
            {inLingua("Riavvia ora")}
          </button>
        </div>
      )}
    </>
  );
}

export function ImpostazioniProxy({ chiudi }) {
  return (
    <main class="schermo schermo-proxy">
      <header>
        <button type="button" class="secondario" onClick={chiudi}>
          {inLingua("Indietro")}
        </button>
        <h1>{inLingua("Proxy")}</h1>
      </header>
      {suDesktop &&
        (suMac() ? (
          <p class="nota">{inLingua("Sul Mac Parlix Chat usa il proxy impostato in Impostazioni di Sistema › Rete.")}</p>
        ) : (
          <ProxyDesktop />
        ))}
    </main>
  );
}
