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

export interface DecodeOptions {
  /**
   * Return views into the module's memory instead of copies (no copy made).
   * They stay valid until the next decode() or release() on the same
   * decoder; read or copy them before that (afterwards they may hold other
   * data, or be empty once the memory has grown).
   */
  view?: boolean;
}

export declare class TavrelonDecoder {
  private constructor(core: unknown);
  /** Loads and instantiates the WebAssembly module. */
  static create(options?: CreateOptions): Promise<TavrelonDecoder>;
  /**
   * Decodes a .tvr file. Throws an Error with the library's status text when
   * the file is refused. By default the arrays are copies the caller owns and
   * the module's memory for the decode is freed before it returns; with
   * `{ view: true }` they are views, valid until the next decode or release.
   */
  decode(bytes: Uint8Array | ArrayBuffer, options?: DecodeOptions): DecodedMesh;
  /** Frees the arrays behind the views of the last decode (decode does it too). */
  release(): void;
}

export default TavrelonDecoder;
