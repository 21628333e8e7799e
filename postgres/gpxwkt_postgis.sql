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

-- The document's layers with their geometry: gpxwkt's gpx_<layer>(gpx) with an SRID (and z),
-- the same rows and columns with geom in place of lon and lat, last: a Point for waypoints,
-- route and track points, a LineString for a route (of its rtept), a MultiLineString for a
-- track (a member per trkseg, an empty one EMPTY), built from the coordinates as read and
-- handed to PostGIS as gpx_geometry's are. With z, Z is the ele (NaN where none). Tracks and
-- routes read their points' coordinates here (gpx_layer_failure(gpx, layer, geometry => true)
-- says why one fails).

-- waypoints: geom a Point.
CREATE FUNCTION gpx_waypoints(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:waypoints@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_waypoints(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:waypoints@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_waypoints(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:waypoints@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_waypoints_or_null(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:waypoints@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_waypoints_or_null(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:waypoints@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_waypoints_or_null(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:waypoints@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- routes: geom a LineString.
CREATE FUNCTION gpx_routes(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:routes@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_routes(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:routes@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_routes(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:routes@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_routes_or_null(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:routes@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_routes_or_null(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:routes@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_routes_or_null(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:routes@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- tracks: geom a MultiLineString.
CREATE FUNCTION gpx_tracks(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:tracks@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_tracks(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:tracks@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_tracks(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:tracks@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_tracks_or_null(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:tracks@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_tracks_or_null(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:tracks@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_tracks_or_null(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:tracks@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- route_points: geom a Point.
CREATE FUNCTION gpx_route_points(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:route_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_route_points(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:route_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_route_points(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:route_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_route_points_or_null(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:route_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_route_points_or_null(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:route_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_route_points_or_null(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:route_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- track_points: geom a Point.
CREATE FUNCTION gpx_track_points(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:track_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_track_points(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:track_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_track_points(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:track_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_track_points_or_null(gpx bytea, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:track_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_track_points_or_null(gpx text, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:track_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_track_points_or_null(gpx xml, srid integer, z boolean DEFAULT false)
  RETURNS TABLE (fid int8, @fields:track_points@, geom geometry)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
