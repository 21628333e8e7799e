"""gpxwkt.figures against its peers: the numbering of GDAL's GPX driver, the lengths of
GeographicLib's geodesics (Debian's python3-geographiclib), and gpxpy's figures (python3-gpxpy),
each difference from gpxpy worked out from the two stated methods (docs/figures.md)."""
import bisect
import concurrent.futures
import datetime
import math
import os
import warnings

import numpy
import pytest

import gpxwkt
from conftest import SOURCE

from geographiclib.geodesic import Geodesic
import gpxpy

RIDE = os.path.join(SOURCE, "examples", "ride.gpx")
COLUMNS = ["track_fid", "points", "length_2d", "length_3d", "start", "end", "duration",
           "moving_time", "moving_length", "max_speed", "ele_min", "ele_max", "ele_gain",
           "ele_loss", "lon_min", "lat_min", "lon_max", "lat_max"]
# Corpus files with times and elevations on their track points, from several devices.
TIMED = ["igc1.gpx", "skytraq-realdata.gpx", "track__garmin-edge-800-output.gpx",
         "track__wahoo-element-bolt.gpx", "track__garmin_xt_strk.gpx", "gdb-sample.gpx",
         "track__tpo-sample2.gpx", "track__24173415.gpx", "expertgps.gpx", "track__sbn.gpx"]
SECOND = numpy.timedelta64(1, "s")


def gpx(tracks):
    """A document of tracks of segments of (lat, lon, ele, seconds) points (None: absent)."""
    def point(lat, lon, ele=None, seconds=None):
        ele = "" if ele is None else f"<ele>{ele!r}</ele>"
        time = "" if seconds is None else f"<time>2024-05-01T10:{seconds // 60:02d}:{seconds % 60:02d}Z</time>"
        return f'<trkpt lat="{lat!r}" lon="{lon!r}">{ele}{time}</trkpt>'
    body = "".join("<trk>" + "".join("<trkseg>" + "".join(point(*p) for p in s) + "</trkseg>"
                                     for s in t) + "</trk>" for t in tracks)
    return f'<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">{body}</gpx>'.encode()


def test_columns_and_numbering_of_a_small_ride(tmp_path):
    # An empty track, an empty segment, then points: numbered as GDAL's GPX driver numbers them.
    text = gpx([[], [[], [(47.0, 8.0, 400.0, 0), (47.001, 8.001, 401.5, 60)]],
                [[(0.0, 0.0)], [(0.0, 179.999), (0.0, -179.999)]]])
    tracks = gpxwkt.figures(text)
    assert list(tracks) == COLUMNS
    assert all(len(a) == 3 for a in tracks.values())
    assert tracks["track_fid"].tolist() == [0, 1, 2]
    assert tracks["start"].dtype == numpy.dtype("datetime64[ns]")
    assert tracks["duration"].dtype == numpy.dtype("timedelta64[ns]")
    assert tracks["points"].tolist() == [0, 2, 3]
    assert tracks["duration"][1] == 60 * SECOND and numpy.isnat(tracks["duration"][2])
    assert tracks["ele_gain"][1] == 1.5 and math.isnan(tracks["ele_gain"][2])
    g = Geodesic.WGS84
    assert abs(tracks["length_2d"][2] - g.Inverse(0, 179.999, 0, -179.999)["s12"]) < 1e-6
    segments = gpxwkt.figures(text, by="segment")
    assert list(segments) == ["track_fid", "track_seg_id"] + COLUMNS[1:]
    assert segments["track_fid"].tolist() == [1, 1, 2, 2]
    assert segments["track_seg_id"].tolist() == [0, 1, 0, 1]
    assert segments["points"].tolist() == [0, 2, 1, 2]

    ogr = pytest.importorskip("osgeo.ogr")
    path = tmp_path / "ride.gpx"
    path.write_bytes(text)
    source = ogr.Open(str(path))
    assert source.GetLayerByName("tracks").GetFeatureCount() == 3
    counts = {}
    for f in source.GetLayerByName("track_points"):
        key = (f.GetField("track_fid"), f.GetField("track_seg_id"))
        counts[key] = counts.get(key, 0) + 1
    assert counts == {(t, s): n for t, s, n in zip(segments["track_fid"], segments["track_seg_id"],
                                                   segments["points"]) if n}


def test_numbering_is_gdals_over_the_corpus(corpus):
    ogr = pytest.importorskip("osgeo.ogr")
    compared = 0
    for path in corpus:
        if os.path.getsize(path) > 2_000_000:
            continue
        try:
            segments = gpxwkt.figures(path, by="segment")
        except gpxwkt.Error:
            continue
        source = ogr.Open(path)
        layer = source.GetLayerByName("track_points") if source else None
        if layer is None:
            continue
        counts = {}
        for f in layer:
            key = (f.GetField("track_fid"), f.GetField("track_seg_id"))
            counts[key] = counts.get(key, 0) + 1
        ours = {(int(t), int(s)): int(n) for t, s, n in
                zip(segments["track_fid"], segments["track_seg_id"], segments["points"]) if n}
        if sum(counts.values()) != sum(ours.values()):
            continue  # GDAL reads other points (a file it reads otherwise): not this comparison
        assert ours == counts, path
        compared += 1
    assert compared >= 50


def geodesic_steps(lat, lon):
    g = Geodesic.WGS84
    return [g.Inverse(lat[i - 1], lon[i - 1], lat[i], lon[i], Geodesic.DISTANCE)["s12"]
            for i in range(1, len(lat))]


