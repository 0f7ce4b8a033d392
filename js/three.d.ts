// The three.js GLTFLoader plugin for TAVRELON_mesh_compression.
import type { DecodedMesh } from './tavrelon.js';

export declare const EXTENSION_NAME: 'TAVRELON_mesh_compression';

/** Anything that decodes a .tvr file, at once or in a promise. */
export interface MeshDecoder {
  decode(bytes: Uint8Array): DecodedMesh | Promise<DecodedMesh>;
}

/** Register with GLTFLoader: loader.register((parser) => new TavrelonExtension(parser, decoder)). */
export declare class TavrelonExtension {
  constructor(parser: unknown, decoder: MeshDecoder);
  readonly name: 'TAVRELON_mesh_compression';
  beforeRoot(): Promise<void>;
}

/** The decoder in a Web Worker (tavrelon-worker.js beside three.js). */
export declare class TavrelonWorkerDecoder implements MeshDecoder {
  constructor(workerUrl?: URL | string);
  decode(bytes: Uint8Array): Promise<DecodedMesh>;
  terminate(): void;
}
