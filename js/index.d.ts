/** What the functions read: a path, the whole document in memory, or pieces of it. A path (in
 * Node: a string or a file: URL, as Node's fs takes it), a Blob (or File), a ReadableStream and
 * an async iterable (such as a Node stream from fs.createReadStream) are read piece by piece:
 * the document is never held whole. */
export type Input =
  | string
  | URL
  | Uint8Array
  | ArrayBuffer
  | Blob
  | ReadableStream<Uint8Array>
  | AsyncIterable<Uint8Array>;

export interface Options {
  /** Called with the number of bytes read so far, after each piece. */
  onProgress?: (bytesRead: number) => void;
}

/** The line gpxwkt writes for the document, without its line end:
 * `MULTILINESTRING ((lon lat, ...), ...)`. Rejects with a GpxwktError subclass where the
 * program refuses the document or fails (TooFewPointsError for fewer than two points). */
export function wkt(input: Input, options?: Options): Promise<string>;

/** One Float64Array per track segment, in document order: longitude, latitude of each point.
 * The segments as they are, empty and one-point ones included: fewer than two points is no
 * error here. Rejects as wkt does otherwise. */
export function segments(input: Input, options?: Options): Promise<Float64Array[]>;

/** The line, the segments and the number of track points, read once. Rejects as wkt does. */
export function convert(
  input: Input,
  options?: Options,
): Promise<{ wkt: string; segments: Float64Array[]; points: number }>;

export type FailureKind =
  | "too_few_points"
  | "xml_error"
  | "root_not_found"
  | "bad_tree"
  | "not_found"
  | "failure"
  | "bad_value"
  | "sys_error"
  | "out_of_memory";

/** Every refusal and failure, one subclass per kind (docs/failures.md). `message` is the
 * description, followed by " (" + hint + ")" when there is a hint. */
export class GpxwktError extends Error {
  readonly kind: FailureKind;
  /** The program's text: what it writes after "Fatal error: exception ", or the whole refusal
   * "You need at least 2 points track!". */
  readonly description: string;
  /** The program's exit status: 1 for TooFewPointsError, 2 for the others. */
  readonly exitStatus: 1 | 2;
  /** Where, from 1: the reader's position, or the start tag the failure concerns. */
  readonly line?: number;
  readonly column?: number;
  /** The name of the element the failure concerns ("trkpt", "ele", "time"). */
  readonly element?: string;
  /** A sentence such as "the input is gzip-compressed: decompress it first". */
  readonly hint?: string;
}
/** Fewer than two track points: "You need at least 2 points track!". */
export class TooFewPointsError extends GpxwktError {}
/** The XML reader refused the document: `Xml_error(_, "line L, column C: ...")`. */
export class XmlError extends GpxwktError {}
/** No gpx element: `xml_handlers.Root_not_found("gpx", ...)`. */
export class RootNotFoundError extends GpxwktError {}
/** `xml_handlers.Bad_tree`. */
export class BadTreeError extends GpxwktError {}
/** A trkpt without lat or lon: `Not_found`. */
export class NotFoundError extends GpxwktError {}
/** A coordinate that is no number: `Failure("float_of_string")`. */
export class NumberError extends GpxwktError {}
/** An ele or time text that cannot be read: `Bad_value("time", "...")`. */
export class BadValueError extends GpxwktError {}
/** Reading the input failed: `Sys_error("<the reading error's message>")`. For a file of
 * Node's fs (a path that cannot be opened, a read that fails), the fs error's fields, and the
 * fs error as `cause`. */
export class ReadError extends GpxwktError {
  readonly code?: string;
  readonly errno?: number;
  readonly syscall?: string;
  readonly path?: string;
}
/** Memory ran out: `Out_of_memory`. */
export class OutOfMemoryError extends GpxwktError {}
