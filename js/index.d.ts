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

/** What the lines hold beyond longitude and latitude, and which lines there are. */
export interface LineOptions extends Options {
  /** Each point's elevation (its first `ele` child, metres) as Z; NaN (`nan` in the line)
   * where it has none. */
  z?: boolean;
  /** Each point's time (its first `time` child) as M, seconds since 1970-01-01T00:00:00Z;
   * NaN (`nan` in the line) where it has none. */
  m?: boolean;
  /** The routes too (each `rte`, its `rtept` points), one line each after the track segments. */
  routes?: boolean;
}

export interface PointOptions extends Options {
  /** The route points too, after the track points. */
  routes?: boolean;
}

/** Every point of the document, one entry per point in each array: the track points in
 * document order (all segments of all tracks), then, when asked for, the route points. */
export interface Points {
  /** The index of the point's `trk` among the document's tracks, from 0; -1 for a route point. */
  track: Int32Array;
  /** The index of the point's `trkseg` within its track, from 0; -1 for a route point. */
  segment: Int32Array;
  /** The index of the point's `rte` among the document's routes, from 0; -1 for a track point. */
  route: Int32Array;
  /** Longitude and latitude in degrees, as read. */
  lon: Float64Array;
  lat: Float64Array;
  /** Elevation in metres; NaN where the point has no `ele`. */
  ele: Float64Array;
  /** Milliseconds since 1970-01-01T00:00:00Z, as `new Date(ms)` takes them (the nearest double
   * to the exact count, whose nanoseconds are read); NaN where the point has no `time`. */
  time: Float64Array;
}

/** The line gpxwkt writes for the document, without its line end:
 * `MULTILINESTRING ((lon lat, ...), ...)`; with `z`, `m` or both `MULTILINESTRING Z (...)`,
 * `M`, `ZM`, each point `lon lat [ele] [seconds]`. Rejects with a GpxwktError subclass where
 * the program refuses the document or fails, and for fewer than two points in its lines. */
export function wkt(input: Input, options?: LineOptions): Promise<string>;

/** One Float64Array per line (track segment, then route), in document order: longitude,
 * latitude of each point in turn, then its elevation with `z` and its time in seconds since the
 * epoch with `m` (2, 3 or 4 values a point). Rejects as wkt does (fewer than two points
 * included). */
export function segments(input: Input, options?: LineOptions): Promise<Float64Array[]>;

/** Each point's place and values. Rejects as wkt does, but never for the number of points: a
 * document with none gives arrays of length 0. */
export function points(input: Input, options?: PointOptions): Promise<Points>;

/** The line, the segments and the number of points in them, read once; with `pointValues`
 * what `points` gives too (elevations and times are then read, and refused where they are no
 * number or no time, whatever `z` and `m` say); with `segments: false` no segments. */
export function convert(
  input: Input,
  options?: LineOptions & { pointValues?: boolean; segments?: boolean },
): Promise<{ wkt: string; segments?: Float64Array[]; points: number; pointValues?: Points }>;

export type FailureKind =
  | "too_few_points"
  | "xml_error"
  | "root_not_found"
  | "bad_tree"
  | "not_found"
  | "failure"
  | "sys_error"
  | "out_of_memory"
  | "bad_value";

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
/** An `ele` that is no number or a `time` that is no time, when read (`z`, `m`, `points`):
 * `Bad_value("time", "<the text, trimmed>")`. */
export class BadValueError extends GpxwktError {
  /** "ele" or "time". */
  readonly element: string;
  /** Where the value's text starts, from 1. */
  readonly line: number;
  readonly column: number;
}
