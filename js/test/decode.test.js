// The WebAssembly decoder against the native library: each .tvr made by
// tavrelon-encode decodes to exactly the triangles and positions that
// tavrelon-export writes natively into a .glb, byte for byte; hostile files
// throw the library's message, and a decode keeps no memory.
//
// The native programs come from TAVRELON_BUILD (a CMake build directory,
// ../build by default); without them these tests are skipped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { TavrelonDecoder } from '../tavrelon.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = process.env.TAVRELON_BUILD ?? join(root, 'build');
const encodeExe = join(build, 'tavrelon-encode');
const exportExe = join(build, 'tavrelon-export');
const native = existsSync(encodeExe) && existsSync(exportExe);
const skip = native ? false : `no tavrelon-encode and tavrelon-export in ${build} (set TAVRELON_BUILD)`;

const work = mkdtempSync(join(tmpdir(), 'tavrelon-js-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

const decoder = await TavrelonDecoder.create();

// Two tetrahedra apart: an encoding of any mesh (TMESH).
writeFileSync(
  join(work, 'two.off'),
  'OFF\n8 8 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n5 0 0\n6 0 0\n5 1 0\n5 0 1\n' +
    '3 0 2 1\n3 0 1 3\n3 1 2 3\n3 2 0 3\n3 4 6 5\n3 4 5 7\n3 5 6 7\n3 6 4 7\n',
);

// The example sphere with its coordinates written to three decimals, so that
// its positions are coded on a decimal grid, and some off it: whole numbers
// the float to_chars writes every digit of (2^30, 2^40), a tie between two
// shortest decimals (2097152.25), a subnormal, the largest float. Their grid
// values come from their shortest decimals, which the WebAssembly build
// computes itself (js/src/shortest_float.h).
if (native) {
  const off = join(work, 'sphere.off');
  execFileSync(exportExe, [join(root, 'examples', 'sphere'), off]);
  const lines = readFileSync(off, 'utf8').split('\n');
  const offGrid = ['1073741824', '1099511627776', '2097152.25', '1e-40', '0.1234567', '3.4028235e38', '-16777217', '123456790'];
  const count = Number(lines[1].split(' ')[0]);
  for (let v = 0; v < count; ++v) {
    const xyz = lines[2 + v].split(' ').map((x) => Number(x).toFixed(3));
    if (v % 37 === 5) xyz[v % 3] = offGrid[Math.floor(v / 37) % offGrid.length];
    lines[2 + v] = xyz.join(' ');
  }
  writeFileSync(join(work, 'decimals.off'), lines.join('\n'));
}

// tavrelon-encode's arguments (without the output) for each case.
const cases = [
  ['torus, text encoding converted', ['--binary', join(root, 'examples', 'torus')]],
  ['genus3, fast decoding', ['--binary', '--fast-decode', join(root, 'examples', 'genus3')]],
  ['patch (its added vertex dropped)', ['--binary', join(root, 'tests', 'data', 'sheet.obj')]],
  ['sphere on a 12-bit grid', ['--binary', '--quantize', '12', '--generate', 'sphere', '--triangles', '500']],
  ['two parts (TMESH)', ['--binary', join(work, 'two.off')]],
  ['decimal grid, values off it', ['--binary', join(work, 'decimals.off')]],
  ['decimal grid, values off it, fast decoding', ['--binary', '--fast-decode', join(work, 'decimals.off')]],
];

function encode(name, args) {
  const tvr = join(work, `${name.replace(/\W+/g, '-')}.tvr`);
  execFileSync(encodeExe, [...args, tvr]);
  return tvr;
}

// The native decode's arrays, from the .glb tavrelon-export writes: its
// binary chunk holds the positions, then the indices.
function nativeArrays(tvr) {
  const glb = tvr.replace(/\.tvr$/, '.glb');
  execFileSync(exportExe, [tvr, glb]);
  const bytes = readFileSync(glb);
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString());
  const bin = bytes.subarray(20 + jsonLength + 8);
  const [positionView, indexView] = json.bufferViews;
  return {
    positions: bin.subarray(positionView.byteOffset, positionView.byteOffset + positionView.byteLength),
    indices: bin.subarray(indexView.byteOffset, indexView.byteOffset + indexView.byteLength),
  };
}

const bytesOf = (typed) => Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength);

