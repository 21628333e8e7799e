"""The gpxwkt extensions in a real server, against the gpxwkt program: the same line or the same
failure (its text, its SQLSTATE, where the reader stopped) for every corpus file and for made
documents of every kind of failure; gpx_geometry and gpx_points with the same points; the text and
xml forms; parallel plans; cancels and timeouts; errors inside transactions; memory over many
calls; inputs that must not bring the backend down."""
import gzip
import math
import os
import re

import psycopg2
import pytest

from conftest import (SHARED, SERVER_DIR, backend_pid, connect, in_attempts,
                      run_program, status_field, stopped_by_the_extension, stopped_call, timed)

CORPUS = os.path.join(SHARED, "corpus", "gpx")
RIDE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "ride.gpx")

# The kind, the SQLSTATE and the exit status of each description, by its start.
KINDS = [
    ("You need at least 2 points track!", "too_few_points", "22023"),
    ("Xml_error(", "xml_error", "2200M"),
    ("xml_handlers.Root_not_found(", "root_not_found", "2200L"),
    ("xml_handlers.Bad_tree", "bad_tree", "2200M"),
    ("Not_found", "not_found", "22004"),
    ("Failure(", "failure", "22P02"),
    ("Bad_value(", "bad_value", "22P02"),
    ("Sys_error(", "sys_error", "58030"),
    ("Out_of_memory", "out_of_memory", "53200"),
]


def test_kinds_are_the_table_of_the_docs():
    """Every row of docs/failures.md, with its SQLSTATE, is a kind these tests hold the
    extension to, and no other."""
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "failures.md"),
              encoding="utf-8") as f:
        lines = [l for l in f.read().split("\n") if l.startswith("| `")]
    header = ["kind", "python", "also", "js", "status", "sqlstate", "description"]
    rows = [dict(zip(header, (c.strip().strip("`") for c in l.strip("|").split("|"))))
            for l in lines]
    rows = [r for r in rows if r.get("sqlstate")]
    assert {r["kind"]: r["sqlstate"] for r in rows} == {k: st for _, k, st in KINDS}


def kind_of(description):
    return next((kind, state) for start, kind, state in KINDS if description.startswith(start))


def pts(*points):
    return "".join('<trkpt lat="%s" lon="%s"/>' % p for p in points)


TWO = pts(("46.5", "7.25"), ("46.75", "7.5"))
GPX = '<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">%s</gpx>'
with open(RIDE, "rb") as f:
    RIDE_BYTES = f.read()
LATIN1 = ('<?xml version="1.0" encoding="ISO-8859-1"?>\n' + GPX % (
    "<trk><name>Col de l'Iseran, \u00e9t\u00e9</name><trkseg>%s</trkseg></trk>" % TWO)
).encode("latin-1")

# Documents made to show one behaviour each, beside the corpus: every kind of failure the
# conversion can end with, and what PostGIS must hold as it is.
MADE = {
    "not-found": GPX % ("<trk><trkseg>%s</trkseg></trk>" % '<trkpt lat="1"/><trkpt lat="1" lon="2"/>'),
    "not-a-number": GPX % ("<trk><trkseg>%s</trkseg></trk>" % pts(("1", "2"), ("45,5", "7"))),
    "kml": '<kml xmlns="http://www.opengis.net/kml/2.2"><Document/></kml>',
    "truncated": GPX.split("%s")[0] + "<trk><trkseg>" + TWO,
    "unknown-entity": GPX % ("<trk><name>&nbsp;</name><trkseg>%s</trkseg></trk>" % TWO),
    "mismatched-on-line-4": '<?xml version="1.0"?>\n<gpx>\n <trk>\n  <trkseg>%s</trk>\n</gpx>'
                            % TWO,
    "empty": "",
    "one-point": GPX % ("<trk><trkseg>%s</trkseg></trk>" % pts(("1", "2"))),
    "no-tracks": GPX % "<wpt lat='1' lon='2'/>",
    "short-segments": GPX % ("<trk><trkseg>%s</trkseg><trkseg/><trkseg>%s</trkseg></trk><trk/>"
                             "<trk><trkseg>%s</trkseg></trk>"
                             % (pts(("45", "6")), TWO, pts(("47", "8"), ("47.5", "8.5")))),
    "nan-inf": GPX % ("<trk><trkseg>%s</trkseg></trk>" % pts(("nan", "inf"), ("-inf", "-nan"),
                                                           ("1", "2"))),
    "huge-and-tiny": GPX % ("<trk><trkseg>%s</trkseg></trk>" % pts(("1e300", "-1e300"),
                                                                 ("4.9e-324", "0x1p-2"))),
    "underscores": GPX % ("<trk><trkseg>%s</trkseg></trk>" % pts(("1_0.5", "2"), ("3", "4"))),
    "gzip": gzip.compress(RIDE_BYTES, mtime=0),
    "utf-16": RIDE_BYTES.decode("utf-8").replace('encoding="UTF-8"', 'encoding="UTF-16"')
              .encode("utf-16"),
    "latin-1": LATIN1,
    "ride": RIDE_BYTES,
}


def corpus_files():
    return sorted(os.listdir(CORPUS))


def documents():
    """(name, bytes) of every corpus file and made document."""
    for name in corpus_files():
        with open(os.path.join(CORPUS, name), "rb") as f:
            yield name, f.read()
    for name, d in MADE.items():
        yield "made:" + name, d if isinstance(d, bytes) else d.encode("utf-8")


def call(cur, sql, *args):
    """(value, None) or (None, (pgcode, message, detail)) of a one-value query."""
    try:
        cur.execute(sql, args)
        return cur.fetchone()[0], None
    except psycopg2.Error as e:
        return None, (e.pgcode, e.diag.message_primary, e.diag.message_detail)


