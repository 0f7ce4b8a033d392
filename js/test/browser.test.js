// In a real browser: Debian's chromium, headless, driven by puppeteer-core and
// started by this test, loads the same mesh as a plain .glb and as a
// Tavrelon-compressed one (tavrelon-export --compress) with three.js, the
// compressed one through TavrelonExtension and its Web Worker. The two
// pictures must be identical, and the compressed file's arrays byte for byte
// the plain file's, which are the native decode's. Skipped without chromium,
// puppeteer-core and three (js/'s devDependencies) or the native programs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const js = join(here, '..');
const root = join(js, '..');
const build = process.env.TAVRELON_BUILD ?? join(root, 'build');
const exportExe = join(build, 'tavrelon-export');
const chromium = process.env.TAVRELON_CHROMIUM ?? '/usr/bin/chromium';
let puppeteer = null;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  puppeteer = null;
}
const skip = !existsSync(exportExe)
  ? `no tavrelon-export in ${build} (set TAVRELON_BUILD)`
  : !existsSync(chromium)
    ? `no chromium at ${chromium}`
    : puppeteer === null || !existsSync(join(js, 'node_modules', 'three'))
      ? 'puppeteer-core or three missing (npm install in js/)'
      : false;

const work = mkdtempSync(join(tmpdir(), 'tavrelon-browser-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// The page, the package, three and the meshes, each under its own prefix.
const roots = {
  '/tavrelon/': js,
  '/three/': join(js, 'node_modules', 'three'),
  '/mesh/': work,
  '/': join(here, 'browser'),
};
const types = { '.js': 'text/javascript', '.mjs': 'text/javascript', '.html': 'text/html', '.wasm': 'application/wasm' };

function serve() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const prefix = Object.keys(roots).find((p) => path.startsWith(p));
    const file = normalize(join(roots[prefix], path.slice(prefix.length)));
    if (!file.startsWith(roots[prefix]) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function glbArrays(path) {
  const bytes = readFileSync(path);
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString());
  const bin = bytes.subarray(20 + jsonLength + 8);
  const [p, i] = json.bufferViews;
  return {
    positions: bin.subarray(p.byteOffset, p.byteOffset + p.byteLength),
    indices: bin.subarray(i.byteOffset, i.byteOffset + i.byteLength),
  };
}

test('headless chromium draws the compressed .glb as the plain one', { skip, timeout: 300000 }, async () => {
  const server = await serve();
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox'],
  });
  try {
    for (const example of ['torus', 'genus3', 'patch']) {
      const input = join(root, 'examples', example);
      execFileSync(exportExe, [input, join(work, `${example}.glb`)]);
      execFileSync(exportExe, ['--compress', input, join(work, `${example}-compressed.glb`)]);
      const page = await browser.newPage();
      const messages = [];
      page.on('console', (message) => messages.push(message.text()));
      page.on('pageerror', (error) => messages.push(String(error)));
      page.on('response', (response) => {
        if (response.status() >= 400) messages.push(`${response.status()} ${response.url()}`);
      });
      await page.goto(`http://127.0.0.1:${server.address().port}/page.html?mesh=${example}`);
      await page
        .waitForFunction('window.result !== undefined', { timeout: 60000 })
        .catch((error) => assert.fail(`${example}: ${error.message}\n${messages.join('\n')}`));
      const result = await page.evaluate('window.result');
      await page.close();
      assert.equal(result.error, undefined, `${example}: ${result.error}\n${messages.join('\n')}`);
      const native = glbArrays(join(work, `${example}.glb`));
      assert.ok(Buffer.from(result.compressed.positions).equals(native.positions), `${example}: positions`);
      assert.ok(Buffer.from(result.compressed.indices).equals(native.indices), `${example}: indices`);
      assert.ok(Buffer.from(result.plain.positions).equals(native.positions), `${example}: plain positions`);
      // Identical pictures, and not an empty one.
      assert.equal(result.compressed.picture, result.plain.picture, `${example}: pictures differ`);
      assert.ok(result.plain.picture.length > 2000, `${example}: an empty picture`);
    }
  } finally {
    await browser.close();
    server.close();
  }
});
