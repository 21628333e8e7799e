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
export function takeResult(M, want) {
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
  };
  if (kind >= 0 || !(want & (wantSegments | wantPoints))) return raw;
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
  return raw;
}

// The buffers of takeResult's answer, to be transferred rather than copied between threads.
export function transferOf(raw) {
  const buffers = raw.segments ? raw.segments.map((s) => s.buffer) : [];
  if (raw.text instanceof Uint8Array) buffers.push(raw.text.buffer);
  if (raw.pointValues) buffers.push(...Object.values(raw.pointValues).map((a) => a.buffer));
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
export function convertPulled(M, want, source) {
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
    M._gpxwkt_convert_stream(want);
    const raw = takeResult(M, want);
    raw.readFailure = readFailure;
    return raw;
  } finally {
    M.gpxwktRead = null;
    M._gpxwkt_clear();
  }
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

  async function convertMemory(bytes, want) {
    const M = await instance();
    try {
      const at = M._malloc(Math.max(bytes.length, 1)) >>> 0;
      if (at === 0) throw new OutOfMemoryError('Out_of_memory');
      try {
        M.HEAPU8.set(bytes, at);
        M._gpxwkt_convert_memory(at, bytes.length, want);
      } finally {
        M._free(at);
      }
      return takeResult(M, want);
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

  async function convertOnce(input, want, options) {
    const onProgress = options && options.onProgress;
    const isPath = typeof input === 'string' || (typeof URL !== 'undefined' && input instanceof URL);
    // A path's file stream goes where any stream goes.
    const file = isPath ? await opened(input) : null;
    if (file) input = file;
    try {
      if (input instanceof ArrayBuffer) input = new Uint8Array(input);
      if (input instanceof Uint8Array) {
        const raw = await convertMemory(input, want);
        if (onProgress) onProgress(input.length);
        return finish(raw, want);
      }
      if (typeof FileReaderSync !== 'undefined' && typeof Blob !== 'undefined' && input instanceof Blob) {
        return finish(convertPulled(await instance(), want, blobSource(input, onProgress)), want);
      }
      const pieces = piecesOf(input);
      if (pump) return finish(await pump(pieces, want, onProgress), want);
      const source = await gather(pieces, onProgress);
      return finish(convertPulled(await instance(), want, source), want);
    } finally {
      // A file opened here is closed, however far it was read.
      if (file) file.destroy();
    }
  }

  function convert(input, want, options) {
    const run = queue.then(() => convertOnce(input, want, options));
    queue = run.catch(() => {});
    return run;
  }

  return {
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
                (options?.pointValues ? wantPoints : 0), options),
  };
}
