// gpxwkt for Node: the WebAssembly build of the converter behind an ES module.
import fs from 'node:fs';
import { makeApi } from './api.mjs';
import { compiledModule, createModule, threadPump } from './thread.mjs';

export {
  GpxwktError, TooFewPointsError, XmlError, RootNotFoundError, BadTreeError, NotFoundError,
  NumberError, BadValueError, ReadError, OutOfMemoryError,
} from './api.mjs';

// A path, as Node's fs takes it (a string or a file: URL), is opened first, so that a file that
// cannot be opened fails before any conversion, then read through the file handle's stream. A
// Uint8Array converts here; Blobs and streams, a path's stream among them, in a worker thread
// (thread.mjs).
const openPath = async (path) => {
  const handle = await fs.promises.open(path, 'r');
  return handle.createReadStream({ highWaterMark: 1 << 16 });
};
// Both threads' instances are of one compiled module (thread.mjs).
const api = makeApi(async () => createModule(await compiledModule()), { openPath, pump: threadPump() });

export const { wkt, segments, points, convert, figures, read, toGeoJSON, fields, layers } = api;
