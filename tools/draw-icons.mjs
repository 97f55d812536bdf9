// Draws the application icon (the logo mark: a dot with three concentric arcs
// to its right, on a rounded dark square) and writes icons/32x32.png,
// icons/128x128.png, icons/icon.ico and the page's favicon.
//   node tools/draw-icons.mjs
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BACKGROUND = [0x16, 0x18, 0x1d];
const ACCENT = [0x6b, 0x8f, 0xff];

// Coverage of one pixel by the shapes, 4x4 supersampled; shapes in a 0..1 box.
function draw(size) {
  const pixels = Buffer.alloc(size * size * 4);
  const samples = 4;
  const dot = { x: 0.34, y: 0.5, r: 0.11 };
  const arcs = [
    { r: 0.2, alpha: 1 },
    { r: 0.3, alpha: 0.55 },
    { r: 0.4, alpha: 0.28 },
  ];
  const ringWidth = 0.05;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let bg = 0;
      let fg = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const x = (px + (sx + 0.5) / samples) / size;
          const y = (py + (sy + 0.5) / samples) / size;
          if (insideRoundedSquare(x, y, 0.2)) bg++;
          const dx = x - dot.x;
          const dy = y - dot.y;
          const d = Math.hypot(dx, dy);
          let a = d <= dot.r ? 1 : 0;
          const angle = Math.atan2(dy, dx);
          if (Math.abs(angle) < Math.PI / 3.2) {
            for (const arc of arcs) {
              if (Math.abs(d - arc.r) <= ringWidth / 2) a = Math.max(a, arc.alpha);
            }
          }
          fg += a;
        }
      }
      const n = samples * samples;
      const alphaBg = bg / n;
      const alphaFg = Math.min(fg / n, alphaBg);
      const i = (py * size + px) * 4;
      for (let c = 0; c < 3; c++) {
        const mixed = alphaBg > 0 ? (BACKGROUND[c] * (alphaBg - alphaFg) + ACCENT[c] * alphaFg) / alphaBg : 0;
        pixels[i + c] = Math.round(mixed);
      }
      pixels[i + 3] = Math.round(alphaBg * 255);
    }
  }
  return pixels;
}

function insideRoundedSquare(x, y, radius) {
  const cx = Math.min(Math.max(x, radius), 1 - radius);
  const cy = Math.min(Math.max(y, radius), 1 - radius);
  return Math.hypot(x - cx, y - cy) <= radius;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function png(size) {
  const pixels = draw(size);
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) pixels.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// An ICO file whose entries are PNG images.
function ico(sizes) {
  const images = sizes.map(png);
  const header = Buffer.alloc(6 + 16 * sizes.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(sizes.length, 4);
  let offset = header.length;
  sizes.forEach((size, i) => {
    const entry = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, entry);
    header.writeUInt8(size >= 256 ? 0 : size, entry + 1);
    header.writeUInt16LE(1, entry + 4);
    header.writeUInt16LE(32, entry + 6);
    header.writeUInt32LE(images[i].length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += images[i].length;
  });
  return Buffer.concat([header, ...images]);
}

mkdirSync(join(root, 'icons'), { recursive: true });
mkdirSync(join(root, 'ui/public'), { recursive: true });
writeFileSync(join(root, 'icons/32x32.png'), png(32));
writeFileSync(join(root, 'icons/128x128.png'), png(128));
writeFileSync(join(root, 'icons/icon.ico'), ico([16, 24, 32, 48, 64, 256]));
writeFileSync(join(root, 'ui/public/favicon.png'), png(32));