test('decodes as the native library does, byte for byte', { skip }, () => {
  for (const [name, args] of cases) {
    const tvr = encode(name, args);
    const decoded = decoder.decode(readFileSync(tvr));
    assert.ok(decoded.indices instanceof Uint32Array, name);
    assert.ok(decoded.positions instanceof Float32Array, name);
    assert.ok(decoded.indices.length > 0 && decoded.indices.length % 3 === 0, name);
    const expected = nativeArrays(tvr);
    assert.ok(bytesOf(decoded.positions).equals(expected.positions), `${name}: positions`);
    assert.ok(bytesOf(decoded.indices).equals(expected.indices), `${name}: indices`);
  }
});

test('takes an ArrayBuffer as well', { skip }, () => {
  const bytes = readFileSync(encode('buffer', cases[0][1]));
  const copy = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  assert.deepEqual(decoder.decode(copy), decoder.decode(bytes));
});

test('hostile files throw the library message', { skip }, () => {
  const good = readFileSync(encode('hostile', cases[1][1]));
  const flipped = Buffer.from(good);
  flipped[flipped.length - 3] ^= 0x40;
  const longer = Buffer.concat([good, Buffer.from([0])]);
  const wrongVersion = Buffer.from(good);
  wrongVersion[4] = 9;
  const hostile = [
    ['empty', new Uint8Array(0), /^invalid \.tvr file at byte 0: not a \.tvr file \(bad magic\)$/],
    ['garbage', new Uint8Array(64).fill(0xab), /bad magic/],
    ['cut short', good.subarray(0, good.length - 1), /vertices\.txt section size \d+ exceeds/],
    ['a flipped bit', flipped, /^invalid \.tvr file at byte \d+: vertices\.txt section: checksum mismatch/],
    ['a byte more', longer, /1 bytes after the last section/],
    ['another version', wrongVersion, /unsupported \.tvr version 9\.0/],
  ];
  for (const [name, bytes, message] of hostile) {
    assert.throws(() => decoder.decode(bytes), (error) => error instanceof Error && message.test(error.message), name);
  }
  // Every cut of the file throws; none decodes.
  for (let n = 0; n < good.length; n += 7) {
    assert.throws(() => decoder.decode(good.subarray(0, n)), Error, `cut at ${n}`);
  }
  // The decoder still works after its failures.
  assert.ok(decoder.decode(good).indices.length > 0);
});

test('keeps no memory between decodes', { skip }, () => {
  // About 0.4 MB of results each: kept, fifty would outgrow the module's heap.
  const tvr = encode('memory', ['--binary', '--generate', 'torus', '--triangles', '20000']);
  const bytes = readFileSync(tvr);
  decoder.decode(bytes);
  const heap = decoder.core.HEAPU8.length;
  for (let i = 0; i < 50; ++i) decoder.decode(bytes);
  for (let i = 0; i < 50; ++i) assert.throws(() => decoder.decode(bytes.subarray(0, bytes.length - 1)));
  assert.equal(decoder.core.HEAPU8.length, heap);
});

test('views: the native arrays without a copy, valid until the next decode or release', { skip }, () => {
  const own = new TavrelonDecoder(decoder.core);
  const tvrs = cases.map(([name, args]) => encode(`view ${name}`, args));
  for (const [i, tvr] of tvrs.entries()) {
    const viewed = own.decode(readFileSync(tvr), { view: true });
    assert.equal(viewed.indices.buffer, own.core.HEAPU8.buffer, `${cases[i][0]}: a view of the module's memory`);
    const expected = nativeArrays(tvr);
    assert.ok(bytesOf(viewed.positions).equals(expected.positions), `${cases[i][0]}: positions`);
    assert.ok(bytesOf(viewed.indices).equals(expected.indices), `${cases[i][0]}: indices`);
  }
  // A failed decode releases the last views' memory as a good one does, and
  // neither keeps any: the heap does not grow over many rounds.
  const bytes = readFileSync(encode('view memory', ['--binary', '--generate', 'torus', '--triangles', '20000']));
  own.decode(bytes, { view: true });
  own.release();
  own.release();
  const heap = own.core.HEAPU8.length;
  for (let i = 0; i < 50; ++i) {
    assert.ok(own.decode(bytes, { view: true }).indices.length > 0);
    assert.throws(() => own.decode(bytes.subarray(0, bytes.length - 1), { view: true }));
  }
  own.decode(bytes, { view: true });
  own.release();
  assert.equal(own.core.HEAPU8.length, heap);
  // Copies outlive the next decode.
  const copied = own.decode(bytes);
  const before = Buffer.from(bytesOf(copied.indices));
  own.decode(readFileSync(tvrs[1]), { view: true });
  assert.ok(bytesOf(copied.indices).equals(before));
  own.release();
});
