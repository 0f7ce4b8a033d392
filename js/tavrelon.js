// Tavrelon's decoder for JavaScript: a .tvr file's bytes into the arrays a
// renderer draws (WebAssembly, built by js/build from the C++ library).
//
//   import { TavrelonDecoder } from 'tavrelon';
//   const decoder = await TavrelonDecoder.create();
//   const { indices, positions } = decoder.decode(bytes);  // Uint32Array, Float32Array
//
// A file the library refuses throws an Error carrying the library's status
// text. By default each decode's memory in the module is freed before decode
// returns and the arrays returned are copies the caller owns; with
// decode(bytes, { view: true }) they are views into the module's memory,
// valid until the next decode or release() (no copy: the faster way when the
// arrays are consumed at once, e.g. uploaded to the GPU).
import createTavrelonCore from './dist/tavrelon-core.mjs';

const wasmUrl = new URL('./dist/tavrelon-core.wasm', import.meta.url);

// The module's bytes, read here rather than by the generated loader, whose
// fetch by path fails under Node (its fetch takes no file: URL).
async function loadWasm() {
  if (typeof process !== 'undefined' && process.versions && process.versions.node && wasmUrl.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(wasmUrl);
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`tavrelon: cannot load ${wasmUrl}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

export class TavrelonDecoder {
  // Use TavrelonDecoder.create().
  constructor(core) {
    this.core = core;
    this.result = 0;  // the module's result that views of the last decode read
  }

  // options.wasmBinary: the module's bytes, when the caller has them (a
  // bundler, a Worker handed them); otherwise they are read beside this file.
  static async create(options = {}) {
    const wasmBinary = options.wasmBinary ?? (await loadWasm());
    const core = await createTavrelonCore({ wasmBinary });
    return new TavrelonDecoder(core);
  }

  // bytes: a .tvr file (Uint8Array, or an ArrayBuffer). Returns
  // { indices: Uint32Array, positions: Float32Array }: three indices per
  // triangle, three coordinates per vertex, exactly as the native library
  // decodes them.
  //
  // By default the arrays are copies the caller owns (one copy each, out of
  // the module's memory). With { view: true } they are views into the
  // module's memory instead, with no copy: valid until the next decode() or
  // release() on this decoder, after which they must not be read (they may
  // then show other data, or be empty once the memory has grown).
  decode(bytes, options = {}) {
    const input = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const core = this.core;
    this.release();
    const data = core._malloc(Math.max(input.length, 1));
    if (data === 0) throw new Error('tavrelon: not enough memory');
    let result = 0;
    try {
      core.HEAPU8.set(input, data);
      result = core._tavrelon_decode(data, input.length);
      if (result === 0) throw new Error('tavrelon: not enough memory');
      const error = core._tavrelon_error(result);
      if (error !== 0) throw new Error(core.UTF8ToString(error));
      // Views taken after the decode: memory may have grown during it.
      const buffer = core.HEAPU8.buffer;
      const indices = new Uint32Array(buffer, core._tavrelon_indices(result), core._tavrelon_index_count(result));
      const positions = new Float32Array(buffer, core._tavrelon_positions(result), core._tavrelon_position_count(result));
      if (options.view) {
        this.result = result;
        result = 0;
        return { indices, positions };
      }
      return { indices: indices.slice(), positions: positions.slice() };
    } finally {
      if (result !== 0) core._tavrelon_free(result);
      core._free(data);
    }
  }

  // Frees the arrays of the last decode({ view: true }), ending their views'
  // lifetime; decode() does it too. Harmless when there is nothing to free.
  release() {
    if (this.result) {
      const result = this.result;
      this.result = 0;
      this.core._tavrelon_free(result);
    }
  }
}

export default TavrelonDecoder;
