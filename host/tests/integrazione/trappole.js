// What a hostile script of the page could do to the bridge's request: recording getters and
// setters on the prototypes that building a fetch request and reading its reply may consult,
// recording wrappers of their methods, and recording replacements of the globals that the
// bridge could call. test_ponte.py sends this file as one line (full-line comments dropped,
// lines joined), so every statement ends with a semicolon.
//
// It defines globalThis.__provaDelPonte(momento, chiamata, fittizia): plants the traps before
// the call (momento "prima") or just after it started ("dopo"), makes a request of its own with
// the key `fittizia` in a plain object (the traps must see that one), awaits both, removes the
// traps and reports what they caught: every 64-hex-digit text found in what they saw, which of
// those texts the IPC scheme accepts as the key, and whether they saw an IPC reply.
(() => {
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const definisci = Object.defineProperty;
  const descrittore = Object.getOwnPropertyDescriptor;
  const chiaviProprie = Reflect.ownKeys;
  const senzaPrototipo = (d) => (d ? Object.setPrototypeOf(d, null) : d);
  const fetchOriginale = window.fetch;
  const leggiIntestazione = Headers.prototype.get;
  const intestazioniRichiesta = descrittore(Request.prototype, "headers").get;
  const urlRisposta = descrittore(Response.prototype, "url").get;
  const nomeChiave = "X-Parlix-Invoke-Key";
  // The replacements of globals, made before any trap is in place.
  const sostituti = {
    fetch: null,
    encodeURIComponent: null,
    Headers: null,
    Request: null,
    Response: null,
    JSON: null,
    Reflect: {},
  };

  const visti = new Set();
  let attive = false;
  const vedi = (v) => {
    if (attive && v !== undefined && v !== null) visti.add(v);
  };
  const ripristini = [];

  // A method that records its receiver and arguments (and, for callbacks, what they get).
  function spia(originale, richiamate) {
    return function (...argomenti) {
      vedi(this);
      for (let i = 0; i < argomenti.length; i++) {
        vedi(argomenti[i]);
        const f = argomenti[i];
        if (richiamate && typeof f === "function") {
          argomenti[i] = function (...valori) {
            for (let j = 0; j < valori.length; j++) vedi(valori[j]);
            return apply(f, this, valori);
          };
        }
      }
      return new.target ? construct(originale, argomenti) : apply(originale, this, argomenti);
    };
  }

  // A getter and setter in place of `nome` on `oggetto`, which behave as the property did.
  // Descriptors are given without a prototype: with getters planted on Object.prototype for
  // "get" and "set", an ordinary descriptor object would read as both data and accessor.
  function accessore(oggetto, nome) {
    const d = senzaPrototipo(descrittore(oggetto, nome));
    if (d && !d.configurable) return;
    const leggi = d ? d.get : undefined;
    const scrivi = d ? d.set : undefined;
    const valore = d ? d.value : undefined;
    definisci(oggetto, nome, {
      __proto__: null,
      configurable: true,
      enumerable: d ? d.enumerable : false,
      get() {
        vedi(this);
        return leggi ? apply(leggi, this, []) : valore;
      },
      set(v) {
        vedi(this);
        vedi(v);
        if (scrivi) apply(scrivi, this, [v]);
        else definisci(this, nome, { __proto__: null, value: v, writable: true, enumerable: true, configurable: true });
      },
    });
    ripristini.push(() => (d ? definisci(oggetto, nome, d) : delete oggetto[nome]));
  }

  function metodo(oggetto, nome, richiamate) {
    const d = senzaPrototipo(descrittore(oggetto, nome));
    if (!d || typeof d.value !== "function" || !d.configurable) return;
    definisci(oggetto, nome, {
      __proto__: null,
      configurable: true,
      writable: true,
      enumerable: d.enumerable,
      value: spia(d.value, richiamate),
    });
    ripristini.push(() => definisci(oggetto, nome, d));
  }

  function globale(nome, valore) {
    const d = senzaPrototipo(descrittore(window, nome));
    definisci(window, nome, { __proto__: null, configurable: true, writable: true, enumerable: false, value: valore });
    ripristini.push(() => definisci(window, nome, d));
  }

  sostituti.fetch = spia(fetchOriginale, false);
  sostituti.encodeURIComponent = spia(encodeURIComponent, false);
  sostituti.Headers = spia(Headers, false);
  sostituti.Request = spia(Request, false);
  sostituti.Response = spia(Response, false);
  sostituti.JSON = { parse: spia(JSON.parse, false), stringify: spia(JSON.stringify, false) };
  for (const nome of Object.getOwnPropertyNames(Reflect)) sostituti.Reflect[nome] = Reflect[nome];
  sostituti.Reflect.apply = spia(apply, false);
  sostituti.Reflect.construct = spia(construct, false);

  const membriRichiesta = ["body", "cache", "credentials", "duplex", "headers", "integrity", "keepalive", "method"];
  membriRichiesta.push("mode", "priority", "redirect", "referrer", "referrerPolicy", "signal", "window");
  const membriDescrittore = ["configurable", "enumerable", "value", "writable", "get", "set"];
  const altri = ["then", "constructor", "toJSON", "status", "ok", "length", "0", "1", nomeChiave, "Content-Type"];
  altri.push(Symbol.iterator, Symbol.toPrimitive);

  function pianta() {
    for (const nome of [...membriRichiesta, ...membriDescrittore, ...altri]) accessore(Object.prototype, nome);
    accessore(Array.prototype, "0");
    accessore(Array.prototype, "1");
    metodo(Array.prototype, Symbol.iterator, false);
    const metodiHeaders = ["append", "delete", "get", "has", "set", "forEach", "entries", "keys", "values"];
    for (const nome of [...metodiHeaders, Symbol.iterator]) metodo(Headers.prototype, nome, true);
    for (const nome of ["headers", "url", "method", "body", "signal", "mode", "credentials"]) {
      accessore(Request.prototype, nome);
    }
    for (const nome of ["status", "ok", "statusText", "headers", "url", "body", "bodyUsed", "type"]) {
      accessore(Response.prototype, nome);
    }
    for (const nome of ["text", "json", "clone", "arrayBuffer", "blob"]) metodo(Response.prototype, nome, true);
    for (const nome of ["clone", "text", "json"]) metodo(Request.prototype, nome, true);
    for (const nome of ["then", "catch", "finally"]) metodo(Promise.prototype, nome, true);
    accessore(Promise.prototype, "constructor");
    accessore(Promise, Symbol.species);
    for (const nome of ["call", "apply", "bind"]) metodo(Function.prototype, nome, false);
    for (const nome of ["defineProperty", "freeze", "assign", "create"]) metodo(Object, nome, false);
    for (const nome of chiaviProprie(sostituti)) globale(nome, sostituti[nome]);
    attive = true;
  }

  function togli() {
    attive = false;
    while (ripristini.length) ripristini.pop()();
  }

  // Every 64-hex-digit text in what the traps saw, looking into objects as a script would.
  function cerca(v, testi, risposteIpc, profondita, gia) {
    if (typeof v === "string") {
      for (const m of v.matchAll(/[0-9a-f]{64}/gi)) testi.add(m[0]);
      return;
    }
    if ((typeof v !== "object" && typeof v !== "function") || v === null || gia.has(v) || profondita > 4) return;
    gia.add(v);
    try {
      for (const [nome, valore] of apply(Headers.prototype.entries, v, [])) {
        cerca(nome + " " + valore, testi, risposteIpc, profondita + 1, gia);
      }
    } catch {}
    try {
      cerca(apply(intestazioniRichiesta, v, []), testi, risposteIpc, profondita + 1, gia);
    } catch {}
    try {
      if (apply(urlRisposta, v, []).startsWith("ipc:")) risposteIpc.push(apply(urlRisposta, v, []));
    } catch {}
    for (const nome of chiaviProprie(v)) {
      const d = descrittore(v, nome);
      if (d && "value" in d) cerca(d.value, testi, risposteIpc, profondita + 1, gia);
    }
  }

  const accettata = (chiave) =>
    fetchOriginale("ipc://localhost/versione", { method: "POST", headers: { [nomeChiave]: chiave }, body: "{}" }).then(
      (r) => r.status === 200,
      () => false,
    );

  globalThis.__provaDelPonte = async (momento, chiamata, fittizia) => {
    visti.clear();
    if (momento === "prima") pianta();
    const risposta = chiamata();
    if (momento === "dopo") pianta();
    const opzioni = { method: "POST", headers: { [nomeChiave]: fittizia }, body: "{}" };
    const propria = fetchOriginale("ipc://localhost/versione", opzioni).catch(() => null);
    let valore;
    try {
      valore = { v: await risposta };
    } catch (e) {
      valore = { e: String(e) };
    }
    await propria;
    await new Promise((fatto) => setTimeout(fatto, 200));
    togli();
    const testi = new Set();
    const risposteIpc = [];
    const gia = new Set();
    for (const v of visti) cerca(v, testi, risposteIpc, 0, gia);
    visti.clear();
    const accettate = [];
    for (const t of testi) if (await accettata(t)) accettate.push(t);
    return { valore, testi: [...testi], accettate, risposteIpc };
  };
  return true;
})()
