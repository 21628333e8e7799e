"""gpx_points numbered as GDAL numbers the same file, the routes argument, gpx_points_or_null,
times before 1970 rounded to the microsecond, text and xml values with a byte-order mark, the
line's size bound with every ordinate at its longest text, and gpxwkt_postgis created by a
database owner who is no superuser."""
import calendar
import datetime
import math
import os
import re

import psycopg2
import pytest
from osgeo import gdal, ogr

from conftest import SHARED, SERVER_DIR, backend_pid, connect, run_program

CORPUS = os.path.join(SHARED, "corpus", "gpx")
GPX = '<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">%s</gpx>'
gdal.UseExceptions()


def pts(*points, tag="trkpt"):
    return "".join(f'<{tag} lat="{lat}" lon="{lon}"/>' for lat, lon in points)


# Two tracks of two segments each, an empty trk before them, an empty trkseg and a one-point one,
# then two routes.
NUMBERED = GPX % (
    "<trk/>"
    "<trk><trkseg>%s</trkseg><trkseg/><trkseg>%s</trkseg></trk>"
    "<trk><trkseg>%s</trkseg><trkseg>%s</trkseg></trk>"
    "<rte>%s</rte><rte>%s</rte>" % (
        pts((1, 1), (1, 2)), pts((2, 1), (2, 2), (2, 3)), pts((3, 1)), pts((4, 1), (4, 2)),
        pts((5, 1), (5, 2), tag="rtept"), pts((6, 1), tag="rtept")))


def gdal_points(document):
    """(track_fid, track_seg_id, lon, lat) of GDAL's track_points layer and (route_fid, lon,
    lat) of its route_points, or None where GDAL does not open the document."""
    path = "/vsimem/points.gpx"
    gdal.FileFromMemBuffer(path, document)
    try:
        try:
            source = ogr.Open(path)
        except RuntimeError:
            return None
        if source is None or source.GetDriver().GetName() != "GPX":
            return None
        tracks = [(f["track_fid"], f["track_seg_id"], f.GetGeometryRef().GetX(),
                   f.GetGeometryRef().GetY()) for f in source.GetLayerByName("track_points")]
        routes = [(f["route_fid"], f.GetGeometryRef().GetX(), f.GetGeometryRef().GetY())
                  for f in source.GetLayerByName("route_points")]
        return tracks, routes
    finally:
        gdal.Unlink(path)


def test_points_are_numbered_as_gdal_numbers_them(conn):
    """track and segment are GDAL's track_fid and track_seg_id, route its route_fid, for the
    made document and every corpus file both read (the coordinates alike within 1e-9)."""
    documents = [("numbered", NUMBERED.encode())]
    for name in sorted(os.listdir(CORPUS)):
        with open(os.path.join(CORPUS, name), "rb") as f:
            documents.append((name, f.read()))
    compared = 0
    with conn.cursor() as cur:
        for name, document in documents:
            expected = gdal_points(document)
            if expected is None:
                continue
            cur.execute("SELECT track, segment, route, lon, lat "
                        "FROM gpx_points_or_null(%s::bytea, routes => true)",
                        (psycopg2.Binary(document),))
            rows = cur.fetchall()
            if not rows:
                continue
            tracks = [(t, s, x, y) for t, s, r, x, y in rows if r is None]
            routes = [(r, x, y) for t, s, r, x, y in rows if r is not None]
            assert all(t is None and s is None for t, s, r, x, y in rows if r is not None), name
            assert [p[:2] for p in tracks] == [p[:2] for p in expected[0]], name
            assert [p[0] for p in routes] == [p[0] for p in expected[1]], name
            for ours, theirs in zip(tracks + routes, expected[0] + expected[1]):
                assert all(abs(a - b) <= 1e-9 for a, b in zip(ours[-2:], theirs[-2:])), name
            compared += 1
    assert compared >= 100, compared
    with conn.cursor() as cur:
        cur.execute("SELECT track, segment, lat FROM gpx_points(%s::text)", (NUMBERED,))
        assert cur.fetchall() == [(1, 0, 1), (1, 0, 1), (1, 2, 2), (1, 2, 2), (1, 2, 2),
                                  (2, 0, 3), (2, 1, 4), (2, 1, 4)]