def check_answer(name, expected, got, error, failure_row, or_null):
    status, text = expected
    if status == 0:
        assert error is None, f"{name}: {error}"
        assert got == text, f"{name}: the line differs"
        assert failure_row is None, f"{name}: gpx_failure gives {failure_row}"
        assert or_null == text, f"{name}: gpx_wkt_or_null differs"
        return
    kind, state = kind_of(text)
    assert error is not None, f"{name}: converted, the program says {text}"
    code, message, detail = error
    assert (code, message) == (state, text), name
    position = re.match(r'Xml_error\(_, "line (\d+), column (\d+):', text)
    if position:
        assert detail == f"line {position[1]}, column {position[2]}", name
        assert failure_row == (kind, text, int(position[1]), int(position[2])), name
    else:
        # The place of a trkpt or a value the engine names; none for the others.
        line, column = failure_row[2:]
        assert failure_row[:2] == (kind, text), name
        assert detail == (None if line is None else f"line {line}, column {column}"), name
        assert (line is not None) == (kind in ("not_found", "failure", "bad_value")), name
    assert or_null is None, name


def test_every_document_as_the_program(conn):
    """gpx_wkt gives the program's line or its failure (message, SQLSTATE, DETAIL), gpx_failure
    the kind, description and place, gpx_wkt_or_null the line or NULL."""
    seen = set()
    with conn.cursor() as cur:
        for name, document in documents():
            expected = run_program(document)
            seen.add(expected[0] if expected[0] == 0 else kind_of(expected[1])[0])
            b = psycopg2.Binary(document)
            got, error = call(cur, "SELECT gpx_wkt(%s::bytea)", b)
            cur.execute("SELECT (f).kind, (f).description, (f).line, (f).\"column\" "
                        "FROM (SELECT gpx_failure(%s::bytea) f) s WHERE NOT (f IS NULL)", (b,))
            failure_row = cur.fetchone()
            or_null, _ = call(cur, "SELECT gpx_wkt_or_null(%s::bytea)", b)
            check_answer(name, expected, got, error, failure_row, or_null)
    # Every kind the made documents stand for was met.
    assert seen >= {0, "too_few_points", "xml_error", "root_not_found", "not_found", "failure"}


def parse_line(line):
    """The segments of the program's line: lists of (lon, lat), or of 3 or 4 ordinates for a
    line with Z, M or ZM."""
    body = line[line.index("(") + 1:-1]
    return [[tuple(float(v) for v in p.split(" ")) for p in s.split(", ")] if s else []
            for s in re.findall(r"\(([^()]*)\)", body)]


def close(a, b, tolerance):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    if math.isinf(a) or math.isinf(b):
        return a == b
    # The six decimals' rounding, with room for the decimal text read back as a double.
    return abs(a - b) <= tolerance * max(1.0, abs(a)) + 1e-11


def test_geometry_and_points_hold_the_line(conn):
    """gpx_geometry: one member a segment (an empty one EMPTY, a one-point one of that point),
    SRID 4326, the points within the line's rounding of its numbers; gpx_points: the same
    coordinates exactly, numbered as the members. Where PostGIS reads the line itself,
    ST_GeomFromText(gpx_wkt(...), 4326) has the same points within 5e-7."""
    checked = {"short": 0, "read by PostGIS": 0}
    with conn.cursor() as cur:
        for name, document in documents():
            status, line = run_program(document)
            if status != 0:
                continue
            b = psycopg2.Binary(document)
            segments = parse_line(line)
            cur.execute("SELECT ST_SRID(g), ST_NumGeometries(g), GeometryType(g), "
                        "array(SELECT ST_NPoints(ST_GeometryN(g, i)) "
                        "      FROM generate_series(1, ST_NumGeometries(g)) i) "
                        "FROM (SELECT gpx_geometry(%s::bytea) g) s", (b,))
            srid, members, gtype, sizes = cur.fetchone()
            assert (srid, gtype) == (4326, "MULTILINESTRING"), name
            assert members == len(segments), name
            assert sizes == [len(s) for s in segments], name
            cur.execute("SELECT (d).path[1], (d).path[2], ST_X((d).geom), ST_Y((d).geom) "
                        "FROM (SELECT ST_DumpPoints(gpx_geometry(%s::bytea)) d) s", (b,))
            geometry = cur.fetchall()
            # gpx_points numbers segments within their track (as GDAL does) and gives empty
            # ones no row: the member a point is in is told by where (track, segment) changes.
            cur.execute("SELECT track, segment, row_number() OVER (PARTITION BY track, segment "
                        "ORDER BY n), lon, lat "
                        "FROM gpx_points(%s::bytea) WITH ORDINALITY AS p(track, segment, lon, "
                        "lat, ele, time, route, n) ORDER BY n", (b,))
            points = cur.fetchall()
            assert len(points) == len(geometry), name
            assert [p[2:] for p in points] == [g[1:] for g in geometry] or all(
                p[2] == g[1] and all(close(x, y, 0) for x, y in zip(p[3:], g[2:]))
                for p, g in zip(points, geometry)), name
            for p, q, g, h in zip(points, points[1:], geometry, geometry[1:]):
                assert (p[:2] != q[:2]) == (g[0] != h[0]), (name, p, q, g, h)
            flat = [(i + 1, j + 1, lon, lat) for i, s in enumerate(segments)
                    for j, (lon, lat) in enumerate(s)]
            assert len(flat) == len(geometry), name
            for (m, k, lon, lat), (gm, gk, x, y) in zip(flat, geometry):
                assert (m, k) == (gm, gk), name
                assert close(x, lon, 5e-7) and close(y, lat, 5e-7), (name, m, k, x, lon, y, lat)
            if any(len(s) < 2 for s in segments):
                checked["short"] += 1
                continue
            if "inf" in line or "nan" in line:
                continue  # PostGIS's WKT reader knows no inf or nan; its WKB reader takes them
            # Both through PostGIS: the geometry against the line read by ST_GeomFromText.
            cur.execute("""
                WITH a AS (SELECT (ST_DumpPoints(gpx_geometry(%(b)s::bytea))).*),
                     w AS (SELECT (ST_DumpPoints(ST_GeomFromText(gpx_wkt(%(b)s::bytea),
                                                                 4326))).*)
                SELECT count(*), count(w.path), max(greatest(abs(ST_X(a.geom) - ST_X(w.geom)),
                                                            abs(ST_Y(a.geom) - ST_Y(w.geom))))
                FROM a LEFT JOIN w USING (path)""", {"b": b})
            count, matched, worst = cur.fetchone()
            assert count == matched == len(flat), name
            if worst is not None and not math.isnan(worst):
                assert worst <= 5e-7 + 1e-9, (name, worst)
            checked["read by PostGIS"] += 1
    assert checked["short"] >= 10 and checked["read by PostGIS"] >= 100, checked


