// bench/wasm_speed's browser side: TavrelonDecoder.decode on one .tvr file in
// Debian's chromium, headless, driven by puppeteer-core (js/'s
// devDependencies), RUNS times after one warm-up; prints the median and the
// fastest in milliseconds.
//   node bench/wasm_speed_browser.mjs FILE.tvr [RUNS]
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from '../js/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js';

const [file, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 7);
const js = join(dirname(fileURLToPath(import.meta.url)), '..', 'js');
const files = {
  '/tavrelon.js': [join(js, 'tavrelon.js'), 'text/javascript'],
  '/dist/tavrelon-core.mjs': [join(js, 'dist', 'tavrelon-core.mjs'), 'text/javascript'],
  '/dist/tavrelon-core.wasm': [join(js, 'dist', 'tavrelon-core.wasm'), 'application/wasm'],
  '/mesh.tvr': [file, 'application/octet-stream'],
  '/': [null, 'text/html'],
};
const page = `<!doctype html><script type="module">
import { TavrelonDecoder } from '/tavrelon.js';
const decoder = await TavrelonDecoder.create();
const bytes = new Uint8Array(await (await fetch('/mesh.tvr')).arrayBuffer());
let triangles = decoder.decode(bytes).indices.length / 3;
const ms = [];
for (let i = 0; i < ${runs}; ++i) {
  const start = performance.now();
  triangles = decoder.decode(bytes).indices.length / 3;
  ms.push(performance.now() - start);
}
ms.sort((a, b) => a - b);
window.result = { triangles, median: ms[ms.length >> 1], fastest: ms[0] };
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
await tab.waitForFunction('window.result !== undefined', { timeout: 600000 });
const result = await tab.evaluate('window.result');
console.log(
  `chromium ${result.triangles} triangles: median ${result.median.toFixed(1)} ms, fastest ${result.fastest.toFixed(1)} ms`,
);
await browser.close();
server.close();
