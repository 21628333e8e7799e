// The JavaScript side of the WebAssembly build: inputs in, the line or the segments out, the
// program's refusals and failures as errors. `makeApi(createModule, { openPath, pump })` gives the
// functions over one instance of the module; the package's entry (index.mjs) and the page's
// worker both use it. Nothing here but standard JavaScript, so that it runs in Node 18+ and in
// browsers alike.
//
// The module reads its input synchronously (gpxwkt_js_read answers at once). A Uint8Array is
// copied into its memory; a Blob in a browser's worker is read slice by slice with
// FileReaderSync; other pieces, which come asynchronously (a path's file stream among them), go
// to `pump`, which converts them where the module may block for them (Node: a worker thread,
// index.mjs and thread.mjs), or, where there is none, are gathered first.

// The base of every failure, one subclass per kind (docs/failures.md). `message` is the
// description, followed by " (" + hint + ")" when there is a hint; `description` is the
// program's text (what it writes after "Fatal error: exception ", or the refusal's whole text);
// `kind` the failure's name, `exitStatus` the program's (1 for the refusal of too few points, 2
// otherwise); `line` and `column` (from 1), `element` and `hint` where known, else undefined.
export class GpxwktError extends Error {
  constructor(description, fields = {}) {
    const { line, column, element, hint, cause } = fields;
    super(hint === undefined ? description : `${description} (${hint})`,
          cause === undefined ? undefined : { cause });
    this.name = new.target.name;
    this.kind = new.target.kind;
    this.description = description;
    this.exitStatus = new.target.exitStatus;
    this.line = line;
    this.column = column;
    this.element = element;
    this.hint = hint;
  }
}
GpxwktError.kind = undefined;
GpxwktError.exitStatus = 2;
// Fewer than two track points: "You need at least 2 points track!".
export class TooFewPointsError extends GpxwktError {}
// The XML reader refused the document: Xml_error(_, "line L, column C: ...").
export class XmlError extends GpxwktError {}
// No gpx element: xml_handlers.Root_not_found("gpx", ...).
export class RootNotFoundError extends GpxwktError {}
// xml_handlers.Bad_tree.
export class BadTreeError extends GpxwktError {}
// A trkpt without lat or lon: Not_found.
export class NotFoundError extends GpxwktError {}
// A coordinate that is no number: Failure("float_of_string").
export class NumberError extends GpxwktError {}
// An ele or time text that cannot be read: Bad_value("time", "...").
export class BadValueError extends GpxwktError {}
// Reading the input failed: Sys_error("..."), with the reading error's message; an error of
// Node's fs keeps its code (ENOENT, ...), errno, syscall and path, and is the cause.
export class ReadError extends GpxwktError {
  constructor(description, fields = {}) {
    super(description, fields);
    const { cause } = fields;
    for (const key of ['code', 'errno', 'syscall', 'path']) {
      if (cause && cause[key] !== undefined) this[key] = cause[key];
    }
  }
}
// Memory ran out: Out_of_memory.
export class OutOfMemoryError extends GpxwktError {}

// Each kind's class, by the kind's name.
const classes = {
  too_few_points: TooFewPointsError,
  xml_error: XmlError,
  root_not_found: RootNotFoundError,
  bad_tree: BadTreeError,
  not_found: NotFoundError,
  failure: NumberError,
  bad_value: BadValueError,
  sys_error: ReadError,
  out_of_memory: OutOfMemoryError,
};
for (const [kind, ErrorClass] of Object.entries(classes)) {
  ErrorClass.kind = kind;
  ErrorClass.exitStatus = kind === 'too_few_points' ? 1 : 2;
}

// A failure's description as the program writes it to standard error, without the line end.
export function programMessage(error) {
  return error.exitStatus === 1 ? error.description : `Fatal error: exception ${error.description}`;
}

// What a conversion asks the module for, as bits (binding.cpp has the same).
const wantWkt = 1;
const wantSegments = 2;
const wantPoints = 4;
const withZ = 8;
const withM = 16;
const withRoutes = 32;
// The line as the bytes of its ASCII text (a Uint8Array) rather than a string.
const asBytes = 64;
const wantFigures = 128;
const wantAlong = 256;
const wantLayers = 512;
const flatFigures = 1024;

// GDAL's layers, in the engine's order (document/layers.hpp).
export const layerNames = ['waypoints', 'routes', 'tracks', 'route_points', 'track_points'];
const pointLayers = new Set(['waypoints', 'route_points', 'track_points']);

// The figures of a row, in the order binding.cpp writes them.
export const figureNames = [
  'points', 'length_2d', 'length_3d', 'start', 'end', 'duration', 'moving_time', 'moving_length',
  'max_speed', 'ele_min', 'ele_max', 'ele_gain', 'ele_loss', 'lon_min', 'lat_min', 'lon_max', 'lat_max',
];

// The engine's fields table (document/fields.def), read once from module `M`: a row a field,
// { name, type, layers (names), gdal, togeojson, sql, index }, in the table's order.
let fieldsTable = null;
export function fieldsOf(M) {
  if (fieldsTable) return fieldsTable;
  fieldsTable = cString(M, M._gpxwkt_fields_table()).split('\n').filter((l) => l).map((line, index) => {
    const [name, type, mask, gdal, togeojson, sql] = line.split('\t');
    const layers = layerNames.filter((_, l) => (Number(mask) >> l) & 1);
    return { name, type, layers, gdal, togeojson, sql, index };
  });
  return fieldsTable;
}

