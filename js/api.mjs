// The JavaScript side of the WebAssembly build: inputs in, the line or the segments out, the
// program's refusals and failures as errors. `makeApi(createModule, pump)` gives the functions over
// one instance of the module; the package's entry (index.mjs) and the page's worker both use it.
// Nothing here but standard JavaScript, so that it runs in Node 18+ and in browsers alike.
//
// The module reads its input synchronously (gpxwkt_js_read answers at once). A Uint8Array is
// copied into its memory; a Blob in a browser's worker is read slice by slice with
// FileReaderSync; other pieces, which come asynchronously, go to `pump`, which converts them
// where the module may block for them (Node: a worker thread, index.mjs and thread.mjs), or,
// where there is none, are gathered first.

const programPrefix = 'Fatal error: exception ';

// The base of every failure: `message` is the line the program writes to standard error
// (without its line end), `description` its part after "Fatal error: exception " (the refusal's
// whole text for TooFewPointsError), `kind` the failure's name below and `exitStatus` the
// program's (1 for a refusal, 2 for a failure).
export class GpxwktError extends Error {
  constructor(kind, description, exitStatus) {
    super(exitStatus === 1 ? description : programPrefix + description);
    this.name = new.target.name;
    this.kind = kind;
    this.description = description;
    this.exitStatus = exitStatus;
  }
}
// Fewer than two track points: "You need at least 2 points track!".
export class TooFewPointsError extends GpxwktError {}
// The XML reader refused the document: Xml_error(_, "line L, column C: ..."); `line` and
// `column` (from 1) tell where it stopped.
export class XmlError extends GpxwktError {
  constructor(kind, description, exitStatus, line, column) {
    super(kind, description, exitStatus);
    this.line = line;
    this.column = column;
  }
}
// No gpx element: xml_handlers.Root_not_found("gpx", ...).
export class RootNotFoundError extends GpxwktError {}
// xml_handlers.Bad_tree.
export class BadTreeError extends GpxwktError {}
// A trkpt without lat or lon: Not_found.
export class NotFoundError extends GpxwktError {}
// A coordinate that is no number: Failure("float_of_string"); any other Failure too.
export class NumberError extends GpxwktError {}
// Reading the input failed: Sys_error("..."), with the reading error's message.
export class ReadError extends GpxwktError {}
// Memory ran out: Out_of_memory.
export class OutOfMemoryError extends GpxwktError {}

// In the order of the C++ failure_kind.
const kinds = [
  ['too_few_points', TooFewPointsError],
  ['xml_error', XmlError],
  ['root_not_found', RootNotFoundError],
  ['bad_tree', BadTreeError],
  ['not_found', NotFoundError],
  ['failure', NumberError],
  ['sys_error', ReadError],
  ['out_of_memory', OutOfMemoryError],
];

const wantWkt = 1;
const wantSegments = 2;
// Pieces of a Blob read at once. Each read of a slice costs a round trip (in Chromium, to the
// browser's process): there a 28.7 MB file read with FileReaderSync took 0.53-0.82 s in slices
// of 256 KiB, 0.13-0.16 s in slices of 4 MiB. Read asynchronously (Node), a piece is a quarter
// of thread.mjs's ring, so that the next one is read while the thread converts: Node read the
// same file in 0.17 s in slices of 256 KiB, 0.09 s in slices of 4 MiB.
const blobPieceSync = 1 << 22;
const blobPiece = 1 << 20;

