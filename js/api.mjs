// The JavaScript side of the WebAssembly build: inputs in, the line or the segments out, the
// program's refusals and failures as errors. `makeApi(createModule)` gives the functions over one
// instance of the module; the package's entry (index.mjs) and the page's worker both use it.
// Nothing here but standard JavaScript, so that it runs in Node 18+ and in browsers alike.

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
  throw new TypeError('gpxwkt: the input must be a path (a string or a file: URL, in Node), a ' +
                      'Uint8Array, an ArrayBuffer, a Blob, a ReadableStream or an async ' +
                      'iterable of Uint8Array');
}

function toBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError('gpxwkt: a stream gave a piece that is not bytes');
}

// `openPath` (Node's index.mjs gives it): a path (string or file: URL) to a readable stream of
// the file, or a rejection with the system's error. Without it, a path is a TypeError.
export function makeApi(createModule, { openPath } = {}) {
  let modulePromise = null;
  const instance = () => (modulePromise ??= createModule());
  // One conversion at a time per instance: a conversion waiting for its input keeps the
  // module's stack.
  let queue = Promise.resolve();

  // The conversion's result, or its failure thrown; `readFailure` is what reading the input
  // failed with, if it did.
  function result(M, want, readFailure) {
    const kind = M._gpxwkt_kind();
    if (kind >= 0) {
      const ErrorClass = classes[cString(M, M._gpxwkt_kind_name())];
      const position = (n) => (n > 0 ? n : undefined);
      const text = (at) => cString(M, at) || undefined;
      throw new ErrorClass(textOf(M), {
        line: position(M._gpxwkt_line()),
        column: position(M._gpxwkt_column()),
        element: text(M._gpxwkt_element()),
        hint: text(M._gpxwkt_hint()),
        cause: ErrorClass === ReadError ? readFailure : undefined,
      });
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

  // A NUL-terminated UTF-8 text of the module's memory.
  function cString(M, at) {
    at >>>= 0;
    const end = M.HEAPU8.indexOf(0, at);
    return new TextDecoder().decode(M.HEAPU8.subarray(at, end));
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
      throw new ReadError(`Sys_error("${e.message}")`, { cause: e });
    }
  }

  function textOf(M) {
    const at = M._gpxwkt_text() >>> 0;
    const size = M._gpxwkt_text_size() >>> 0;
    return new TextDecoder().decode(M.HEAPU8.subarray(at, at + size));
  }

  async function convertOnce(input, want, options) {
    const M = await instance();
    const onProgress = options && options.onProgress;
    const isPath = typeof input === 'string' || (typeof URL !== 'undefined' && input instanceof URL);
    const file = isPath ? await opened(input) : null;
    if (file) input = file;
    let readFailure;
    try {
      if (input instanceof ArrayBuffer) input = new Uint8Array(input);
      if (input instanceof Uint8Array) {
        const at = M._malloc(Math.max(input.length, 1)) >>> 0;
        if (at === 0) throw new OutOfMemoryError('Out_of_memory');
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
            let next;
            try {
              next = await pieces.next();
            } catch (e) {
              readFailure = e;
              throw e;
            }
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
      return result(M, want, readFailure);
    } finally {
      M._gpxwkt_clear();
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
    // The line the program writes for the document, without its line end.
    wkt: async (input, options) => (await convert(input, wantWkt, options)).wkt,
    // One Float64Array per track segment: longitude, latitude of each point, in order; the
    // segments as they are, however few their points (docs/failures.md).
    segments: async (input, options) => (await convert(input, wantSegments, options)).segments,
    // Both at once, with the number of points: { wkt, segments, points }.
    convert: (input, options) => convert(input, wantWkt | wantSegments, options),
  };
}
