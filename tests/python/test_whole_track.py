# Each point's elevation and time through the module: the arrays of points(), the lines with
# Z and M, routes, agreement with gpxpy and with GDAL's GPX driver (independent readers) on the
# shared corpus, and what ogr2ogr reads of the lines with Z and M.
import datetime
import fractions
import math
import os
import warnings

import numpy
import pytest

import gpxwkt

RIDE = (
    b"<gpx xmlns='http://www.topografix.com/GPX/1/1'><trk><trkseg>"
    b"<trkpt lat='47.5' lon='8.5'><ele>400.5</ele><time>2017-01-22T11:11:59Z</time></trkpt>"
    b"<trkpt lat='47.6' lon='8.6'><ele>401</ele><time>2017-01-22T12:12:00.1234567+01:00</time>"
    b"</trkpt></trkseg><trkseg><trkpt lat='47.7' lon='8.7'/></trkseg></trk>"
    b"<rte><rtept lat='1' lon='2'><ele>3</ele></rtept></rte></gpx>"
)


def test_points_are_equal_length_arrays_in_document_order():
    p = gpxwkt.points(RIDE)
    assert list(p) == ["track", "segment", "lon", "lat", "ele", "time"]
    assert {k: v.dtype.str for k, v in p.items()} == {
        "track": "<i8", "segment": "<i8", "lon": "<f8", "lat": "<f8", "ele": "<f8",
        "time": "<M8[ns]"}
    assert p["segment"].tolist() == [0, 0, 1]
    assert p["lon"].tolist() == [8.5, 8.6, 8.7]
    assert p["ele"][:2].tolist() == [400.5, 401.0] and math.isnan(p["ele"][2])
    assert p["time"][0] == numpy.datetime64("2017-01-22T11:11:59", "ns")
    assert p["time"][1] == numpy.datetime64("2017-01-22T11:12:00.123456700", "ns")
    assert numpy.isnat(p["time"][2])


def test_routes_follow_the_tracks_when_asked():
    p = gpxwkt.points(RIDE, routes=True)
    assert p["route"].tolist() == [-1, -1, -1, 0]
    assert p["track"].tolist() == [0, 0, 0, -1]
    assert p["ele"][3] == 3
    with pytest.raises(gpxwkt.TooFewPointsError):
        gpxwkt.wkt(b"<gpx><rte><rtept lat='1' lon='2'/><rtept lat='3' lon='4'/></rte></gpx>")
    assert gpxwkt.wkt(b"<gpx><rte><rtept lat='1' lon='2'/><rtept lat='3' lon='4'/></rte></gpx>",
                      routes=True) == "MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))"


def test_lines_with_z_and_m():
    assert gpxwkt.wkt(RIDE, z=True, m=True) == (
        "MULTILINESTRING ZM ((8.500000 47.500000 400.500000 1485083519.000000, "
        "8.600000 47.600000 401.000000 1485083520.123457), (8.700000 47.700000 nan nan))")
    s = gpxwkt.segments(RIDE, m=True)
    assert [a.shape for a in s] == [(2, 3), (1, 3)]
    assert s[0][1, 2] == pytest.approx(1485083520.1234567, abs=1e-6)
    assert gpxwkt.wkt(RIDE) == gpxwkt.wkt(RIDE, z=False, m=False)


def test_an_absent_value_is_nan_in_the_arrays():
    """A point without ele or time, or with an empty one (white space alone), has NaN in that
    column of segments, whatever else the document holds."""
    doc = (b"<gpx><trk><trkseg>"
           b"<trkpt lat='1' lon='2'><time>1970-01-01T00:00:01Z</time></trkpt>"
           b"<trkpt lat='3' lon='4'><ele>5</ele></trkpt>"
           b"<trkpt lat='5' lon='6'><ele> </ele><time>\n\t</time></trkpt>"
           b"<trkpt lat='7' lon='8'><ele>0</ele><time>1970-01-01T00:00:00Z</time></trkpt>"
           b"</trkseg></trk></gpx>")
    nan = float("nan")
    want = [[2, 1, nan, 1], [4, 3, 5, nan], [6, 5, nan, nan], [8, 7, 0, 0]]
    (zm,) = gpxwkt.segments(doc, z=True, m=True)
    numpy.testing.assert_array_equal(zm, want)
    (m,) = gpxwkt.segments(doc, m=True)
    numpy.testing.assert_array_equal(m, [row[:2] + row[3:] for row in want])
    (z,) = gpxwkt.segments(doc, z=True)
    numpy.testing.assert_array_equal(z, [row[:3] for row in want])