def segment_points(path):
    """Each segment's points as arrays, keyed by (track, segment), in order."""
    p = gpxwkt.points(path)
    out = {}
    for k in range(len(p["lon"])):
        out.setdefault((int(p["track"][k]), int(p["segment"][k])), []).append(k)
    return p, {key: numpy.array(ix) for key, ix in out.items()}


def test_lengths_against_geographiclib(corpus):
    steps = climbing = 0
    for path in corpus:
        if os.path.getsize(path) > 1_500_000 or steps > 150_000:
            continue
        try:
            segments = gpxwkt.figures(path, by="segment")
            p, runs = segment_points(path)
        except gpxwkt.Error:
            continue
        for t, s, length, length_3d, n in zip(segments["track_fid"], segments["track_seg_id"],
                                              segments["length_2d"], segments["length_3d"],
                                              segments["points"]):
            ix = runs.get((int(t), int(s)), numpy.array([], dtype=int))
            assert len(ix) == n
            lat, lon = p["lat"][ix], p["lon"][ix]
            if not (numpy.all(numpy.abs(lat) <= 90) and numpy.all(numpy.isfinite(lon))):
                continue
            geodesics = geodesic_steps(lat, lon)
            expected = math.fsum(geodesics)
            assert abs(length - expected) <= 1e-6 * max(1, n - 1) + 1e-12 * expected, (path, t, s)
            # With the elevations: each step with its change of height where both of its points
            # have one, the flat step where either has none.
            ele = p["ele"][ix]
            rise = ele[1:] - ele[:-1]
            expected = math.fsum(math.hypot(g, h) if math.isfinite(h) else g
                                 for g, h in zip(geodesics, rise))
            assert abs(length_3d - expected) <= 1e-6 * max(1, n - 1) + 1e-12 * expected, (
                path, t, s)
            steps += max(0, n - 1)
            climbing += int(numpy.any(numpy.isfinite(rise) & (rise != 0)))
    assert steps > 30_000 and climbing > 20


# gpxpy's stated methods (gpxpy/geo.py, gpxpy/gpx.py), worked out from the same points.
GPXPY_RADIUS = 6378137.0
GPXPY_DEGREE = 2 * math.pi * GPXPY_RADIUS / 360


def gpxpy_step(a, b):
    """gpxpy's flat distance of the step from a to b: haversine on a sphere of the equatorial
    radius for a step over 0.2 degrees, else degrees, those of longitude scaled by the cosine
    of the later point's latitude, on that sphere (gpxpy measures from the later point)."""
    a, b = b, a
    if abs(a.latitude - b.latitude) > .2 or abs(a.longitude - b.longitude) > .2:
        return gpxpy.geo.haversine_distance(a.latitude, a.longitude, b.latitude, b.longitude)
    x = a.latitude - b.latitude
    y = (a.longitude - b.longitude) * math.cos(math.radians(a.latitude))
    return math.sqrt(x * x + y * y) * GPXPY_DEGREE


def smoothed_climb(e):
    """gpxpy's uphill and downhill of a segment: each elevation averaged with its neighbours
    (0.3, 0.4, 0.3) where all three are present, a missing one counted as 0 m (gpxpy's filter
    gives False for it), then every rise and fall counted, however small."""
    def smooth(n):
        if e[n] is None:
            return 0.0
        if 0 < n < len(e) - 1 and e[n - 1] is not None and e[n + 1] is not None:
            return .3 * e[n - 1] + .4 * e[n] + .3 * e[n + 1]
        return e[n]
    d = numpy.diff([smooth(n) for n in range(len(e))])
    return float(d[d > 0].sum()), float(-d[d < 0].sum())


def test_against_gpxpy_every_difference_from_the_methods(shared_corpus):
    compared = 0
    for name in TIMED:
        path = os.path.join(shared_corpus, name)
        with open(path, encoding="utf-8", errors="replace") as f:
            theirs = gpxpy.parse(f)
        ours = gpxwkt.figures(path)
        raw = gpxwkt.figures(path, climb_threshold=0)
        p, runs = segment_points(path)
        if len(theirs.tracks) != len(ours["track_fid"]):
            continue
        for t, track in enumerate(theirs.tracks):
            points = [q for s in track.segments for q in s.points]
            if len(points) != ours["points"][t]:
                break
            pairs = [(s.points[i - 1], s.points[i]) for s in track.segments
                     for i in range(1, len(s.points))]
            # Length: gpxpy's is the sum of its own steps, ours of the geodesics: their
            # difference is the methods' difference, step by step (gpxpy's sphere of the
            # equatorial radius is up to 0.7 % long north-south, 0.3 % east-west at 45°).
            geodesic = [Geodesic.WGS84.Inverse(a.latitude, a.longitude, b.latitude, b.longitude,
                                               Geodesic.DISTANCE)["s12"] for a, b in pairs]
            sphere = [gpxpy_step(a, b) for a, b in pairs]
            assert track.length_2d() == pytest.approx(math.fsum(sphere), rel=1e-12, abs=1e-9)
            assert ours["length_2d"][t] - track.length_2d() == pytest.approx(
                math.fsum(geodesic) - math.fsum(sphere), abs=1e-6 * len(pairs) + 1e-9)
            # Times: the first and the last point with one, alike.
            bounds = track.get_time_bounds()
            if bounds.start_time is not None:
                assert ours["start"][t] == numpy.datetime64(bounds.start_time.replace(tzinfo=None), "ns")
                assert ours["end"][t] == numpy.datetime64(bounds.end_time.replace(tzinfo=None), "ns")
            # Time in motion: both count a step with both times, later, over 1 km/h; gpxpy
            # measures it in 3-D where both elevations are non-zero, by its own distance. Each
            # step's verdict by each method gives each one's sum exactly.
            moving_ours = moving_theirs = 0.0
            for (a, b), d in zip(pairs, geodesic):
                if a.time is None or b.time is None:
                    continue
                dt = (b.time - a.time).total_seconds()
                if dt > 0 and d / dt > 1000 / 3600:
                    moving_ours += dt
                d3 = (math.hypot(gpxpy_step(a, b), b.elevation - a.elevation)
                      if a.elevation and b.elevation and a.elevation != b.elevation else gpxpy_step(a, b))
                if dt > 0 and d3 and d3 / dt * 3.6 > 1:
                    moving_theirs += dt
            assert track.get_moving_data().moving_time == pytest.approx(moving_theirs, abs=1e-6)
            if numpy.isnat(ours["moving_time"][t]):
                assert all(q.time is None for q in points)
            else:
                assert ours["moving_time"][t] / SECOND == pytest.approx(moving_ours, abs=1e-6)
            # Climb: gpxpy smooths each segment's elevations and counts every change; ours, at a
            # threshold of 0, counts every change of the raw elevations across the segments,
            # and at 1 m less.
            up = down = 0.0
            for s in track.segments:
                u, d = smoothed_climb([q.elevation for q in s.points])
                up, down = up + u, down + d
            climb = track.get_uphill_downhill()
            assert climb.uphill == pytest.approx(up, abs=1e-6)
            assert climb.downhill == pytest.approx(down, abs=1e-6)
            ix = numpy.concatenate([runs[k] for k in sorted(runs) if k[0] == t])
            e = p["ele"][ix]
            d = numpy.diff(e[numpy.isfinite(e)])
            assert raw["ele_gain"][t] == pytest.approx(d[d > 0].sum(), abs=1e-6)
            assert raw["ele_loss"][t] == pytest.approx(-d[d < 0].sum(), abs=1e-6)
            assert ours["ele_gain"][t] <= raw["ele_gain"][t]
            compared += 1
    assert compared >= 8


