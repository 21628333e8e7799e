/** What the functions read: the whole document in memory, or pieces of it. A Blob (or File),
 * a ReadableStream and an async iterable (such as a Node stream from fs.createReadStream) are
 * read piece by piece: the document is never held whole. */
export type Input =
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
 * program refuses the document or fails. */
export function wkt(input: Input, options?: Options): Promise<string>;

/** One Float64Array per track segment, in document order: longitude, latitude of each point.
 * Rejects as wkt does (fewer than two points included). */
export function segments(input: Input, options?: Options): Promise<Float64Array[]>;

/** The line, the segments and the number of track points, read once. */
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
  | "sys_error"
  | "out_of_memory";

/** Every refusal and failure. `message` is the line the program writes to standard error,
 * without its line end: "You need at least 2 points track!" or
 * "Fatal error: exception <description>". */
export class GpxwktError extends Error {
  readonly kind: FailureKind;
  /** The message without "Fatal error: exception " (the whole refusal for TooFewPointsError). */
  readonly description: string;
  /** The program's exit status: 1 for TooFewPointsError, 2 for the others. */
  readonly exitStatus: 1 | 2;
}
/** Fewer than two track points: "You need at least 2 points track!". */
export class TooFewPointsError extends GpxwktError {}
/** The XML reader refused the document: `Xml_error(_, "line L, column C: ...")`. */
export class XmlError extends GpxwktError {
  /** Where the reader stopped, from 1. */
  readonly line: number;
  readonly column: number;
}
/** No gpx element: `xml_handlers.Root_not_found("gpx", ...)`. */
export class RootNotFoundError extends GpxwktError {}
/** `xml_handlers.Bad_tree`. */
export class BadTreeError extends GpxwktError {}
/** A trkpt without lat or lon: `Not_found`. */
export class NotFoundError extends GpxwktError {}
/** A coordinate that is no number: `Failure("float_of_string")`. */
export class NumberError extends GpxwktError {}
/** Reading the input failed: `Sys_error("<the reading error's message>")`. */
export class ReadError extends GpxwktError {}
/** Memory ran out: `Out_of_memory`. */
export class OutOfMemoryError extends GpxwktError {}