@pytest.mark.parametrize("value, element", [
    (b"<ele>12 m</ele>", "ele"),
    (b"<time>2023-02-29T00:00:00Z</time>", "time"),
    (b"<time>2017-01-22T11:11:59+25:00</time>", "time"),
    (b"<time>x</time>", "time"),
    (b"<time>0000-12-31T23:59:59Z</time>", "time"),
])
def test_a_bad_value_is_refused_with_its_place(value, element):
    doc = b"<gpx><trk><trkseg>\n<trkpt lat='1' lon='2'>" + value + b"</trkpt></trkseg></trk></gpx>"
    with pytest.raises(gpxwkt.BadValueError) as e:
        gpxwkt.points(doc)
    assert isinstance(e.value, ValueError)
    assert (e.value.kind, e.value.element, e.value.line) == ("bad_value", element, 2)
    # The filter never asks: the same document converts in two dimensions.
    with pytest.raises(gpxwkt.TooFewPointsError):
        gpxwkt.wkt(doc)


# (time, seconds since the epoch as a whole and nanoseconds, whether datetime64[ns] holds it)
WIDE_TIMES = [
    ("0001-01-01T00:00:00Z", -62135596800, 0, False),
    ("1600-02-29T12:00:00.5Z", -11670955200, 500_000_000, False),
    ("1677-09-21T00:12:43.145224192Z", -9223372037, 145_224_192, False),
    ("1677-09-21T00:12:43.145224193Z", -9223372037, 145_224_193, True),
    ("2262-04-11T23:47:16.854775807Z", 9223372036, 854_775_807, True),
    ("2262-04-11T23:47:16.854775808Z", 9223372036, 854_775_808, False),
    ("9999-12-31T23:59:59.999999999Z", 253402300799, 999_999_999, False),
]


@pytest.mark.parametrize("routes", [False, True])
def test_times_of_every_year(routes):
    """A time outside datetime64[ns] is NaT in points(), with one warning naming how many, in
    its place among usual and absent times; segments(m=True) has the double nearest its exact
    seconds, and the M line its six decimals."""
    tag = "rtept" if routes else "trkpt"
    usual = "2024-05-01T10:00:00.25Z"
    points = "".join(f"<{tag} lat='1' lon='2'><time>{usual}</time></{tag}>"
                     f"<{tag} lat='1' lon='2'><time>{t}</time></{tag}><{tag} lat='1' lon='2'/>"
                     for t, _, _, _ in WIDE_TIMES)
    doc = (f"<gpx><rte>{points}</rte></gpx>" if routes
           else f"<gpx><trk><trkseg>{points}</trkseg></trk></gpx>").encode()
    outside = sum(not held for _, _, _, held in WIDE_TIMES)
    with pytest.warns(UserWarning, match=f"gpxwkt.points: {outside} times lie outside "
                      r"datetime64\[ns\]'s range") as caught:
        p = gpxwkt.points(doc, routes=routes)
    assert len(caught) == 1
    assert p["time"].dtype == numpy.dtype("datetime64[ns]")
    want = []
    for _, s, ns, held in WIDE_TIMES:
        want += [numpy.datetime64(usual[:-1], "ns"),
                 numpy.datetime64(s * 10**9 + ns, "ns") if held else numpy.datetime64("NaT"),
                 numpy.datetime64("NaT")]
    numpy.testing.assert_array_equal(p["time"], numpy.array(want, dtype="datetime64[ns]"))
    (m,) = gpxwkt.segments(doc, m=True, routes=routes)
    for i, (t, s, ns, _) in enumerate(WIDE_TIMES):
        assert m[3 * i + 1, 2] == float(fractions.Fraction(s * 10**9 + ns, 10**9)), t
        assert m[3 * i, 2] == 1714557600.25 and math.isnan(m[3 * i + 2, 2])
    line = gpxwkt.wkt(doc, m=True, routes=routes)
    assert "2.000000 1.000000 -62135596800.000000, " in line
    assert "2.000000 1.000000 253402300800.000000, " in line
    # Within the range, no warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        gpxwkt.points(doc.replace(b"0001-01-01", b"2001-01-01").replace(b"1600-", b"2000-")
                      .replace(b"9999-", b"2222-").replace(b".145224192", b".145224193")
                      .replace(b".854775808", b".854775807"), routes=routes)


def test_one_time_outside_is_named_once():
    doc = (b"<gpx><trk><trkseg><trkpt lat='1' lon='2'><time>0001-01-01T00:00:00Z</time></trkpt>"
           b"</trkseg></trk></gpx>")
    with pytest.warns(UserWarning, match=r"gpxwkt.points: 1 time lies outside .* is NaT"):
        assert numpy.isnat(gpxwkt.points(doc)["time"][0])


