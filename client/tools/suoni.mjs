// Synthesises the five notification sounds as 16-bit mono PCM at 44,100 Hz. Only arithmetic on
// fixed parameters is used (no randomness), so every build writes the same bytes.
const FREQUENZA = 44100;

// Duration in seconds; the sample count is the whole part of duration x rate.
export const DURATE = { goccia: 0.35, campanella: 1.0, nota: 0.8, bolla: 0.3, arpa: 1.1 };

const DUE_PI = 2 * Math.PI;

// A short rise at the start and a fade at the end keep the edges free of clicks.
function bordi(t, durata, attacco = 0.004, coda = 0.03) {
  return Math.min(1, t / attacco) * Math.min(1, Math.max(0, (durata - t) / coda));
}

// Partials of a struck tone: [ratio, amplitude, decay per second].
function percosso(t, f0, parziali) {
  let s = 0;
  for (const [rapporto, ampiezza, decadimento] of parziali) {
    s += ampiezza * Math.exp(-decadimento * t) * Math.sin(DUE_PI * f0 * rapporto * t);
  }
  return s;
}

// A plucked string: harmonics that die away faster the higher they are.
function pizzico(t, f0) {
  if (t < 0) return 0;
  let s = 0;
  for (let k = 1; k <= 6; k++) s += (Math.exp(-(2.2 + 1.8 * k) * t) / k ** 1.4) * Math.sin(DUE_PI * f0 * k * t);
  return s * Math.min(1, t / 0.002);
}

// A tone whose pitch glides exponentially from f1 to f2 over `glide` seconds: the phase is the
// integral of the frequency, so the glide has no jumps.
function fasePlanata(t, f1, f2, glide) {
  const k = Math.log(f2 / f1) / glide;
  if (t <= glide) return (DUE_PI * f1 * (Math.exp(k * t) - 1)) / k;
  return (DUE_PI * f1 * (Math.exp(k * glide) - 1)) / k + DUE_PI * f2 * (t - glide);
}

const VOCI = {
  // A water drop: a quick upward glide with a fast decay, and a fainter second drop.
  goccia: (t) => {
    const prima = Math.sin(fasePlanata(t, 700, 1500, 0.05)) * Math.exp(-22 * t);
    const t2 = t - 0.12;
    const seconda = t2 > 0 ? 0.35 * Math.sin(fasePlanata(t2, 900, 1700, 0.04)) * Math.exp(-30 * t2) * Math.min(1, t2 / 0.003) : 0;
    return prima + seconda;
  },
  // A small bell: the inharmonic partials of a bell over A5.
  campanella: (t) =>
    percosso(t, 880, [
      [1, 1, 4.5],
      [2.01, 0.55, 6],
      [2.76, 0.4, 8],
      [5.4, 0.22, 12],
      [8.93, 0.1, 18],
    ]),
  // A soft mallet note on E5.
  nota: (t) =>
    percosso(t, 659.25, [
      [1, 1, 5],
      [2, 0.3, 8],
      [3, 0.12, 12],
      [4, 0.05, 16],
    ]),
  // A bubble: a rising glide shaped by a rounded swell.
  bolla: (t) => Math.sin(fasePlanata(t, 320, 1000, 0.22)) * Math.sin((Math.PI * Math.min(t, 0.27)) / 0.27) ** 2,
  // A harp: a rising arpeggio C5 E5 G5 C6, one pluck every 0.11 s.
  arpa: (t) => [523.25, 659.25, 783.99, 1046.5].reduce((s, f, i) => s + pizzico(t - 0.11 * i, f), 0),
};

function wav(campioni) {
  const dati = Buffer.alloc(campioni.length * 2);
  campioni.forEach((v, i) => dati.writeInt16LE(v, i * 2));
  const testa = Buffer.alloc(44);
  testa.write("RIFF", 0, "latin1");
  testa.writeUInt32LE(36 + dati.length, 4);
  testa.write("WAVE", 8, "latin1");
  testa.write("fmt ", 12, "latin1");
  testa.writeUInt32LE(16, 16);
  testa.writeUInt16LE(1, 20); // PCM
  testa.writeUInt16LE(1, 22); // mono
  testa.writeUInt32LE(FREQUENZA, 24);
  testa.writeUInt32LE(FREQUENZA * 2, 28);
  testa.writeUInt16LE(2, 32);
  testa.writeUInt16LE(16, 34);
  testa.write("data", 36, "latin1");
  testa.writeUInt32LE(dati.length, 40);
  return Buffer.concat([testa, dati]);
}

// Renders one sound, normalised so that its loudest sample sits at half of full scale.
export function suono(nome) {
  const durata = DURATE[nome];
  const n = Math.floor(durata * FREQUENZA);
  const grezzi = new Float64Array(n);
  let picco = 0;
  for (let i = 0; i < n; i++) {
    const t = i / FREQUENZA;
    grezzi[i] = VOCI[nome](t) * bordi(t, durata);
    picco = Math.max(picco, Math.abs(grezzi[i]));
  }
  const guadagno = (0.5 * 32767) / picco;
  return wav(Array.from(grezzi, (v) => Math.round(v * guadagno)));
}

export const tuttiISuoni = () => Object.fromEntries(Object.keys(DURATE).map((nome) => [nome, suono(nome)]));