def test_srid_and_or_null(conn):
    with conn.cursor() as cur:
        ride = psycopg2.Binary(RIDE_BYTES)
        cur.execute("SELECT ST_SRID(gpx_geometry(%s::bytea, 3857)), "
                    "ST_SRID(gpx_geometry_or_null(%s::bytea, 0))", (ride, ride))
        assert cur.fetchone() == (3857, 0)
        cur.execute("SELECT gpx_geometry_or_null('<gpx/>'::bytea) IS NULL, "
                    "gpx_geometry_or_null(%s::bytea) IS NULL", (ride,))
        assert cur.fetchone() == (True, False)
        code, message, _ = call(cur, "SELECT gpx_geometry('<gpx/>'::bytea)")[1]
        assert (code, message) == ("22023", "You need at least 2 points track!")


# A document with every case of the values: both, ele alone, time alone with a fraction of a
# microsecond and half of one (ties to even), neither, an ele with white space around it, an
# offset, and an empty time (absent).
VALUES = GPX % (
    '<trk><trkseg><trkpt lat="1" lon="2"><ele>10.5</ele><time>2026-06-01T06:00:00Z</time></trkpt>'
    '<trkpt lat="3" lon="4"><ele>-3.25</ele></trkpt>'
    '<trkpt lat="5" lon="6"><time>2026-06-01T06:00:01.0000005Z</time></trkpt></trkseg>'
    '<trkseg><trkpt lat="7" lon="8"/><trkpt lat="9" lon="10"><ele> 7 </ele>'
    '<time>2026-06-01T08:00:02.0000015+02:00</time></trkpt>'
    '<trkpt lat="11" lon="12"><time> </time></trkpt></trkseg></trk>')
VALUES_LINES = {
    (False, False): "MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000, 6.000000 5.000000), "
                    "(8.000000 7.000000, 10.000000 9.000000, 12.000000 11.000000))",
    (True, False): "MULTILINESTRING Z ((2.000000 1.000000 10.500000, 4.000000 3.000000 -3.250000, "
                   "6.000000 5.000000 nan), (8.000000 7.000000 nan, 10.000000 9.000000 7.000000, "
                   "12.000000 11.000000 nan))",
    (False, True): "MULTILINESTRING M ((2.000000 1.000000 1780293600.000000, "
                   "4.000000 3.000000 nan, 6.000000 5.000000 1780293601.000000), "
                   "(8.000000 7.000000 nan, 10.000000 9.000000 1780293602.000002, "
                   "12.000000 11.000000 nan))",
    (True, True): "MULTILINESTRING ZM ((2.000000 1.000000 10.500000 1780293600.000000, "
                  "4.000000 3.000000 -3.250000 nan, 6.000000 5.000000 nan 1780293601.000000), "
                  "(8.000000 7.000000 nan nan, 10.000000 9.000000 7.000000 1780293602.000002, "
                  "12.000000 11.000000 nan nan))",
}