def gpxpy_points(path):
    gpxpy = pytest.importorskip("gpxpy")
    with open(path, encoding="utf-8", errors="strict") as f:
        g = gpxpy.parse(f)
    return [[(p.longitude, p.latitude, p.elevation, p.time) for p in s.points]
            for t in g.tracks for s in t.segments]


# Files where gpxpy reads otherwise, and why.
GPXPY_DIFFERENCES = {}


def test_agrees_with_gpxpy_on_the_corpus(corpus):
    pytest.importorskip("gpxpy")
    compared = 0
    differing = {}
    for path in corpus:
        try:
            ours = gpxwkt.points(path)
        except gpxwkt.Error:
            continue
        try:
            theirs = gpxpy_points(path)
        except Exception as e:  # gpxpy refuses what we read
            differing[os.path.basename(path)] = f"gpxpy: {type(e).__name__}"
            continue
        flat = [p for s in theirs for p in s]
        problem = None
        # Our segments' sizes: the runs of one (track, segment) pair; an empty trkseg has none.
        pairs = ours["track"] * (1 << 32) + ours["segment"]
        ours_sizes = numpy.diff(numpy.flatnonzero(numpy.diff(pairs, prepend=-1, append=-1) != 0))
        if [len(s) for s in theirs if s] != ours_sizes.tolist():
            problem = f"segments of {[len(s) for s in theirs if s]} points, ours {ours_sizes}"
        else:
            for i, (lon, lat, ele, time) in enumerate(flat):
                if abs(lon - ours["lon"][i]) > 1e-9 or abs(lat - ours["lat"][i]) > 1e-9:
                    problem = f"point {i}: coordinates"
                elif (ele is None) != math.isnan(ours["ele"][i]) or (
                        ele is not None and ele != ours["ele"][i]):
                    problem = f"point {i}: ele {ele} against {ours['ele'][i]}"
                elif time is not None:
                    if time.tzinfo is None:
                        time = time.replace(tzinfo=datetime.timezone.utc)
                    want = int(time.timestamp()) * 1_000_000 + time.microsecond
                    got = ours["time"][i].astype("datetime64[us]").astype(numpy.int64)
                    if numpy.isnat(ours["time"][i]) or want != got:
                        problem = f"point {i}: time {time.isoformat()} against {ours['time'][i]}"
                if problem:
                    break
        compared += 1
        if problem:
            differing[os.path.basename(path)] = problem
    assert compared > 100
    assert differing == GPXPY_DIFFERENCES


def test_what_debians_shapely_makes_of_z_and_m():
    """Pinned so that a newer shapely is noticed: the docs steer shapely users to the arrays,
    since shapely 1.8 (GEOS 3.11) loses M and NaN elevations."""
    shapely_wkt = pytest.importorskip("shapely.wkt")
    ride = RIDE.replace(b"</trkseg><trkseg><trkpt lat='47.7' lon='8.7'/>", b"")
    zm = shapely_wkt.loads(gpxwkt.wkt(ride, z=True, m=True))
    assert zm.has_z
    assert [len(c) for c in zm.geoms[0].coords] == [3, 3]  # M dropped
    assert zm.geoms[0].coords[0] == (8.5, 47.5, 400.5)
    m = shapely_wkt.loads(gpxwkt.wkt(ride, m=True))
    assert m.has_z and m.geoms[0].coords[0][2] == 1485083519.0  # M read as if it were Z
    # A NaN elevation first in a line: the line is read without Z.
    nan_first = shapely_wkt.loads(gpxwkt.wkt(
        b"<gpx><trk><trkseg><trkpt lat='1' lon='2'/><trkpt lat='3' lon='4'><ele>5</ele>"
        b"</trkpt></trkseg></trk></gpx>", z=True))
    assert not nan_first.has_z


# Two tracks of two segments around an empty segment, an empty track and a one-point segment,
# then two routes: the numbers GDAL's GPX driver gives every point.
NUMBERED = (
    b"<gpx version='1.1' creator='t' xmlns='http://www.topografix.com/GPX/1/1'>"
    b"<trk><trkseg><trkpt lat='1' lon='1'/><trkpt lat='1' lon='2'/></trkseg><trkseg/>"
    b"<trkseg><trkpt lat='2' lon='1'/><trkpt lat='2' lon='2'/><trkpt lat='2' lon='3'/>"
    b"</trkseg></trk><trk><name>no points</name></trk>"
    b"<trk><trkseg><trkpt lat='3' lon='1'/></trkseg>"
    b"<trkseg><trkpt lat='4' lon='1'/><trkpt lat='4' lon='2'/></trkseg></trk>"
    b"<rte><rtept lat='5' lon='5'/></rte><rte><rtept lat='6' lon='5'/><rtept lat='6' lon='6'/>"
    b"</rte></gpx>"
)