# Every figure of gpxpy's with one here, per track and per segment over the corpus: gpxpy's
# value is what its method (gpxpy/gpx.py, gpxpy/geo.py) gives on its points, ours what ours
# (docs/figures.md) gives on the engine's; the points themselves are checked to be the same.
# A group is a track's segments, or one segment alone; our points are tuples of (lat, lon, ele,
# nanoseconds since the epoch), None where absent.
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
MOVING = 1000 / 3600   # metres a second: both count a step as moving over 1 km/h
WINDOW = 10 * 10**9    # ns: ours averages the greatest speed over 10 s or more


def nanoseconds(time):
    """gpxpy's time in ns since the epoch; one without a zone taken as UTC, as the engine does."""
    if time.tzinfo is None or time.utcoffset() is None:
        time = time.replace(tzinfo=datetime.timezone.utc)
    return (time - EPOCH) // datetime.timedelta(microseconds=1) * 1000


class Segment:
    """A segment's points as each side read them (gpxpy's objects, ours as tuples), with each
    step's geodesic (None where a point is off the earth)."""

    def __init__(self, theirs, p, ix):
        self.theirs = theirs
        none = lambda v: None if not math.isfinite(v) else float(v)
        times = p["time"][ix]
        self.ours = [(float(p["lat"][k]), float(p["lon"][k]), none(p["ele"][k]),
                      None if numpy.isnat(t) else int(t.astype("int64")))
                     for k, t in zip(ix, times)]
        self.geodesic = [Geodesic.WGS84.Inverse(a[0], a[1], b[0], b[1], Geodesic.DISTANCE)["s12"]
                         if on_earth(a) and on_earth(b) else None
                         for a, b in zip(self.ours, self.ours[1:])]


def on_earth(q):
    return abs(q[0]) <= 90 and math.isfinite(q[1])


def gpxpy_step_3d(a, b):
    """gpxpy's distance_3d: its flat step with the change of elevation, except a step over 0.2°
    (haversine alone) and one where an elevation is absent or both are equal."""
    d = gpxpy_step(a, b)
    if (abs(a.latitude - b.latitude) > .2 or abs(a.longitude - b.longitude) > .2
            or a.elevation is None or b.elevation is None or a.elevation == b.elevation):
        return d
    return math.sqrt(d ** 2 + (b.elevation - a.elevation) ** 2)


def gpxpy_motion(s):
    """gpxpy's get_moving_data of a segment, step by step: a step with both times, measured in
    3-D where both elevations are non-zero, counted where its time and length are over 0;
    moving over 1 km/h; its (speed, distance) kept for the greatest speed from the first moving
    step on. Gives (moving time, moving distance, [(speed, distance)])."""
    moving_time = moving = 0.0
    kept = []
    for a, b in zip(s.theirs, s.theirs[1:]):
        if not (a.time and b.time):
            continue
        d = gpxpy_step_3d(a, b) if b.elevation and a.elevation else gpxpy_step(a, b)
        seconds = (b.time - a.time).total_seconds()
        if seconds > 0 and d:
            if (d / 1000.) / (seconds / 60. ** 2) > 1:
                moving_time += seconds
                moving += d
            if moving_time:
                kept.append((d / seconds, d))
    return moving_time, moving, kept


def gpxpy_max_speed(kept):
    """gpxpy's calculate_max_speed: the steps whose length is within 1.5 standard deviations of
    the mean, their speeds sorted, the one at 95 % (the top 5 % dropped as errors)."""
    if len(kept) < 2:
        return None
    mean = sum(d for _, d in kept) / len(kept)
    sd = math.sqrt(sum((d - mean) ** 2 for _, d in kept) / len(kept))
    speeds = sorted(v for v, d in kept if abs(d - mean) <= sd * 1.5)
    if not speeds:
        return None
    return speeds[min(int(len(speeds) * .95), len(speeds) - 1)]


