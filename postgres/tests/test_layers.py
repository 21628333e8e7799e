"""The document's layers in a real server: gpx_waypoints, gpx_routes, gpx_tracks,
gpx_route_points and gpx_track_points (gpxwkt), the same with geom (gpxwkt_postgis), their
_or_null forms and gpx_layer_failure: every field of a small fixture with its value and type,
the declared columns against the engine's fields table (gpx_fields), sensor spellings, times of
the years 0001 and 9999, bad values as errors with their place, a cancel, and PostGIS joins."""
import datetime
import os

import psycopg2
import pytest

from conftest import SERVER_DIR, in_attempts, stopped_by_the_extension, stopped_call, timed

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")
with open(os.path.join(SOURCE, "tests", "document", "every_field.gpx"), "rb") as f:
    EVERY_FIELD = f.read()

LAYERS = ["waypoints", "routes", "tracks", "route_points", "track_points"]
POINT_LAYERS = {"waypoints", "route_points", "track_points"}
GPX = '<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1"%s>%s</gpx>'
UTC = datetime.timezone.utc


def t(*a):
    return datetime.datetime(*a, tzinfo=UTC)


# Every feature of tests/document/every_field.gpx, with its fields that are not NULL (fid and
# the geometry's lon and lat included): the other fields of the layer must be NULL.
EXPECTED = {
    "waypoints": [
        dict(fid=0, ele=410.5, time=t(2021, 3, 4, 5, 6, 7, 123457), magvar=1.5,
             geoidheight=48.25, name="Start & finish", cmt="a comment",
             desc="the description", src="survey", link1_href="http://example.com/a",
             link1_text="first link", link1_type="text/html",
             link2_href="http://example.com/b", link2_text="second link",
             link2_type="image/png", sym="Flag", type="start", fix="3d", sat=7, hdop=1.25,
             vdop=2.5, pdop=3.75, ageofdgpsdata=4.5, dgpsid=512, atemp=12.5, wtemp=9.5,
             depth=3.25, lon=8.25, lat=47.5),
        dict(fid=1, time=t(1, 1, 1), lon=151.25, lat=-33.875),
    ],
    "routes": [
        dict(fid=0, name="Route one", cmt="route comment", desc="route description",
             src="planner", link1_href="http://example.com/r", link1_text="route link",
             number=3, type="hiking"),
    ],
    "tracks": [
        dict(fid=0, name="Track one", number=1),
        dict(fid=1, name="Track two", desc="second"),
    ],
    "route_points": [
        dict(fid=0, route_fid=0, route_point_id=0, ele=400.0, name="R1", lon=8.0, lat=47.0),
        # 9999-12-31T23:59:59.999999999Z to the nearest microsecond: the first of the year
        # 10000, which timestamptz holds (and Python's datetime does not: given as text).
        dict(fid=1, route_fid=0, route_point_id=1, time="10000-01-01 00:00:00+00", lon=8.125,
             lat=47.125),
    ],
    "track_points": [
        dict(fid=0, track_fid=0, track_seg_id=0, track_seg_point_id=0, ele=500.5,
             time=t(2021, 3, 4, 5, 6, 7), sat=5, hr=120.0, cad=80.0, power=210.0, speed=4.5,
             course=270.0, lon=7.0, lat=46.0),
        dict(fid=1, track_fid=0, track_seg_id=0, track_seg_point_id=1, ele=501.0,
             time=t(2021, 3, 4, 4, 6, 8), lon=7.125, lat=46.125),
        dict(fid=2, track_fid=0, track_seg_id=1, track_seg_point_id=0, hdop=0.75, lon=7.25,
             lat=46.25),
        dict(fid=3, track_fid=1, track_seg_id=0, track_seg_point_id=0, name="P", type="pt",
             lon=6.0, lat=45.0),
        dict(fid=4, track_fid=1, track_seg_id=1, track_seg_point_id=0, fix="2d", lon=6.125,
             lat=45.125),
        dict(fid=5, track_fid=1, track_seg_id=1, track_seg_point_id=1, cmt="last",
             link1_href="http://example.com/p", lon=6.25, lat=45.25),
    ],
}

# The Python type of each SQL type's values.
PYTHON_TYPE = {"float8": float, "int4": int, "int8": int, "text": str,
               "timestamptz": datetime.datetime}


def fields(cur, layer):
    cur.execute("SELECT name, type FROM gpx_fields(%s)", (layer,))
    return cur.fetchall()


def rows(cur, sql, *args):
    cur.execute(sql, args)
    names = [d.name for d in cur.description]
    return [dict(zip(names, r)) for r in cur.fetchall()]


