// The Worker that hosts the core. Requests are chained on one promise so that the core, which
// is synchronous and single-threaded, runs one call at a time in arrival order. Every request
// is answered with its `id` and `r`, the core's JSON text; a failure anywhere becomes the core
// error object with `stato` 0.
let nucleo = null;
// Held for the archive, which this build does not keep: the key never leaves the Worker.
let chiave = null;
let server = "";
let catena = Promise.resolve();

const erroreNucleo = (e) => JSON.stringify({ errore: String((e && e.message) || e), stato: 0 });

async function avvia(richiesta) {
  chiave = richiesta.chiave;
  server = richiesta.server;
  // The glue arrives as bytes that the page has verified; import it from a blob: URL of them.
  const url = URL.createObjectURL(new Blob([richiesta.glue], { type: "text/javascript" }));
  try {
    nucleo = await import(url);
  } finally {
    URL.revokeObjectURL(url);
  }
  await nucleo.default(richiesta.bytes);
  return nucleo.nucleo_web("stato", "[]");
}

async function esegui(richiesta) {
  if (richiesta.tipo === "avvia") return avvia(richiesta);
  if (!nucleo) throw new Error("Nucleo non avviato");
  return nucleo.nucleo_web(richiesta.metodo, JSON.stringify(richiesta.args ?? []));
}

self.onmessage = (evento) => {
  const richiesta = evento.data || {};
  catena = catena.then(async () => {
    let r;
    try {
      r = await esegui(richiesta);
    } catch (e) {
      r = erroreNucleo(e);
    }
    self.postMessage({ id: richiesta.id, r });
  });
};
