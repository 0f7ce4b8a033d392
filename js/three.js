// A three.js GLTFLoader plugin for glTF files whose primitives are stored as
// Tavrelon encodings (extension TAVRELON_mesh_compression,
// docs/gltf-extension.md). A page that loads glTF loads them by adding:
//
//   import { TavrelonExtension, TavrelonWorkerDecoder } from 'tavrelon/three';
//   loader.register((parser) => new TavrelonExtension(parser, new TavrelonWorkerDecoder()));
//
// Each compressed primitive's .tvr is decoded before the scene is built, and
// its arrays take the place of its accessors, which the file keeps without
// data. `decoder` is anything with decode(bytes) returning { indices,
// positions } or a promise of them: a TavrelonWorkerDecoder (a Web Worker),
// or a TavrelonDecoder on the calling thread.
import { BufferAttribute } from 'three';

export const EXTENSION_NAME = 'TAVRELON_mesh_compression';

export class TavrelonExtension {
  constructor(parser, decoder) {
    this.name = EXTENSION_NAME;
    this.parser = parser;
    this.decoder = decoder;
  }

  async beforeRoot() {
    const parser = this.parser;
    const json = parser.json;
    if (!(json.extensionsUsed || []).includes(this.name)) return;
    const pending = [];
    for (const mesh of json.meshes || []) {
      for (const primitive of mesh.primitives || []) {
        const extension = primitive.extensions && primitive.extensions[this.name];
        if (extension) pending.push(this.decodePrimitive(primitive, extension));
      }
    }
    await Promise.all(pending);
  }

  async decodePrimitive(primitive, extension) {
    const parser = this.parser;
    const view = await parser.getDependency('bufferView', extension.bufferView);
    const { indices, positions } = await this.decoder.decode(new Uint8Array(view));
    const positionIndex = extension.attributes.POSITION;
    const positionDef = parser.json.accessors[positionIndex];
    const indexDef = parser.json.accessors[primitive.indices];
    if (positionDef.count * 3 !== positions.length || (indexDef && indexDef.count !== indices.length)) {
      throw new Error(`${this.name}: the decoded counts do not match the accessors`);
    }
    // The accessors' data, where GLTFLoader looks first.
    parser.cache.add(`accessor:${positionIndex}`, Promise.resolve(new BufferAttribute(positions, 3)));
    if (primitive.indices !== undefined) {
      parser.cache.add(`accessor:${primitive.indices}`, Promise.resolve(new BufferAttribute(indices, 1)));
    }
  }
}

// The decoder in a Web Worker (tavrelon-worker.js beside this file): decode
// returns a promise, and the page's thread does none of the work.
export class TavrelonWorkerDecoder {
  constructor(workerUrl = new URL('./tavrelon-worker.js', import.meta.url)) {
    this.worker = new Worker(workerUrl, { type: 'module' });
    this.pending = new Map();
    this.next = 0;
    this.worker.onmessage = ({ data }) => {
      const request = this.pending.get(data.id);
      this.pending.delete(data.id);
      if (data.error !== undefined) request.reject(new Error(data.error));
      else request.resolve({ indices: data.indices, positions: data.positions });
    };
  }

  decode(bytes) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, bytes });
    });
  }

  terminate() {
    this.worker.terminate();
  }
}