def test_elevation_and_time(conn):
    """z and m: the line with Z, M or ZM (nan where a point has none), the geometry with the
    same values unrounded, gpx_points' ele and time columns (NULL where none)."""
    with conn.cursor() as cur:
        for (z, m), line in VALUES_LINES.items():
            cur.execute("SELECT gpx_wkt(%s::bytea, z => %s, m => %s), "
                        "gpx_wkt_or_null(%s::text, %s, %s)", (VALUES.encode(), z, m) + (VALUES, z, m))
            assert cur.fetchone() == (line, line), (z, m)
        cur.execute("SELECT ST_AsEWKT(gpx_geometry(%s::bytea, 4326, true, true))", (VALUES.encode(),))
        assert cur.fetchone()[0] == (
            "SRID=4326;MULTILINESTRING((2 1 10.5 1780293600,4 3 -3.25 NaN,"
            "6 5 NaN 1780293601.0000005),(8 7 NaN NaN,10 9 7 1780293602.0000014,12 11 NaN NaN))")
        # (the nearest doubles to the exact times; PostGIS prints 17 significant digits at most)
        cur.execute("SELECT ST_NDims(gpx_geometry(%s::text, z => true)), "
                    "ST_M(ST_PointN(ST_GeometryN(gpx_geometry(%s::text, m => true), 1), 1))",
                    (VALUES, VALUES))
        assert cur.fetchone() == (3, 1780293600.0)
        cur.execute("SET TIME ZONE 'UTC'")
        cur.execute("SELECT track, segment, lon, lat, ele, time::text FROM gpx_points(%s::bytea)",
                    (VALUES.encode(),))
        assert cur.fetchall() == [
            (0, 0, 2.0, 1.0, 10.5, "2026-06-01 06:00:00+00"),
            (0, 0, 4.0, 3.0, -3.25, None),
            (0, 0, 6.0, 5.0, None, "2026-06-01 06:00:01+00"),
            (0, 1, 8.0, 7.0, None, None),
            (0, 1, 10.0, 9.0, 7.0, "2026-06-01 06:00:02.000002+00"),
            (0, 1, 12.0, 11.0, None, None)]
        # A value that is no number or no time is refused where it is asked for, with its place.
        bad = GPX % ('<trk><trkseg><trkpt lat="1" lon="2">\n<ele>high</ele></trkpt>'
                     '<trkpt lat="3" lon="4"><time>yesterday</time></trkpt></trkseg></trk>')
        for z, m, expected in [(False, False, None),
                               (True, False, ("bad_value", 'Bad_value("ele", "high")', 2, 6, "ele")),
                               (False, True, ("bad_value", 'Bad_value("time", "yesterday")', 2, 53,
                                              "time"))]:
            cur.execute("SELECT f.kind, f.description, f.line, f.\"column\", f.element "
                        "FROM gpx_failure(%s::bytea, %s, %s) f", (bad.encode(), z, m))
            row = cur.fetchone()
            assert (None if row[0] is None else row) == expected, (z, m, row)
            got, error = call(cur, "SELECT gpx_wkt(%s::bytea, %s, %s)", bad.encode(), z, m)
            if expected is None:
                assert error is None
            else:
                assert error == ("22P02", expected[1], f"line {expected[2]}, column {expected[3]}")
        assert call(cur, "SELECT count(*) FROM gpx_points(%s::bytea)", bad.encode())[1][:2] == (
            "22P02", 'Bad_value("ele", "high")')


def test_corpus_values_agree(conn):
    """For the corpus files read with Z and M, the line's values, the geometry's and
    gpx_points' agree point by point."""
    compared = 0
    with conn.cursor() as cur:
        cur.execute("SET TIME ZONE 'UTC'")
        for name, document in documents():
            b = psycopg2.Binary(document)
            line, error = call(cur, "SELECT gpx_wkt(%s::bytea, true, true)", b)
            if error is not None:
                continue
            cur.execute("SELECT ele, extract(epoch FROM time)::float8 FROM gpx_points(%s::bytea)",
                        (b,))
            points = cur.fetchall()
            cur.execute("SELECT ST_Z((d).geom), ST_M((d).geom) "
                        "FROM (SELECT ST_DumpPoints(gpx_geometry(%s::bytea, 4326, true, true)) d) s",
                        (b,))
            geometry = cur.fetchall()
            written = [p for s in parse_line(line) for p in s]
            assert len(written) == len(points) == len(geometry), name
            for (ele, seconds), (gz, gm), w in zip(points, geometry, written):
                assert (ele is None) == math.isnan(w[2]) and (gz is None or math.isnan(gz)) == (
                    ele is None), name
                if ele is not None:
                    assert close(w[2], ele, 5e-7) and gz == ele, name
                assert (seconds is None) == math.isnan(w[3]) == (gm is None or math.isnan(gm)), name
                if seconds is not None:
                    assert abs(w[3] - seconds) <= 1e-6 and abs(gm - seconds) <= 1e-6, name
            compared += 1
    assert compared >= 100, compared


def test_failure_element_and_hint(conn):
    with conn.cursor() as cur:
        cur.execute("SELECT f.kind, f.line, f.\"column\", f.element, f.hint "
                    "FROM gpx_failure(%s::bytea) f", (psycopg2.Binary(MADE["gzip"]),))
        assert cur.fetchone() == ("xml_error", 1, 1, None,
                                  "the input is gzip-compressed: decompress it first")
        try:
            cur.execute("SELECT gpx_wkt(%s::bytea)", (psycopg2.Binary(MADE["gzip"]),))
            assert False
        except psycopg2.errors.InvalidXmlDocument as e:
            assert e.diag.message_hint == "the input is gzip-compressed: decompress it first"
        cur.execute("SELECT f.kind, f.element, f.hint IS NULL FROM gpx_failure(%s::text) f",
                    (MADE["not-found"],))
        assert cur.fetchone() == ("not_found", "trkpt", True)


# Files of other kinds a user drops into a load, a row each: the value, its type, the failure's
# kind and the hint (docs/failures.md). A text value is the characters as PostgreSQL holds them.
OTHER_KINDS = [
    (b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01" + bytes(range(256)) * 4, "bytea", "xml_error",
     "the input is a JPEG image, not a GPX file"),
    (b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n" + bytes(range(256)), "bytea", "xml_error",
     "the input is a PDF document, not a GPX file"),
    ("<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head></html>", "text",
     "root_not_found",
     "the input is an HTML page, not a GPX file: a download may have saved an error page"),
    ("<?xml version='1.0'?><TrainingCenterDatabase><Activities/></TrainingCenterDatabase>", "text",
     "root_not_found",
     "the input is a TCX file, not GPX: convert it to GPX first (GPSBabel reads TCX)"),
]


@pytest.mark.parametrize("value,kind,failure,hint", OTHER_KINDS,
                         ids=["jpeg", "pdf", "html", "tcx"])
def test_a_file_of_another_kind_is_named_in_the_hint(conn, value, kind, failure, hint):
    arg = psycopg2.Binary(value) if kind == "bytea" else value
    with conn.cursor() as cur:
        cur.execute(f"SELECT f.kind, f.hint FROM gpx_failure(%s::{kind}) f", (arg,))
        assert cur.fetchone() == (failure, hint)
        with pytest.raises(psycopg2.Error) as e:
            cur.execute(f"SELECT gpx_wkt(%s::{kind})", (arg,))
        assert e.value.diag.message_hint == hint


