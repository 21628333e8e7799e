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
  /** The index of the point's `trk` among the document's tracks, from 0, empty tracks counted
   * (GDAL's `track_fid`); -1 for a route point. */
  track: Int32Array;
  /** The index of the point's `trkseg` within its track, from 0, empty segments counted (GDAL's
   * `track_seg_id`); -1 for a route point. */
  segment: Int32Array;
  /** The index of the point's `rte` among the document's routes, from 0, empty routes counted
   * (GDAL's `route_fid`); -1 for a track point. */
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
 * the program refuses the document or fails (TooFewPointsError for fewer than two points in its
 * lines). */
export function wkt(input: Input, options?: LineOptions & { bytes?: false }): Promise<string>;
/** With `bytes: true`, the line as the bytes of its ASCII text: for a file, a socket or a Blob,
 * with no string made of a line that may be tens of megabytes. */
export function wkt(input: Input, options: LineOptions & { bytes: true }): Promise<Uint8Array>;

/** One Float64Array per line (track segment, then route), in document order: longitude,
 * latitude of each point in turn, then its elevation with `z` and its time in seconds since the
 * epoch with `m` (2, 3 or 4 values a point). The lines as they are, empty and one-point ones
 * included: fewer than two points is no error here. Rejects as wkt does otherwise. */
export function segments(input: Input, options?: LineOptions): Promise<Float64Array[]>;

/** Each point's place and values. Rejects as wkt does, but never for the number of points: a
 * document with none gives arrays of length 0. */
export function points(input: Input, options?: PointOptions): Promise<Points>;

/** The line, the segments and the number of points in them, read once; with `pointValues`
 * what `points` gives too (elevations and times are then read, and refused where they are no
 * number or no time, whatever `z` and `m` say); with `segments: false` no segments. Rejects as
 * wkt does. */
export function convert(
  input: Input,
  options?: LineOptions & { pointValues?: boolean; segments?: boolean; bytes?: false },
): Promise<{ wkt: string; segments?: Float64Array[]; points: number; pointValues?: Points }>;
/** With `bytes: true`, the line as the bytes of its ASCII text, as wkt gives it. */
export function convert(
  input: Input,
  options: LineOptions & { pointValues?: boolean; segments?: boolean; bytes: true },
): Promise<{ wkt: Uint8Array; segments?: Float64Array[]; points: number; pointValues?: Points }>;

/** The figures of each track (`by: 'track'`, the default) or each segment (`'segment'`) of the
 * track points, from the engine (docs/figures.md): equal-length arrays, a row per track (or
 * segment), numbered as GDAL numbers them (every count from 0). Lengths in metres on WGS 84,
 * `start` and `end` in ms since the epoch, `duration` and `moving_time` in seconds,
 * `max_speed` in metres a second; NaN where a figure is absent. */
export function figures(input: Input, options?: Options & { by?: 'track' | 'segment' }): Promise<Figures>;
export interface Figures {
  track_fid: Int32Array;
  track_seg_id?: Int32Array;
  points: Float64Array; length_2d: Float64Array; length_3d: Float64Array;
  start: Float64Array; end: Float64Array; duration: Float64Array; moving_time: Float64Array;
  moving_length: Float64Array; max_speed: Float64Array;
  ele_min: Float64Array; ele_max: Float64Array; ele_gain: Float64Array; ele_loss: Float64Array;
  lon_min: Float64Array; lat_min: Float64Array; lon_max: Float64Array; lat_max: Float64Array;
}

export type Layer = 'waypoints' | 'routes' | 'tracks' | 'route_points' | 'track_points';
/** A row of the engine's fields table (docs/fields.md). */
export interface Field {
  name: string;
  type: 'float64' | 'int32' | 'int64' | 'string' | 'time';
  layers: Layer[];
  gdal: string;
  togeojson: string;
  sql: string;
}
/** The engine's fields table, in its order. */
export function fields(): Promise<Field[]>;
/** The tracks with `figures: true`: after the fields (before `lines`), each track's figures row
 * for row, the columns `figures(input)` gives but `track_fid` (the layer's row i is track i),
 * worked out in the same read; the track points' elevations and times are read, and refused as
 * figures() refuses them (BadValueError). `figures: true` with any other layer is a TypeError. */
export function read(
  input: Input,
  options: Options & { layer: 'tracks'; fields?: string[]; nanoseconds?: boolean; figures: true },
): Promise<Record<string, Float64Array | Int32Array | (string | null)[] | Float64Array[][]> &
  Omit<Figures, 'track_fid' | 'track_seg_id'>>;
/** One layer's columns (every field of it, or those of `fields`), in the table's order, one
 * value per feature: numbers (float64, and the integers, all below 2^53) as Float64Array with
 * NaN where absent; times as Float64Array of whole ms since the epoch (what a Date holds; the
 * digits below a millisecond are cut off), NaN where absent, and with `nanoseconds: true`
 * `time_nanoseconds` after `time` (an Int32Array of the nanoseconds within each second); strings
 * as an Array with null where absent. Then `lon` and `lat` for point layers, or `lines` for
 * routes and tracks (per feature its parts, one per trkseg, each a Float64Array of longitude,
 * latitude pairs). A name the layer has not is a TypeError; a value that cannot be its type a
 * BadValueError. */
export function read(
  input: Input,
  options?: Options & { layer?: Layer; fields?: string[]; nanoseconds?: boolean; figures?: boolean },
): Promise<Record<string, Float64Array | Int32Array | (string | null)[] | Float64Array[][]>>;
/** Several layers in one read: each layer of `spec` with the fields it names ([] for its count
 * alone): its `size`, `columns` as read() gives them, and `lon`, `lat` for point layers. With
 * `figures: true` (`tracks` among the layers, else a TypeError), the tracks' `columns` have
 * each track's figures after its fields, as read() gives them. */
export function layers(
  input: Input,
  spec: Partial<Record<Layer, string[]>>,
  options?: Options & { figures?: boolean },
): Promise<Partial<Record<Layer, { size: number; columns: Record<string, Float64Array | (string | null)[]>; lon?: Float64Array; lat?: Float64Array }>>>;
/** The document as @tmcw/togeojson's gpx() gives it: tracks, routes, then waypoints. */
export function toGeoJSON(input: Input, options?: Options): Promise<{ type: 'FeatureCollection'; features: any[] }>;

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
/** An `ele` that is no number or a `time` that is no time, when read (`z`, `m`, `points`):
 * `Bad_value("time", "<the text, trimmed>")`; `element` ("ele" or "time"), `line` and
 * `column` (from 1, where the value's text starts) tell which and where. */
export class BadValueError extends GpxwktError {}
/** Reading the input failed: `Sys_error("<the reading error's message>")`. For a file of
 * Node's fs, the C library's text, after the path where the file cannot be opened
 * (`Sys_error("ride.gpx: No such file or directory")`, `Sys_error("Is a directory")`), the fs
 * error's fields, and the fs error as `cause`. */
export class ReadError extends GpxwktError {
  readonly code?: string;
  readonly errno?: number;
  readonly syscall?: string;
  readonly path?: string;
}
/** Memory ran out: `Out_of_memory`. */
export class OutOfMemoryError extends GpxwktError {}