def test_numbering_is_gdals(tmp_path):
    """points numbers tracks over the document and segments within their track as GDAL's GPX
    driver does (track_fid, track_seg_id; route_fid), and the documented recipe gives its
    numbers within a segment (track_seg_point_id, route_point_id)."""
    ogr = pytest.importorskip("osgeo.ogr")
    pandas = pytest.importorskip("pandas")
    path = tmp_path / "numbered.gpx"
    path.write_bytes(NUMBERED)
    source = ogr.Open(str(path))
    layer = lambda name, fields: [  # noqa: E731
        (f.GetGeometryRef().GetX(), f.GetGeometryRef().GetY(), *(f.GetField(k) for k in fields))
        for f in source.GetLayerByName(name)]
    gdal_tracks = layer("track_points", ["track_fid", "track_seg_id", "track_seg_point_id"])
    gdal_routes = layer("route_points", ["route_fid", "route_point_id"])
    assert {t[2:4] for t in gdal_tracks} == {(0, 0), (0, 2), (2, 0), (2, 1)}  # what it tells

    p = gpxwkt.points(path, routes=True)
    frame = pandas.DataFrame(p)
    number = frame.groupby(["track", "segment", "route"]).cumcount()
    ours = list(zip(p["lon"], p["lat"], p["track"], p["segment"], p["route"], number))
    assert [(x, y, t, s, n) for x, y, t, s, r, n in ours if r == -1] == gdal_tracks
    assert [(x, y, r, n) for x, y, t, s, r, n in ours if r != -1] == gdal_routes
    tracks_only = pandas.DataFrame(gpxwkt.points(path))
    assert tracks_only.groupby(["track", "segment"]).cumcount().tolist() == \
        [g[4] for g in gdal_tracks]
    # The segments' list: one array per trkseg, empty ones included, then one per route.
    assert [len(s) for s in gpxwkt.segments(path, routes=True)] == [2, 0, 3, 1, 2, 1, 2]