def not_null(row):
    return {k: v for k, v in row.items() if v is not None}


def timestamptz(text, cur):
    """A timestamptz as a datetime, or as its text past the year 9999."""
    if text is None:
        return None
    try:
        return psycopg2.extensions.PYDATETIMETZ(text, cur)
    except ValueError:
        return text


TIMESTAMPTZ = psycopg2.extensions.new_type((1184,), "TIMESTAMPTZ_OR_TEXT", timestamptz)


@pytest.fixture
def utc(conn):
    with conn.cursor() as cur:
        cur.execute("SET TIME ZONE 'UTC'")
        psycopg2.extensions.register_type(TIMESTAMPTZ, cur)
        yield cur


def test_declared_columns_are_the_fields_table(utc):
    """Every layer function, in every form and for every input type, is declared with fid, the
    layer's fields of the engine's table (gpx_fields) with their SQL types, in order, then lon
    and lat (gpxwkt's point layers) or geom (gpxwkt_postgis's): the build wrote them from
    fields.def, so no one lists them."""
    cur = utc
    checked = 0
    for layer in LAYERS:
        table = fields(cur, layer)
        assert table and table[0][0] != "fid", layer
        cur.execute("SELECT string_agg(format_type(t::regtype, NULL), ',' ORDER BY n) "
                    "FROM unnest(%s::text[]) WITH ORDINALITY AS a(t, n)",
                    ([ty for _, ty in table],))
        types = cur.fetchone()[0].split(",")
        body = [("fid", "bigint")] + [(n, ty) for (n, _), ty in zip(table, types)]
        for name in (f"gpx_{layer}", f"gpx_{layer}_or_null"):
            cur.execute(
                "SELECT p.oid::regprocedure::text, p.pronargs, "
                "       array(SELECT (p.proargnames[i], format_type(p.proallargtypes[i], NULL)) "
                "             FROM generate_subscripts(p.proallargtypes, 1) i "
                "             WHERE p.proargmodes[i] = 't' ORDER BY i)::text, "
                "       p.proisstrict, p.provolatile, p.proparallel, p.proretset "
                "FROM pg_proc p WHERE p.proname = %s ORDER BY 1", (name,))
            found = cur.fetchall()
            # bytea, text, xml; and each with an SRID and z from gpxwkt_postgis.
            assert len(found) == 6, (name, found)
            for signature, nargs, columns, strict, volatile, parallel, retset in found:
                tail = ([("geom", "geometry")] if nargs == 3 else
                        [("lon", "double precision"), ("lat", "double precision")]
                        if layer in POINT_LAYERS else [])
                expected = "{" + ",".join('"(%s,\\"%s\\")"' % c if " " in c[1] else
                                          '"(%s,%s)"' % c for c in body + tail) + "}"
                assert columns == expected, signature
                assert (strict, volatile, parallel, retset) == (True, "i", "s", True), signature
                checked += 1
    assert checked == 5 * 2 * 6


def test_every_field_of_every_layer(utc):
    """The fixture's every feature with every field's value, NULL where the element is absent
    or empty; each value of its column's SQL type; the same from bytea, text and xml."""
    cur = utc
    for layer in LAYERS:
        types = dict(fields(cur, layer))
        got = rows(cur, f"SELECT * FROM gpx_{layer}(%s::bytea)", EVERY_FIELD)
        assert [not_null(r) for r in got] == EXPECTED[layer], layer
        for r in got:
            for name, value in r.items():
                if value is not None and name in types and not (
                        layer == "route_points" and name == "time"):
                    assert isinstance(value, PYTHON_TYPE[types[name]]), (layer, name, value)
        text = EVERY_FIELD.decode("utf-8")
        for form in ("text", "xml"):
            assert rows(cur, f"SELECT * FROM gpx_{layer}(%s::{form})", text) == got, (layer, form)
        assert rows(cur, f"SELECT * FROM gpx_{layer}_or_null(%s::bytea)", EVERY_FIELD) == got


def test_gpx_fields(utc):
    cur = utc
    cur.execute("SELECT * FROM gpx_fields('track_points') WHERE name IN ('hr', 'time', 'sat')")
    assert cur.fetchall() == [
        ("time", "timestamptz", "time", "time", "time"),
        ("sat", "int4", "sat", None, "sat"),
        ("hr", "float8", None, "heart", "heart rate (docs/spellings.md)")]
    with pytest.raises(psycopg2.errors.InvalidParameterValue):
        cur.execute("SELECT * FROM gpx_fields('trackpoints')")


