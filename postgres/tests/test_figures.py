"""gpx_figures in a real server: the same figures as Python's gpxwkt.figures on corpus files
(one engine), lengths against PostGIS's geography (GeographicLib's geodesics on WGS 84), a ride
with times and elevations missing, the arguments' checks, the _or_null form, and a cancel."""
import datetime
import decimal
import math
import os
import sys

import psycopg2
import pytest

from conftest import (BUILD, SERVER_DIR, SHARED, in_attempts, stopped_by_the_extension,
                      stopped_call, timed)

sys.path.insert(0, os.path.join(BUILD, "python"))

CORPUS = os.path.join(SHARED, "corpus", "gpx")
# Corpus files with times and elevations on their track points, from several devices, and one
# whose steps run from pole to pole (every step a long geodesic).
FILES = ["igc1.gpx", "skytraq-realdata.gpx", "track__garmin-edge-800-output.gpx",
         "track__wahoo-element-bolt.gpx", "track__garmin_xt_strk.gpx", "gdb-sample.gpx",
         "track__tpo-sample2.gpx", "track__24173415.gpx", "expertgps.gpx", "track__sbn.gpx",
         "skytraq-artificial.gpx"]
COLUMNS = ["track_fid", "track_seg_id", "points", "length_2d", "length_3d", "start", "end",
           "duration", "moving_time", "moving_length", "max_speed", "ele_min", "ele_max",
           "ele_gain", "ele_loss", "lon_min", "lat_min", "lon_max", "lat_max"]
TIMES = {"start", "end"}
DURATIONS = {"duration", "moving_time"}
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
US = datetime.timedelta(microseconds=1)
GPX = '<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">%s</gpx>'


def corpus_file(name):
    with open(os.path.join(CORPUS, name), "rb") as f:
        return f.read()


def figures(cur, document, by="track", **settings):
    """gpx_figures' rows as dicts, microseconds for its times and intervals."""
    named = "".join(f", {k} => %({k})s" for k in settings)
    cur.execute(f"SELECT * FROM gpx_figures(%(gpx)s, by => %(by)s{named})",
                dict(gpx=document, by=by, **settings))
    assert [d.name for d in cur.description] == COLUMNS
    rows = []
    for row in cur.fetchall():
        r = dict(zip(COLUMNS, row))
        for k in TIMES:
            r[k] = None if r[k] is None else (r[k] - EPOCH) // US
        for k in DURATIONS:
            r[k] = None if r[k] is None else r[k] // US
        rows.append(r)
    return rows


def microseconds(ns):
    """Nanoseconds to the nearest microsecond, a tie to the even one (as the extension rounds)."""
    q, rest = divmod(ns, 1000)
    return q + (rest > 500 or (rest == 500 and q % 2 == 1))


def python_rows(document, by, **settings):
    """Python's gpxwkt.figures as the rows gpx_figures gives (None for NaN and NaT)."""
    gpxwkt = pytest.importorskip("gpxwkt", reason="the Python module is not built in GPXWKT_BUILD")
    columns = gpxwkt.figures(document, by=by, **settings)
    n = len(columns["track_fid"])
    rows = []
    for i in range(n):
        r = {"track_seg_id": None}
        for k, a in columns.items():
            v = a[i]
            if k in TIMES or k in DURATIONS:
                ns = int(v.astype("int64"))
                r[k] = None if ns == -2**63 else microseconds(ns)
            elif a.dtype.kind == "f":
                r[k] = None if math.isnan(v) else float(v)
            else:
                r[k] = int(v)
        rows.append(r)
    return rows


@pytest.mark.parametrize("by", ["track", "segment"])
def test_figures_are_pythons(conn, by):
    """Every column of every row the same as gpxwkt.figures gives for the same bytes (the one
    engine: the doubles exactly), the numbering included; the text form reads the same."""
    with conn.cursor() as cur:
        for name in FILES:
            document = corpus_file(name)
            expected = python_rows(document, by)
            assert expected, name
            assert figures(cur, document, by) == expected, name
            assert figures(cur, document.decode("utf-8"), by) == expected, name