def gpxpy_duration(s):
    """gpxpy's get_duration of a segment: the last point's time (or the one before it) less the
    first's (or the second's); 0 under two points, none if either is absent or it is negative."""
    q = s.theirs
    if len(q) < 2:
        return 0.0
    first = q[0] if q[0].time else q[1]
    last = q[-1] if q[-1].time else q[-2]
    if not first.time or not last.time or last.time < first.time:
        return None
    return (last.time - first.time).total_seconds()


def gpxpy_bounds(s):
    """gpxpy's get_bounds of a segment: none when any of the four is 0 (it tests them as
    truths), so a segment touching the equator or the prime meridian has none."""
    if not s.theirs:
        return None
    b = (min(q.latitude for q in s.theirs), max(q.latitude for q in s.theirs),
         min(q.longitude for q in s.theirs), max(q.longitude for q in s.theirs))
    return b if all(b) else None


def union_bounds(group, bounds):
    """A track's bounding box as gpxpy's max_bounds joins its segments' (those with one)."""
    boxes = [b for b in map(bounds, group) if b is not None]
    if not boxes:
        return None
    return (min(b[0] for b in boxes), max(b[1] for b in boxes),
            min(b[2] for b in boxes), max(b[3] for b in boxes))


def ours_bounds(s):
    q = [p for p in s.ours if on_earth(p)]
    return (min(p[0] for p in q), max(p[0] for p in q), min(p[1] for p in q),
            max(p[1] for p in q)) if q else None


def ours_length_3d(group):
    return math.fsum(math.hypot(g, b[2] - a[2]) if a[2] is not None and b[2] is not None else g
                     for s in group for a, b, g in zip(s.ours, s.ours[1:], s.geodesic)
                     if g is not None)


def ours_duration(group):
    times = [p[3] for s in group for p in s.ours if p[3] is not None]
    return (times[-1] - times[0]) / 1e9 if times else None


def ours_moving_length(group):
    if all(p[3] is None for s in group for p in s.ours):
        return None
    return math.fsum(g for s in group for a, b, g in zip(s.ours, s.ours[1:], s.geodesic)
                     if g is not None and a[3] is not None and b[3] is not None
                     and b[3] > a[3] and g / ((b[3] - a[3]) * 1e-9) > MOVING)


def ours_length_2d(group):
    return math.fsum(g for s in group for g in s.geodesic if g is not None)


def ours_moving_time(group):
    if all(p[3] is None for s in group for p in s.ours):
        return None
    return sum(b[3] - a[3] for s in group for a, b, g in zip(s.ours, s.ours[1:], s.geodesic)
               if g is not None and a[3] is not None and b[3] is not None
               and b[3] > a[3] and g / ((b[3] - a[3]) * 1e-9) > MOVING) / 1e9


def ours_climb(group, threshold=1.0):
    """(gain, loss) over the group's elevations in order, across its segments, a change
    counted once it reaches the threshold from the elevation at the last one counted."""
    reference, gain, loss = None, 0.0, 0.0
    for e in (p[2] for s in group for p in s.ours):
        if e is None:
            continue
        if reference is None:
            reference = e
        elif e - reference >= threshold:
            gain, reference = gain + e - reference, e
        elif reference - e >= threshold:
            loss, reference = loss + reference - e, e
    return (None, None) if reference is None else (gain, loss)


def times(group, side):
    return [t for s in group for t in ((p[3] for p in s.ours) if side == "ours" else
                                       (q.time and nanoseconds(q.time) for q in s.theirs))
            if t is not None]


def one_timed_run(group):
    """Whether gpxpy's duration reads the same times as ours: one segment of two points or
    more, its first and last timed, not backwards."""
    if len(group) != 1:
        return False
    q = group[0].theirs
    return len(q) >= 2 and bool(q[0].time and q[-1].time) and q[-1].time >= q[0].time


def ours_segment_max_speed(s):
    """The greatest of each timed point's average speed over the shortest run of points before
    it lasting the window, its length along the steps; a time not after the one before starts
    the runs again."""
    best, along, times, alongs = None, 0.0, [], []
    for k, p in enumerate(s.ours):
        if k and s.geodesic[k - 1] is not None:
            along += s.geodesic[k - 1]
        if not on_earth(p) or p[3] is None:
            continue
        if times and p[3] <= times[-1]:
            times, alongs = [], []
        times.append(p[3])
        alongs.append(along)
        j = bisect.bisect_right(times, p[3] - WINDOW) - 1
        if j >= 0:
            v = (along - alongs[j]) / ((p[3] - times[j]) * 1e-9)
            best = v if best is None else max(best, v)
    return best


def optional(values, pick):
    values = [v for v in values if v is not None]
    return pick(values) if values else None


def gpxpy_sum(values):
    """gpxpy's track duration: the segments' summed, none if any segment has none."""
    values = list(values)
    return None if None in values else sum(values, 0.0)


def elevations(group, side):
    return [q for s in group for q in ((p[2] for p in s.ours) if side == "ours"
                                       else (p.elevation for p in s.theirs)) if q is not None]


def ours_seconds(v):
    return None if numpy.isnat(v) else v / SECOND


def optional_ns(time):
    return time and nanoseconds(time)