// A request of layers for the module: per layer its bits (1 wanted, 2 geometry, 4 the lines'
// elevations) and its fields' mask in two words. `layers`: { name: { fields: [rows], geometry,
// lineZ } }.
function requestOf(layers) {
  const r = new Int32Array(3 * layerNames.length);
  for (const [name, q] of Object.entries(layers)) {
    const l = layerNames.indexOf(name);
    r[3 * l] = 1 | (q.geometry === false ? 0 : 2) | (q.lineZ ? 4 : 0);
    for (const f of q.fields) r[3 * l + 1 + (f.index >> 5)] |= 1 << (f.index & 31);
  }
  return r;
}

// The bits an options object asks for.
function linesOf(options) {
  return (options?.z ? withZ : 0) | (options?.m ? withM : 0) | (options?.routes ? withRoutes : 0) |
    (options?.bytes ? asBytes : 0);
}
// Pieces of a Blob read at once. Each read of a slice costs a round trip (in Chromium, to the
// browser's process): there a 28.7 MB file read with FileReaderSync took 0.53-0.82 s in slices
// of 256 KiB, 0.13-0.16 s in slices of 4 MiB. Each slice is a fresh ArrayBuffer, freed once
// spent (blobSource), so a larger slice costs only its own size: with 4 MiB rather than 1 MiB the
// page's worker read the bench's device file at 87 rather than 75 MB/s, and with 16 MiB it read
// and converted the 57.3 MB utf16 file in 151-171 ms rather than 200-321. Read asynchronously (Node), a
// piece is a quarter of thread.mjs's ring, so that the next one is read while the thread
// converts: Node read the same file in 0.17 s in slices of 256 KiB, 0.09 s in slices of 4 MiB.
const blobPieceSync = 1 << 24;
const blobPiece = 1 << 20;
// Slices of a Blob whose reads are under way at once, when read asynchronously. A read of a
// file's Blob in Node mostly waits for the file, on the thread pool: one at a time, Node read the
// bench's 57.3 MB file at 310-550 MB/s in slices of 1 MiB (and of 4 MiB), four at a time at
// 710-1130 MB/s.
const blobReadsAhead = 4;

// The pieces of an input, as an async iterator of Uint8Array. Uint8Array and ArrayBuffer inputs
// are not read through here.
function piecesOf(input) {
  if (typeof Blob !== 'undefined' && input instanceof Blob) {
    return (async function* () {
      const reads = [];
      let at = 0;
      const readAhead = () => {
        for (; reads.length < blobReadsAhead && at < input.size; at += blobPiece) {
          const read = input.slice(at, at + blobPiece).arrayBuffer();
          // Each is awaited in turn, its failure thrown there; those still under way when the
          // reader stops are let go.
          read.catch(() => {});
          reads.push(read);
        }
      };
      readAhead();
      while (reads.length > 0) {
        const buffer = await reads.shift();
        readAhead();
        yield new Uint8Array(buffer);
      }
    })();
  }
  if (input && typeof input.getReader === 'function') return streamPieces(input.getReader());
  if (input && typeof input[Symbol.asyncIterator] === 'function') {
    return (async function* () {
      for await (const value of input) yield toBytes(value);
    })();
  }
  throw new TypeError('gpxwkt: the input must be a path (a string or a file: URL, in Node), a ' +
                      'Uint8Array, an ArrayBuffer, a Blob, a ReadableStream or an async ' +
                      'iterable of Uint8Array');
}