@pytest.mark.parametrize("settings", [
    dict(moving_speed=3.0),
    dict(climb_threshold=0.0),
    dict(climb_threshold=5.0),
])
def test_settings_are_pythons(conn, settings):
    """The same as gpxwkt.figures given the same settings, and not the defaults' figures."""
    changed = 0
    with conn.cursor() as cur:
        for name in FILES[:4]:
            document = corpus_file(name)
            got = figures(cur, document, "segment", **settings)
            assert got == python_rows(document, "segment", **settings), name
            changed += got != figures(cur, document, "segment")
    assert changed >= 2


def test_speed_window_is_pythons(conn):
    document = corpus_file("track__garmin-edge-800-output.gpx")
    with conn.cursor() as cur:
        got = figures(cur, document, "track", speed_window=datetime.timedelta(seconds=60))
        assert got == python_rows(document, "track", speed_window=60.0)
        assert got[0]["max_speed"] < figures(cur, document, "track")[0]["max_speed"]


# Per segment, PostGIS's line of the same points: ST_Length of its geography (on the spheroid:
# GeographicLib's geod_inverse a step), flat and with each point's elevation as Z (PostGIS's
# geography length adds each step's change of Z, as length_3d does).
POSTGIS_LENGTHS = """
WITH p AS (SELECT * FROM gpx_points(%(gpx)s) WITH ORDINALITY
                  AS p(track, segment, lon, lat, ele, "time", route, n))
SELECT track, segment, count(*),
       ST_Length(ST_SetSRID(ST_MakeLine(ST_MakePoint(lon, lat) ORDER BY n), 4326)::geography),
       CASE WHEN count(ele) = count(*) THEN
         ST_Length(ST_SetSRID(ST_MakeLine(ST_MakePoint(lon, lat, ele) ORDER BY n),
                              4326)::geography) END
  FROM p GROUP BY track, segment ORDER BY track, segment"""


def test_lengths_are_postgis_geography_lengths(conn):
    """length_2d and length_3d per segment within a millimetre of PostGIS's (the sum of the
    steps' micrometres; a step on the spheroid by GeographicLib in both)."""
    compared = climbing = 0
    worst_2d = worst_3d = 0.0
    with conn.cursor() as cur:
        # PostGIS's geography refuses skytraq-artificial.gpx's pole-to-pole steps ("Antipodal
        # (180 degrees long) edge detected!"); GeographicLib itself is compared on them by
        # tests/python/test_figures.py.
        for name in FILES[:-1]:
            document = corpus_file(name)
            ours = {(r["track_fid"], r["track_seg_id"]): r
                    for r in figures(cur, document, "segment")}
            cur.execute(POSTGIS_LENGTHS, dict(gpx=document))
            for track, segment, points, flat, with_z in cur.fetchall():
                r = ours[(track, segment)]
                assert r["points"] == points
                if points < 2:
                    continue
                assert abs(r["length_2d"] - flat) < 1e-3, (name, track, segment, r, flat)
                worst_2d = max(worst_2d, abs(r["length_2d"] - flat))
                if with_z is not None:
                    assert abs(r["length_3d"] - with_z) < 1e-3, (name, track, segment, with_z)
                    worst_3d = max(worst_3d, abs(r["length_3d"] - with_z))
                    # the elevations make a difference here: the comparison is not of flat ones
                    climbing += r["length_3d"] - r["length_2d"] > 0.1
                compared += 1
    print(f"\n{compared} segments: length_2d at most {worst_2d * 1e6:.3f} µm from PostGIS's, "
          f"length_3d at most {worst_3d * 1e6:.3f} µm ({climbing} segments with Z)")
    assert compared >= 20 and climbing >= 5


def test_st_3dlength_is_planar(conn):
    """ST_3DLength of a geometry in degrees adds metres of elevation to degrees: nothing to
    compare length_3d with. In a metric projection (UTM 32N) it is the projected plane's length,
    off by the projection's scale (0.9996 at the central meridian, 9° E; the ride's 8° E a
    little more): within 0.05 % of length_3d, not a millimetre."""
    document = GPX % ("<trk><trkseg>%s</trkseg></trk>" % "".join(
        f'<trkpt lat="{47 + i * 0.001}" lon="{8 + i * 0.0005}"><ele>{400 + (i % 7) * 3}</ele>'
        "</trkpt>" for i in range(200)))
    with conn.cursor() as cur:
        (r,) = figures(cur, document, "segment")
        cur.execute("SELECT ST_3DLength(g), ST_3DLength(ST_Transform(g, 32632)) FROM "
                    "(SELECT ST_SetSRID(ST_MakeLine(ST_MakePoint(lon, lat, ele)), 4326) AS g "
                    "FROM gpx_points(%s)) AS l", (document,))
        degrees, projected = cur.fetchone()
    assert abs(degrees - r["length_3d"]) > 0.5 * r["length_3d"]
    assert abs(projected / r["length_3d"] - 1) < 5e-4 and abs(projected - r["length_3d"]) > 1e-3


