// The Web Worker behind TavrelonWorkerDecoder (three.js): decodes each .tvr
// it is sent and hands the arrays back without copying them.
import { TavrelonDecoder } from './tavrelon.js';

const ready = TavrelonDecoder.create();

self.onmessage = async ({ data }) => {
  const decoder = await ready;
  try {
    const { indices, positions } = decoder.decode(data.bytes);
    self.postMessage({ id: data.id, indices, positions }, [indices.buffer, positions.buffer]);
  } catch (error) {
    self.postMessage({ id: data.id, error: error.message });
  }
};