# figure: (our column, gpxpy's figure of a track or a segment, gpxpy's method on a group, ours
# on a group, the tolerance of each side against its method given the group's steps (a
# micrometre a step for lengths, as against GeographicLib above), and where the two methods
# give different values, what in the group makes them: None where every step is measured
# otherwise, EQUAL where the methods are the same and the values must be).
PER_STEP = lambda steps: 1e-6 * steps
EXACT = lambda steps: 0
EQUAL = lambda group: False
GPXPY_FIGURES = {
    # gpxpy: its sphere's flat steps (gpxpy_step). Ours: the geodesics.
    "length_2d": ("length_2d", lambda g: g.length_2d(),
                  lambda group: sum(d for s in group for d in (
                      gpxpy_step(a, b) for a, b in zip(s.theirs, s.theirs[1:])) if d),
                  ours_length_2d, PER_STEP, None),
    # Both: the first and the last point with a time, over the segments in order.
    "start": ("start", lambda g: optional_ns(g.get_time_bounds().start_time),
              lambda group: optional(times(group, "theirs"), lambda t: t[0]),
              lambda group: optional(times(group, "ours"), lambda t: t[0]), EXACT, EQUAL),
    "end": ("end", lambda g: optional_ns(g.get_time_bounds().end_time),
            lambda group: optional(times(group, "theirs"), lambda t: t[-1]),
            lambda group: optional(times(group, "ours"), lambda t: t[-1]), EXACT, EQUAL),
    # Both: the steps over 1 km/h; gpxpy's measured in 3-D where both elevations are non-zero,
    # on its sphere, 0 without times; ours by the flat geodesic, none without times.
    "moving_time": ("moving_time", lambda g: g.get_moving_data().moving_time,
                    lambda group: sum(gpxpy_motion(s)[0] for s in group),
                    ours_moving_time, lambda steps: 1e-6, None),
    # gpxpy: each segment's elevations smoothed (smoothed_climb), every change counted, a
    # missing one as 0 m, the segments summed. Ours: changes of 1 m or more, across segments.
    "ele_gain": ("ele_gain", lambda g: g.get_uphill_downhill().uphill,
                 lambda group: sum(smoothed_climb([q.elevation for q in s.theirs])[0]
                                   for s in group),
                 lambda group: ours_climb(group)[0], lambda steps: 1e-9, None),
    "ele_loss": ("ele_loss", lambda g: g.get_uphill_downhill().downhill,
                 lambda group: sum(smoothed_climb([q.elevation for q in s.theirs])[1]
                                   for s in group),
                 lambda group: ours_climb(group)[1], lambda steps: 1e-9, None),
    # gpxpy: its sphere's flat steps with the elevation change, a step over 0.2° without it.
    # Ours: each geodesic with the change of elevation where both points have one.
    "length_3d": ("length_3d", lambda g: g.length_3d(),
                  lambda group: sum(d for s in group for d in (
                      gpxpy_step_3d(a, b) for a, b in zip(s.theirs, s.theirs[1:])) if d),
                  ours_length_3d, PER_STEP, None),
    # gpxpy: a segment's last time less its first, each from the last (first) two points only,
    # none if backwards; a track's is its segments' summed (the breaks between them left out).
    # Ours: the last time less the first over the whole track.
    "duration": ("duration", lambda g: g.get_duration(),
                 lambda group: gpxpy_sum(map(gpxpy_duration, group)), ours_duration,
                 lambda steps: 1e-9,
                 lambda group: not one_timed_run(group)),
    # gpxpy: the moving steps' 3-D lengths (non-zero elevations) on its sphere. Ours: their
    # flat geodesics; the verdicts differ as for moving_time.
    "moving_length": ("moving_length", lambda g: g.get_moving_data().moving_distance,
                      lambda group: sum(gpxpy_motion(s)[1] for s in group),
                      ours_moving_length, PER_STEP, None),
    # gpxpy: per segment, the 95th percentile of the single steps' speeds, steps of unusual
    # length left out; 0 with too few. Ours: the fastest average over 10 s or more.
    "max_speed": ("max_speed", lambda g: g.get_moving_data().max_speed,
                  lambda group: optional([gpxpy_max_speed(gpxpy_motion(s)[2]) for s in group]
                                         + [0.0], max),
                  lambda group: optional(map(ours_segment_max_speed, group), max),
                  lambda steps: 1e-6, None),
    # Both: over the points with an elevation.
    "ele_min": ("ele_min", lambda g: g.get_elevation_extremes().minimum,
                lambda group: optional(elevations(group, "theirs"), min),
                lambda group: optional(elevations(group, "ours"), min), EXACT, EQUAL),
    "ele_max": ("ele_max", lambda g: g.get_elevation_extremes().maximum,
                lambda group: optional(elevations(group, "theirs"), max),
                lambda group: optional(elevations(group, "ours"), max), EXACT, EQUAL),
    # gpxpy: none for a segment with a bound of exactly 0; ours over every point on the earth.
    "bounds": (("lat_min", "lat_max", "lon_min", "lon_max"),
               lambda g: None if g.get_bounds() is None else (
                   g.get_bounds().min_latitude, g.get_bounds().max_latitude,
                   g.get_bounds().min_longitude, g.get_bounds().max_longitude),
               lambda group: union_bounds(group, gpxpy_bounds),
               lambda group: union_bounds(group, ours_bounds), EXACT,
               lambda group: any(s.theirs and gpxpy_bounds(s) is None for s in group)),
    # Both: every point.
    "points": ("points", lambda g: g.get_points_no(),
               lambda group: sum(len(s.theirs) for s in group),
               lambda group: sum(len(s.ours) for s in group), EXACT, EQUAL),
}


def agree(a, b, tolerance):
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, tuple):
        return all(agree(x, y, tolerance) for x, y in zip(a, b))
    return abs(a - b) <= tolerance + 1e-12 * abs(b)


