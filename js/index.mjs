// gpxwkt for Node: the WebAssembly build of the converter behind an ES module.
import { createRequire } from 'node:module';
import { makeApi } from './api.mjs';
import { threadPump } from './thread.mjs';

export {
  GpxwktError, TooFewPointsError, XmlError, RootNotFoundError, BadTreeError, NotFoundError,
  NumberError, ReadError, OutOfMemoryError,
} from './api.mjs';

const require = createRequire(import.meta.url);
// A Uint8Array converts here; Blobs and streams in a worker thread (thread.mjs).
const api = makeApi(() => require('./dist/gpxwkt_wasm.cjs')(), threadPump());

export const { wkt, segments, convert } = api;
