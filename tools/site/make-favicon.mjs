// Draws the site's icon (a thermometer and a drop on a rounded tile) and
// writes site/images/favicon.ico: PNG images of 16, 32 and 48 pixels in one
// ICO file. Run: node tools/site/make-favicon.mjs
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, '..', '..', 'site', 'images', 'favicon.ico');

// Shapes in a 0..1 square, as signed distances (negative inside).
const roundRect = (x, y, x0, y0, x1, y1, r) => {
  const dx = Math.max(x0 + r - x, 0, x - (x1 - r));
  const dy = Math.max(y0 + r - y, 0, y - (y1 - r));
  const outside = Math.hypot(dx, dy) - r;
  const inside = Math.max(x0 - x, x - x1, y0 - y, y - y1);
  return dx > 0 || dy > 0 ? outside : Math.max(inside, -r);
};
const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;
const drop = (x, y) => {
  // A circle with a point on top.
  const cx = 0.7, cy = 0.64, r = 0.14;
  const c = circle(x, y, cx, cy, r);
  const tipY = 0.3;
  if (y > cy || y < tipY) return c;
  const half = r * (y - tipY) / (cy - tipY);
  return Math.min(c, Math.abs(x - cx) - half);
};

const layers = [
  { d: (x, y) => roundRect(x, y, 0, 0, 1, 1, 0.2), rgb: [10, 92, 122] },
  // thermometer: white glass, orange mercury
  { d: (x, y) => Math.min(roundRect(x, y, 0.25, 0.12, 0.43, 0.7, 0.09), circle(x, y, 0.34, 0.74, 0.15)), rgb: [255, 255, 255] },
  { d: (x, y) => Math.min(roundRect(x, y, 0.31, 0.36, 0.37, 0.72, 0.03), circle(x, y, 0.34, 0.74, 0.095)), rgb: [234, 88, 12] },
  { d: drop, rgb: [125, 200, 255] },
];

function render(size) {
  const px = Buffer.alloc(size * size * 4);
  const ss = 4;
  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sj = 0; sj < ss; sj++) {
        for (let si = 0; si < ss; si++) {
          const x = (i + (si + 0.5) / ss) / size;
          const y = (j + (sj + 0.5) / ss) / size;
          let c = null;
          for (const l of layers) if (l.d(x, y) <= 0) c = l.rgb;
          if (c) { r += c[0]; g += c[1]; b += c[2]; a += 1; }
        }
      }
      const o = (j * size + i) * 4;
      const n = ss * ss;
      px[o] = a ? Math.round(r / a) : 0;
      px[o + 1] = a ? Math.round(g / a) : 0;
      px[o + 2] = a ? Math.round(b / a) : 0;
      px[o + 3] = Math.round(255 * a / n);
    }
  }
  return px;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(size) {
  const rgba = render(size);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;  // filter: none
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const sizes = [16, 32, 48];
const images = sizes.map(png);
const header = Buffer.alloc(6);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);  // type: icon
header.writeUInt16LE(sizes.length, 4);
let offset = 6 + 16 * sizes.length;
const entries = sizes.map((s, k) => {
  const e = Buffer.alloc(16);
  e[0] = s;  // 256 would be written as 0
  e[1] = s;
  e.writeUInt16LE(1, 4);   // colour planes
  e.writeUInt16LE(32, 6);  // bits per pixel
  e.writeUInt32LE(images[k].length, 8);
  e.writeUInt32LE(offset, 12);
  offset += images[k].length;
  return e;
});
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, Buffer.concat([header, ...entries, ...images]));
if (process.argv.includes('--png')) fs.writeFileSync('/tmp/favicon-48.png', images[2]);
console.log(`wrote ${out}`);
