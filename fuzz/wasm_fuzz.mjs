// The binary_fuzz seeds' .tvr files through the WebAssembly decoder under
// Node, mutated at random for SECONDS (half of them with their checksums
// made right again): every input must end in a thrown
// Error or in arrays whose indices all name a position; a trap, a hang or
// memory that grows without bound is a failure. Not coverage-guided: the
// native libFuzzer target covers the paths, this checks the build that runs
// in browsers on the same kind of input.
//
//   node fuzz/wasm_fuzz.mjs [SECONDS]   (after js/build)
import { readdirSync, readFileSync } from 'node:fs';
import { TavrelonDecoder } from '../js/tavrelon.js';

const seconds = Number(process.argv[2] ?? 60);
const corpus = new URL('./corpus/binary_fuzz/', import.meta.url);
// The seeds with flag bit 2 hold a .tvr after their flag byte.
const seeds = readdirSync(corpus)
  .map((name) => readFileSync(new URL(name, corpus)))
  .filter((bytes) => bytes.length > 1 && (bytes[0] & 2) !== 0)
  .map((bytes) => bytes.subarray(1));
if (seeds.length === 0) throw new Error('no .tvr seeds in fuzz/corpus/binary_fuzz');

const decoder = await TavrelonDecoder.create();
let state = 0x9e3779b9;
const random = (n) => {
  state ^= state << 13;
  state ^= state >>> 17;
  state ^= state << 5;
  return (state >>> 0) % n;
};

function mutate(seed) {
  const bytes = Uint8Array.from(seed);
  const edits = 1 + random(4);
  let out = bytes;
  for (let e = 0; e < edits; ++e) {
    switch (random(5)) {
      case 0: out[random(out.length)] ^= 1 << random(8); break;
      case 1: out[random(out.length)] = random(256); break;
      case 2: out = out.subarray(0, random(out.length + 1)); break;
      case 3: {
        const at = random(out.length + 1);
        const grown = new Uint8Array(out.length + 1);
        grown.set(out.subarray(0, at));
        grown[at] = random(256);
        grown.set(out.subarray(at), at + 1);
        out = grown;
        break;
      }
      default: {
        const at = random(out.length);
        out[at] = [0x00, 0x7f, 0x80, 0xff][random(4)];
      }
    }
    if (out.length === 0) break;
  }
  return out;
}

// H64 of docs/binary-format.md, for the checksums and the set identifier.
const M = 0x9e3779b97f4a7c15n;
const MASK = (1n << 64n) - 1n;
function h64(bytes, seed) {
  let h = seed;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let i = 0;
  for (; i + 8 <= bytes.length; i += 8) {
    h = ((h ^ view.getBigUint64(i, true)) * M) & MASK;
    h ^= h >> 31n;
  }
  let t = 0n;
  for (let k = bytes.length - 1; k >= i; --k) t = (t << 8n) | BigInt(bytes[k]);
  h = ((h ^ t) * M) & MASK;
  h = ((h ^ BigInt(bytes.length)) * M) & MASK;
  h ^= h >> 29n;
  h = (h * M) & MASK;
  return Number((h ^ (h >> 32n)) & 0xffffffffn);
}

// The .tvr with its three files' checksums and set identifier made right
// again, so that mutations reach the checks behind them; as it was when its
// frame does not parse.
function seal(tvr) {
  const files = [];
  let p = 6;
  for (let f = 0; f < 3; ++f) {
    let size = 0, shift = 0, byte;
    do {
      if (p >= tvr.length || shift > 28) return tvr;
      byte = tvr[p++];
      size += (byte & 0x7f) * 2 ** shift;
      shift += 7;
    } while (byte & 0x80);
    if (size > tvr.length - p) return tvr;
    files.push(tvr.subarray(p, p + size));
    p += size;
  }
  const sums = new Uint8Array(12);
  const sumView = new DataView(sums.buffer);
  files.forEach((file, f) => {
    if (file.length < 14) return;
    const sum = h64(file.subarray(14), 0x243f6a8885a308d3n);
    new DataView(file.buffer, file.byteOffset).setUint32(10, sum, true);
    sumView.setUint32(4 * f, sum, true);
  });
  const id = h64(sums, 0x5eedn);
  for (const file of files) if (file.length >= 14) new DataView(file.buffer, file.byteOffset).setUint32(6, id, true);
  return tvr;
}

const end = Date.now() + seconds * 1000;
let runs = 0, decoded = 0, refused = 0;
const heapAtStart = decoder.core.HEAPU8.length;
while (Date.now() < end) {
  const mutated = mutate(seeds[random(seeds.length)]);
  const input = random(2) === 0 ? seal(mutated) : mutated;
  ++runs;
  let result;
  try {
    // Every other input through views, whose result the module keeps until
    // the next decode: that hand-over must not leak or corrupt either.
    result = decoder.decode(input, { view: runs % 2 === 0 });
  } catch (error) {
    if (!(error instanceof Error) || error instanceof WebAssembly.RuntimeError) {
      console.error('not a refusal:', error, Buffer.from(input).toString('base64'));
      process.exit(1);
    }
    ++refused;
    continue;
  }
  ++decoded;
  const points = result.positions.length / 3;
  if (result.positions.length % 3 !== 0 || result.indices.length % 3 !== 0 || result.indices.some((i) => i >= points)) {
    console.error('arrays that do not fit:', Buffer.from(input).toString('base64'));
    process.exit(1);
  }
}
decoder.release();
console.log(
  `${runs} inputs in ${seconds} s: ${decoded} decoded, ${refused} refused; heap ${heapAtStart} -> ${decoder.core.HEAPU8.length} bytes`,
);