def test_routes_when_asked(conn):
    """routes => true: each rte a line after the track segments in gpx_wkt and gpx_geometry,
    its points in gpx_points and in the count of two points; a bad value of a rtept refused
    only where routes and that value are asked for."""
    one = GPX % ("<trk><trkseg>%s</trkseg></trk><rte>%s</rte>" % (
        pts((1, 2)), '<rtept lat="3" lon="4"><ele>5</ele></rtept><rtept lat="6" lon="7"/>'))
    with conn.cursor() as cur:
        cur.execute("SELECT gpx_wkt_or_null(%s::text), gpx_wkt(%s::text, routes => true), "
                    "gpx_wkt(%s::text, z => true, routes => true), "
                    "(gpx_failure(%s::text)).kind, gpx_failure(%s::text, routes => true) IS NULL, "
                    "ST_AsText(gpx_geometry(%s::text, routes => true)), "
                    "gpx_geometry_or_null(%s::text) IS NULL", (one,) * 7)
        assert cur.fetchone() == (
            None, "MULTILINESTRING ((2.000000 1.000000), (4.000000 3.000000, 7.000000 6.000000))",
            "MULTILINESTRING Z ((2.000000 1.000000 nan), (4.000000 3.000000 5.000000, "
            "7.000000 6.000000 nan))",
            "too_few_points", True, "MULTILINESTRING((2 1),(4 3,7 6))", True)
        cur.execute("SELECT track, segment, route, lon, ele FROM gpx_points(%s::text, true)",
                    (one,))
        assert cur.fetchall() == [(0, 0, None, 2, None), (None, None, 0, 4, 5),
                                  (None, None, 0, 7, None)]
        cur.execute("SELECT count(*) FROM gpx_points(%s::text)", (one,))
        assert cur.fetchone()[0] == 1
        bad = GPX % ("<trk><trkseg>%s</trkseg></trk><rte><rtept lat='1' lon='2'>"
                     "<ele>high</ele></rtept></rte>" % pts((1, 2), (3, 4)))
        cur.execute("SELECT (gpx_failure(%s::text, z => true)).kind, "
                    "(gpx_failure(%s::text, routes => true)).kind, "
                    "(gpx_failure(%s::text, z => true, routes => true)).kind, "
                    "(SELECT count(*) FROM gpx_points_or_null(%s::text)), "
                    "(SELECT count(*) FROM gpx_points_or_null(%s::text, routes => true))",
                    (bad,) * 5)
        assert cur.fetchone() == (None, None, "bad_value", 2, 0)


def valued(tag, lat, lon, ele, second):
    return (f'<{tag} lat="{lat}" lon="{lon}"><ele>{ele}</ele>'
            f'<time>1970-01-01T00:00:0{second}Z</time></{tag}>')


def test_each_line_takes_its_own_values(conn):
    """The elevations and times of a track's second segment, of a later track and of a second
    route are their own points' in gpx_points, gpx_wkt and gpx_geometry."""
    doc = GPX % ("<trk><trkseg>%s</trkseg><trkseg>%s%s</trkseg></trk><trk><trkseg>%s</trkseg>"
                 "</trk><rte>%s</rte><rte>%s%s</rte>" % (
                     valued("trkpt", 1, 2, 10, 1), valued("trkpt", 3, 4, 20, 2),
                     valued("trkpt", 5, 6, 30, 3), valued("trkpt", 7, 8, 40, 4),
                     valued("rtept", 9, 10, 50, 5), valued("rtept", 11, 12, 60, 6),
                     valued("rtept", 13, 14, 70, 7)))
    with conn.cursor() as cur:
        cur.execute("SELECT track, segment, route, lon, ele, extract(epoch FROM time)::float8 "
                    "FROM gpx_points(%s::text, routes => true)", (doc,))
        assert cur.fetchall() == [
            (0, 0, None, 2, 10, 1), (0, 1, None, 4, 20, 2), (0, 1, None, 6, 30, 3),
            (1, 0, None, 8, 40, 4), (None, None, 0, 10, 50, 5), (None, None, 1, 12, 60, 6),
            (None, None, 1, 14, 70, 7)]
        cur.execute("SELECT gpx_wkt(%s::text, z => true, m => true, routes => true), "
                    "ST_AsText(gpx_geometry(%s::text, z => true, m => true, routes => true))",
                    (doc,) * 2)
        assert cur.fetchone() == (
            "MULTILINESTRING ZM ((2.000000 1.000000 10.000000 1.000000), "
            "(4.000000 3.000000 20.000000 2.000000, 6.000000 5.000000 30.000000 3.000000), "
            "(8.000000 7.000000 40.000000 4.000000), (10.000000 9.000000 50.000000 5.000000), "
            "(12.000000 11.000000 60.000000 6.000000, 14.000000 13.000000 70.000000 7.000000))",
            "MULTILINESTRING ZM ((2 1 10 1),(4 3 20 2,6 5 30 3),(8 7 40 4),(10 9 50 5),"
            "(12 11 60 6,14 13 70 7))")


