// In a plain browser (no host bridge) the page sends no host command at all.
import assert from "node:assert/strict";
import { test } from "node:test";
import "./ambiente.js";

delete globalThis.__PARLIX_INTERNI__;
const desktop = await import("../platform/desktop.js");
const { intercettaLink } = await import("../platform/collegamenti.js");
const { ServiziDispositivoWeb, ERRORE_CHIAVE } = await import("../platform/servizi.js");

test("no bridge: no host command, no interception, no archive key", async () => {
  assert.equal(desktop.suDesktop, false);
  assert.equal(desktop.provaEventoAttiva, false);
  await assert.rejects(desktop.invocaDesktop("versione"));

  desktop.impostaContatore(4);
  assert.equal(desktop.ultimoContatore, null);
  desktop.inviaNotifica("Anna", "Ciao", null, true);
  await assert.rejects(desktop.salvaEApriFile("a.txt", "YQ==", "text/plain"));

  const finestra = { open: () => "originale" };
  const open = finestra.open;
  intercettaLink({ addEventListener: () => assert.fail("listener installed") }, finestra);
  assert.equal(finestra.open, open);

  const s = new ServiziDispositivoWeb({ scarica: () => assert.fail("files fetched") });
  assert.equal(await s.apri(), JSON.stringify(ERRORE_CHIAVE));
});