def our_value(frame, row, column):
    if isinstance(column, tuple):
        values = tuple(our_value(frame, row, c) for c in column)
        return None if None in values else values
    v = frame[column][row]
    if isinstance(v, numpy.timedelta64):
        return ours_seconds(v)
    if isinstance(v, numpy.datetime64):
        return None if numpy.isnat(v) else int(v.astype("int64"))
    v = v.item()
    return None if isinstance(v, float) and math.isnan(v) else v


def test_against_gpxpy_figure_by_figure(corpus):
    """Every figure gpxpy has an equivalent of, per track and per segment over the corpus: each
    side's value is its own method's on the same points, and the two methods differ only where
    their stated difference is at work (counted and printed)."""
    compared = {name: 0 for name in GPXPY_FIGURES}  # tracks and segments with it on both sides
    differing = {name: 0 for name in GPXPY_FIGURES}
    absent = {name: 0 for name in GPXPY_FIGURES}  # of those, absent on one side
    files = 0
    for path in corpus:
        if os.path.getsize(path) > 1_500_000:
            continue
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                theirs = gpxpy.parse(f)
            tracks = gpxwkt.figures(path)
            segments = gpxwkt.figures(path, by="segment")
        except (gpxpy.gpx.GPXException, gpxwkt.Error):
            continue
        p, runs = segment_points(path)
        counted = numpy.bincount(p["track"], minlength=len(theirs.tracks)).tolist()
        if [t.get_points_no() for t in theirs.tracks] != counted:
            continue  # the two read other track points: not this comparison
        files += 1
        row = 0
        for t, track in enumerate(theirs.tracks):
            group = []
            for s, seg in enumerate(track.segments):
                assert (segments["track_fid"][row], segments["track_seg_id"][row]) == (t, s)
                ix = runs.get((t, s), numpy.array([], dtype=int))
                group.append(Segment(seg.points, p, ix))
                # The same points: coordinates, elevations and times alike.
                assert [(q.latitude, q.longitude, q.elevation,
                         q.time and nanoseconds(q.time)) for q in seg.points] == group[-1].ours, (
                    path, t, s)
                row += 1
            first = row - len(group)
            levels = [(track, group, tracks, t)] + [
                (seg, [g], segments, first + k)
                for k, (seg, g) in enumerate(zip(track.segments, group))]
            for level, (obj, parts, frame, r) in enumerate(levels):
                steps = max(1, sum(len(g.ours) - 1 for g in parts))
                for name, (column, gpxpy_figure, their_method, our_method, tolerance,
                           cause) in GPXPY_FIGURES.items():
                    expected_theirs, expected_ours = their_method(parts), our_method(parts)
                    assert agree(gpxpy_figure(obj), expected_theirs, tolerance(steps)), (
                        name, path, t, level)
                    assert agree(our_value(frame, r, column), expected_ours, tolerance(steps)), (
                        name, path, t, level)
                    compared[name] += expected_theirs is not None and expected_ours is not None
                    if not agree(expected_theirs, expected_ours, tolerance(steps)):
                        # A difference only where the stated difference of methods is at work.
                        assert cause is None or cause(parts), (name, path, t, level)
                        differing[name] += 1
                        absent[name] += expected_theirs is None or expected_ours is None
        assert row == len(segments["track_fid"]), path
    print(f"gpxpy figures over {files} files, {compared['points']} tracks and segments;"
          " present on both sides, differing by the methods (and absent on one side):",
          ", ".join(f"{n} {compared[n]}, {differing[n]} ({absent[n]})" for n in GPXPY_FIGURES))
    assert files > 100 and compared["points"] > 1000
    assert min(compared[n] for n in ("moving_time", "max_speed", "ele_gain", "duration")) > 100


@pytest.fixture(scope="session")
def shared_corpus(corpus):
    return os.path.dirname(corpus[0])


def test_missing_values_settings_and_failures():
    bare = gpxwkt.figures(gpx([[[(1.0, 2.0), (1.001, 2.0)]]]))
    assert numpy.isnat(bare["start"][0]) and numpy.isnat(bare["moving_time"][0])
    assert math.isnan(bare["moving_length"][0]) and math.isnan(bare["max_speed"][0])
    assert math.isnan(bare["ele_min"][0]) and bare["length_3d"][0] == bare["length_2d"][0]
    slow = gpx([[[(0.0, 0.0, None, 0), (0.001, 0.0, None, 398)]]])  # 1.00016 km/h
    assert gpxwkt.figures(slow)["moving_time"][0] == 398 * SECOND
    assert gpxwkt.figures(slow, moving_speed=1.001 / 3.6)["moving_time"][0] == 0
    climb = gpx([[[(0.0, 0.0, 100.0), (0.0, 0.0, 101.5), (0.0, 0.0, 100.25)]]])
    assert gpxwkt.figures(climb)["ele_loss"][0] == 1.25
    assert gpxwkt.figures(climb, climb_threshold=2)["ele_gain"][0] == 0
    window = gpx([[[(0.0, 0.0, None, 0), (0.001, 0.0, None, 4), (0.002, 0.0, None, 9)]]])
    assert math.isnan(gpxwkt.figures(window)["max_speed"][0])
    assert gpxwkt.figures(window, speed_window=9)["max_speed"][0] == pytest.approx(
        2 * 110.57427582170723 / 9, abs=1e-7)
    with pytest.raises(ValueError, match="by must be"):
        gpxwkt.figures(RIDE, by="point")
    for setting in ({"moving_speed": -1}, {"climb_threshold": math.nan}, {"speed_window": 0}):
        with pytest.raises(ValueError):
            gpxwkt.figures(RIDE, **setting)
    # A document refused is refused as points() refuses it; too few points are no error.
    for text in (b"<gpx><trk><trkseg><trkpt lat='1'/></trkseg></trk></gpx>", b"<gpx><trk>",
                 b"<gpx><trk><trkseg><trkpt lat='1' lon='2'><ele>high</ele></trkpt></trkseg></trk></gpx>"):
        with pytest.raises(gpxwkt.Error) as ours:
            gpxwkt.figures(text)
        with pytest.raises(gpxwkt.Error) as theirs:
            gpxwkt.points(text)
        assert type(ours.value) is type(theirs.value) and str(ours.value) == str(theirs.value)
    assert gpxwkt.figures(b"<gpx/>")["track_fid"].tolist() == []
    with open(RIDE, "rb") as f:
        assert gpxwkt.figures(f)["length_2d"][0] == gpxwkt.figures(RIDE)["length_2d"][0]


