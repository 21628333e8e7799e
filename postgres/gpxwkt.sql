-- gpxwkt: the program's conversion of a GPX document as SQL functions (see README.md, "In
-- PostgreSQL"). Each takes the document as a bytea (its bytes: the encoding is worked out from
-- them, as the program does), a text or an xml value (characters PostgreSQL has already decoded:
-- read as such, whatever encoding the document's declaration names).
\echo Use "CREATE EXTENSION gpxwkt" to load this file. \quit

-- The program's line without its line end; its failures are errors (SQLSTATE by kind).
CREATE FUNCTION gpx_wkt(gpx bytea) RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt(gpx text) RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt(gpx xml) RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;

-- The same, NULL where the document fails (out of memory and cancels are still errors).
CREATE FUNCTION gpx_wkt_or_null(gpx bytea) RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt_or_null(gpx text) RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_wkt_or_null(gpx xml) RETURNS text
  AS 'MODULE_PATHNAME', 'gpxwkt_wkt_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;

-- Every track point, in document order: its track and segment, numbered from 1 over the whole
-- document (segment n is member n of gpx_geometry's MultiLineString), and its coordinates as
-- read. Empty segments give no row; fewer than two points is no error here.
CREATE FUNCTION gpx_points(gpx bytea)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_points(gpx text)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_points(gpx xml)
  RETURNS TABLE (track integer, segment integer, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- Why gpx_wkt and gpx_geometry refuse the document, or NULL when they convert it: the failure's
-- kind, the program's description, and where the reader stopped (NULL where not known).
CREATE FUNCTION gpx_failure(gpx bytea, OUT kind text, OUT description text, OUT line int8,
                            OUT "column" int8)
  AS 'MODULE_PATHNAME', 'gpxwkt_failure_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_failure(gpx text, OUT kind text, OUT description text, OUT line int8,
                            OUT "column" int8)
  AS 'MODULE_PATHNAME', 'gpxwkt_failure_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_failure(gpx xml, OUT kind text, OUT description text, OUT line int8,
                            OUT "column" int8)
  AS 'MODULE_PATHNAME', 'gpxwkt_failure_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
