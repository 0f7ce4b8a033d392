// Writes js/dist/tavrelon-core.mjs, the module's loader, in place of
// emscripten's (11 KB of runtime for a module that needs four imports). The
// template below instantiates the .wasm with those imports; the names
// emscripten gave the imports and exports (minified to letters, so they
// change from link to link) are read from the loader it generated beside it.
//   node js/src/loader.mjs EMSCRIPTEN_LOADER.mjs OUTPUT.mjs
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output] = process.argv.slice(2);
const generated = readFileSync(input, 'utf8');
const fail = (what) => {
  console.error(`js/src/loader.mjs: ${what} not found in ${input} (another emscripten?)`);
  process.exit(1);
};

// Imports: `var asmLibraryArg={"a":_abort,...}`.
const library = /asmLibraryArg=\{([^}]*)\}/.exec(generated) ?? fail('asmLibraryArg');
const imports = new Map();
for (const [, letter, name] of library[1].matchAll(/"(\w+)":_(\w+)/g)) imports.set(name, letter);
// Exports: `Module["_free"]=function(){return(_free=Module["_free"]=Module["asm"]["i"])...`.
const exported = new Map();
for (const [, name, letter] of generated.matchAll(/Module\["(_\w+)"\]=function\(\)\{return\(\w+=Module\["\w+"\]=Module\["asm"\]\["(\w+)"\]\)/g)) {
  exported.set(name, letter);
}
// The modules the imports come from: one minified name, or env and wasi's
// when the link step does not minify (below -O3).
const info = (/var info=\{([^}]*)\}/.exec(generated) ?? fail('the imports\' modules'))[1];
const modules = [...info.matchAll(/"(\w+)":asmLibraryArg/g)].map((match) => match[1]);
if (modules.length === 0) fail('the imports\' modules');
const memory = (/wasmMemory=Module\["asm"\]\["(\w+)"\]/.exec(generated) ?? fail('the memory export'))[1];
const constructors = (/addOnInit\(Module\["asm"\]\["(\w+)"\]\)/.exec(generated) ?? fail('the constructors export'))[1];

// What each import does; one the module asks for and this does not know stops the build.
// Pointers and sizes come as signed 32-bit numbers: `>>> 0` reads them
// unsigned, for memories over 2 GiB.
const bodies = {
  abort: `() => {
      throw new WebAssembly.RuntimeError('tavrelon: aborted');
    }`,
  emscripten_memcpy_big: `(to, from, count) => {
      from >>>= 0;
      bytes().copyWithin(to >>> 0, from, from + (count >>> 0));
    }`,
  // Grown as emscripten's loader grows it (by a fifth, at most 96 MiB over the
  // request, in 64 KiB pages, up to 4 GiB), so that decodes grow as often.
  emscripten_resize_heap: `(size) => {
      size >>>= 0;
      const old = memory.buffer.byteLength, max = 4294901760;
      if (size > max) return 0;
      for (let cut = 1; cut <= 4; cut *= 2) {
        const wanted = Math.max(size, Math.min(old * (1 + 0.2 / cut), size + 100663296));
        try {
          memory.grow(Math.ceil(Math.min(max, wanted) / 65536) - old / 65536);
          return 1;
        } catch {}
      }
      return 0;
    }`,
  emscripten_get_now: `() => performance.now()`,
  clock_gettime: `(clock, at) => {
      const now = clock === 0 ? Date.now() : performance.now();
      const words = new Int32Array(memory.buffer, at >>> 0, 2);
      words[0] = now / 1e3;
      words[1] = (now % 1e3) * 1e6;
      return 0;
    }`,
};
const importLines = [...imports].map(([name, letter]) => {
  if (!(name in bodies)) fail(`a JavaScript body for the import ${name}`);
  return `    ${letter}: ${bodies[name]},`;
});
const needed = ['_malloc', '_free', '_tavrelon_decode', '_tavrelon_error', '_tavrelon_indices', '_tavrelon_index_count',
  '_tavrelon_positions', '_tavrelon_position_count', '_tavrelon_free'];
const exportLines = needed.map((name) => {
  const call = `exports.${exported.get(name) ?? fail(`the export ${name}`)}`;
  return name.endsWith('free') ? `    ${name}: ${call},` : `    ${name}: (...a) => ${call}(...a) >>> 0,`;
});

writeFileSync(output, `// The loader of tavrelon-core.wasm, written by js/build (js/src/loader.mjs):
// instantiates the module from its bytes and gives tavrelon.js its functions,
// its memory as bytes and its C strings.
export default async function createTavrelonCore({ wasmBinary }) {
  let memory;
  let heap = new Uint8Array(0);
  const bytes = () => (heap.buffer === memory.buffer ? heap : (heap = new Uint8Array(memory.buffer)));
  const env = {
${importLines.join('\n')}
  };
  const { instance } = await WebAssembly.instantiate(wasmBinary, { ${modules.map((name) => `${name}: env`).join(', ')} });
  const exports = instance.exports;
  memory = exports.${memory};
  exports.${constructors}();
  const text = new TextDecoder();
  return {
${exportLines.join('\n')}
    get HEAPU8() { return bytes(); },
    UTF8ToString(at) {
      const all = bytes();
      return text.decode(all.subarray(at, all.indexOf(0, at)));
    },
  };
}
`);
