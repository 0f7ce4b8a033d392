// The three.js plugin: a Tavrelon-compressed .glb (tavrelon-export --compress)
// loads through GLTFLoader into exactly the geometry of the plain .glb.
// Needs three (npm install three, a peer dependency) and the native programs
// of TAVRELON_BUILD; skipped without them. The Web Worker decoder is a
// browser's; here the plugin decodes on the calling thread.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { TavrelonDecoder } from '../tavrelon.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = process.env.TAVRELON_BUILD ?? join(root, 'build');
const exportExe = join(build, 'tavrelon-export');
let three = null;
try {
  three = {
    loader: await import('three/examples/jsm/loaders/GLTFLoader.js'),
    plugin: await import('../three.js'),
  };
} catch {
  three = null;
}
const skip = !existsSync(exportExe)
  ? `no tavrelon-export in ${build} (set TAVRELON_BUILD)`
  : three === null
    ? 'three is not installed (npm install three in js/)'
    : false;

const work = mkdtempSync(join(tmpdir(), 'tavrelon-three-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

function load(path, decoder) {
  const loader = new three.loader.GLTFLoader();
  if (decoder) loader.register((parser) => new three.plugin.TavrelonExtension(parser, decoder));
  const bytes = readFileSync(path);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  return new Promise((resolve, reject) => loader.parse(buffer, '', resolve, reject));
}

function geometryOf(gltf) {
  let geometry = null;
  gltf.scene.traverse((object) => {
    if (object.isMesh) geometry = object.geometry;
  });
  return geometry;
}

test('a compressed .glb loads into the plain one\'s geometry', { skip }, async () => {
  const decoder = await TavrelonDecoder.create();
  for (const example of ['torus', 'patch', 'genus3']) {
    const input = join(root, 'examples', example);
    const plain = join(work, `${example}.glb`);
    const compressed = join(work, `${example}-compressed.glb`);
    execFileSync(exportExe, [input, plain]);
    execFileSync(exportExe, ['--compress', input, compressed]);
    const expected = geometryOf(await load(plain));
    const actual = geometryOf(await load(compressed, decoder));
    assert.deepEqual(actual.getAttribute('position').array, expected.getAttribute('position').array, example);
    assert.deepEqual(actual.getIndex().array, expected.getIndex().array, example);
    assert.equal(actual.getAttribute('position').count, expected.getAttribute('position').count, example);
  }
  // Without the plugin GLTFLoader only warns of the required extension and
  // fills the accessors with zeros: the plugin is what gives the geometry.
  const bare = geometryOf(await load(join(work, 'torus-compressed.glb')));
  assert.ok(bare.getAttribute('position').array.every((x) => x === 0));
});