def ogr2ogr_track_points(paths, folder):
    """What GDAL's GPX driver reads as the track_points layer of each file: {path: None if GDAL
    cannot open it, else a list of (lon, lat, ele or None, track_fid, track_seg_id)}. One ogr2ogr
    run over a VRT naming every file's layer (a process per file costs seconds each on a busy
    machine); -skipfailures leaves a file GDAL refuses as an empty CSV, without its header."""
    import csv
    import subprocess
    from xml.sax.saxutils import quoteattr, escape
    vrt = os.path.join(folder, "corpus.vrt")
    with open(vrt, "w", encoding="utf-8") as f:
        f.write("<OGRVRTDataSource>\n")
        for k, path in enumerate(paths):
            f.write(f"<OGRVRTLayer name={quoteattr(f'f{k}')}><SrcDataSource>"
                    f"{escape(os.path.abspath(path))}</SrcDataSource>"
                    "<SrcLayer>track_points</SrcLayer></OGRVRTLayer>\n")
        f.write("</OGRVRTDataSource>\n")
    out = os.path.join(folder, "csv")
    subprocess.run(["ogr2ogr", "-skipfailures", "-f", "CSV", out, vrt, "-select",
                    "ele,track_fid,track_seg_id", "-lco", "GEOMETRY=AS_XY"],
                   capture_output=True, check=True, timeout=900)
    found = {}
    for k, path in enumerate(paths):
        with open(os.path.join(out, f"f{k}.csv"), newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        if not rows:
            found[path] = None
            continue
        assert rows[0] == ["X", "Y", "ele", "track_fid", "track_seg_id"], rows[0]
        found[path] = [(float(x), float(y), float(e) if e else None, int(t), int(s))
                       for x, y, e, t, s in rows[1:]]
    return found


# Files where GDAL's track_points layer reads otherwise, and why.
OGR_DIFFERENCES = {}


def test_ele_agrees_with_ogr2ogr_on_the_corpus(corpus, tmp_path):
    import shutil
    if not shutil.which("ogr2ogr"):
        pytest.skip("no ogr2ogr (Debian: gdal-bin)")
    ours_of = {}
    for path in corpus:
        try:
            ours_of[path] = gpxwkt.points(path)
        except gpxwkt.Error:
            continue
    theirs_of = ogr2ogr_track_points(sorted(ours_of), str(tmp_path))
    differing = {}
    for path, ours in ours_of.items():
        theirs = theirs_of[path]
        name = os.path.basename(path)
        if theirs is None:
            differing[name] = "GDAL cannot open it"
            continue
        problem = None
        if len(theirs) != len(ours["lon"]):
            problem = f"{len(theirs)} points, ours {len(ours['lon'])}"
        for i, (lon, lat, ele, track, segment) in enumerate(theirs if not problem else []):
            # The CSV driver writes 15 significant digits.
            if not (math.isclose(lon, ours["lon"][i], rel_tol=1e-13, abs_tol=1e-12) and
                    math.isclose(lat, ours["lat"][i], rel_tol=1e-13, abs_tol=1e-12)):
                problem = f"point {i}: coordinates ({lon}, {lat})"
            elif (track, segment) != (ours["track"][i], ours["segment"][i]):
                problem = (f"point {i}: track {track} segment {segment}, ours "
                           f"{ours['track'][i]} {ours['segment'][i]}")
            elif (ele is None) != math.isnan(ours["ele"][i]) or (
                    ele is not None and not math.isclose(ele, ours["ele"][i], rel_tol=1e-13,
                                                         abs_tol=1e-12)):
                problem = f"point {i}: ele {ele} against {ours['ele'][i]}"
            if problem:
                break
        if problem:
            differing[name] = problem
    assert len(ours_of) > 100
    assert differing == OGR_DIFFERENCES


def ogr2ogr_reads(lines, folder):
    """The WKT GDAL writes back for each line, read from a CSV column named wkt (None where it
    keeps no geometry). OGR_WKT_PRECISION=17 so that its text holds every double it read."""
    import csv
    import subprocess
    source = os.path.join(folder, "lines.csv")
    with open(source, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["id", "wkt"])
        w.writerows(enumerate(lines))
    p = subprocess.run(["ogr2ogr", "--config", "OGR_WKT_PRECISION", "17", "-f", "CSV",
                        "/vsistdout/", source, "-oo", "GEOM_POSSIBLE_NAMES=wkt", "-oo",
                        "KEEP_GEOM_COLUMNS=NO", "-lco", "GEOMETRY=AS_WKT"],
                       capture_output=True, check=True, timeout=300)
    rows = list(csv.reader(p.stdout.decode().splitlines()))
    assert rows[0] == ["WKT", "id"]
    return [r[0] or None for r in rows[1:]]


def wkt_numbers(text):
    """A MULTILINESTRING's type name and its lines as lists of float tuples."""
    head, body = text.split("(", 1)
    lines = [[tuple(float(v) for v in p.split()) for p in line.split(",")]
             for line in body.strip("()").split("),(" if "),(" in body else "), (")]
    return head.strip(), lines


def test_z_m_and_zm_lines_round_trip_through_ogr2ogr(tmp_path):
    import shutil
    if not shutil.which("ogr2ogr"):
        pytest.skip("no ogr2ogr (Debian: gdal-bin)")
    whole = RIDE.replace(b"<trkpt lat='47.7' lon='8.7'/>",
                         b"<trkpt lat='47.7' lon='8.7'><ele>-12.25</ele>"
                         b"<time>1969-12-31T23:59:59.5Z</time></trkpt>"
                         b"<trkpt lat='47.8' lon='8.8'><ele>0</ele>"
                         b"<time>2017-01-22T11:12:01Z</time></trkpt>")
    dims = [(True, False, "MULTILINESTRING Z"), (False, True, "MULTILINESTRING M"),
            (True, True, "MULTILINESTRING ZM")]
    ours = [gpxwkt.wkt(whole, z=z, m=m) for z, m, _ in dims]
    theirs = ogr2ogr_reads(ours, str(tmp_path))
    for (z, m, name), mine, back in zip(dims, ours, theirs):
        assert back is not None, name
        assert wkt_numbers(back)[0] == name
        # Every ordinate as our six-decimal text says, M too (times before 1970 are negative).
        assert wkt_numbers(back) == wkt_numbers(mine)
        assert len(wkt_numbers(back)[1][1][0]) == 2 + z + m
    assert wkt_numbers(theirs[1])[1][1][0][2] == -0.5
    # GDAL 3.6's WKT reader refuses nan, in Z and in M alike: the feature is left without a
    # geometry (ogr2ogr says so only with --debug on: "Corrupt input in OGRWktReadPointsM()").
    holes = [gpxwkt.wkt(RIDE, z=z, m=m) for z, m, _ in dims]
    assert all(" nan" in h for h in holes)
    assert ogr2ogr_reads(holes, str(tmp_path)) == [None, None, None]