def test_text_and_xml_are_read_as_decoded(conn):
    """A text or xml value is characters PostgreSQL decoded: the line is the one of the bytes,
    whatever encoding the declaration names (a UTF-16 declaration without its byte-order mark,
    which the bytes' reading refuses, included)."""
    cases = {"latin-1": LATIN1.decode("latin-1"),
             "utf-16": MADE["utf-16"].decode("utf-16"),
             "ride": RIDE_BYTES.decode("utf-8")}
    with conn.cursor() as cur:
        for name, text in cases.items():
            status, line = run_program(MADE[name])
            assert status == 0, name
            for sql in ["SELECT gpx_wkt(%s::text)", "SELECT gpx_wkt(%s::xml)",
                        "SELECT gpx_wkt_or_null(%s::text)", "SELECT gpx_wkt_or_null(%s::xml)"]:
                got, error = call(cur, sql, text)
                assert (got, error) == (line, None), (name, sql)
            cur.execute("SELECT ST_AsEWKB(gpx_geometry(%s::text)) = ST_AsEWKB(gpx_geometry(%s)), "
                        "ST_AsEWKB(gpx_geometry(%s::xml)) = ST_AsEWKB(gpx_geometry(%s))",
                        (text, psycopg2.Binary(MADE[name])) * 2)
            assert cur.fetchone() == (True, True), name
            cur.execute("SELECT count(*) FROM gpx_points(%s::text)", (text,))
            assert cur.fetchone()[0] == len(sum(parse_line(line), []))
        # The bytes of a UTF-16 declaration without a byte-order mark are refused; the same
        # characters as text are read.
        lying = MADE["utf-16"].decode("utf-16").encode("utf-8")
        assert run_program(lying)[0] == 2
        assert call(cur, "SELECT gpx_wkt(%s::bytea)", psycopg2.Binary(lying))[1][0] == "2200M"
        assert call(cur, "SELECT gpx_wkt(%s::text)", lying.decode())[0] == run_program(
            MADE["ride"])[1]
        # Failures of text come with their place too.
        got, error = call(cur, "SELECT gpx_wkt(%s::text)", "<gpx>\n<trk>")
        assert error[0] == "2200M" and error[2] == "line 2, column 6", error


def test_text_in_other_database_encodings(database):
    """In a LATIN1 database the text is converted to UTF-8 and read so; in an SQL_ASCII one,
    where PostgreSQL keeps a text's bytes as they came, they are read as a bytea is."""
    status, line = run_program(LATIN1)
    assert status == 0
    admin = connect("postgres")
    try:
        with admin.cursor() as cur:
            for db, encoding in [("gpxwkt_latin1", "LATIN1"), ("gpxwkt_sql_ascii", "SQL_ASCII")]:
                cur.execute(f"DROP DATABASE IF EXISTS {db}")
                cur.execute(f"CREATE DATABASE {db} TEMPLATE template0 ENCODING '{encoding}' "
                            "LOCALE 'C'")
        c = connect("gpxwkt_latin1")
        with c.cursor() as cur:
            cur.execute("CREATE EXTENSION gpxwkt")
            cur.execute("SHOW server_encoding")
            assert cur.fetchone()[0] == "LATIN1"
            cur.execute("SELECT gpx_wkt(%s::text), gpx_wkt(%s::xml)", (LATIN1.decode("latin-1"),) * 2)
            assert cur.fetchone() == (line, line)
        c.close()
        c = connect("gpxwkt_sql_ascii")
        with c.cursor() as cur:
            cur.execute("CREATE EXTENSION gpxwkt")
            # The document's own bytes, ISO-8859-1 as declared, kept as they are.
            cur.execute("SELECT gpx_wkt(convert_from(%s::bytea, 'SQL_ASCII'))",
                        (psycopg2.Binary(LATIN1),))
            assert cur.fetchone()[0] == line
        c.close()
    finally:
        with admin.cursor() as cur:
            cur.execute("DROP DATABASE IF EXISTS gpxwkt_latin1")
            cur.execute("DROP DATABASE IF EXISTS gpxwkt_sql_ascii")
        admin.close()


def test_failure_in_a_transaction_then_on(conn):
    """A failing row aborts its transaction like any error; rolled back (or to a savepoint), the
    same connection and backend go on."""
    pid = backend_pid(conn)
    conn.autocommit = False
    with conn.cursor() as cur:
        cur.execute("CREATE TEMP TABLE t (gpx bytea)")
        cur.execute("INSERT INTO t VALUES (%s), ('<gpx><trk>')", (psycopg2.Binary(RIDE_BYTES),))
        with pytest.raises(psycopg2.errors.InvalidXmlDocument):
            cur.execute("SELECT gpx_wkt(gpx) FROM t")
        with pytest.raises(psycopg2.errors.InFailedSqlTransaction):
            cur.execute("SELECT 1")
        conn.rollback()
        cur.execute("CREATE TEMP TABLE t (gpx bytea)")
        cur.execute("INSERT INTO t VALUES (%s)", (psycopg2.Binary(RIDE_BYTES),))
        cur.execute("SAVEPOINT s")
        with pytest.raises(psycopg2.errors.NullValueNotAllowed):
            cur.execute("SELECT gpx_wkt(%s::bytea)", (MADE["not-found"],))
        cur.execute("ROLLBACK TO SAVEPOINT s")
        cur.execute("SELECT gpx_wkt(gpx) FROM t")
        assert cur.fetchone()[0] == run_program(RIDE_BYTES)[1]
        conn.commit()
    conn.autocommit = True
    assert backend_pid(conn) == pid


