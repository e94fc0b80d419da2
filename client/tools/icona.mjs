// Draws the application icon from a small vector scene: a coral square, a white speech bubble
// holding a red padlock, and a pink-and-white badge at the lower right. Every size is rendered
// from the scene itself (not scaled from another bitmap), with a fixed supersampling grid, so the
// pixels depend only on this file.
import { deflateSync } from "node:zlib";

const CORALLO = [255, 112, 88];
const BIANCO = [255, 255, 255];
const ROSSO = [214, 40, 57];
const ROSA = [255, 143, 177];

// Signed distances in unit coordinates (y grows downwards); negative inside.
const cerchio = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;

function rettangoloArrotondato(x, y, cx, cy, mx, my, r) {
  const qx = Math.abs(x - cx) - mx + r;
  const qy = Math.abs(y - cy) - my + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}

// Inside test for a triangle given counter-clockwise or clockwise vertices.
function nelTriangolo(x, y, [ax, ay], [bx, by], [cx, cy]) {
  const d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by);
  const d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy);
  const d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay);
  const neg = d1 < 0 || d2 < 0 || d3 < 0;
  const pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// Padlock geometry, centred inside the bubble.
const LX = 0.47;
const ARCO_Y = 0.39; // centre of the shackle's arc
const ARCO_R = 0.068; // radius of the shackle's centre line
const ARCO_S = 0.024; // half thickness of the shackle
const CORPO_Y = 0.505;

function coloreIn(x, y) {
  // Badge first: it sits on top of everything else.
  const dBadge = cerchio(x, y, 0.8, 0.8, 0.135);
  if (dBadge <= 0) {
    if (cerchio(x, y, 0.8, 0.8, 0.1) <= 0) {
      return cerchio(x, y, 0.8, 0.8, 0.038) <= 0 ? BIANCO : ROSA;
    }
    return BIANCO;
  }

  const corpo = rettangoloArrotondato(x, y, LX, CORPO_Y, 0.12, 0.092, 0.028);
  if (corpo <= 0) {
    const foro =
      cerchio(x, y, LX, CORPO_Y - 0.018, 0.024) <= 0 ||
      rettangoloArrotondato(x, y, LX, CORPO_Y + 0.02, 0.011, 0.035, 0.008) <= 0;
    return foro ? BIANCO : ROSSO;
  }
  // The shackle: the upper half of a ring, continued straight down into the body.
  const anello = Math.abs(Math.hypot(x - LX, y - ARCO_Y) - ARCO_R) - ARCO_S;
  const gambe = Math.abs(Math.abs(x - LX) - ARCO_R) - ARCO_S;
  if ((y <= ARCO_Y && anello <= 0) || (y > ARCO_Y && y < CORPO_Y && gambe <= 0)) return ROSSO;

  const fumetto = rettangoloArrotondato(x, y, 0.47, 0.45, 0.34, 0.27, 0.13);
  if (fumetto <= 0 || nelTriangolo(x, y, [0.22, 0.6], [0.14, 0.86], [0.42, 0.7])) return BIANCO;
  return CORALLO;
}

// Renders `lato` x `lato` pixels as RGB or RGBA (always opaque), rows top to bottom.
export function disegnaIcona(lato, { alfa = false } = {}) {
  const canali = alfa ? 4 : 3;
  const campioni = lato <= 64 ? 8 : 4;
  const px = Buffer.alloc(lato * lato * canali);
  for (let py = 0; py < lato; py++) {
    for (let qx = 0; qx < lato; qx++) {
      let r = 0;
      let g = 0;
      let b = 0;
      for (let sy = 0; sy < campioni; sy++) {
        for (let sx = 0; sx < campioni; sx++) {
          const c = coloreIn((qx + (sx + 0.5) / campioni) / lato, (py + (sy + 0.5) / campioni) / lato);
          r += c[0];
          g += c[1];
          b += c[2];
        }
      }
      const n = campioni * campioni;
      const o = (py * lato + qx) * canali;
      px[o] = Math.round(r / n);
      px[o + 1] = Math.round(g / n);
      px[o + 2] = Math.round(b / n);
      if (alfa) px[o + 3] = 255;
    }
  }
  return px;
}

