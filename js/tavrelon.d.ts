// Tavrelon's WebAssembly decoder: a .tvr file into the arrays a renderer draws.

export interface DecodedMesh {
  /** Three vertex indices per triangle, in the file's winding. */
  indices: Uint32Array;
  /** Three coordinates (x, y, z) per vertex, every float exactly as encoded. */
  positions: Float32Array;
}

export interface CreateOptions {
  /** The bytes of dist/tavrelon-core.wasm, when the caller already has them. */
  wasmBinary?: ArrayBuffer | Uint8Array;
}

export declare class TavrelonDecoder {
  private constructor(core: unknown);
  /** Loads and instantiates the WebAssembly module. */
  static create(options?: CreateOptions): Promise<TavrelonDecoder>;
  /**
   * Decodes a .tvr file. Throws an Error with the library's status text when
   * the file is refused. The module's memory for the decode is freed before
   * it returns.
   */
  decode(bytes: Uint8Array | ArrayBuffer): DecodedMesh;
}

export default TavrelonDecoder;