def test_or_null_and_failure_over_a_table(conn):
    """The backfill of a geometry column that stops at nothing, then the list of what failed
    and why, as docs/use-with.md shows it."""
    with conn.cursor() as cur:
        cur.execute("CREATE TEMP TABLE rides (name text PRIMARY KEY, gpx bytea, "
                    "geom geometry(MultiLineString, 4326))")
        expected = {}
        for name, document in documents():
            cur.execute("INSERT INTO rides (name, gpx) VALUES (%s, %s)",
                        (name, psycopg2.Binary(document)))
            expected[name] = run_program(document)
        cur.execute("UPDATE rides SET geom = gpx_geometry_or_null(gpx)")
        cur.execute("SELECT name, f.kind, f.description FROM rides, gpx_failure(gpx) f "
                    "WHERE geom IS NULL ORDER BY name")
        failed = {name: (kind, description) for name, kind, description in cur.fetchall()}
        assert failed == {name: (kind_of(text)[0], text)
                          for name, (status, text) in expected.items() if status != 0}
        cur.execute("SELECT count(*) FROM rides WHERE geom IS NOT NULL")
        assert cur.fetchone()[0] == sum(1 for s, _ in expected.values() if s == 0)


def plan_nodes(plan):
    yield plan
    for p in plan.get("Plans", []):
        yield from plan_nodes(p)


def test_parallel_plan_gives_the_serial_result(conn):
    """20,000 rows, one in ten failing: the planner, left to its defaults but for two workers a
    gather, converts in parallel workers, and the table it makes is the serial one."""
    with conn.cursor() as cur:
        cur.execute("""
            CREATE TABLE par AS
            SELECT i AS id, convert_to(
                '<gpx><trk><trkseg>' ||
                (SELECT string_agg(format('<trkpt lat="%s" lon="%s"><ele>%s</ele></trkpt>',
                                          40 + (i % 1000) * 0.001 + k * 0.0001,
                                          7 + (i / 1000) * 0.01 + k * 0.0002, k),
                                   '')
                 FROM generate_series(1, 20) k) ||
                CASE WHEN i % 10 = 0 THEN '<trkpt lat="1"/>' ELSE '' END ||
                '</trkseg></trk></gpx>', 'UTF8') AS gpx
            FROM generate_series(1, 20000) i""")
        cur.execute("ANALYZE par")
        query = ("SELECT id, gpx_geometry_or_null(gpx) AS geom, gpx_wkt_or_null(gpx) AS wkt "
                 "FROM par")
        cur.execute("SET max_parallel_workers_per_gather = 2")
        cur.execute("EXPLAIN (ANALYZE, VERBOSE, FORMAT JSON) " + query)
        plan = cur.fetchone()[0][0]["Plan"]
        nodes = list(plan_nodes(plan))
        gather = [n for n in nodes if n["Node Type"] == "Gather"]
        assert gather and gather[0]["Workers Launched"] == 2, plan
        scan = [n for n in nodes if n["Node Type"] == "Seq Scan" and n.get("Parallel Aware")]
        assert scan and any("gpx_geometry_or_null" in o for o in scan[0]["Output"]), scan
        cur.execute("CREATE TABLE par_parallel AS " + query)
        cur.execute("SET max_parallel_workers_per_gather = 0")
        cur.execute("EXPLAIN (FORMAT JSON) " + query)
        assert "Gather" not in str(cur.fetchone()[0])
        cur.execute("CREATE TABLE par_serial AS " + query)
        cur.execute("RESET max_parallel_workers_per_gather")
        cur.execute("SELECT count(*), count(geom), count(wkt) FROM par_serial")
        assert cur.fetchone() == (20000, 18000, 18000)
        cur.execute("""SELECT count(*) FROM par_serial s FULL JOIN par_parallel p USING (id)
                       WHERE s.wkt IS DISTINCT FROM p.wkt
                          OR ST_AsEWKB(s.geom) IS DISTINCT FROM ST_AsEWKB(p.geom)""")
        assert cur.fetchone()[0] == 0
        cur.execute("DROP TABLE par, par_parallel, par_serial")


# --- cancels ------------------------------------------------------------------------------------

POINT = b'<trkpt lat="47.1234567" lon="8.1234567"><ele>408.5</ele></trkpt>\n'
BIG_POINTS = 2_000_000  # about 130 MB


# Reading the file alone, as each kind of call reads it.
READING = {"bytea": "SELECT octet_length(pg_read_binary_file(%s))",
           "text": "SELECT octet_length(pg_read_file(%s))"}


def reading_time(kind, path):
    """The shorter of two timings: a moment's load elsewhere only ever lengthens one."""
    return min(timed(READING[kind], path) for _ in range(2))


@pytest.fixture(scope="module")
def big(database):
    """A long document in a file on the server's side, and how long reading it alone takes, as a
    bytea and as a text: the file is read by the server first, and only then converted. Its
    length is doubled until reading it takes the extension a second, whatever the machine."""
    path = os.path.join(SERVER_DIR, "big.gpx")
    points = BIG_POINTS
    while True:
        with open(path, "wb") as f:
            f.write(b"<gpx><trk><trkseg>\n" + POINT * points + b"</trkseg></trk></gpx>\n")
        os.chmod(path, 0o644)
        read = {kind: reading_time(kind, path) for kind in READING}
        converting = timed("SELECT gpx_failure(pg_read_binary_file(%s))", path) - read["bytea"]
        if converting > 1 or points >= 8 * BIG_POINTS:
            break
        points *= 2
    print(f"\nthe long document: {points:,} points, {os.path.getsize(path) / 1e6:.0f} MB, "
          f"converted in {converting:.2f} s")
    yield path, read
    os.remove(path)


