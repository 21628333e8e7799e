-- gpxwkt: the program's conversion of a GPX document as SQL functions (see README.md, "In
-- PostgreSQL"). Each takes the document as a bytea (its bytes: the encoding is worked out from
-- them, as the program does), a text or an xml value (characters PostgreSQL has already decoded:
-- read as such, whatever encoding the document's declaration names).
\echo Use "CREATE EXTENSION gpxwkt" to load this file. \quit

-- The program's line without its line end; its failures are errors (SQLSTATE by kind). With z
-- and m, MULTILINESTRING Z, M or ZM: Z each point's elevation (its ele), M its time in seconds
-- since 1970-01-01T00:00:00Z (six decimals), nan where a point has none.
CREATE FUNCTION gpx_wkt(gpx bytea, z boolean DEFAULT false, m boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt(gpx text, z boolean DEFAULT false, m boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt(gpx xml, z boolean DEFAULT false, m boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;

-- The same, NULL where the document fails (out of memory and cancels are still errors).
CREATE FUNCTION gpx_wkt_or_null(gpx bytea, z boolean DEFAULT false, m boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt_or_null(gpx text, z boolean DEFAULT false, m boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt_or_null(gpx xml, z boolean DEFAULT false, m boolean DEFAULT false)
  RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;

-- Every track point, in document order: its track and segment, numbered from 1 over the whole
-- document (segment n is member n of gpx_geometry's MultiLineString), its coordinates as read,
-- its elevation and time (NULL where it has none). Empty segments give no row; fewer than two
-- points is no error here, an ele or time that is no number or no time is (bad_value).
CREATE FUNCTION gpx_points(gpx bytea)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8, ele float8,
                 "time" timestamptz)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_points(gpx text)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8, ele float8,
                 "time" timestamptz)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_points(gpx xml)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8, ele float8,
                 "time" timestamptz)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- Why gpx_wkt and gpx_geometry (given the same z and m) refuse the document, or NULL when they
-- convert it: the failure's kind, the program's description, where (for the reader's refusals
-- where it stopped, for a trkpt or a value the start of its element; NULL where not known), the
-- element it concerns, and a hint (for a file of another kind: docs/failures.md) or NULL.
CREATE FUNCTION gpx_failure(gpx bytea, z boolean DEFAULT false, m boolean DEFAULT false,
                            OUT kind text, OUT description text, OUT line int8,
                            OUT "column" int8, OUT element text, OUT hint text)
  AS 'MODULE_PATHNAME', 'gpxwkt_failure_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_failure(gpx text, z boolean DEFAULT false, m boolean DEFAULT false,
                            OUT kind text, OUT description text, OUT line int8,
                            OUT "column" int8, OUT element text, OUT hint text)
  AS 'MODULE_PATHNAME', 'gpxwkt_failure_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_failure(gpx xml, z boolean DEFAULT false, m boolean DEFAULT false,
                            OUT kind text, OUT description text, OUT line int8,
                            OUT "column" int8, OUT element text, OUT hint text)
  AS 'MODULE_PATHNAME', 'gpxwkt_failure_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