SENSORS = GPX % (
    ' xmlns:ns3="http://www.garmin.com/xmlschemas/TrackPointExtension/v1"'
    ' xmlns:gpxdata="http://www.cluetrust.com/XML/GPXDATA/1/0"',
    "<trk><trkseg>"
    '<trkpt lat="46.1" lon="7.1"><extensions><ns3:TrackPointExtension><ns3:hr>141</ns3:hr>'
    "<ns3:cad>88</ns3:cad><ns3:atemp>21.5</ns3:atemp></ns3:TrackPointExtension></extensions>"
    "</trkpt>"
    '<trkpt lat="46.2" lon="7.2"><extensions><gpxdata:hr>97</gpxdata:hr>'
    "<gpxdata:cadence>61</gpxdata:cadence><gpxdata:temp>-3.5</gpxdata:temp></extensions>"
    "</trkpt>"
    '<trkpt lat="46.3" lon="7.3"><extensions><other:hr xmlns:other="urn:x">5</other:hr>'
    "</extensions></trkpt>"
    "</trkseg></trk>")


def test_sensor_readings(utc):
    """Heart rate, cadence and air temperature under Garmin Connect's ns3 prefix and
    gpxdata's names; an element of a namespace no spelling names gives nothing."""
    got = rows(utc, "SELECT hr, cad, atemp FROM gpx_track_points(%s::text) ORDER BY fid",
               SENSORS)
    assert got == [dict(hr=141.0, cad=88.0, atemp=21.5), dict(hr=97.0, cad=61.0, atemp=-3.5),
                   dict(hr=None, cad=None, atemp=None)]


def test_times_of_every_year(utc):
    """Years 0001 and 9999, and the rounding of nanoseconds to the nearest microsecond, ties to
    even; never a failure for a date timestamptz holds."""
    times = ["0001-01-01T00:00:00Z", "9999-12-31T23:59:59.9999994Z", "0001-01-01T01:00:00+01:00",
             "1969-12-31T23:59:59.0000005Z", "1969-12-31T23:59:59.0000015Z",
             "2024-02-29T12:00:00.1234565Z"]
    document = GPX % ("", "<trk><trkseg>%s</trkseg></trk>" % "".join(
        '<trkpt lat="1" lon="2"><time>%s</time></trkpt>' % x for x in times))
    utc.execute("SELECT time::text FROM gpx_track_points(%s::text) ORDER BY fid", (document,))
    assert [r[0] for r in utc.fetchall()] == [
        "0001-01-01 00:00:00+00", "9999-12-31 23:59:59.999999+00", "0001-01-01 00:00:00+00",
        "1969-12-31 23:59:59+00",
        "1969-12-31 23:59:59.000002+00", "2024-02-29 12:00:00.123456+00"]
    utc.execute("SELECT time::text FROM gpx_waypoints(%s::text)",
                (GPX % ("", '<wpt lat="1" lon="2"><time>0001-01-01T00:00:00Z</time></wpt>'),))
    assert utc.fetchall() == [("0001-01-01 00:00:00+00",)]


def bad_point(child):
    return GPX % ("", '<trk><trkseg><trkpt lat="1" lon="2"/>\n<trkpt lat="3" lon="4">%s</trkpt>'
                      "</trkseg></trk>" % child)


TPX = ' xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v2"'
# (document, the element named, its text)
BAD_VALUES = [
    (bad_point("<sat>many</sat>"), "sat", "many"),
    (bad_point("<time>soon</time>"), "time", "soon"),
    (bad_point("<ele>1,5</ele>"), "ele", "1,5"),
    (bad_point("<dgpsid>99999999999</dgpsid>"), "dgpsid", "99999999999"),
    (bad_point("<extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>1e</gpxtpx:hr>"
               "</gpxtpx:TrackPointExtension></extensions>").replace(
                   'GPX/1/1"', 'GPX/1/1"' + TPX, 1), "hr", "1e"),
]


@pytest.mark.parametrize("document, element, text", BAD_VALUES, ids=[b[1] for b in BAD_VALUES])
def test_a_bad_value_fails_the_document(utc, document, element, text):
    """A value that cannot be its type: ERROR 22P02, the element and text in the message, its
    place in DETAIL; the _or_null form gives no rows and gpx_layer_failure says why; a layer
    that does not hold that field reads the document."""
    cur = utc
    # The place is the start of the value's text, on the second line.
    column = document.split("\n")[1].index(f">{text}<") + 2
    description = f'Bad_value("{element}", "{text}")'
    with pytest.raises(psycopg2.errors.InvalidTextRepresentation) as e:
        cur.execute("SELECT count(*) FROM gpx_track_points(%s::text)", (document,))
    assert e.value.diag.message_primary == description
    assert e.value.diag.message_detail == f"line 2, column {column}"
    cur.execute("SELECT count(*) FROM gpx_track_points_or_null(%s::text)", (document,))
    assert cur.fetchone()[0] == 0
    cur.execute("SELECT f.* FROM gpx_layer_failure(%s::text, 'track_points') f", (document,))
    assert cur.fetchone() == ("bad_value", description, 2, column, element, None)
    cur.execute("SELECT count(*), gpx_layer_failure(%s::text, 'tracks') IS NULL "
                "FROM gpx_tracks(%s::text)", (document, document))
    assert cur.fetchone() == (1, True)