const TABELLA_CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = TABELLA_CRC[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(tipo, dati) {
  const testa = Buffer.alloc(8);
  testa.writeUInt32BE(dati.length, 0);
  testa.write(tipo, 4, "latin1");
  const coda = Buffer.alloc(4);
  coda.writeUInt32BE(crc32(Buffer.concat([testa.subarray(4), dati])), 0);
  return Buffer.concat([testa, dati, coda]);
}

const paeth = (a, b, c) => {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};

// Each row gets the filter with the smallest sum of absolute values, the usual heuristic.
function filtra(px, lato, canali) {
  const riga = lato * canali;
  const out = Buffer.alloc((riga + 1) * lato);
  const zero = Buffer.alloc(riga);
  const prove = Array.from({ length: 5 }, () => Buffer.alloc(riga));
  for (let y = 0; y < lato; y++) {
    const cur = px.subarray(y * riga, (y + 1) * riga);
    const su = y ? px.subarray((y - 1) * riga, y * riga) : zero;
    let migliore = 0;
    let punteggio = Infinity;
    for (let f = 0; f < 5; f++) {
      const r = prove[f];
      let somma = 0;
      for (let i = 0; i < riga; i++) {
        const a = i >= canali ? cur[i - canali] : 0;
        const b = su[i];
        const c = i >= canali ? su[i - canali] : 0;
        const pred = f === 0 ? 0 : f === 1 ? a : f === 2 ? b : f === 3 ? (a + b) >> 1 : paeth(a, b, c);
        const v = (cur[i] - pred) & 0xff;
        r[i] = v;
        somma += v < 128 ? v : 256 - v;
      }
      if (somma < punteggio) {
        punteggio = somma;
        migliore = f;
      }
    }
    out[y * (riga + 1)] = migliore;
    prove[migliore].copy(out, y * (riga + 1) + 1);
  }
  return out;
}

// A PNG with the chunks IHDR, IDAT and IEND only; 8-bit RGB or RGBA, not interlaced.
export function codificaPng(px, lato, { alfa = false } = {}) {
  const canali = alfa ? 4 : 3;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(lato, 0);
  ihdr.writeUInt32BE(lato, 4);
  ihdr[8] = 8;
  ihdr[9] = alfa ? 6 : 2;
  const idat = deflateSync(filtra(px, lato, canali), { level: 9 });
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", idat),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const giaFatte = new Map();
function pngRgba(lato) {
  if (!giaFatte.has(lato)) giaFatte.set(lato, codificaPng(disegnaIcona(lato, { alfa: true }), lato, { alfa: true }));
  return giaFatte.get(lato);
}

// Apple icon container holding PNG images.
function icns() {
  const voci = [
    ["icp4", 16],
    ["icp5", 32],
    ["icp6", 64],
    ["ic07", 128],
    ["ic08", 256],
    ["ic13", 256],
    ["ic09", 512],
    ["ic14", 512],
  ];
  const parti = voci.map(([tipo, lato]) => {
    const dati = pngRgba(lato);
    const testa = Buffer.alloc(8);
    testa.write(tipo, 0, "latin1");
    testa.writeUInt32BE(dati.length + 8, 4);
    return Buffer.concat([testa, dati]);
  });
  const corpo = Buffer.concat(parti);
  const testa = Buffer.alloc(8);
  testa.write("icns", 0, "latin1");
  testa.writeUInt32BE(corpo.length + 8, 4);
  return Buffer.concat([testa, corpo]);
}

// Windows icon container holding PNG images.
function ico() {
  const lati = [16, 24, 32, 48, 64, 128, 256];
  const immagini = lati.map(pngRgba);
  const testa = Buffer.alloc(6 + 16 * lati.length);
  testa.writeUInt16LE(0, 0);
  testa.writeUInt16LE(1, 2);
  testa.writeUInt16LE(lati.length, 4);
  let offset = testa.length;
  lati.forEach((lato, i) => {
    const o = 6 + 16 * i;
    testa[o] = lato === 256 ? 0 : lato;
    testa[o + 1] = lato === 256 ? 0 : lato;
    testa.writeUInt16LE(1, o + 4);
    testa.writeUInt16LE(32, o + 6);
    testa.writeUInt32LE(immagini[i].length, o + 8);
    testa.writeUInt32LE(offset, o + 12);
    offset += immagini[i].length;
  });
  return Buffer.concat([testa, ...immagini]);
}

// Everything the build needs: the page icon, the packaging icons and the raw window icon.
export function tutteLeIcone() {
  const finestra = disegnaIcona(32, { alfa: true });
  return {
    pagina: codificaPng(disegnaIcona(192), 192),
    finestraRgba: finestra,
    imballaggio: {
      "32x32.png": codificaPng(finestra, 32, { alfa: true }),
      "128x128.png": pngRgba(128),
      "128x128@2x.png": pngRgba(256),
      "icon.icns": icns(),
      "icon.ico": ico(),
    },
  };
}