def run_until_stopped(sql, args, stop, delay):
    """stopped_call, and whether the same connection then answers a query (False when it is
    gone)."""
    error, latency, c, pid = stopped_call(sql, args, stop, delay)
    noticed = stopped_by_the_extension(c)
    try:
        with c.cursor() as cur:
            cur.execute("SELECT gpx_wkt(%s::text), pg_backend_pid()", (GPX % (
                "<trk><trkseg>%s</trkseg></trk>" % TWO),))
            usable = cur.fetchone() == ("MULTILINESTRING ((7.250000 46.500000, "
                                        "7.500000 46.750000))", pid)
    except psycopg2.Error:
        usable = False
    c.close()
    return error, latency, usable, noticed


# The cancels come a tenth of the way through the conversion, and the extension must have
# stopped it there itself (stopped_by_the_extension): a cancel never noticed runs the call to its
# end and fails. The latencies are printed here, and measured per function and stage by
# bench/postgres (97-123 ms at load average 10, most of it the abort giving back the 1 GB value).
STOP_AT = 0.1
def stop_point(big, kind, call):
    """The reading alone and the whole call, timed afresh, and the moment a tenth of the way
    into the conversion."""
    path, read = big
    reading = min(read[kind], reading_time(kind, path))
    full = timed(call, path)
    converting = full - reading
    assert converting > 0.5, ("too short a conversion to stop", full, reading)
    return reading, full, reading + converting * STOP_AT


@pytest.mark.parametrize("call, kind", [
    ("octet_length(gpx_wkt(pg_read_binary_file(%s)))", "bytea"),
    ("octet_length(gpx_wkt(pg_read_file(%s)))", "text"),
    ("ST_NPoints(gpx_geometry(pg_read_binary_file(%s)))", "bytea"),
    ("(SELECT count(*) FROM gpx_points(pg_read_binary_file(%s)))", "bytea"),
    ("(SELECT count(*) FROM gpx_points_or_null(pg_read_binary_file(%s)))", "bytea"),
    ("gpx_failure(pg_read_binary_file(%s))", "bytea"),
])
def test_cancel_stops_a_long_conversion(big, call, kind):
    """pg_cancel_backend early in the conversion: 57014 query_canceled, the conversion stopped
    there by the extension itself, and the same backend answers the next query."""
    path = big[0]

    def check():
        reading, full, delay = stop_point(big, kind, "SELECT " + call)
        error, latency, usable, noticed = run_until_stopped("SELECT " + call, (path,),
                                                   "SELECT pg_cancel_backend(%s)", delay)
        print(f"\n{call % 'file'}: reading {reading:.2f} s, the whole call {full:.2f} s; "
              f"cancelled after {delay:.2f} s, the error {latency * 1000:.0f} ms later")
        assert isinstance(error, psycopg2.errors.QueryCanceled), error
        assert error.pgcode == "57014" and "canceling statement due to user request" in str(error)
        assert usable
        assert noticed

    in_attempts(check)


def test_statement_timeout_stops_a_long_conversion(big):
    path = big[0]
    call = "SELECT octet_length(gpx_wkt(pg_read_binary_file(%s)))"

    def check():
        reading, full, timeout = stop_point(big, "bytea", call)
        error, latency, usable, noticed = run_until_stopped(
            "SET statement_timeout = %d; " % (timeout * 1000) + call, (path,), None, timeout)
        print(f"\nstatement_timeout {timeout:.2f} s (the call takes {full:.2f} s): the error came "
              f"{latency * 1000:.0f} ms after it")
        assert isinstance(error, psycopg2.errors.QueryCanceled), error
        assert (error.pgcode == "57014"
                and "canceling statement due to statement timeout" in str(error))
        assert usable
        assert noticed

    in_attempts(check)


def test_terminate_ends_the_backend_cleanly(big):
    """pg_terminate_backend early in the conversion: the conversion stops there, the backend
    ends (57P01 admin_shutdown; the connection is gone), and the server goes on. The client
    learns of the end only when the connection closes, and the kernel closes it after it has
    taken back the ending backend's memory, the document's value among it."""
    path = big[0]
    call = "SELECT octet_length(gpx_wkt(pg_read_binary_file(%s)))"

    def check():
        reading, full, delay = stop_point(big, "bytea", call)
        error, latency, usable, noticed = run_until_stopped(call, (path,),
                                                   "SELECT pg_terminate_backend(%s)", delay)
        print(f"\nterminated after {delay:.2f} s (the call takes {full:.2f} s): the connection "
              f"ended {latency * 1000:.0f} ms later")
        assert isinstance(error, psycopg2.OperationalError), error
        assert error.pgcode in ("57P01", None), error  # None: closed before the error arrived
        assert not usable
        assert noticed

    in_attempts(check)
    # The server goes on (tools/postgres.sh also checks its log for a backend that crashed).
    connect().close()


# --- memory and hostile inputs ------------------------------------------------------------------