def point(lat, lon, ele=None, t=None):
    ele = "" if ele is None else f"<ele>{ele}</ele>"
    t = "" if t is None else f"<time>2024-05-01T10:{t // 60:02d}:{t % 60:02d}Z</time>"
    return f'<trkpt lat="{lat}" lon="{lon}">{ele}{t}</trkpt>'


def test_a_ride_with_missing_times_and_elevations(conn):
    """Points without a time or an elevation are passed over, never an error; a figure with
    nothing to go on is NULL; length_3d takes a step flat where either end has no elevation;
    the track's climb runs across its segments."""
    segments = [
        # times and elevations on some points only
        [point(47.0, 8.0, 400, 0), point(47.001, 8.0, None, 30), point(47.002, 8.0, 410, None),
         point(47.003, 8.0, 412, 90)],
        # no time, no elevation
        [point(47.01, 8.0), point(47.011, 8.0)],
        # elevations only
        [point(47.02, 8.0, 420), point(47.021, 8.0, 415)],
        [],
    ]
    document = GPX % ("<trk>%s</trk>" % "".join(
        "<trkseg>%s</trkseg>" % "".join(s) for s in segments))
    with conn.cursor() as cur:
        timed, bare, eles, empty = figures(cur, document, "segment")
        (track,) = figures(cur, document, "track")
        cur.execute("SELECT ST_Length(ST_SetSRID(ST_MakeLine(ST_MakePoint(lon, lat)), 4326)"
                    "::geography) FROM gpx_points(%s) GROUP BY segment ORDER BY segment",
                    (document,))
        flat = [r[0] for r in cur.fetchall()]
    assert [r["track_seg_id"] for r in (timed, bare, eles, empty)] == [0, 1, 2, 3]
    assert [r["points"] for r in (timed, bare, eles, empty)] == [4, 2, 2, 0]
    assert abs(timed["length_2d"] - flat[0]) < 1e-6 and abs(bare["length_2d"] - flat[1]) < 1e-6
    step = flat[0] / 3
    # only the last step has both elevations: 2 m up
    assert abs(timed["length_3d"] - (2 * step + math.hypot(step, 2))) < 1e-3
    assert bare["length_3d"] == bare["length_2d"]
    assert (timed["start"], timed["end"], timed["duration"]) == (
        1714557600_000_000, 1714557690_000_000, 90_000_000)
    # the step 0 s -> 30 s is in motion; none is bridged over the point without a time
    assert timed["moving_time"] == 30_000_000 and abs(timed["moving_length"] - step) < 1e-3
    assert timed["max_speed"] is not None
    for k in ("start", "end", "duration", "moving_time", "moving_length", "max_speed",
              "ele_min", "ele_max", "ele_gain", "ele_loss"):
        assert bare[k] is None, k
    assert (timed["ele_min"], timed["ele_max"], timed["ele_gain"], timed["ele_loss"]) == (
        400, 412, 12, 0)
    assert (eles["ele_gain"], eles["ele_loss"], eles["start"]) == (0, 5, None)
    assert empty["length_2d"] == 0 and empty["lon_min"] is None and empty["start"] is None
    # 400 -> 412, then on across the segments to 420 and down to 415
    assert (track["ele_gain"], track["ele_loss"]) == (20, 5)
    assert track["track_seg_id"] is None and track["points"] == 8
    assert (track["lat_min"], track["lat_max"]) == (47.0, 47.021)


