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

-- The document as layers, named and numbered as GDAL's GPX driver gives them: one function a
-- layer, a row a feature in document order. The columns: fid (the feature's place in its layer,
-- from 0: GDAL's FID, so that a track's fid is its points' track_fid, a route's its points'
-- route_fid), then the layer's fields as the fields table gives them (docs/fields.md: GDAL's
-- names and order, the ids first, the sensors last; NULL where absent), then for the point
-- layers lon and lat. The fields' columns are written in at build time from that table
-- (document/fields.def, by postgres/sql_columns.cpp), never by hand. Times are timestamptz for every
-- year 0001 to 9999, to the microsecond (the nanoseconds rounded to the nearest, ties to even).
-- A value that cannot be its field's type fails the document with bad_value (22P02), its
-- element and place in the message and DETAIL; a point without lat or lon with not_found.
-- With gpxwkt_postgis, each with an SRID argument gives a geom column instead of lon and lat.

-- waypoints: a row per wpt.
CREATE FUNCTION gpx_waypoints(gpx bytea)
  RETURNS TABLE (fid int8, @fields:waypoints@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_waypoints(gpx text)
  RETURNS TABLE (fid int8, @fields:waypoints@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_waypoints(gpx xml)
  RETURNS TABLE (fid int8, @fields:waypoints@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
-- The same, no rows where the document fails (out of memory and cancels are still errors):
-- gpx_layer_failure(gpx, 'waypoints') says why.
CREATE FUNCTION gpx_waypoints_or_null(gpx bytea)
  RETURNS TABLE (fid int8, @fields:waypoints@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_waypoints_or_null(gpx text)
  RETURNS TABLE (fid int8, @fields:waypoints@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_waypoints_or_null(gpx xml)
  RETURNS TABLE (fid int8, @fields:waypoints@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_waypoints_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- routes: a row per rte.
CREATE FUNCTION gpx_routes(gpx bytea)
  RETURNS TABLE (fid int8, @fields:routes@)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_routes(gpx text)
  RETURNS TABLE (fid int8, @fields:routes@)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_routes(gpx xml)
  RETURNS TABLE (fid int8, @fields:routes@)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
-- The same, no rows where the document fails (out of memory and cancels are still errors):
-- gpx_layer_failure(gpx, 'routes') says why.
CREATE FUNCTION gpx_routes_or_null(gpx bytea)
  RETURNS TABLE (fid int8, @fields:routes@)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_routes_or_null(gpx text)
  RETURNS TABLE (fid int8, @fields:routes@)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_routes_or_null(gpx xml)
  RETURNS TABLE (fid int8, @fields:routes@)
  AS 'MODULE_PATHNAME', 'gpxwkt_routes_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- tracks: a row per trk.
CREATE FUNCTION gpx_tracks(gpx bytea)
  RETURNS TABLE (fid int8, @fields:tracks@)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_tracks(gpx text)
  RETURNS TABLE (fid int8, @fields:tracks@)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_tracks(gpx xml)
  RETURNS TABLE (fid int8, @fields:tracks@)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
-- The same, no rows where the document fails (out of memory and cancels are still errors):
-- gpx_layer_failure(gpx, 'tracks') says why.
CREATE FUNCTION gpx_tracks_or_null(gpx bytea)
  RETURNS TABLE (fid int8, @fields:tracks@)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_tracks_or_null(gpx text)
  RETURNS TABLE (fid int8, @fields:tracks@)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_tracks_or_null(gpx xml)
  RETURNS TABLE (fid int8, @fields:tracks@)
  AS 'MODULE_PATHNAME', 'gpxwkt_tracks_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- route_points: a row per rtept.
CREATE FUNCTION gpx_route_points(gpx bytea)
  RETURNS TABLE (fid int8, @fields:route_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_route_points(gpx text)
  RETURNS TABLE (fid int8, @fields:route_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_route_points(gpx xml)
  RETURNS TABLE (fid int8, @fields:route_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
-- The same, no rows where the document fails (out of memory and cancels are still errors):
-- gpx_layer_failure(gpx, 'route_points') says why.
CREATE FUNCTION gpx_route_points_or_null(gpx bytea)
  RETURNS TABLE (fid int8, @fields:route_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_route_points_or_null(gpx text)
  RETURNS TABLE (fid int8, @fields:route_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_route_points_or_null(gpx xml)
  RETURNS TABLE (fid int8, @fields:route_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_route_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- track_points: a row per trkpt.
CREATE FUNCTION gpx_track_points(gpx bytea)
  RETURNS TABLE (fid int8, @fields:track_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_track_points(gpx text)
  RETURNS TABLE (fid int8, @fields:track_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_track_points(gpx xml)
  RETURNS TABLE (fid int8, @fields:track_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
-- The same, no rows where the document fails (out of memory and cancels are still errors):
-- gpx_layer_failure(gpx, 'track_points') says why.
CREATE FUNCTION gpx_track_points_or_null(gpx bytea)
  RETURNS TABLE (fid int8, @fields:track_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_track_points_or_null(gpx text)
  RETURNS TABLE (fid int8, @fields:track_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;
CREATE FUNCTION gpx_track_points_or_null(gpx xml)
  RETURNS TABLE (fid int8, @fields:track_points@, lon float8, lat float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_track_points_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 1000;

-- Why gpx_<layer>(gpx) refuses the document, or NULL when it reads it: the same columns as
-- gpx_failure's. With geometry, as gpxwkt_postgis's form (given an SRID) reads it, with z as its
-- z: tracks and routes then read their points' coordinates too (and their ele with z), which
-- without it they pass over.
CREATE FUNCTION gpx_layer_failure(gpx bytea, layer text, geometry boolean DEFAULT false,
                                  z boolean DEFAULT false,
                                  OUT kind text, OUT description text, OUT line int8,
                                  OUT "column" int8, OUT element text, OUT hint text)
  AS 'MODULE_PATHNAME', 'gpxwkt_layer_failure_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_layer_failure(gpx text, layer text, geometry boolean DEFAULT false,
                                  z boolean DEFAULT false,
                                  OUT kind text, OUT description text, OUT line int8,
                                  OUT "column" int8, OUT element text, OUT hint text)
  AS 'MODULE_PATHNAME', 'gpxwkt_layer_failure_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;
CREATE FUNCTION gpx_layer_failure(gpx xml, layer text, geometry boolean DEFAULT false,
                                  z boolean DEFAULT false,
                                  OUT kind text, OUT description text, OUT line int8,
                                  OUT "column" int8, OUT element text, OUT hint text)
  AS 'MODULE_PATHNAME', 'gpxwkt_layer_failure_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000;

-- The fields table's rows of a layer, in its order (the columns of gpx_<layer> after fid): the
-- name, the SQL type, GDAL's and togeojson's names for it (NULL where they have none), and
-- where it is read from.
CREATE FUNCTION gpx_fields(layer text)
  RETURNS TABLE (name text, type text, gdal text, togeojson text, elements text)
  AS 'MODULE_PATHNAME', 'gpxwkt_fields'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE ROWS 40;

-- A ride's figures (docs/figures.md): a row per trk (by => 'track', track_seg_id NULL) or per
-- trkseg (by => 'segment'), numbered as gpx_points numbers them (GDAL's track_fid and
-- track_seg_id, from 0, empty ones counted), the columns of Python's gpxwkt.figures: points;
-- lengths in metres on WGS 84, flat and with the elevations; the first and the last time, the
-- time and flat length in motion (steps over moving_speed, in metres a second: 1 km/h), the
-- greatest speed in metres a second averaged over speed_window; the elevations' least and
-- greatest, the climb and descent counting changes of climb_threshold metres or more; the
-- bounding box in degrees. NULL where a figure has nothing to go on (no time, no elevation, no
-- point): a point without a time or an elevation is never an error, nor are fewer than two
-- points; an ele or time that is no number or no time is (bad_value), as in gpx_points.
CREATE FUNCTION gpx_figures(gpx bytea, by text DEFAULT 'track',
                            moving_speed float8 DEFAULT 1000 / 3600::float8,
                            climb_threshold float8 DEFAULT 1,
                            speed_window interval DEFAULT '10 seconds')
  RETURNS TABLE (track_fid int8, track_seg_id int8, points int8, length_2d float8,
                 length_3d float8, start timestamptz, "end" timestamptz, duration interval,
                 moving_time interval, moving_length float8, max_speed float8, ele_min float8,
                 ele_max float8, ele_gain float8, ele_loss float8, lon_min float8, lat_min float8,
                 lon_max float8, lat_max float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_figures_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 10;
CREATE FUNCTION gpx_figures(gpx text, by text DEFAULT 'track',
                            moving_speed float8 DEFAULT 1000 / 3600::float8,
                            climb_threshold float8 DEFAULT 1,
                            speed_window interval DEFAULT '10 seconds')
  RETURNS TABLE (track_fid int8, track_seg_id int8, points int8, length_2d float8,
                 length_3d float8, start timestamptz, "end" timestamptz, duration interval,
                 moving_time interval, moving_length float8, max_speed float8, ele_min float8,
                 ele_max float8, ele_gain float8, ele_loss float8, lon_min float8, lat_min float8,
                 lon_max float8, lat_max float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_figures_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 10;
CREATE FUNCTION gpx_figures(gpx xml, by text DEFAULT 'track',
                            moving_speed float8 DEFAULT 1000 / 3600::float8,
                            climb_threshold float8 DEFAULT 1,
                            speed_window interval DEFAULT '10 seconds')
  RETURNS TABLE (track_fid int8, track_seg_id int8, points int8, length_2d float8,
                 length_3d float8, start timestamptz, "end" timestamptz, duration interval,
                 moving_time interval, moving_length float8, max_speed float8, ele_min float8,
                 ele_max float8, ele_gain float8, ele_loss float8, lon_min float8, lat_min float8,
                 lon_max float8, lat_max float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_figures_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 10;

-- The same, no rows where the document fails (out of memory and cancels are still errors, and
-- so are arguments out of their range): gpx_failure(gpx, z => true, m => true) says why.
CREATE FUNCTION gpx_figures_or_null(gpx bytea, by text DEFAULT 'track',
                                    moving_speed float8 DEFAULT 1000 / 3600::float8,
                                    climb_threshold float8 DEFAULT 1,
                                    speed_window interval DEFAULT '10 seconds')
  RETURNS TABLE (track_fid int8, track_seg_id int8, points int8, length_2d float8,
                 length_3d float8, start timestamptz, "end" timestamptz, duration interval,
                 moving_time interval, moving_length float8, max_speed float8, ele_min float8,
                 ele_max float8, ele_gain float8, ele_loss float8, lon_min float8, lat_min float8,
                 lon_max float8, lat_max float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_figures_or_null_bytea'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 10;
CREATE FUNCTION gpx_figures_or_null(gpx text, by text DEFAULT 'track',
                                    moving_speed float8 DEFAULT 1000 / 3600::float8,
                                    climb_threshold float8 DEFAULT 1,
                                    speed_window interval DEFAULT '10 seconds')
  RETURNS TABLE (track_fid int8, track_seg_id int8, points int8, length_2d float8,
                 length_3d float8, start timestamptz, "end" timestamptz, duration interval,
                 moving_time interval, moving_length float8, max_speed float8, ele_min float8,
                 ele_max float8, ele_gain float8, ele_loss float8, lon_min float8, lat_min float8,
                 lon_max float8, lat_max float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_figures_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 10;
CREATE FUNCTION gpx_figures_or_null(gpx xml, by text DEFAULT 'track',
                                    moving_speed float8 DEFAULT 1000 / 3600::float8,
                                    climb_threshold float8 DEFAULT 1,
                                    speed_window interval DEFAULT '10 seconds')
  RETURNS TABLE (track_fid int8, track_seg_id int8, points int8, length_2d float8,
                 length_3d float8, start timestamptz, "end" timestamptz, duration interval,
                 moving_time interval, moving_length float8, max_speed float8, ele_min float8,
                 ele_max float8, ele_gain float8, ele_loss float8, lon_min float8, lat_min float8,
                 lon_max float8, lat_max float8)
  AS 'MODULE_PATHNAME', 'gpxwkt_figures_or_null_text'
  LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE COST 10000 ROWS 10;