# Documents that gpx_points refuses, each for another reason, and what gpx_failure with z and m
# calls it; beside documents it reads.
POINTS_FAILING = {
    "bad ele": (GPX % ("<trk><trkseg><trkpt lat='1' lon='2'><ele>high</ele></trkpt>%s"
                       "</trkseg></trk>" % pts((3, 4))), "bad_value"),
    "bad time": (GPX % ("<trk><trkseg><trkpt lat='1' lon='2'><time>noon</time></trkpt>%s"
                        "</trkseg></trk>" % pts((3, 4))), "bad_value"),
    "malformed": ("<gpx><trk><trkseg>" + pts((1, 2)), "xml_error"),
    "no lon": (GPX % "<trk><trkseg><trkpt lat='1'/></trkseg></trk>", "not_found"),
    "no gpx": ("<kml/>", "root_not_found"),
}
POINTS_READ = {
    "two": (GPX % ("<trk><trkseg>%s</trkseg></trk>" % pts((1, 2), (3, 4))), 2),
    "one point": (GPX % ("<trk><trkseg>%s</trkseg></trk>" % pts((1, 2))), 1),
    "none": (GPX % "", 0),
}


def test_points_or_null_and_the_rows_it_left_out(conn):
    """gpx_points_or_null: the rows of gpx_points, none for a document that fails, in one
    statement over a table where gpx_points stops at the first bad row; then the documents
    that gave no row and why, as docs/use-with.md finds them (a document with no points or one
    is not among them). STRICT and PARALLEL SAFE as the other functions."""
    with conn.cursor() as cur:
        cur.execute("CREATE TEMP TABLE up (name text, gpx bytea)")
        for name, (text, _) in {**POINTS_FAILING, **POINTS_READ}.items():
            cur.execute("INSERT INTO up VALUES (%s, %s)", (name, text.encode()))
        with pytest.raises(psycopg2.Error):
            cur.execute("SELECT count(*) FROM up, gpx_points(gpx)")
        cur.execute("SELECT name, count(p.lon) FROM up LEFT JOIN LATERAL "
                    "gpx_points_or_null(gpx) p ON true GROUP BY name")
        counts = dict(cur.fetchall())
        assert counts == {**{n: 0 for n in POINTS_FAILING},
                          **{n: k for n, (_, k) in POINTS_READ.items()}}
        cur.execute("SELECT u.name, f.kind FROM up u, gpx_failure(u.gpx, z => true, m => true) f "
                    "WHERE f.kind IS NOT NULL AND f.kind <> 'too_few_points' ORDER BY 1")
        assert dict(cur.fetchall()) == {n: k for n, (_, k) in POINTS_FAILING.items()}
        # Without z and m, the bad values are not looked at: the trap the docs warn of.
        cur.execute("SELECT count(*) FROM up WHERE gpx_failure(gpx) IS NULL AND name LIKE 'bad%%'")
        assert cur.fetchone()[0] == 2
        for name, (text, _) in POINTS_READ.items():
            cur.execute("SELECT array_agg(p::text) FROM gpx_points(%s::xml) p", (text,))
            plain = cur.fetchone()[0]
            cur.execute("SELECT array_agg(p::text) FROM gpx_points_or_null(%s::xml) p", (text,))
            assert cur.fetchone()[0] == plain, name
        cur.execute("SELECT count(*) FROM gpx_points_or_null(NULL::bytea)")
        assert cur.fetchone()[0] == 0
        cur.execute("SELECT count(*), bool_and(proisstrict), bool_and(proparallel = 's') "
                    "FROM pg_proc WHERE proname = 'gpx_points_or_null'")
        assert cur.fetchone() == (3, True, True)
        # Exhausted memory and cancels stay errors: a cancel is tested with the others.