@pytest.mark.parametrize("call, words", [
    ("gpx_figures(%s, by => 'tracks')", "by must be 'track' or 'segment', not 'tracks'"),
    ("gpx_figures_or_null(%s, by => 'trkseg')", "by must be 'track' or 'segment', not 'trkseg'"),
    ("gpx_figures(%s, moving_speed => -1)", "moving_speed must be a finite speed"),
    ("gpx_figures(%s, moving_speed => 'NaN')", "moving_speed must be a finite speed"),
    ("gpx_figures(%s, climb_threshold => 'Infinity')", "climb_threshold must be a finite"),
    ("gpx_figures(%s, speed_window => '1 month')", "speed_window must not count months"),
    ("gpx_figures(%s, speed_window => '0 s')", "speed_window must be over 0 seconds"),
    ("gpx_figures(%s, speed_window => '-5 s')", "speed_window must be over 0 seconds"),
])
def test_arguments_out_of_range_are_errors(conn, call, words):
    document = corpus_file("igc1.gpx")
    with conn.cursor() as cur:
        with pytest.raises(psycopg2.Error) as e:
            cur.execute("SELECT * FROM " + call, (document,))
        assert e.value.pgcode == "22023", e.value
        assert words in e.value.pgerror
        assert e.value.diag.message_hint


def test_a_day_counts_as_24_hours(conn):
    document = corpus_file("track__garmin-edge-800-output.gpx")
    with conn.cursor() as cur:
        cur.execute("SELECT (SELECT max_speed FROM gpx_figures(%(d)s, speed_window => '1 day'))"
                    " IS NOT DISTINCT FROM "
                    "(SELECT max_speed FROM gpx_figures(%(d)s, speed_window => '86400 s'))",
                    dict(d=document))
        assert cur.fetchone() == (True,)


def test_times_of_every_year(conn):
    """Start, end and duration of any years timestamptz holds: a device's "no time" of year 0001
    starts the ride, 9999 ends it (rounded to the microsecond, as gpx_points rounds); per
    segment too; the steps between them count as usual."""
    points = "".join(f"<trkpt lat='{lat}' lon='0'><time>{t}</time></trkpt>" for lat, t in [
        (0, "0001-01-01T00:00:00Z"), (0.001, "2024-05-01T10:00:00Z"),
        (0.002, "2024-05-01T10:00:10Z"), (0.002, "9999-12-31T23:59:59.999999Z")])
    document = GPX % f"<trk><trkseg>{points}</trkseg><trkseg>{points}</trkseg></trk>"
    whole = (datetime.datetime(9999, 12, 31, 23, 59, 59, 999999) - datetime.datetime(1, 1, 1))
    with conn.cursor() as cur:
        cur.execute("SET TIME ZONE 'UTC'")
        for by, rows, moving in (("track", 1, "20.000000"), ("segment", 2, "10.000000")):
            cur.execute("SELECT start::text, \"end\"::text, extract(epoch FROM duration), "
                        "extract(epoch FROM moving_time) FROM gpx_figures(%s::text, by => %s)",
                        (document, by))
            got = cur.fetchall()
            assert got == [("0001-01-01 00:00:00+00", "9999-12-31 23:59:59.999999+00",
                            decimal.Decimal(whole.days * 86400 + whole.seconds) +
                            decimal.Decimal("0.999999"), decimal.Decimal(moving))] * rows


@pytest.mark.parametrize("document, sqlstate", [
    (b"<gpx><trk><trkseg><trkpt lat='1' lon='2'></trkseg></trk></gpx>", "2200M"),
    (b"<gpx><trk><trkseg><trkpt lat='1' lon='2'><ele>high</ele></trkpt></trkseg></trk></gpx>",
     "22P02"),
    (b"<gpx><trk><trkseg><trkpt lat='1' lon='2'><time>noon</time></trkpt></trkseg></trk></gpx>",
     "22P02"),
    (b"not a document", "2200M"),
    (b"<kml><Placemark/></kml>", "2200L"),
])
def test_failures_are_errors_and_or_null_gives_no_rows(conn, document, sqlstate):
    with conn.cursor() as cur:
        with pytest.raises(psycopg2.Error) as e:
            cur.execute("SELECT * FROM gpx_figures(%s)", (document,))
        assert e.value.pgcode == sqlstate, e.value
        cur.execute("SELECT kind, description FROM gpx_failure(%s, z => true, m => true)",
                    (document,))
        kind, description = cur.fetchone()
        assert kind is not None and description == e.value.diag.message_primary
        cur.execute("SELECT count(*) FROM gpx_figures_or_null(%s, 'segment')", (document,))
        assert cur.fetchone() == (0,)
        cur.execute("SELECT count(*) FROM gpx_figures_or_null(%s, 'segment')",
                    (corpus_file("igc1.gpx"),))
        assert cur.fetchone()[0] > 0


