-- gpxwkt: the program's conversion of a GPX document as SQL functions (see README.md, "In
-- PostgreSQL"). Each takes the document as a bytea (its bytes: the encoding is worked out from
-- them, as the program does), a text or an xml value (characters PostgreSQL has already decoded:
-- read as such, whatever encoding the document's declaration names).
\echo Use "CREATE EXTENSION gpxwkt" to load this file. \quit

-- The program's line without its line end; its failures are errors (SQLSTATE by kind). With z
-- and m, MULTILINESTRING Z, M or ZM: Z each point's elevation (its ele), M its time in seconds
-- since 1970-01-01T00:00:00Z (six decimals), nan where a point has none. With routes, each rte
-- a line of its rtept points after the track segments (and its points counted towards the two
-- the line needs).
CREATE FUNCTION gpx_wkt(gpx bytea, z boolean DEFAULT false, m boolean DEFAULT false,
                        routes boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt(gpx text, z boolean DEFAULT false, m boolean DEFAULT false,
                        routes boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt(gpx xml, z boolean DEFAULT false, m boolean DEFAULT false,
                        routes boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;

-- The same, NULL where the document fails (out of memory and cancels are still errors).
CREATE FUNCTION gpx_wkt_or_null(gpx bytea, z boolean DEFAULT false, m boolean DEFAULT false,
                        routes boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt_or_null(gpx text, z boolean DEFAULT false, m boolean DEFAULT false,
                        routes boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt_or_null(gpx xml, z boolean DEFAULT false, m boolean DEFAULT false,
                        routes boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;

-- Every track point, in document order, numbered as GDAL's GPX driver numbers its track_points
-- layer (track_fid, track_seg_id): its track among the document's trk elements and its segment
-- among its track's trkseg elements, each from 0, empty ones counted; its coordinates as read,
-- its elevation and time (NULL where it has none). With routes, the points of every rte follow,
-- with track and segment NULL and route the rte's place among them from 0 (GDAL's route_fid);
-- route is NULL for a track point. Empty segments give no row; fewer than two points is no
-- error here, an ele or time that is no number or no time is (bad_value).
CREATE FUNCTION gpx_points(gpx bytea, routes boolean DEFAULT false)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8, ele float8,
                 "time" timestamptz, route integer)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_points(gpx text, routes boolean DEFAULT false)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8, ele float8,
                 "time" timestamptz, route integer)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_points(gpx xml, routes boolean DEFAULT false)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8, ele float8,
                 "time" timestamptz, route integer)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- The same, no rows where the document fails (out of memory and cancels are still errors):
-- gpx_failure(gpx, z => true, m => true) says why, since gpx_points reads every ele and time.
CREATE FUNCTION gpx_points_or_null(gpx bytea, routes boolean DEFAULT false)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8, ele float8,
                 "time" timestamptz, route integer)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_points_or_null(gpx text, routes boolean DEFAULT false)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8, ele float8,
                 "time" timestamptz, route integer)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_points_or_null(gpx xml, routes boolean DEFAULT false)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8, ele float8,
                 "time" timestamptz, route integer)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- Why gpx_wkt and gpx_geometry (given the same z, m and routes) refuse the document, or NULL when they
-- convert it: the failure's kind, the program's description, where (for the reader's refusals
-- where it stopped, for a trkpt or a value the start of its element; NULL where not known), the
-- element it concerns, and a hint (for a file of another kind: docs/failures.md) or NULL.
CREATE FUNCTION gpx_failure(gpx bytea, z boolean DEFAULT false, m boolean DEFAULT false,
                            routes boolean DEFAULT false,
                            OUT kind text, OUT description text, OUT line int8,
                            OUT "column" int8, OUT element text, OUT hint text)
  AS 'MODULE_PATHNAME', 'gpxwkt_failure_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_failure(gpx text, z boolean DEFAULT false, m boolean DEFAULT false,
                            routes boolean DEFAULT false,
                            OUT kind text, OUT description text, OUT line int8,
                            OUT "column" int8, OUT element text, OUT hint text)
  AS 'MODULE_PATHNAME', 'gpxwkt_failure_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_failure(gpx xml, z boolean DEFAULT false, m boolean DEFAULT false,
                            routes boolean DEFAULT false,
                            OUT kind text, OUT description text, OUT line int8,
                            OUT "column" int8, OUT element text, OUT hint text)
  AS 'MODULE_PATHNAME', 'gpxwkt_failure_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
