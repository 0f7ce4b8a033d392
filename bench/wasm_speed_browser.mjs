// bench/wasm_speed's browser side: TavrelonDecoder.decode on .tvr files in
// Debian's chromium, headless, driven by puppeteer-core (js/'s
// devDependencies), RUNS times each after one warm-up, all in one page;
// prints each file's median and fastest in milliseconds. --view decodes into
// views of the module's memory (decode(bytes, { view: true })) rather than
// owned copies.
//   node bench/wasm_speed_browser.mjs [--view] FILE.tvr... [RUNS]
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from '../js/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js';

const args = process.argv.slice(2);
const view = args[0] === '--view';
if (view) args.shift();
const runs = args.length > 1 && /^\d+$/.test(args.at(-1)) ? Number(args.pop()) : 7;
const js = join(dirname(fileURLToPath(import.meta.url)), '..', 'js');
const files = {
  '/tavrelon.js': [join(js, 'tavrelon.js'), 'text/javascript'],
  '/dist/tavrelon-core.mjs': [join(js, 'dist', 'tavrelon-core.mjs'), 'text/javascript'],
  '/dist/tavrelon-core.wasm': [join(js, 'dist', 'tavrelon-core.wasm'), 'application/wasm'],
  ...Object.fromEntries(args.map((file, i) => [`/mesh${i}.tvr`, [file, 'application/octet-stream']])),
  '/': [null, 'text/html'],
};
const page = `<!doctype html><script type="module">
import { TavrelonDecoder } from '/tavrelon.js';
const decoder = await TavrelonDecoder.create();
const options = { view: ${view} };
window.results = [];
for (let f = 0; f < ${args.length}; ++f) {
  const bytes = new Uint8Array(await (await fetch('/mesh' + f + '.tvr')).arrayBuffer());
  let triangles = decoder.decode(bytes, options).indices.length / 3;
  const ms = [];
  for (let i = 0; i < ${runs}; ++i) {
    const start = performance.now();
    triangles = decoder.decode(bytes, options).indices.length / 3;
    ms.push(performance.now() - start);
  }
  ms.sort((a, b) => a - b);
  window.results.push({ triangles, median: ms[ms.length >> 1], fastest: ms[0] });
}
decoder.release();
window.done = true;
</script>`;
const server = createServer((request, response) => {
  const entry = files[new URL(request.url, 'http://x').pathname];
  if (!entry) return response.writeHead(404).end();
  response.writeHead(200, { 'content-type': entry[1] });
  response.end(entry[0] === null ? page : readFileSync(entry[0]));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
const tab = await browser.newPage();
await tab.goto(`http://127.0.0.1:${server.address().port}/`);
await tab.waitForFunction('window.done === true', { timeout: 3600000, polling: 500 });
const results = await tab.evaluate('window.results');
for (const [i, result] of results.entries()) {
  const name = args.length > 1 ? `${args[i]}: ` : '';
  console.log(
    `${name}chromium ${result.triangles} triangles: median ${result.median.toFixed(1)} ms, fastest ${result.fastest.toFixed(1)} ms`,
  );
}
await browser.close();
server.close();