// The pieces of a ReadableStream from its reader. The stream is released (its `locked` false
// again) at its end, when a read fails, and as soon as `return()` is called: a conversion that
// stops early (a refusal, the end of the gpx element) lets the stream go at once, even while a
// read is still waiting for the next piece (releasing the reader rejects that read). An async
// generator would run its `finally` only once that read had come back, which may be never.
function streamPieces(reader) {
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    reader.releaseLock();
  };
  return {
    async next() {
      if (released) return { done: true, value: undefined };
      try {
        const { value, done } = await reader.read();
        if (done) {
          release();
          return { done: true, value: undefined };
        }
        return { done: false, value: toBytes(value) };
      } catch (e) {
        release();
        throw e;
      }
    },
    async return() {
      release();
      return { done: true, value: undefined };
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

// The texts of the C library (glibc's, what Python's os.strerror gives there) for the errors
// opening or reading a file may give, by Node's code for them: a file that cannot be read is
// described in the words of the program and of the Python module. Node's own text (libuv's) is
// the lower-case form of most of them, and differs for some (ELOOP, ENAMETOOLONG, ...).
export const systemTexts = {
  EPERM: 'Operation not permitted',
  ENOENT: 'No such file or directory',
  EINTR: 'Interrupted system call',
  EIO: 'Input/output error',
  ENXIO: 'No such device or address',
  EAGAIN: 'Resource temporarily unavailable',
  ENOMEM: 'Cannot allocate memory',
  EACCES: 'Permission denied',
  EBUSY: 'Device or resource busy',
  ENODEV: 'No such device',
  ENOTDIR: 'Not a directory',
  EISDIR: 'Is a directory',
  EINVAL: 'Invalid argument',
  ENFILE: 'Too many open files in system',
  EMFILE: 'Too many open files',
  ETXTBSY: 'Text file busy',
  EFBIG: 'File too large',
  ENAMETOOLONG: 'File name too long',
  ELOOP: 'Too many levels of symbolic links',
  EOVERFLOW: 'Value too large for defined data type',
  ETIMEDOUT: 'Connection timed out',
  ESTALE: 'Stale file handle',
};

// The system's text for an error of Node's fs (or any with a string `code` and a numeric
// `errno`), undefined for any other error. A code without a row gets Node's text where its
// message has one ("EXDEV: cross-device link not permitted, open '...'"), its first letter
// upper-cased; a message of another form ("read ECONNRESET") is no such text.
function systemText(e) {
  if (!e || typeof e.errno !== 'number' || typeof e.code !== 'string') return undefined;
  if (Object.hasOwn(systemTexts, e.code)) return systemTexts[e.code];
  const message = String(e.message);
  if (!message.startsWith(`${e.code}: `)) return undefined;
  const own = message.slice(e.code.length + 2).replace(/, \w+ '.*$/s, '').replace(/, \w+$/, '');
  return own.charAt(0).toUpperCase() + own.slice(1);
}

// The text of Sys_error for what reading the input failed with: the system's text for an error
// of the system (prefixed with the path where the file could not be opened, "ride.gpx: No such
// file or directory", as the Python module says it), else the error's message.
export function readFailureText(e) {
  const text = systemText(e);
  if (text === undefined) return String(e && e.message !== undefined ? e.message : e);
  return e.syscall === 'open' && typeof e.path === 'string' ? `${e.path}: ${text}` : text;
}

function toBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError('gpxwkt: a stream gave a piece that is not bytes');
}

// What a conversion left in module `M`, taken out of its memory: the failure's kind (-1 for
// none) with its name, text, place, element and hint, or the line, the segments and the points'
// values `want` asked for. Plain data, so that it can come from another thread (transferOf gives
// its buffers).
export function takeResult(M, want, request) {
  const kind = M._gpxwkt_kind();
  const raw = {
    kind,
    name: kind >= 0 ? cString(M, M._gpxwkt_kind_name()) : undefined,
    text: kind < 0 && want & asBytes ? lineBytes(M) : textOf(M, kind < 0),
    line: M._gpxwkt_line(),
    column: M._gpxwkt_column(),
    element: kind >= 0 ? cString(M, M._gpxwkt_element()) : undefined,
    hint: kind >= 0 ? cString(M, M._gpxwkt_hint()) : undefined,
    points: M._gpxwkt_points(),
    segments: null,
    pointValues: null,
    figures: null,
    along: null,
    layers: null,
  };
  if (kind >= 0) return raw;
  // With the layers, the tracks layer's figures.
  if (want & wantFigures) raw.figures = figureRowsOf(M);
  if (want & wantLayers) {
    raw.layers = layersOf(M, request);
    return raw;
  }
  if (!(want & (wantSegments | wantPoints | wantAlong))) return raw;
  const count = M._gpxwkt_segment_count() >>> 0;
  const first = M._gpxwkt_segment_sizes() >>> 2;
  const sizes = M.HEAPU32.subarray(first, first + count);
  if (want & wantSegments) {
    const width = 2 + (want & withZ ? 1 : 0) + (want & withM ? 1 : 0);
    let at = M._gpxwkt_coordinates() >>> 3;
    raw.segments = new Array(count);
    for (let i = 0; i < count; ++i) {
      const n = width * sizes[i];
      raw.segments[i] = M.HEAPF64.slice(at, at + n);
      at += n;
    }
  }
  if (want & wantPoints) raw.pointValues = pointsOf(M, sizes, raw.points);
  if (want & wantAlong) {
    const tracks = M._gpxwkt_segment_tracks() >>> 2;
    let n = 0;
    for (let i = 0; i < count; ++i) if (M.HEAP32[tracks + i] >= 0) n += sizes[i];
    const at = M._gpxwkt_along() >>> 3;
    raw.along = M.HEAPF64.slice(at, at + n);
  }
  return raw;
}

// The figures a conversion left in module `M`: { rows, perTrack }, the rows of figureNames'
// values (a row per track, then a row per segment of each track in turn) and the number of
// segments of each track.
function figureRowsOf(M) {
  const tracks = M._gpxwkt_track_count() >>> 0;
  const perTrack = M.HEAPU32.slice(M._gpxwkt_figure_segments() >>> 2, (M._gpxwkt_figure_segments() >>> 2) + tracks);
  const rows = tracks + perTrack.reduce((a, b) => a + b, 0);
  const at = M._gpxwkt_figure_rows() >>> 3;
  return { rows: M.HEAPF64.slice(at, at + rows * figureNames.length), perTrack };
}

// The layers a read left in module `M`, as `request` (requestOf's) asked for them: per layer
// asked, { size, lon, lat } (point layers) or { size, partEnds, vertexEnds, lon, lat, ele }
// (lines), and `columns`, { field name: values }: Float64Array for numbers and times, an
// Array of string or null for strings.
function layersOf(M, request) {
  const fields = fieldsOf(M);
  const out = {};
  const doubles = (pointer, n) => M.HEAPF64.slice(pointer >>> 3, (pointer >>> 3) + n);
  const decoder = new TextDecoder();
  for (let l = 0; l < layerNames.length; ++l) {
    if (!(request[3 * l] & 1)) continue;
    const name = layerNames[l];
    const size = M._gpxwkt_layer_size(l);
    const layer = { size, columns: {}, nanoseconds: {} };
    if (request[3 * l] & 2) {
      if (pointLayers.has(name)) {
        layer.lon = doubles(M._gpxwkt_layer_lon(l), size);
        layer.lat = doubles(M._gpxwkt_layer_lat(l), size);
      } else {
        const parts = M._gpxwkt_line_part_count(l) >>> 0;
        const vertices = M._gpxwkt_line_vertex_count(l) >>> 0;
        layer.partEnds = doubles(M._gpxwkt_line_part_ends(l), size);
        layer.vertexEnds = doubles(M._gpxwkt_line_vertex_ends(l), parts);
        layer.lon = doubles(M._gpxwkt_line_lon(l), vertices);
        layer.lat = doubles(M._gpxwkt_line_lat(l), vertices);
        layer.ele = doubles(M._gpxwkt_line_ele(l), M._gpxwkt_line_ele_count(l) >>> 0);
      }
    }
    for (let k = 0, columns = M._gpxwkt_column_count(l) >>> 0; k < columns; ++k) {
      const field = fields[M._gpxwkt_column_field(l, k)];
      // Only the fields asked for: the tracks' figures read the track points' ele and time too.
      if (!(request[3 * l + 1 + (field.index >> 5)] & (1 << (field.index & 31)))) continue;
      const reals = doubles(M._gpxwkt_column_reals(l, k), size);
      if (field.type === 'time') {
        const at = M._gpxwkt_column_nanoseconds(l, k) >>> 2;
        layer.nanoseconds[field.name] = M.HEAP32.slice(at, at + size);
      }
      if (field.type !== 'string') {
        layer.columns[field.name] = reals;
        continue;
      }
      const at = M._gpxwkt_column_bytes(l, k) >>> 0;
      const bytes = M.HEAPU8.subarray(at, at + (M._gpxwkt_column_bytes_size(l, k) >>> 0));
      const present = M.HEAPU8.subarray(M._gpxwkt_column_present(l, k) >>> 0);
      const values = new Array(size);
      for (let i = 0, begin = 0; i < size; ++i) {
        values[i] = present[i] ? decoder.decode(bytes.subarray(begin, reals[i])) : null;
        begin = reals[i];
      }
      layer.columns[field.name] = values;
    }
    out[name] = layer;
  }
  return out;
}

// The buffers of takeResult's answer, to be transferred rather than copied between threads.
export function transferOf(raw) {
  const buffers = raw.segments ? raw.segments.map((s) => s.buffer) : [];
  if (raw.text instanceof Uint8Array) buffers.push(raw.text.buffer);
  if (raw.pointValues) buffers.push(...Object.values(raw.pointValues).map((a) => a.buffer));
  if (raw.figures) buffers.push(raw.figures.rows.buffer, raw.figures.perTrack.buffer);
  if (raw.along) buffers.push(raw.along.buffer);
  for (const layer of Object.values(raw.layers ?? {})) {
    for (const v of [layer.lon, layer.lat, layer.partEnds, layer.vertexEnds, layer.ele, ...Object.values(layer.columns),
                     ...Object.values(layer.nanoseconds)]) {
      if (v instanceof Float64Array || v instanceof Int32Array) buffers.push(v.buffer);
    }
  }
  return buffers;
}

// Each point's track, segment and route indexes, coordinates, elevation and time, copied out
// of the module's memory once, into the arrays returned.
function pointsOf(M, sizes, n) {
  const track = new Int32Array(n);
  const segment = new Int32Array(n);
  const route = new Int32Array(n);
  const tracks = M._gpxwkt_segment_tracks() >>> 2;
  let at = 0;
  let trackPoints = 0;  // the track points come first
  let lastTrack = -1;
  let segmentIndex = -1;
  let routeIndex = 0;
  for (let i = 0; i < sizes.length; ++i) {
    const t = M.HEAP32[tracks + i];
    const end = at + sizes[i];
    if (t >= 0) {
      segmentIndex = t === lastTrack ? segmentIndex + 1 : 0;
      lastTrack = t;
      track.fill(t, at, end);
      segment.fill(segmentIndex, at, end);
      route.fill(-1, at, end);
      trackPoints = end;
    } else {
      track.fill(-1, at, end);
      segment.fill(-1, at, end);
      route.fill(routeIndex++, at, end);
    }
    at = end;
  }
  const doubles = (pointer, length) => M.HEAPF64.subarray(pointer >>> 3, (pointer >>> 3) + length);
  // The track points' values, then the route points'.
  const joined = (values) => {
    const all = new Float64Array(n);
    all.set(doubles(values(0), trackPoints));
    all.set(doubles(values(1), n - trackPoints), trackPoints);
    return all;
  };
  // The coordinates from where the points lie in the module's memory: runs of latitude,
  // longitude pairs.
  const lon = new Float64Array(n);
  const lat = new Float64Array(n);
  const runs = M._gpxwkt_point_runs() >>> 2;
  const heap = M.HEAPF64;
  for (let r = 0, i = 0; r < M._gpxwkt_point_run_count(); ++r) {
    let from = M.HEAPU32[runs + 2 * r] >>> 3;
    for (const end = i + M.HEAPU32[runs + 2 * r + 1]; i < end; ++i, from += 2) {
      lat[i] = heap[from];
      lon[i] = heap[from + 1];
    }
  }
  return { track, segment, route, lon, lat, ele: joined(M._gpxwkt_ele), time: joined(M._gpxwkt_time) };
}

// What toGeoJSON reads, from the fields table: of waypoints, routes and tracks every field
// togeojson has a name for, with the links (its `links`); of track points the time and each
// numeric field togeojson names (its series: heart, cads, ...), no geometry (their places are
// the tracks' vertices, in the same order).
function toGeoJSONRequest(table) {
  const named = (layer) => table.filter((f) => f.layers.includes(layer) &&
                                        (f.togeojson !== '' || f.name.startsWith('link')));
  return {
    waypoints: { fields: table.filter((f) => f.name === 'ele' ||
                                        (named('waypoints').includes(f) && (f.type === 'string' || f.type === 'time'))) },
    routes: { fields: named('routes'), lineZ: true },
    tracks: { fields: named('tracks'), lineZ: true },
    route_points: { fields: table.filter((f) => f.name === 'time'), geometry: false },
    track_points: { fields: table.filter((f) => f.layers.includes('track_points') && f.togeojson !== '' &&
                                          (f.type === 'time' || f.type === 'float64')), geometry: false },
  };
}

const isoTime = (ms) => (Number.isNaN(ms) ? null : new Date(ms).toISOString());

// The properties togeojson gives a feature, in its order: name, cmt, desc, type, time, links,
// then the rest of the strings it names (sym); feature `i` of `layer`.
function propertiesOf(layer, i, table, time) {
  const properties = {};
  const c = layer.columns;
  for (const f of table) {
    if (f.togeojson === '' || f.type !== 'string' || !(f.name in c) || f.name === 'sym') continue;
    if (c[f.name][i] !== null) properties[f.togeojson] = c[f.name][i];
  }
  if (time !== null) properties.time = time;
  const links = [];
  for (const n of [1, 2]) {
    const href = c[`link${n}_href`]?.[i];
    if (href === null || href === undefined) continue;
    const link = { href };
    if (c[`link${n}_text`][i] !== null) link.text = c[`link${n}_text`][i];
    if (c[`link${n}_type`][i] !== null) link.type = c[`link${n}_type`][i];
    links.push(link);
  }
  if (links.length) properties.links = links;
  if (c.sym && c.sym[i] !== null) properties.sym = c.sym[i];
  return properties;
}

// togeojson's FeatureCollection from the layers toGeoJSONRequest asked for: the tracks, then
// the routes, then the waypoints. A line feature keeps its parts of two points or more (a
// LineString for one, a MultiLineString for more), and is left out without any; a vertex is
// [lon, lat] or [lon, lat, ele]. A track's coordinateProperties: `times` (ISO 8601 text, null
// for a point without a time) and each series under togeojson's name (null where a point has
// none), present where some point of the track has one; one array per part for a
// MultiLineString. Its `time` is its first point's time, as togeojson finds it.
function toGeoJSONOf(layers, table) {
  const features = [];
  const points = layers.track_points;
  const series = table.filter((f) => f.layers.includes('track_points') && f.togeojson !== '' && f.type === 'float64');
  for (const [name, gpxType] of [['tracks', 'trk'], ['routes', 'rte']]) {
    const layer = layers[name];
    for (let i = 0, part = 0; i < layer.size; ++i) {
      const parts = [];  // [from, to) of each part kept
      const first = part === 0 ? 0 : layer.vertexEnds[part - 1];  // the feature's vertices
      const last = layer.partEnds[i] === 0 ? 0 : layer.vertexEnds[layer.partEnds[i] - 1];
      for (; part < layer.partEnds[i]; ++part) {
        const from = part === 0 ? 0 : layer.vertexEnds[part - 1];
        const to = layer.vertexEnds[part];
        if (to - from >= 2) parts.push([from, to]);
      }
      if (parts.length === 0) continue;
      const lines = parts.map(([from, to]) => {
        const line = new Array(to - from);
        for (let k = from; k < to; ++k) {
          const e = layer.ele[k];
          line[k - from] = Number.isNaN(e) ? [layer.lon[k], layer.lat[k]] : [layer.lon[k], layer.lat[k], e];
        }
        return line;
      });
      const multi = lines.length > 1;
      // The first time within the feature, where togeojson finds it.
      const times = layers[gpxType === 'trk' ? 'track_points' : 'route_points'].columns.time;
      let time = null;
      for (let k = first; k < last && time === null; ++k) time = isoTime(times[k]);
      let coordinateProperties;
      if (gpxType === 'trk') {
        const shaped = (values) => (multi ? values : values[0]);
        coordinateProperties = {};
        if (time !== null) coordinateProperties.times = shaped(parts.map(([from, to]) => Array.from(times.subarray(from, to), isoTime)));
        for (const f of series) {
          const v = points.columns[f.name];
          if (!parts.some(([from, to]) => v.subarray(from, to).some((x) => !Number.isNaN(x)))) continue;
          coordinateProperties[f.togeojson] =
            shaped(parts.map(([from, to]) => Array.from(v.subarray(from, to), (x) => (Number.isNaN(x) ? null : x))));
        }
      }
      const properties = { _gpxType: gpxType, ...propertiesOf(layer, i, table, time) };
      if (coordinateProperties) properties.coordinateProperties = coordinateProperties;
      features.push({
        type: 'Feature',
        properties,
        geometry: multi ? { type: 'MultiLineString', coordinates: lines } : { type: 'LineString', coordinates: lines[0] },
      });
    }
  }
  const w = layers.waypoints;
  for (let i = 0; i < w.size; ++i) {
    const e = w.columns.ele[i];
    features.push({
      type: 'Feature',
      properties: propertiesOf(w, i, table, isoTime(w.columns.time[i])),
      geometry: { type: 'Point', coordinates: Number.isNaN(e) ? [w.lon[i], w.lat[i]] : [w.lon[i], w.lat[i], e] },
    });
  }
  return { type: 'FeatureCollection', features };
}

// A NUL-terminated UTF-8 text of the module's memory.
function cString(M, at) {
  at >>>= 0;
  const end = M.HEAPU8.indexOf(0, at);
  return new TextDecoder().decode(M.HEAPU8.subarray(at, end));
}

// The line's bytes, copied out of the module's memory once: no string is made of them.
function lineBytes(M) {
  const at = M._gpxwkt_text() >>> 0;
  return M.HEAPU8.slice(at, at + (M._gpxwkt_text_size() >>> 0));
}

function textOf(M, ascii) {
  const at = M._gpxwkt_text() >>> 0;
  const size = M._gpxwkt_text_size() >>> 0;
  const bytes = M.HEAPU8.subarray(at, at + size);
  return ascii ? asciiText(bytes) : new TextDecoder().decode(bytes);
}

// The line is ASCII. Where Node's Buffer is there, it makes the string without decoding: an
// 11.5 MB line took 1 ms there against 155 ms through TextDecoder (Node 20).
const asciiText = typeof Buffer === 'function' && typeof Buffer.from === 'function'
  ? (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString('ascii')
  : (bytes) => new TextDecoder().decode(bytes);

// Converts in module `M` what `source(target)` gives: it fills the front of the Uint8Array
// `target` and returns the number of bytes, 0 at the end, or throws when reading fails. The
// answer is takeResult's, with `readFailure`, what the source threw, if it did.
export function convertPulled(M, want, source, request) {
  let readFailure;
  M.gpxwktRead = (buffer, size) => {
    const at = buffer >>> 0;
    try {
      return source(M.HEAPU8.subarray(at, at + size));
    } catch (e) {
      readFailure = e;
      throw new Error(readFailureText(e));
    }
  };
  try {
    if (request) setRequest(M, request);
    M._gpxwkt_convert_stream(want);
    const raw = takeResult(M, want, request);
    raw.readFailure = readFailure;
    return raw;
  } finally {
    M.gpxwktRead = null;
    M._gpxwkt_clear();
  }
}

function setRequest(M, request) {
  M.HEAP32.set(request, M._gpxwkt_layer_request() >>> 2);
}

// A Blob read slice by slice with FileReaderSync (browsers' workers only).
function blobSource(blob, onProgress) {
  const reader = new FileReaderSync();
  let at = 0;
  let piece = new Uint8Array(0);
  // Each slice comes as a fresh ArrayBuffer, and the collector seldom runs while the module
  // converts: in Chromium, 50 to 90 MB of spent slices piled up between its runs. A spent slice
  // is therefore transferred to a port whose other end is closed, which detaches it and drops
  // the message, and with it the slice's memory, at once.
  const spent = new MessageChannel();
  spent.port2.close();
  let buffer = null;
  return (target) => {
    if (piece.length === 0) {
      if (buffer) spent.port1.postMessage(null, [buffer]);
      buffer = null;
      if (at >= blob.size) return 0;
      buffer = reader.readAsArrayBuffer(blob.slice(at, at + blobPieceSync));
      piece = new Uint8Array(buffer);
      if (piece.length === 0) return 0;
      at += piece.length;
      if (onProgress) onProgress(at);
    }
    const n = Math.min(target.length, piece.length);
    target.set(piece.subarray(0, n));
    piece = piece.subarray(n);
    return n;
  };
}

// `openPath` (Node's index.mjs gives it): a path (string or file: URL) to a readable stream of
// the file, or a rejection with the system's error. Without it, a path is a TypeError.
// `pump(pieces, want, onProgress)`: converts the async iterator `pieces` somewhere the module
// can wait for them and resolves to takeResult's answer, with `readFailure` the error the
// pieces ended with, if they did; it lets `pieces` go once the reader has stopped. Without one,
// the pieces are gathered first, then converted.
export function makeApi(createModule, { openPath, pump } = {}) {
  let modulePromise = null;
  const instance = () => (modulePromise ??= createModule());
  // One conversion at a time per instance.
  let queue = Promise.resolve();

  // The conversion's result, or its failure thrown; `raw.readFailure` is what reading the
  // input failed with, if it did.
  function finish(raw, want) {
    if (raw.kind >= 0) {
      const ErrorClass = classes[raw.name];
      const position = (n) => (n > 0 ? n : undefined);
      throw new ErrorClass(raw.text, {
        line: position(raw.line),
        column: position(raw.column),
        element: raw.element || undefined,
        hint: raw.hint || undefined,
        cause: ErrorClass === ReadError ? raw.readFailure : undefined,
      });
    }
    const out = { points: raw.points };
    if (want & wantWkt) out.wkt = raw.text;
    if (want & wantSegments) out.segments = raw.segments;
    if (want & wantPoints) out.pointValues = raw.pointValues;
    if (want & wantFigures) out.figures = raw.figures;
    if (want & wantAlong) out.along = raw.along;
    if (want & wantLayers) out.layers = raw.layers;
    return out;
  }

  // The stream of the file at a path, read piece by piece; a file that cannot be opened is a
  // ReadError.
  async function opened(path) {
    if (!openPath) {
      throw new TypeError('gpxwkt: a path (a string or a file: URL) is read only in Node');
    }
    try {
      return await openPath(path);
    } catch (e) {
      // A system error (ENOENT, EACCES, ...); a wrong argument (ERR_INVALID_URL_SCHEME, ...)
      // stays the TypeError it is.
      if (typeof e.errno !== 'number') throw e;
      throw new ReadError(`Sys_error("${readFailureText(e)}")`, { cause: e });
    }
  }

  async function convertMemory(bytes, want, request) {
    const M = await instance();
    try {
      const at = M._malloc(Math.max(bytes.length, 1)) >>> 0;
      if (at === 0) throw new OutOfMemoryError('Out_of_memory');
      try {
        M.HEAPU8.set(bytes, at);
        if (request) setRequest(M, request);
        M._gpxwkt_convert_memory(at, bytes.length, want);
      } finally {
        M._free(at);
      }
      return takeResult(M, want, request);
    } finally {
      M._gpxwkt_clear();
    }
  }

  // The pieces, and the error that ended them, if one did; then a source over them.
  async function gather(pieces, onProgress) {
    const parts = [];
    let total = 0;
    try {
      for (;;) {
        const next = await pieces.next();
        if (next.done) break;
        if (next.value.length === 0) continue;
        parts.push(next.value);
        total += next.value.length;
        if (onProgress) onProgress(total);
      }
    } catch (e) {
      parts.push(e);
    }
    let piece = new Uint8Array(0);
    let taken = 0;
    return (target) => {
      while (piece.length === 0) {
        if (taken === parts.length) return 0;
        const next = parts[taken++];
        if (!(next instanceof Uint8Array)) throw next;
        piece = next;
      }
      const n = Math.min(target.length, piece.length);
      target.set(piece.subarray(0, n));
      piece = piece.subarray(n);
      return n;
    };
  }

  async function convertOnce(input, want, options, request) {
    const onProgress = options && options.onProgress;
    const isPath = typeof input === 'string' || (typeof URL !== 'undefined' && input instanceof URL);
    // A path's file stream goes where any stream goes.
    const file = isPath ? await opened(input) : null;
    if (file) input = file;
    try {
      if (input instanceof ArrayBuffer) input = new Uint8Array(input);
      if (input instanceof Uint8Array) {
        const raw = await convertMemory(input, want, request);
        if (onProgress) onProgress(input.length);
        return finish(raw, want);
      }
      if (typeof FileReaderSync !== 'undefined' && typeof Blob !== 'undefined' && input instanceof Blob) {
        return finish(convertPulled(await instance(), want, blobSource(input, onProgress), request), want);
      }
      const pieces = piecesOf(input);
      if (pump) return finish(await pump(pieces, want, onProgress, request), want);
      const source = await gather(pieces, onProgress);
      return finish(convertPulled(await instance(), want, source, request), want);
    } finally {
      // A file opened here is closed, however far it was read.
      if (file) file.destroy();
    }
  }

  function convert(input, want, options, request) {
    const run = queue.then(() => convertOnce(input, want, options, request));
    queue = run.catch(() => {});
    return run;
  }

  // The figures of each track (by 'track') or each segment (by 'segment') of what `r.figures`
  // holds, as figures() gives them.
  function figureColumns(figures, by) {
    const { rows, perTrack } = figures;
    const width = figureNames.length;
    const tracks = perTrack.length;
    const segment = by === 'segment';
    const n = segment ? rows.length / width - tracks : tracks;
    const out = { track_fid: new Int32Array(n) };
    if (segment) out.track_seg_id = new Int32Array(n);
    for (const name of figureNames) out[name] = new Float64Array(n);
    let i = 0;
    for (let t = 0; t < tracks; ++t) {
      for (let g = 0; g < (segment ? perTrack[t] : 1); ++g, ++i) {
        const at = (segment ? tracks + i : t) * width;
        out.track_fid[i] = t;
        if (segment) out.track_seg_id[i] = g;
        figureNames.forEach((name, k) => { out[name][i] = rows[at + k]; });
      }
    }
    return out;
  }

  // The rows of the fields table named by `names` (all of the layer's for undefined), in the
  // table's order; a layer or field name it does not know is a TypeError listing what it has.
  async function fieldsAsked(layer, names) {
    const table = fieldsOf(await instance());
    if (!layerNames.includes(layer)) {
      throw new TypeError(`gpxwkt: no layer ${JSON.stringify(layer)}; the layers are ${layerNames.join(', ')}`);
    }
    const own = table.filter((f) => f.layers.includes(layer));
    if (names === undefined || names === null) return own;
    const wanted = new Set(names);
    for (const name of wanted) {
      if (!own.some((f) => f.name === name)) {
        throw new TypeError(`gpxwkt: the layer ${layer} has no field ${JSON.stringify(name)}; its fields are ` +
                            own.map((f) => f.name).join(', '));
      }
    }
    return own.filter((f) => wanted.has(f.name));
  }

  async function readLayers(input, layers, options) {
    const request = requestOf(layers);
    return (await convert(input, wantLayers, options, request)).layers;
  }

  // A line layer's geometry: per feature an array of its parts, each a Float64Array of
  // longitude, latitude pairs (with the elevation after each where `z`).
  function geometryOf(layer, z) {
    const out = new Array(layer.size);
    for (let i = 0, part = 0; i < layer.size; ++i) {
      const parts = [];
      for (; part < layer.partEnds[i]; ++part) {
        const from = part === 0 ? 0 : layer.vertexEnds[part - 1];
        const to = layer.vertexEnds[part];
        const width = z ? 3 : 2;
        const v = new Float64Array(width * (to - from));
        for (let k = from, j = 0; k < to; ++k, j += width) {
          v[j] = layer.lon[k];
          v[j + 1] = layer.lat[k];
          if (z) v[j + 2] = layer.ele[k];
        }
        parts.push(v);
      }
      out[i] = parts;
    }
    return out;
  }

  return {
    // The fields table: a row a field, { name, type, layers, gdal, togeojson, sql }.
    fields: async () => fieldsOf(await instance()).map(({ index, ...f }) => ({ ...f, layers: [...f.layers] })),
    // Each track's figures (by: 'track') or each segment's ('segment'): figures/figures.hpp.
    figures: async (input, options) => {
      const by = options?.by ?? 'track';
      if (by !== 'track' && by !== 'segment') {
        throw new TypeError(`gpxwkt: by must be 'track' or 'segment', not ${JSON.stringify(by)}`);
      }
      return figureColumns((await convert(input, wantFigures, options)).figures, by);
    },
    // One layer's columns: { field: values, ... } in the table's order, then lon and lat (point
    // layers) or lines (tracks, routes: per feature its parts, each a Float64Array of lon, lat).
    read: async (input, options) => {
      const layer = options?.layer ?? 'track_points';
      const fields = await fieldsAsked(layer, options?.fields);
      // With figures: true, each track's figures after its fields, row for row, as figures()
      // gives them: worked out in the same read (the track points' ele and time read alongside).
      const withFigures = Boolean(options?.figures);
      if (withFigures && layer !== 'tracks') {
        throw new TypeError(`gpxwkt: figures: true needs the layer tracks, not ${JSON.stringify(layer)}: ` +
                            'the figures are columns of the tracks');
      }
      const request = requestOf({ [layer]: { fields } });
      const read = await convert(input, wantLayers | (withFigures ? wantFigures : 0), options, request);
      const got = read.layers[layer];
      const out = {};
      for (const [name, values] of Object.entries(got.columns)) {
        out[name] = values;
        // With nanoseconds: true, each time's nanoseconds within its second (Int32Array, 0
        // where absent): the instant to the digit is Math.floor(ms / 1000) s and these.
        if (options?.nanoseconds && name in got.nanoseconds) out[`${name}_nanoseconds`] = got.nanoseconds[name];
      }
      if (withFigures) {
        const { track_fid, ...columns } = figureColumns(read.figures, 'track');
        Object.assign(out, columns);
      }
      if (pointLayers.has(layer)) {
        out.lon = got.lon;
        out.lat = got.lat;
      } else {
        out.lines = geometryOf(got, false);
      }
      return out;
    },
    // Several layers in one read: `spec` names each layer with the fields it asks for ([] for
    // its count alone); { layer: { size, columns, lon, lat } }, the coordinates for point
    // layers, the columns as read() gives them.
    layers: async (input, spec, options) => {
      const asked = {};
      for (const [layer, names] of Object.entries(spec)) {
        asked[layer] = { fields: await fieldsAsked(layer, names), geometry: pointLayers.has(layer) };
      }
      // With figures: true, the tracks' columns have each track's figures after their fields,
      // as read() gives them.
      const withFigures = Boolean(options?.figures);
      if (withFigures && !('tracks' in asked)) {
        throw new TypeError('gpxwkt: figures: true needs the layer tracks among the layers: the figures are columns ' +
                            'of the tracks');
      }
      const read = await convert(input, wantLayers | (withFigures ? wantFigures : 0), options, requestOf(asked));
      const got = read.layers;
      for (const layer of Object.values(got)) {
        delete layer.nanoseconds;
        delete layer.partEnds;
        delete layer.vertexEnds;
      }
      if (withFigures) {
        const { track_fid, ...columns } = figureColumns(read.figures, 'track');
        Object.assign(got.tracks.columns, columns);
      }
      return got;
    },
    // A FeatureCollection shaped as togeojson's gpx() gives it (see toGeoJSONOf).
    toGeoJSON: async (input, options) => {
      const table = fieldsOf(await instance());
      const layers = toGeoJSONRequest(table);
      return toGeoJSONOf(await readLayers(input, layers, options), table);
    },
    // The line the program writes for the document, without its line end; with options z, m
    // and routes, the line with elevations, times and routes.
    wkt: async (input, options) => (await convert(input, wantWkt | linesOf(options), options)).wkt,
    // One Float64Array per line (track segment, then route when asked for): longitude,
    // latitude of each point in turn, then its elevation (z) and its time in seconds (m); the
    // segments as they are, however few their points (docs/failures.md).
    segments: async (input, options) =>
      (await convert(input, wantSegments | linesOf(options), options)).segments,
    // Each point's place and values as typed arrays, in the order of the points: track,
    // segment, route, lon, lat, ele, time (ms since the epoch). Never refused for its number of
    // points.
    points: async (input, options) =>
      (await convert(input, wantPoints | (options?.routes ? withRoutes : 0), options)).pointValues,
    // The line and the segments at once, with the number of points: { wkt, segments, points };
    // with the option pointValues what points gives, as pointValues; with segments: false, no
    // segments.
    convert: (input, options) =>
      convert(input, wantWkt | (options?.segments === false ? 0 : wantSegments) | linesOf(options) |
                (options?.pointValues ? wantPoints : 0) | (options?.figures ? wantFigures : 0) |
                (options?.figures === 'flat' ? flatFigures : 0) | (options?.along ? wantAlong : 0), options),
    // What convert's figures option gave, as figures() gives it.
    figureColumns,
  };
}