def test_or_null_over_a_table_and_the_failures(utc):
    """One bad document among good ones costs its own rows only; gpx_layer_failure names it.
    A trkpt without lon is read by the point and line layers that read coordinates only."""
    cur = utc
    no_lon = GPX % ("", '<trk><trkseg><trkpt lat="1"/></trkseg></trk>')
    cur.execute("CREATE TEMP TABLE docs (name text, gpx text)")
    cur.execute("INSERT INTO docs VALUES ('fixture', %s), ('bad', %s), ('no-lon', %s), "
                "('sensors', %s)", (EVERY_FIELD.decode(), BAD_VALUES[0][0], no_lon, SENSORS))
    cur.execute("SELECT d.name, count(*) FROM docs d, gpx_track_points_or_null(d.gpx) "
                "GROUP BY d.name ORDER BY d.name")
    assert cur.fetchall() == [("fixture", 6), ("sensors", 3)]
    cur.execute("SELECT d.name, f.kind, f.element "
                "FROM docs d, gpx_layer_failure(d.gpx, 'track_points') f "
                "WHERE f.kind IS NOT NULL ORDER BY d.name")
    assert cur.fetchall() == [("bad", "bad_value", "sat"), ("no-lon", "not_found", "trkpt")]
    with pytest.raises(psycopg2.errors.NullValueNotAllowed):
        cur.execute("SELECT * FROM gpx_track_points(%s::text)", (no_lon,))
    # The tracks' fields alone do not read the points' coordinates; their lines do.
    cur.execute("SELECT (SELECT count(*) FROM gpx_tracks(%s::text)), "
                "(gpx_layer_failure(%s::text, 'tracks', geometry => true)).kind",
                (no_lon, no_lon))
    assert cur.fetchone() == (1, "not_found")
    cur.execute("SELECT count(*) FROM gpx_tracks_or_null(%s::text, 4326)", (no_lon,))
    assert cur.fetchone()[0] == 0
    with pytest.raises(psycopg2.errors.InvalidParameterValue):
        cur.execute("SELECT gpx_layer_failure(%s::text, 'points')", (no_lon,))


def test_geometries(utc):
    """gpxwkt_postgis: the same rows and fields with geom for lon and lat; Points (Z the ele),
    a LineString a route, a MultiLineString a track with a member per trkseg, the SRID asked."""
    cur = utc
    for layer in LAYERS:
        plain = rows(cur, f"SELECT * FROM gpx_{layer}(%s::bytea)", EVERY_FIELD)
        got = rows(cur, f"SELECT * FROM gpx_{layer}(%s::bytea, 4326)", EVERY_FIELD)
        for p, g in zip(plain, got):
            p.pop("lon", None), p.pop("lat", None)
            assert {k: v for k, v in g.items() if k != "geom"} == p, layer
        assert len(plain) == len(got)
    cur.execute("SELECT fid, ST_AsEWKT(geom) FROM gpx_track_points(%s::bytea, 4326, true) "
                "ORDER BY fid", (EVERY_FIELD,))
    assert cur.fetchall() == [
        (0, "SRID=4326;POINT(7 46 500.5)"), (1, "SRID=4326;POINT(7.125 46.125 501)"),
        (2, "SRID=4326;POINT(7.25 46.25 NaN)"), (3, "SRID=4326;POINT(6 45 NaN)"),
        (4, "SRID=4326;POINT(6.125 45.125 NaN)"), (5, "SRID=4326;POINT(6.25 45.25 NaN)")]
    cur.execute("SELECT ST_AsEWKT(geom) FROM gpx_waypoints(%s::bytea, 3857) ORDER BY fid",
                (EVERY_FIELD,))
    assert cur.fetchall() == [("SRID=3857;POINT(8.25 47.5)",),
                              ("SRID=3857;POINT(151.25 -33.875)",)]
    cur.execute("SELECT ST_AsEWKT(geom) FROM gpx_routes(%s::bytea, 4326, z => true)",
                (EVERY_FIELD,))
    assert cur.fetchall() == [("SRID=4326;LINESTRING(8 47 400,8.125 47.125 NaN)",)]
    cur.execute("SELECT ST_AsText(geom) FROM gpx_tracks(%s::bytea, 4326) ORDER BY fid",
                (EVERY_FIELD,))
    assert cur.fetchall() == [("MULTILINESTRING((7 46,7.125 46.125),(7.25 46.25))",),
                              ("MULTILINESTRING((6 45),(6.125 45.125,6.25 45.25))",)]
    odd = GPX % ("", "<rte/><trk/><trk><trkseg/><trkseg>"
                     '<trkpt lat="1" lon="2"/><trkpt lat="3" lon="4"/></trkseg></trk>')
    cur.execute("SELECT ST_AsText(geom) FROM gpx_routes(%s::text, 4326)", (odd,))
    assert cur.fetchall() == [("LINESTRING EMPTY",)]
    cur.execute("SELECT ST_AsText(geom) FROM gpx_tracks(%s::text, 4326) ORDER BY fid", (odd,))
    assert cur.fetchall() == [("MULTILINESTRING EMPTY",), ("MULTILINESTRING(EMPTY,(2 1,4 3))",)]


