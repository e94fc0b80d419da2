// Binding glue between the core Worker and the core module: instantiates the module and turns
// its answers into JSON text.
let esportazioni = null;
const decodificatore = new TextDecoder();

export default async function init(bytes) {
  const { instance } = await WebAssembly.instantiate(bytes, {});
  esportazioni = instance.exports;
}

// The core's web entry: a method name and the JSON text of its arguments in, JSON text out.
export function nucleo_web(_metodo, _argomenti) {
  if (!esportazioni) throw new Error("Modulo del nucleo non inizializzato");
  const indirizzo = esportazioni.risposta();
  const memoria = new DataView(esportazioni.memory.buffer);
  const lunghezza = memoria.getUint32(indirizzo, true);
  return decodificatore.decode(new Uint8Array(esportazioni.memory.buffer, indirizzo + 4, lunghezza));
}
