// The WebAssembly side of bench/wasm_speed: TavrelonDecoder.decode on one .tvr
// file under Node, RUNS times after one warm-up; prints the median and the
// fastest in milliseconds. --view: decode(bytes, { view: true }).
import { readFileSync } from 'node:fs';
import { TavrelonDecoder } from '../js/tavrelon.js';

const args = process.argv.slice(2);
const view = args[0] === '--view';
if (view) args.shift();
const [file, runsText] = args;
const runs = Number(runsText ?? 7);
const bytes = readFileSync(file);
const decoder = await TavrelonDecoder.create();
let triangles = decoder.decode(bytes, { view }).indices.length / 3;
const ms = [];
for (let i = 0; i < runs; ++i) {
  const start = performance.now();
  triangles = decoder.decode(bytes, { view }).indices.length / 3;
  ms.push(performance.now() - start);
}
ms.sort((a, b) => a - b);
console.log(`wasm   ${triangles} triangles: median ${ms[runs >> 1].toFixed(1)} ms, fastest ${ms[0].toFixed(1)} ms`);