def test_tracks_joined_with_their_points_heart_rate(utc):
    """The PostGIS join docs/use-with.md shows: a track's fid is its points' track_fid."""
    ride = GPX % (
        ' xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1"',
        "".join("<trk><name>%s</name><trkseg>%s</trkseg></trk>" % (name, "".join(
            '<trkpt lat="46.%d" lon="7.%d"><extensions><gpxtpx:TrackPointExtension>'
            "<gpxtpx:hr>%d</gpxtpx:hr></gpxtpx:TrackPointExtension></extensions></trkpt>"
            % (i, i, hr) for i, hr in enumerate(hrs)))
                for name, hrs in [("up", [120, 150, 171]), ("down", [110, 100])]))
    utc.execute("SELECT t.name, ST_NPoints(t.geom), max(p.hr), round(avg(p.hr)) "
                "FROM gpx_tracks(%s::text, 4326) t "
                "JOIN gpx_track_points(%s::text) p ON p.track_fid = t.fid "
                "GROUP BY t.fid, t.name, t.geom ORDER BY t.fid", (ride, ride))
    assert utc.fetchall() == [("up", 3, 171.0, 147), ("down", 2, 110.0, 105)]


# --- a cancel -----------------------------------------------------------------------------------

POINT = (b'<trkpt lat="47.1234567" lon="8.1234567"><ele>408.5</ele>'
         b"<time>2024-05-18T06:12:04Z</time><extensions><gpxtpx:TrackPointExtension>"
         b"<gpxtpx:hr>141</gpxtpx:hr><gpxtpx:cad>88</gpxtpx:cad></gpxtpx:TrackPointExtension>"
         b"</extensions></trkpt>\n")
HEAD = (b'<gpx xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">'
        b"<trk><trkseg>\n")
CALL = "SELECT count(*) FROM gpx_track_points(pg_read_binary_file(%s))"


def test_cancel_stops_a_long_track_points_call(database):
    """pg_cancel_backend a third of the way through the call's own work (after the server has
    read the file): the call ends with the cancel's error, stopped where it was by the
    extension itself (stopped_by_the_extension). The document is doubled until that work takes
    two seconds."""
    path = os.path.join(SERVER_DIR, "layers-big.gpx")
    points = 100_000
    try:
        while True:
            with open(path, "wb") as f:
                f.write(HEAD + POINT * points + b"</trkseg></trk></gpx>\n")
            os.chmod(path, 0o644)
            read = timed("SELECT octet_length(pg_read_binary_file(%s))", path)
            full = timed(CALL, path)
            if full - read > 2 or points >= 6_400_000:
                break
            points *= 2

        def check():
            reading = min(read, timed("SELECT octet_length(pg_read_binary_file(%s))", path))
            whole = timed(CALL, path)
            delay = reading + (whole - reading) / 3
            error, latency, c, _ = stopped_call(CALL, (path,), "SELECT pg_cancel_backend(%s)",
                                                delay)
            noticed = stopped_by_the_extension(c)
            c.close()
            print(f"\n{points} points: the call {whole:.2f} s (reading the file {reading:.2f} s); "
                  f"cancelled after {delay:.2f} s, the error {latency * 1000:.0f} ms later")
            assert isinstance(error, psycopg2.errors.QueryCanceled), error
            assert noticed

        in_attempts(check)
    finally:
        os.remove(path)