def test_fewer_than_two_points_and_no_track(conn):
    with conn.cursor() as cur:
        (r,) = figures(cur, GPX % "<trk><trkseg>%s</trkseg></trk>" % point(47, 8, 400, 0))
        assert (r["points"], r["length_2d"], r["duration"], r["ele_gain"]) == (1, 0, 0, 0)
        assert (r["lon_min"], r["lat_max"], r["max_speed"]) == (8, 47, None)
        assert figures(cur, GPX % "<wpt lat='1' lon='2'/>") == []


# The long document: points with times and elevations whose steps are over 0.005° (each a
# geodesic by Karney's method, the figures' slowest path), a block repeated.
BLOCK = "".join(point(47 + (i % 2) * 0.01, 8 + (i % 1000) * 1e-4, 400 + i % 13, i % 3600)
                for i in range(20000)).encode() + b"\n"


@pytest.fixture(scope="module")
def big(database):
    """The long document in a file the server reads: doubled until its figures take two seconds
    (the call's time past gpx_failure's reading of the same values); with the seconds the
    server takes to read the file and to read the document."""
    path = os.path.join(SERVER_DIR, "figures-big.gpx")
    blocks = 8
    while True:
        with open(path, "wb") as f:
            f.write(b"<gpx><trk><trkseg>\n" + BLOCK * blocks + b"</trkseg></trk></gpx>\n")
        os.chmod(path, 0o644)
        read = timed("SELECT octet_length(pg_read_binary_file(%s))", path)
        parsed = timed("SELECT gpx_failure(pg_read_binary_file(%s), z => true, m => true)", path)
        full = timed("SELECT count(*) FROM gpx_figures(pg_read_binary_file(%s))", path)
        if full - parsed > 2 or blocks >= 512:
            break
        blocks *= 2
    print(f"\nthe long document: {blocks * 20000:,} points, reading the file {read:.2f} s, the "
          f"document {parsed - read:.2f} s, the figures {full - parsed:.2f} s")
    yield path, read, parsed
    os.remove(path)


@pytest.mark.parametrize("call, stage", [
    ("SELECT count(*) FROM gpx_figures(pg_read_binary_file(%s), 'segment')", "reading"),
    ("SELECT count(*) FROM gpx_figures(pg_read_binary_file(%s), 'segment')", "figures"),
    ("SELECT count(*) FROM gpx_figures_or_null(pg_read_file(%s))", "figures"),
])
def test_cancel_stops_a_long_call(big, call, stage):
    """pg_cancel_backend a tenth of the way through reading the document, or through working
    its figures out (the call's time past gpx_failure's reading of the same values): 57014,
    the call stopped there by the extension itself (stopped_by_the_extension), and the backend
    answers the next query."""
    path, read, parsed = big

    def check():
        reading = min(read, timed("SELECT octet_length(pg_read_binary_file(%s))", path))
        reading_document = min(parsed, timed(
            "SELECT gpx_failure(pg_read_binary_file(%s), z => true, m => true)", path))
        full = timed(call, path)
        delay = (reading + (reading_document - reading) / 10 if stage == "reading"
                 else reading_document + (full - reading_document) / 10)
        error, latency, c, _ = stopped_call(call, (path,), "SELECT pg_cancel_backend(%s)", delay)
        print(f"\n{call % 'file'}: the call {full:.2f} s, cancelled after {delay:.2f} s, the "
              f"error {latency * 1000:.0f} ms later")
        try:
            assert isinstance(error, psycopg2.errors.QueryCanceled), error
            assert error.pgcode == "57014"
            assert stopped_by_the_extension(c)
            with c.cursor() as cur:
                cur.execute("SELECT count(*) FROM gpx_figures(%s)", (corpus_file("igc1.gpx"),))
                assert cur.fetchone() == (4,)
        finally:
            c.close()

    in_attempts(check)