// The pieces of an input, as an async iterator of Uint8Array. Uint8Array and ArrayBuffer inputs
// are not read through here.
function piecesOf(input) {
  if (typeof Blob !== 'undefined' && input instanceof Blob) {
    return (async function* () {
      for (let at = 0; at < input.size; at += blobPiece) {
        yield new Uint8Array(await input.slice(at, at + blobPiece).arrayBuffer());
      }
    })();
  }
  if (input && typeof input.getReader === 'function') {
    return (async function* () {
      const reader = input.getReader();
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return;
          yield toBytes(value);
        }
      } finally {
        reader.releaseLock();
      }
    })();
  }
  if (input && typeof input[Symbol.asyncIterator] === 'function') {
    return (async function* () {
      for await (const value of input) yield toBytes(value);
    })();
  }
  throw new TypeError('gpxwkt: the input must be a Uint8Array, an ArrayBuffer, a Blob, ' +
                      'a ReadableStream or an async iterable of Uint8Array');
}

function toBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError('gpxwkt: a stream gave a piece that is not bytes');
}

// What a conversion left in module `M`, taken out of its memory: the failure's kind (-1 for
// none) with its text and place, or the line and the segments `want` asked for. Plain data, so
// that it can come from another thread.
export function takeResult(M, want) {
  const kind = M._gpxwkt_kind();
  const raw = {
    kind,
    text: textOf(M, kind < 0),
    line: M._gpxwkt_line(),
    column: M._gpxwkt_column(),
    points: M._gpxwkt_points(),
    segments: null,
  };
  if (raw.kind < 0 && (want & wantSegments)) {
    const count = M._gpxwkt_segment_count() >>> 0;
    const first = M._gpxwkt_segment_sizes() >>> 2;
    const sizes = M.HEAPU32.subarray(first, first + count);
    let at = M._gpxwkt_coordinates() >>> 3;
    raw.segments = new Array(count);
    for (let i = 0; i < count; ++i) {
      const n = 2 * sizes[i];
      raw.segments[i] = M.HEAPF64.slice(at, at + n);
      at += n;
    }
  }
  return raw;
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
// `target` and returns the number of bytes, 0 at the end, or throws when reading fails.
export function convertPulled(M, want, source) {
  M.gpxwktRead = (buffer, size) => {
    const at = buffer >>> 0;
    return source(M.HEAPU8.subarray(at, at + size));
  };
  try {
    M._gpxwkt_convert_stream(want);
    return takeResult(M, want);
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
  return (target) => {
    if (piece.length === 0) {
      if (at >= blob.size) return 0;
      piece = new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, at + blobPieceSync)));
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

// `pump(pieces, want, onProgress)`: converts the async iterator `pieces` somewhere the module
// can wait for them and resolves to takeResult's answer; it lets `pieces` go once the reader
// has stopped. Without one, the pieces are gathered first, then converted.
export function makeApi(createModule, pump) {
  let modulePromise = null;
  const instance = () => (modulePromise ??= createModule());
  // One conversion at a time per instance.
  let queue = Promise.resolve();

  function finish(raw, want) {
    if (raw.kind >= 0) {
      const [name, ErrorClass] = kinds[raw.kind];
      const status = name === 'too_few_points' ? 1 : 2;
      throw new ErrorClass(name, raw.text, status, raw.line, raw.column);
    }
    const out = { points: raw.points };
    if (want & wantWkt) out.wkt = raw.text;
    if (want & wantSegments) out.segments = raw.segments;
    return out;
  }

  async function convertMemory(bytes, want) {
    const M = await instance();
    try {
      const at = M._malloc(Math.max(bytes.length, 1)) >>> 0;
      if (at === 0) throw new OutOfMemoryError('out_of_memory', 'Out_of_memory', 2);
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
  }

  function convert(input, want, options) {
    const run = queue.then(() => convertOnce(input, want, options));
    queue = run.catch(() => {});
    return run;
  }

  return {
    // The line the program writes for the document, without its line end.
    wkt: async (input, options) => (await convert(input, wantWkt, options)).wkt,
    // One Float64Array per track segment: longitude, latitude of each point, in order.
    segments: async (input, options) => (await convert(input, wantSegments, options)).segments,
    // Both at once, with the number of points: { wkt, segments, points }.
    convert: (input, options) => convert(input, wantWkt | wantSegments, options),
  };
}
