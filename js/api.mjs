// The JavaScript side of the WebAssembly build: inputs in, the line or the segments out, the
// program's refusals and failures as errors. `makeApi(createModule)` gives the functions over one
// instance of the module; the package's entry (index.mjs) and the page's worker both use it.
// Nothing here but standard JavaScript, so that it runs in Node 18+ and in browsers alike.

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
// Pieces of a Blob read at once: few enough awaits, and little memory waiting for the collector.
const blobPiece = 1 << 18;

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

export function makeApi(createModule) {
  let modulePromise = null;
  const instance = () => (modulePromise ??= createModule());
  // One conversion at a time per instance: a conversion waiting for its input keeps the
  // module's stack.
  let queue = Promise.resolve();

  function result(M, want) {
    const kind = M._gpxwkt_kind();
    if (kind >= 0) {
      const description = textOf(M);
      const [name, ErrorClass] = kinds[kind];
      const status = name === 'too_few_points' ? 1 : 2;
      throw new ErrorClass(name, description, status, M._gpxwkt_line(), M._gpxwkt_column());
    }
    const out = { points: M._gpxwkt_points() };
    if (want & wantWkt) out.wkt = textOf(M);
    if (want & wantSegments) {
      const count = M._gpxwkt_segment_count() >>> 0;
      const first = M._gpxwkt_segment_sizes() >>> 2;
      const sizes = M.HEAPU32.subarray(first, first + count);
      let at = M._gpxwkt_coordinates() >>> 3;
      out.segments = new Array(count);
      for (let i = 0; i < count; ++i) {
        const n = 2 * sizes[i];
        out.segments[i] = M.HEAPF64.slice(at, at + n);
        at += n;
      }
    }
    return out;
  }

  function textOf(M) {
    const at = M._gpxwkt_text() >>> 0;
    const size = M._gpxwkt_text_size() >>> 0;
    return new TextDecoder().decode(M.HEAPU8.subarray(at, at + size));
  }

  async function convertOnce(input, want, options) {
    const M = await instance();
    const onProgress = options && options.onProgress;
    try {
      if (input instanceof ArrayBuffer) input = new Uint8Array(input);
      if (input instanceof Uint8Array) {
        const at = M._malloc(Math.max(input.length, 1)) >>> 0;
        if (at === 0) throw new OutOfMemoryError('out_of_memory', 'Out_of_memory', 2);
        try {
          M.HEAPU8.set(input, at);
          M._gpxwkt_convert_memory(at, input.length, want);
        } finally {
          M._free(at);
        }
        if (onProgress) onProgress(input.length);
        return result(M, want);
      }
      const pieces = piecesOf(input);
      let piece = null;  // what is left of the piece being given
      let done = false;
      let total = 0;
      const give = (buffer, size) => {
        const n = Math.min(size, piece.length);
        M.HEAPU8.set(piece.subarray(0, n), buffer >>> 0);
        piece = n === piece.length ? null : piece.subarray(n);
        return n;
      };
      // Called by the reader for its next bytes: at once when some are left of the last piece,
      // otherwise once the next piece (one that is not empty) has come.
      M.gpxwktRead = (buffer, size) => {
        if (piece) return give(buffer, size);
        if (done) return 0;
        return (async () => {
          for (;;) {
            const next = await pieces.next();
            if (next.done) {
              done = true;
              return 0;
            }
            if (next.value.length === 0) continue;
            piece = next.value;
            total += piece.length;
            if (onProgress) onProgress(total);
            return give(buffer, size);
          }
        })();
      };
      try {
        await M.ccall('gpxwkt_convert_stream', null, ['number'], [want], { async: true });
      } finally {
        M.gpxwktRead = null;
        // The reader stops at the end of the gpx element: let a stream go.
        if (!done && typeof pieces.return === 'function') pieces.return().catch(() => {});
      }
      return result(M, want);
    } finally {
      M._gpxwkt_clear();
    }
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
