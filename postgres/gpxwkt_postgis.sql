-- gpxwkt_postgis: gpx_geometry, the tracks of a GPX document as a PostGIS MultiLineString built
-- from the coordinates as read (not from the six-decimal line). Needs gpxwkt and postgis.
--
-- One member a track segment, in document order (with routes, then one a rte): an empty trkseg
-- is an empty LineString, a trkseg of one point a LineString of that one point (as ogr_fdw
-- gives the same file, and as ST_MakeLine makes of one point). Such a geometry is
-- stored, printed, measured and transformed as any other; ST_IsValid says false of it, and
-- PostGIS's WKT and binary readers (ST_GeomFromText, ST_GeomFromEWKB, binary COPY) refuse its
-- one-point member. Fewer than two points in the whole document is refused as gpx_wkt refuses it.
-- With z and m, a MultiLineString Z, M or ZM: Z the elevation, M the time in seconds since
-- 1970-01-01T00:00:00Z, NaN where a point has none. The points of gpx_points are the members'
-- points in order: for a document of one track, member segment + 1.
\echo Use "CREATE EXTENSION gpxwkt_postgis" to load this file. \quit

CREATE FUNCTION gpx_geometry(gpx bytea, srid integer DEFAULT 4326,
                             z boolean DEFAULT false, m boolean DEFAULT false,
                             routes boolean DEFAULT false) RETURNS geometry
  AS 'MODULE_PATHNAME', 'gpxwkt_geometry_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_geometry(gpx text, srid integer DEFAULT 4326,
                             z boolean DEFAULT false, m boolean DEFAULT false,
                             routes boolean DEFAULT false) RETURNS geometry
  AS 'MODULE_PATHNAME', 'gpxwkt_geometry_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_geometry(gpx xml, srid integer DEFAULT 4326,
                             z boolean DEFAULT false, m boolean DEFAULT false,
                             routes boolean DEFAULT false) RETURNS geometry
  AS 'MODULE_PATHNAME', 'gpxwkt_geometry_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;

CREATE FUNCTION gpx_geometry_or_null(gpx bytea, srid integer DEFAULT 4326,
                             z boolean DEFAULT false, m boolean DEFAULT false,
                             routes boolean DEFAULT false) RETURNS geometry
  AS 'MODULE_PATHNAME', 'gpxwkt_geometry_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_geometry_or_null(gpx text, srid integer DEFAULT 4326,
                             z boolean DEFAULT false, m boolean DEFAULT false,
                             routes boolean DEFAULT false) RETURNS geometry
  AS 'MODULE_PATHNAME', 'gpxwkt_geometry_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_geometry_or_null(gpx xml, srid integer DEFAULT 4326,
                             z boolean DEFAULT false, m boolean DEFAULT false,
                             routes boolean DEFAULT false) RETURNS geometry
  AS 'MODULE_PATHNAME', 'gpxwkt_geometry_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