def test_times_of_every_year():
    """A time of any year counts: where datetime64[ns] (timedelta64[ns]) cannot hold a start,
    an end or a duration, it is NaT, with one warning naming how many; the rest are exact."""
    def ride(first, last):
        return (b"<gpx><trk><trkseg><trkpt lat='0' lon='0'><time>%s</time></trkpt>"
                b"<trkpt lat='0.001' lon='0'><time>2024-05-01T10:00:00Z</time></trkpt>"
                b"<trkpt lat='0.002' lon='0'><time>2024-05-01T10:00:10Z</time></trkpt>"
                b"<trkpt lat='0.002' lon='0'><time>%s</time></trkpt>"
                b"</trkseg></trk></gpx>" % (first, last))
    with pytest.warns(UserWarning, match=r"gpxwkt.figures: 3 times or durations lie outside"):
        f = gpxwkt.figures(ride(b"0001-01-01T00:00:00Z", b"2262-04-11T23:47:16.854775808Z"))
    assert numpy.isnat(f["start"][0]) and numpy.isnat(f["end"][0])
    assert numpy.isnat(f["duration"][0])
    assert f["moving_time"][0] == 10 * SECOND
    assert f["moving_length"][0] == pytest.approx(110.57427582170723, abs=1e-6)
    # 1700 to 1960 is within both types: exact to the nanosecond.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        f = gpxwkt.figures(ride(b"1700-01-01T00:00:00.000000001Z", b"1960-01-01T00:00:00Z"))
    assert f["start"][0] == numpy.datetime64("1700-01-01T00:00:00.000000001", "ns")
    assert f["duration"][0] == (numpy.datetime64("1960-01-01", "ns")
                                - numpy.datetime64("1700-01-01T00:00:00.000000001", "ns"))


def test_threads_give_the_same_figures(corpus):
    paths = [p for p in corpus if os.path.basename(p) in TIMED]
    alone = [gpxwkt.figures(p, by="segment") for p in paths]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda p: gpxwkt.figures(p, by="segment"), paths * 3))
    for a, b in zip(alone * 3, together):
        for key in a:
            numpy.testing.assert_array_equal(a[key], b[key])


# The tracks layer with its figures: gpxwkt.read(source, layer="tracks", figures=True), one
# document or many, and read_dataframe over it.
FIGURES = COLUMNS[1:]


def same_figures(got, expected, rows=None):
    """The figure columns of `got` equal `expected` (figures()'s, or its first `rows` rows):
    the same dtype, NaN and NaT alike, every bit of a double."""
    for key in FIGURES:
        a, b = got[key], expected[key][:rows]
        assert a.dtype == b.dtype, (key, a.dtype, b.dtype)
        if a.dtype.kind in "mM":
            numpy.testing.assert_array_equal(a.view(numpy.int64), b.view(numpy.int64), key)
        else:
            numpy.testing.assert_array_equal(a, b, key)


@pytest.fixture(scope="module")
def corpus_figures(corpus):
    """Each corpus document's figures by figures(), or the class of its failure."""
    out = []
    for path in corpus:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                out.append((path, gpxwkt.figures(path), None))
            except gpxwkt.Error as e:
                out.append((path, None, type(e)))
    return out


def test_tracks_layer_gains_the_figures_of_every_corpus_file(corpus_figures):
    with_tracks = 0
    for path, expected, failure in corpus_figures:
        if failure is not None:
            with pytest.raises(failure):
                gpxwkt.read(path, layer="tracks", figures=True)
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            got = gpxwkt.read(path, layer="tracks", figures=True)
            plain = gpxwkt.read(path, layer="tracks")
        with_tracks += len(expected["track_fid"]) > 0
        same_figures(got, expected)
        # The layer's own columns as without figures, the figures after them, the lines last.
        fields = [k for k in plain if k != "lines"]
        assert list(got) == fields + FIGURES + ["lines"], path
        for key in fields:
            numpy.testing.assert_array_equal(got[key], plain[key], f"{path}: {key}")
        for a, b in zip(got["lines"], plain["lines"], strict=True):
            assert len(a) == len(b)
            for p, q in zip(a, b):
                numpy.testing.assert_array_equal(p, q)
    assert with_tracks > 100


@pytest.mark.parametrize("threads", [1, 4])
def test_a_batch_gives_each_files_figures(corpus_figures, threads):
    paths = [p for p, _, _ in corpus_figures]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        batch = gpxwkt.read(paths, layer="tracks", threads=threads, errors="skip", figures=True)
    whole = [(p, f) for p, f, failure in corpus_figures if failure is None]
    assert list(batch.failures["file"]) == [p for p, _, failure in corpus_figures if failure]
    assert list(batch["file"]) == [p for p, f in whole for _ in f["track_fid"]]
    expected = {key: numpy.concatenate([f[key] for _, f in whole]) for key in FIGURES}
    same_figures(batch, expected)
    assert len(batch["lines"]) == len(batch["points"])
    assert [sum(len(part) for part in t) for t in batch["lines"]] == list(batch["points"])


