# Each point's elevation and time through the module: the arrays of points(), the lines with
# Z and M, routes, and agreement with gpxpy (an independent reader) on the shared corpus.
import datetime
import math
import os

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


@pytest.mark.parametrize("value, element", [
    (b"<ele>12 m</ele>", "ele"),
    (b"<time>2023-02-29T00:00:00Z</time>", "time"),
    (b"<time>2017-01-22T11:11:59+25:00</time>", "time"),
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
