// gpxwkt for Node: the WebAssembly build of the converter behind an ES module.
import { createRequire } from 'node:module';
import { makeApi } from './api.mjs';

export {
  GpxwktError, TooFewPointsError, XmlError, RootNotFoundError, BadTreeError, NotFoundError,
  NumberError, ReadError, OutOfMemoryError, BadValueError,
} from './api.mjs';

const require = createRequire(import.meta.url);
const api = makeApi(() => require('./dist/gpxwkt_wasm.cjs')());

export const { wkt, segments, points, convert } = api;