def test_figures_of_the_frame_and_of_every_time():
    first = gpx([[[(47.0, 8.0, 400.0, 0), (47.001, 8.0, 402.0, 30)], []],
                 [],
                 [[(47.0, 8.0, None, None)]]])
    # Times before 1970 with a fraction of a second, and beyond datetime64[ns]'s years.
    def ride(first, last):
        return (b"<gpx><trk><trkseg><trkpt lat='0' lon='0'><time>%s</time></trkpt>"
                b"<trkpt lat='0.001' lon='0'><time>1969-12-31T23:59:59.25Z</time></trkpt>"
                b"<trkpt lat='0.002' lon='0'><time>1969-12-31T23:59:59.75Z</time></trkpt>"
                b"<trkpt lat='0.003' lon='0'><time>%s</time></trkpt>"
                b"</trkseg></trk></gpx>" % (first, last))
    second = ride(b"1969-12-31T23:59:50.000000001Z", b"1970-01-01T00:00:09.5Z")
    third = ride(b"0001-01-01T00:00:00Z", b"9999-12-31T23:59:59.999999999Z")
    frame = gpxwkt.read_dataframe([first, second], layer="tracks", figures=True)
    fields = [k for k in gpxwkt.read(first, layer="tracks") if k != "lines"]
    assert list(frame.columns) == ["file"] + fields + FIGURES + ["geometry"]
    expected = {k: numpy.concatenate([gpxwkt.figures(d)[k] for d in (first, second)])
                for k in FIGURES}
    same_figures({k: frame[k].to_numpy() for k in FIGURES}, expected)
    assert list(frame["points"]) == [2, 0, 1, 4]
    with pytest.warns(UserWarning, match=r"gpxwkt.figures: 3 times or durations lie outside"):
        wide = gpxwkt.read(third, layer="tracks", figures=True)
    with pytest.warns(UserWarning):
        same_figures(wide, gpxwkt.figures(third))
    # The frame of no document has the columns and their types.
    empty = gpxwkt.read([b"<gpx/>", b"<kml/>"], layer="tracks", fields=[], errors="skip",
                        figures=True)
    assert list(empty) == ["file"] + FIGURES + ["lines"]
    same_figures(empty, gpxwkt.figures(b"<gpx/>"))


def test_figures_are_for_the_tracks_layer_only():
    for layer in ["track_points", "waypoints", "routes", "route_points"]:
        for call in (gpxwkt.read, gpxwkt.read_dataframe):
            for source in (RIDE, [RIDE, RIDE]):
                with pytest.raises(ValueError, match=f"figures=True needs the layer tracks, "
                                                     f"not '{layer}'"):
                    call(source, layer=layer, figures=True)
    # The figures read each point's time: one that is no time is refused, as figures() does.
    bad_time = gpx([[[(1.0, 2.0)]]]).replace(b"</trkpt>", b"<time>noon</time></trkpt>")
    assert len(gpxwkt.read(bad_time, layer="tracks")["lines"]) == 1
    for call in (lambda: gpxwkt.read(bad_time, layer="tracks", figures=True),
                 lambda: gpxwkt.figures(bad_time)):
        with pytest.raises(gpxwkt.BadValueError, match="noon"):
            call()


# Where a document is cut short (tests/python/test_batch.py's cuts): how far into which text.
CUTS = [("<trkpt", 5, "<ele>", 0), ("<trkpt", 7, "</trkpt>", 8), ("<trkpt", 7, "</trkpt>", 4),
        ("<trkpt", 9, " lon=", 3), ("<trkpt", 11, "<time>", len("<time>2020-02")),
        ("<trkpt", 0, ">", 0), ("<trkseg", 0, "<trkseg", 3)]


@pytest.mark.parametrize("name", ["qstarz_bl-1000.gpx", "track__segmented_tracks.gpx",
                                  "track__garmin-edge-800-output.gpx"])
@pytest.mark.parametrize("start, n, text, into", CUTS)
def test_partial_gives_the_figures_of_what_was_kept(shared_corpus, tmp_path, name, start, n,
                                                    text, into):
    """A track kept from a document cut short has the figures of its points kept: those of the
    document that ends, whole, after the last point read whole (or segment or track begun)."""
    data = open(os.path.join(shared_corpus, name), "rb").read()
    at = -1
    for _ in range(n + 1):
        at = data.index(start.encode(), at + 1)
    cut = data.index(text.encode(), at) + into
    head = data[:cut]
    k = head.count(b"</trkpt>")
    # The document whole up to the last point, segment or track begun, closed there.
    ends = {tag: head.rfind(tag) + len(tag) for tag in (b"</trkpt>", b"<trkseg>", b"<trk>")}
    last = max(ends, key=ends.get)
    closing = b"</trk></gpx>" if last == b"<trk>" else b"</trkseg></trk></gpx>"
    whole = head[:ends[last]] + closing
    expected = gpxwkt.figures(whole)
    broken = tmp_path / "cut.gpx"
    broken.write_bytes(head)
    got = gpxwkt.read([str(broken), whole], layer="tracks", errors="skip", partial=True,
                      figures=True)
    rows = len(expected["track_fid"])
    assert got.failures["kept"].tolist() == [rows] and sum(expected["points"]) == k
    assert list(got["file"]) == [str(broken)] * rows + [1] * rows
    same_figures({key: got[key][:rows] for key in FIGURES}, expected)
    same_figures({key: got[key][rows:] for key in FIGURES}, expected)
