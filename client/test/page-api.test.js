// The page API scripts that the shell injects, run in a fresh global with a fake fetch.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import vm from "node:vm";

const cartella = new URL("../../host/context/page_api/", import.meta.url);
const SCRIPT = ["01-shell.js", "02-autostart.js", "03-deep-link.js", "04-notification.js", "05-opener.js", "06-updater.js"];
const sorgente = (nome) => readFileSync(new URL(nome, cartella), "utf8");

function pagina(script, rispondi = () => ({ status: 200, body: "null" })) {
  const richieste = [];
  const contesto = vm.createContext({
    fetch: async (url, opzioni) => {
      richieste.push({ url, ...opzioni });
      const { status, body, errore } = await rispondi(url, opzioni);
      if (errore) throw errore;
      // The bridge reads replies through Response's own methods.
      return new Response(body, { status });
    },
    Response,
    encodeURIComponent,
    JSON,
    Promise,
  });
  contesto.window = contesto;
  for (const nome of script) vm.runInContext(sorgente(nome), contesto, { filename: nome });
  return { finestra: contesto, richieste };
}

describe("shell bridge", () => {
  test("posts the JSON arguments to the IPC scheme with the invocation key", async () => {
    const { finestra, richieste } = pagina(SCRIPT, () => ({ status: 200, body: '"0.19.3"' }));
    assert.equal(await finestra.__PARLIX_INTERNI__.invoke("versione"), "0.19.3");
    await finestra.__PARLIX_INTERNI__.invoke("plugin:app|version", { a: [1, "è"] });
    assert.deepEqual(
      // Objects made inside the page's realm compare by their JSON form.
      JSON.parse(JSON.stringify(richieste.map(({ url, method, headers, body }) => [url, method, headers, body]))),
      [
        ["ipc://localhost/versione", "POST", { "Content-Type": "application/json", "X-Parlix-Invoke-Key": "__PARLIX_INVOKE_KEY__" }, "{}"],
        ["ipc://localhost/plugin%3Aapp%7Cversion", "POST", { "Content-Type": "application/json", "X-Parlix-Invoke-Key": "__PARLIX_INVOKE_KEY__" }, '{"a":[1,"è"]}'],
      ],
    );
  });

  const esiti = [
    ["200 with a value", { status: 200, body: '{"x":1}' }, { valore: { x: 1 } }],
    ["200 with null", { status: 200, body: "null" }, { valore: null }],
    ["host error text", { status: 400, body: '"Portachiavi: negato."' }, { errore: "Portachiavi: negato." }],
    ["error object", { status: 500, body: '{"codice":2}' }, { errore: { codice: 2 } }],
    ["network failure", { errore: new TypeError("Load failed") }, { errore: new TypeError("Load failed") }],
  ];
  for (const [caso, risposta, atteso] of esiti) {
    test(caso, async () => {
      const { finestra } = pagina(SCRIPT, () => risposta);
      const esito = finestra.__PARLIX_INTERNI__.invoke("notifica", { titolo: "t", testo: "x" });
      if ("valore" in atteso) assert.deepEqual(await esito, atteso.valore);
      else await assert.rejects(esito, (e) => (assert.deepEqual(e, atteso.errore), true));
    });
  }

  test("the bridge cannot be replaced or listed, and the key is on no global", async () => {
    const { finestra, richieste } = pagina(SCRIPT);
    const descrittore = Object.getOwnPropertyDescriptor(finestra, "__PARLIX_INTERNI__");
    assert.equal(descrittore.writable, false);
    assert.equal(descrittore.enumerable, false);
    assert.equal(descrittore.configurable, false);
    const ponte = finestra.__PARLIX_INTERNI__;
    vm.runInContext("try { window.__PARLIX_INTERNI__ = { invoke() {} } } catch {}", finestra);
    assert.equal(finestra.__PARLIX_INTERNI__, ponte);
    const visibile = JSON.stringify(Object.getOwnPropertyNames(finestra).map((n) => String(finestra[n])));
    assert.ok(!visibile.includes("__PARLIX_INVOKE_KEY__"));
    // A fetch that the page puts in place later never receives the key.
    finestra.fetch = () => assert.fail("the page's replacement fetch was called");
    await finestra.__PARLIX_INTERNI__.invoke("versione");
    assert.equal(richieste.length, 1);
  });
});

describe("shell API object and plugin objects", () => {
  test("wrappers call plugin commands; the five plugin objects attach to it", async () => {
    const { finestra, richieste } = pagina(SCRIPT);
    const api = finestra.__PARLIX__;
    await api.app.version();
    await api.window.isVisible();
    await api.autostart.enable();
    await api.deepLink.getCurrent();
    await api.notification.sendNotification("Ciao");
    await api.opener.openUrl("https://example.org");
    await api.updater.check();
    assert.deepEqual(
      richieste.map((r) => decodeURIComponent(r.url.slice("ipc://localhost/".length))),
      [
        "plugin:app|version",
        "plugin:window|is_visible",
        "plugin:autostart|enable",
        "plugin:deep-link|get_current",
        "plugin:notification|notify",
        "plugin:opener|open_url",
        "plugin:updater|check",
      ],
    );
    assert.equal(richieste[4].body, '{"options":{"title":"Ciao"}}');
  });

  test("without the API object the plugin scripts do nothing and do not fail", () => {
    const { finestra } = pagina(SCRIPT.slice(1));
    assert.equal(finestra.__PARLIX__, undefined);
    assert.equal(finestra.__PARLIX_INTERNI__, undefined);
  });
});