def nanoseconds(text):
    """Nanoseconds since 1970 of a UTC time YYYY-MM-DDThh:mm:ss[.fraction]Z."""
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?Z", text)
    whole = calendar.timegm(tuple(int(v) for v in m.groups()[:6]))
    return whole * 10**9 + int((m[7] or "").ljust(9, "0"))


def microsecond_text(us):
    """A timestamptz's text at UTC for microseconds since 1970."""
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=us)
    return t.strftime("%Y-%m-%d %H:%M:%S") + (f".{t.microsecond:06d}".rstrip("0")
                                              if t.microsecond else "") + "+00"


TIMES = [
    # (time, ties): around the epoch and before it, where flooring and rounding part
    ("1969-12-31T23:59:59.999999999Z", False),
    ("1969-12-31T23:59:59.9999994Z", False),
    ("1969-12-31T23:59:59.9999995Z", True),
    ("1969-12-31T23:59:59.9999985Z", True),
    ("1969-12-31T23:59:59.0000005Z", True),
    ("1969-12-31T23:59:59.000000501Z", False),
    ("1960-06-01T12:00:00.0000015Z", True),
    ("1900-01-01T00:00:00.000000001Z", False),
    ("1970-01-01T00:00:00.0000005Z", True),
    ("1970-01-01T00:00:00.0000015Z", True),
    ("1970-01-01T00:00:00.000000999Z", False),
]


def test_times_round_to_the_nearest_microsecond(conn):
    """gpx_points' time is the nearest microsecond, a tie to the even one, on both sides of the
    epoch (1969-12-31T23:59:59.999999999Z is 1970-01-01 00:00:00); where there is no tie,
    PostgreSQL reads the same text to the same value."""
    document = GPX % ("<trk><trkseg>%s</trkseg></trk>" % "".join(
        f"<trkpt lat='1' lon='2'><time>{t}</time></trkpt>" for t, _ in TIMES))
    with conn.cursor() as cur:
        cur.execute("SET TIME ZONE 'UTC'")
        cur.execute("SELECT time::text FROM gpx_points(%s::text)", (document,))
        got = [r[0] for r in cur.fetchall()]
        for (t, tie), text in zip(TIMES, got):
            q, r = divmod(nanoseconds(t), 1000)  # floor, as Python's integers divide
            if r > 500 or (r == 500 and q % 2 == 1):
                q += 1
            assert text == microsecond_text(q), (t, text)
            if not tie:
                cur.execute("SELECT %s::timestamptz::text", (t,))
                assert cur.fetchone()[0] == text, t
        assert got[0] == "1970-01-01 00:00:00+00"


# (time, gpx_points' time at UTC, the M ordinate): every year timestamptz holds, those outside
# the nanosecond count's 1677-09-21T00:12:43.145224193Z to 2262-04-11T23:47:16.854775807Z as
# well as its least instant, each between times of the usual kind.
WIDE_TIMES = [
    ("0001-01-01T00:00:00Z", "0001-01-01 00:00:00+00", "-62135596800.000000"),
    ("1600-02-29T12:00:00.5Z", "1600-02-29 12:00:00.5+00", "-11670955199.500000"),
    ("1677-09-21T00:12:43.145224192Z", "1677-09-21 00:12:43.145224+00", "-9223372036.854776"),
    ("1677-09-21T00:12:43.145224193Z", "1677-09-21 00:12:43.145224+00", "-9223372036.854776"),
    ("2262-04-11T23:47:16.854775808Z", "2262-04-11 23:47:16.854776+00", "9223372036.854776"),
    ("9999-12-31T23:59:59.999999999Z", "10000-01-01 00:00:00+00", "253402300800.000000"),
]