def test_many_calls_half_failing_leave_memory_flat(conn):
    """100,000 calls, half of them raising their error (caught by PL/pgSQL), the other half
    converting: the backend's resident size after them is what it was after a warm-up."""
    failing = [MADE[n] for n in ["not-found", "not-a-number", "kml", "truncated", "one-point",
                                 "unknown-entity"]]
    with conn.cursor() as cur:
        cur.execute("CREATE TEMP TABLE docs (i int, gpx bytea)")
        for i in range(100):
            d = RIDE_BYTES if i % 2 == 0 else failing[(i // 2) % len(failing)]
            cur.execute("INSERT INTO docs VALUES (%s, %s)",
                        (i, psycopg2.Binary(d if isinstance(d, bytes) else d.encode())))
        cur.execute("""
            CREATE FUNCTION pg_temp.calls(rounds int) RETURNS int LANGUAGE plpgsql AS $$
            DECLARE failed int := 0; d bytea; g geometry; n bigint;
            BEGIN
              FOR r IN 1..rounds LOOP
                FOR d IN SELECT gpx FROM docs ORDER BY i LOOP
                  BEGIN
                    CASE r % 4
                      WHEN 0 THEN PERFORM gpx_wkt(d);
                      WHEN 1 THEN g := gpx_geometry(d);
                      WHEN 2 THEN SELECT count(*) INTO n FROM gpx_points(d);
                                  IF (gpx_failure(d)).kind IS NOT NULL THEN
                                    PERFORM gpx_wkt(d);
                                  END IF;
                      ELSE PERFORM gpx_wkt(convert_from(d, 'UTF8'));
                    END CASE;
                  EXCEPTION WHEN SQLSTATE '22023' OR SQLSTATE '2200M' OR SQLSTATE '2200L'
                              OR SQLSTATE '22004' OR SQLSTATE '22P02' THEN
                    failed := failed + 1;
                  END;
                END LOOP;
              END LOOP;
              RETURN failed;
            END $$""")
        pid = backend_pid(conn)
        cur.execute("SELECT pg_temp.calls(100)")
        assert cur.fetchone()[0] == 5000
        before = status_field(pid, "VmRSS")
        cur.execute("SELECT pg_temp.calls(1000)")
        assert cur.fetchone()[0] == 50000
        after = status_field(pid, "VmRSS")
        print(f"\nVmRSS after 10,000 calls: {before} kB; after 100,000 more: {after} kB")
        assert after - before < 2048, (before, after)


def hostile():
    deep = 200000
    yield "deep nesting", b"<gpx>" + b"<a>" * deep + b"</a>" * deep + b"</gpx>"
    yield "deep trk", b"<gpx><trk><trkseg>" + b"<trkpt lat='1' lon='2'>" + b"<x>" * deep
    yield "long name", b"<gpx><" + b"n" * 17_000_000 + b"/></gpx>"
    yield "many attributes", b"<gpx><trk><trkseg><trkpt " + b" ".join(
        b"a%d='1'" % i for i in range(200000)) + b" lat='1' lon='2'/></trkseg></trk></gpx>"
    yield "NUL bytes", b"<gpx>\0\0\0</gpx>"
    yield "random", bytes((i * 7919 + 13) % 256 for i in range(100000))
    yield "half a UTF-16 unit", b"\xff\xfe<\x00g"
    yield "bad UTF-8", b"<gpx><trk><name>\xc3\x28</name></trk></gpx>"
    yield "huge numbers", (GPX % ("<trk><trkseg>%s</trkseg></trk>"
                                  % pts(*[("1e308", "-1e308")] * 20000))).encode()
    yield "many namespaces", b"<gpx " + b" ".join(b"xmlns:p%d='u%d'" % (i, i)
                                                  for i in range(100000)) + b"/>"


def test_hostile_inputs_leave_the_backend_up(conn):
    pid = backend_pid(conn)
    with conn.cursor() as cur:
        for name, document in hostile():
            expected = run_program(document)
            b = psycopg2.Binary(document)
            got, error = call(cur, "SELECT gpx_wkt(%s::bytea)", b)
            cur.execute("SELECT (f).kind, (f).description, (f).line, (f).\"column\" "
                        "FROM (SELECT gpx_failure(%s::bytea) f) s WHERE NOT (f IS NULL)", (b,))
            failure_row = cur.fetchone()
            or_null, _ = call(cur, "SELECT gpx_wkt_or_null(%s::bytea)", b)
            check_answer(name, expected, got, error, failure_row, or_null)
            call(cur, "SELECT ST_NPoints(gpx_geometry(%s::bytea))", b)
            call(cur, "SELECT count(*) FROM gpx_points(%s::bytea)", b)
    assert backend_pid(conn) == pid


def test_a_line_past_a_value_s_limit(conn):
    """1,750,000 points of 1e300: a document of 56 MB whose line would take 1.1 GB, more than a
    value holds: program_limit_exceeded, from the _or_null form too, and the backend goes on.
    The document is a file on the server's side (sent as a query's parameter, its quoting
    would cost more than the conversion)."""
    pid = backend_pid(conn)
    path = os.path.join(SERVER_DIR, "huge-numbers.gpx")
    with open(path, "wb") as f:
        f.write(b"<gpx><trk><trkseg>" + b'<trkpt lat="1e300" lon="1e300"/>' * 1_750_000 +
                b"</trkseg></trk></gpx>")
    os.chmod(path, 0o644)
    with conn.cursor() as cur:
        for sql in ["SELECT octet_length(gpx_wkt(pg_read_binary_file(%s)))",
                    "SELECT octet_length(gpx_wkt_or_null(pg_read_binary_file(%s)))"]:
            got, error = call(cur, sql, path)
            assert error is not None and error[0] == "54000", (sql, got, error)
        cur.execute("SELECT ST_NPoints(gpx_geometry(pg_read_binary_file(%s)))", (path,))
        assert cur.fetchone()[0] == 1_750_000
    os.remove(path)
    assert backend_pid(conn) == pid


def test_files_on_the_server(conn):
    """pg_read_binary_file hands gpx_geometry a file of the server's disk."""
    path = os.path.join(SERVER_DIR, "ride.gpx")
    with open(path, "wb") as f:
        f.write(RIDE_BYTES)
    os.chmod(path, 0o644)
    with conn.cursor() as cur:
        cur.execute("SELECT gpx_wkt(pg_read_binary_file(%s))", (path,))
        assert cur.fetchone()[0] == run_program(RIDE_BYTES)[1]