@pytest.mark.parametrize("routes", [False, True])
def test_times_of_every_year(conn, routes):
    """A time of any year 0001 to 9999 is a timestamptz in gpx_points (to the microsecond) and
    its exact seconds in the M ordinate, in its place among the usual times and absent ones (in
    a route too); gpx_geometry's M is the same seconds."""
    usual = ("2024-05-01T10:00:00.25Z", "2024-05-01 10:00:00.25+00", "1714557600.250000")
    absent = (None, None, "nan")
    rows = []
    for w in WIDE_TIMES:
        rows += [usual, w, absent]
    points = "".join(f"<{'rtept' if routes else 'trkpt'} lat='1' lon='2'>"
                     + (f"<time>{t}</time>" if t else "")
                     + f"</{'rtept' if routes else 'trkpt'}>" for t, _, _ in rows)
    document = GPX % (f"<rte>{points}</rte>" if routes else f"<trk><trkseg>{points}</trkseg></trk>")
    with conn.cursor() as cur:
        cur.execute("SET TIME ZONE 'UTC'")
        cur.execute("SELECT time::text FROM gpx_points(%s::text, %s)", (document, routes))
        assert [r[0] for r in cur.fetchall()] == [r[1] for r in rows]
        cur.execute("SELECT gpx_wkt(%s::text, m => true, routes => %s)", (document, routes))
        line = cur.fetchone()[0]
        assert line == "MULTILINESTRING M ((" + ", ".join(
            f"2.000000 1.000000 {m}" for _, _, m in rows) + "))"
        # The double nearest the exact seconds (NaN where absent: the text "NaN").
        cur.execute("SELECT ST_M(geom)::text FROM ST_DumpPoints(gpx_geometry(%s::text, "
                    "m => true, routes => %s))", (document, routes))
        got = [float(r[0]) for r in cur.fetchall()]
        assert len(got) == len(rows)
        for g, (t, _, m) in zip(got, rows):
            if t is None:
                assert math.isnan(g)
            else:
                assert g == pytest.approx(float(m), abs=1e-6, rel=0), t


def test_a_time_that_is_no_time_still_fails(conn):
    """Not a time, or a date no calendar has, fails the document as before."""
    for t in ["x", "0000-01-01T00:00:00Z", "10000-01-01T00:00:00Z", "1900-02-29T00:00:00Z"]:
        document = GPX % f"<trk><trkseg><trkpt lat='1' lon='2'><time>{t}</time></trkpt></trkseg></trk>"
        with conn.cursor() as cur:
            with pytest.raises(psycopg2.Error, match=re.escape(f'Bad_value("time", "{t}")')):
                cur.execute("SELECT * FROM gpx_points(%s::text)", (document,))
        conn.rollback()


def test_text_and_xml_beginning_with_a_byte_order_mark(conn):
    """A text or xml value that begins with U+FEFF is read as the same characters without it
    (as the program reads the UTF-8 bytes with their mark), also when the declaration names
    another encoding; a refusal is placed where the program places it."""
    body = ('<?xml version="1.0" encoding="ISO-8859-1"?>\n' +
            GPX % ("<trk><name>\u00e9t\u00e9</name><trkseg>%s</trkseg></trk>"
                   % pts((46.5, 7.25), (46.75, 7.5))))
    status, line = run_program(b"\xef\xbb\xbf" + body.replace("ISO-8859-1", "UTF-8").encode())
    assert status == 0
    with conn.cursor() as cur:
        cur.execute("SELECT gpx_wkt(%s::text), gpx_wkt_or_null(%s::text), "
                    "ST_AsText(gpx_geometry(%s::text)) = ST_AsText(gpx_geometry(%s::text)), "
                    "(SELECT count(*) FROM gpx_points(%s::text)), gpx_failure(%s::text) IS NULL",
                    ("\ufeff" + body,) * 3 + (body,) + ("\ufeff" + body,) * 2)
        assert cur.fetchone() == (line, line, True, 2, True)
        # PostgreSQL's xml type takes the mark only without a declaration after it.
        cur.execute("SELECT gpx_wkt(%s::xml)", ("\ufeff" + body[body.index("\n") + 1:],))
        assert cur.fetchone()[0] == line
        broken = "\ufeff<gpx><trk>\u00e9<trkseg>"
        expected = run_program(broken.encode())[1]
        try:
            cur.execute("SELECT gpx_wkt(%s::text)", (broken,))
            assert False
        except psycopg2.Error as e:
            assert e.diag.message_primary == expected


def test_the_line_s_size_bound_at_its_longest_points(conn):
    """200,000 points whose every ordinate has its longest text: lat -17.xxxxxx, lon
    -149.xxxxxx, ele -123.5 (-123.500000), times of 1900 (M of 18 characters,
    -2208988799.999999): the line is written whole into the room its bound gave, for every z
    and m, and the backend goes on. A bound a character short a point would write 200 KB past
    its end."""
    n = 200_000
    base = datetime.datetime(1900, 1, 1)
    points = []
    for i in range(n):
        t = (base + datetime.timedelta(seconds=i)).strftime("%Y-%m-%dT%H:%M:%S") + ".000001Z"
        points.append(f'<trkpt lat="-17.{i % 1000000:06d}" lon="-149.{(i * 7) % 1000000:06d}">'
                      f"<ele>-123.5</ele><time>{t}</time></trkpt>")
    path = os.path.join(SERVER_DIR, "longest.gpx")
    with open(path, "w") as f:
        f.write(GPX % ("<trk><trkseg>" + "".join(points) + "</trkseg></trk>"))
    os.chmod(path, 0o644)

    def seconds(i):
        us = (-2208988800 + i) * 10**6 + 1
        return "-%d.%06d" % divmod(-us, 10**6)

    pid = backend_pid(conn)
    try:
        with conn.cursor() as cur:
            for z, m in [(False, False), (True, False), (False, True), (True, True)]:
                cur.execute("SELECT gpx_wkt(pg_read_binary_file(%s), z => %s, m => %s)",
                            (path, z, m))
                got = cur.fetchone()[0]
                start = "MULTILINESTRING" + {(False, False): "", (True, False): " Z",
                                             (False, True): " M", (True, True): " ZM"}[(z, m)]
                expected = start + " ((" + ", ".join(
                    f"-149.{(i * 7) % 1000000:06d} -17.{i % 1000000:06d}" +
                    (" -123.500000" if z else "") + (" " + seconds(i) if m else "")
                    for i in range(n)) + "))"
                assert len(got) == len(expected) and got == expected, (z, m)
    finally:
        os.remove(path)
    assert backend_pid(conn) == pid


def test_postgis_extension_by_a_database_owner(database):
    """gpxwkt and gpxwkt_postgis are trusted, PostGIS is not: a database owner who is no
    superuser cannot create gpxwkt_postgis with CASCADE (PostGIS refuses), but can once a
    superuser has created postgis in the database, as the README says."""
    admin = connect("postgres")
    db = "gpxwkt_owned"
    with admin.cursor() as cur:
        cur.execute(f"DROP DATABASE IF EXISTS {db}")
        cur.execute("DROP ROLE IF EXISTS gpxwkt_owner")
        cur.execute("CREATE ROLE gpxwkt_owner LOGIN")
        cur.execute(f"CREATE DATABASE {db} OWNER gpxwkt_owner")
    try:
        owner = connect(db, user="gpxwkt_owner")
        with owner.cursor() as cur:
            with pytest.raises(psycopg2.errors.InsufficientPrivilege) as refused:
                cur.execute("CREATE EXTENSION gpxwkt_postgis CASCADE")
            assert refused.value.diag.message_primary == (
                'permission denied to create extension "postgis"')
        superuser = connect(db)
        with superuser.cursor() as cur:
            cur.execute("CREATE EXTENSION postgis")
        superuser.close()
        with owner.cursor() as cur:
            cur.execute("CREATE EXTENSION gpxwkt_postgis CASCADE")
            cur.execute("SELECT ST_NPoints(gpx_geometry(%s::text))",
                        (GPX % ("<trk><trkseg>%s</trkseg></trk>" % pts((1, 2), (3, 4))),))
            assert cur.fetchone()[0] == 2
        owner.close()
    finally:
        with admin.cursor() as cur:
            cur.execute(f"DROP DATABASE IF EXISTS {db}")
            cur.execute("DROP ROLE IF EXISTS gpxwkt_owner")
        admin.close()
