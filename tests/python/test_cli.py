"""python3 -m gpxwkt: many documents into one file by its ending, read back by GDAL (ogr) with
the rows of read_dataframe; the failures on standard error; the exit statuses."""
import math
import os
import subprocess
import sys
import warnings

import pytest

import gpxwkt
from conftest import BUILD, SOURCE

ogr = pytest.importorskip("osgeo.ogr")
gdal = pytest.importorskip("osgeo.gdal")
pytest.importorskip("geopandas")

RIDE = os.path.join(SOURCE, "examples", "ride.gpx")
BAD = b"<gpx><trk><trkseg><trkpt lat='1' lon='2'></trkseg></gpx>"


def run(*args, cwd):
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    return subprocess.run([sys.executable, "-m", "gpxwkt", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=600)


@pytest.fixture
def rides(tmp_path, corpus):
    folder = tmp_path / "rides"
    (folder / "sub").mkdir(parents=True)
    for k, path in enumerate(p for p in corpus if os.path.getsize(p) < 200_000):
        if k % 5 == 0:
            with open(path, "rb") as f:
                (folder / ("sub" if k % 2 else ".") / os.path.basename(path)).write_bytes(f.read())
    with open(RIDE, "rb") as f:
        (folder / "UPPER.GPX").write_bytes(f.read())
    return folder


def gdal_rows(path):
    """[(fields dict, geometry WKT)] of the file's one layer, as GDAL reads it."""
    options = ["GEOM_POSSIBLE_NAMES=geometry", "KEEP_GEOM_COLUMNS=NO",
               "AUTODETECT_TYPE=YES"] if path.endswith(
        ".csv") else []
    ds = gdal.OpenEx(path, gdal.OF_VECTOR, open_options=options)
    assert ds is not None, path
    assert ds.GetLayerCount() == 1
    layer = ds.GetLayer(0)
    rows = []
    for feature in layer:
        fields = {layer.GetLayerDefn().GetFieldDefn(i).GetName():
                  feature.GetField(i) if feature.IsFieldSet(i) and not feature.IsFieldNull(i)
                  else None for i in range(feature.GetFieldCount())}
        geometry = feature.GetGeometryRef()
        # A copy: the feature's own goes with the feature.
        rows.append((fields, geometry.ExportToIsoWkt() if geometry else None,
                     geometry.Clone() if geometry else None))
    return layer.GetName(), rows


def same_number(a, b):
    if a is None or (isinstance(a, float) and math.isnan(a)):
        return b is None or (isinstance(b, float) and math.isnan(b))
    return b is not None and math.isclose(float(a), float(b), rel_tol=1e-12)


@pytest.mark.parametrize("out,layer", [("all.gpkg", "track_points"), ("all.fgb", "track_points"),
                                       ("all.csv", "track_points"),
                                       ("all.geojsonl", "track_points"),
                                       ("all.ndjson", "tracks"), ("all.gpkg", "tracks")])
def test_outputs_read_back_by_gdal(rides, tmp_path, out, layer):
    (rides / "broken.gpx").write_bytes(BAD)
    p = run(str(rides), "-o", out, "--layer", layer, "--threads", "2", cwd=tmp_path)
    assert p.returncode == 1, p.stderr
    broken = os.path.join(str(rides), "broken.gpx")
    assert f"gpxwkt: {broken}: xml_error (line 1, column " in p.stderr
    frame = gpxwkt.read_dataframe(str(rides), layer=layer, errors="skip")
    documents = len(gpxwkt._batch_sources(str(rides)))
    failed = len(frame.attrs["failures"])
    assert broken in list(frame.attrs["failures"]["file"])
    assert f"{documents - failed} of {documents} documents converted, {failed} failed" in p.stderr
    name, rows = gdal_rows(str(tmp_path / out))
    if out.endswith(".gpkg"):
        assert name == layer
    assert len(rows) == len(frame) > 100 if layer == "track_points" else len(rows) == len(frame)
    numbers = ["ele", "track_seg_point_id"] if layer == "track_points" else ["number"]
    for (fields, wkt, geometry), (_, row) in zip(rows, frame.iterrows()):
        assert fields["file"] == row["file"]
        for n in numbers:
            assert same_number(row[n], fields[n]), (n, row[n], fields[n])
        if layer == "track_points":
            assert geometry.GetX() == pytest.approx(row.geometry.x, abs=1e-9)
            assert geometry.GetY() == pytest.approx(row.geometry.y, abs=1e-9)
        else:
            want = ogr.CreateGeometryFromWkt(row.geometry.wkt)
            if want.IsEmpty():  # a track without a line: no geometry in the file
                assert geometry is None or geometry.IsEmpty()
                continue
            assert geometry.GetGeometryCount() == want.GetGeometryCount()
            assert geometry.Distance(want) < 1e-9
        if "name" in fields:
            # CSV holds no absent text apart from an empty one.
            assert fields["name"] == row["name"] or (out.endswith(".csv") and
                                                     fields["name"] == "" and row["name"] is None)
    if layer == "track_points" and not out.endswith(".csv"):
        # The times as instants: the ride's first point.
        first = next(f for f, _, _ in rows if f["file"].endswith("UPPER.GPX"))
        assert str(first["time"]).replace("-", "/").startswith("2024/05/18 06:12:04") or \
            str(first["time"]).startswith("2024-05-18T06:12:04"), first["time"]


def test_exit_statuses(tmp_path):
    (tmp_path / "good.gpx").write_bytes(open(RIDE, "rb").read())
    (tmp_path / "bad.gpx").write_bytes(BAD)
    ok = run(str(tmp_path / "good.gpx"), "-o", "out.csv", "--quiet", cwd=tmp_path)
    assert ok.returncode == 0, ok.stderr
    assert ok.stderr == "gpxwkt: 1 of 1 documents converted, 0 failed; 7 track_points written " \
                        "to out.csv\n"
    none = run(str(tmp_path / "bad.gpx"), str(tmp_path / "missing.gpx"), "-o", "none.gpkg",
               "--quiet", cwd=tmp_path)
    assert none.returncode == 2 and not (tmp_path / "none.gpkg").exists()
    assert "0 of 2 documents converted, 2 failed: nothing written" in none.stderr
    assert "missing.gpx: sys_error" in none.stderr
    for args in [["good.gpx", "-o", "out.shp"], ["good.gpx"], ["good.gpx", "-o", "o.csv",
                                                                 "--layer", "laps"],
                 ["good.gpx", "-o", "o.csv", "--threads", "0"], ["nothing*.gpx", "-o", "o.csv"],
                 ["good.gpx", "-o", str(tmp_path / "no" / "such" / "dir.gpkg")]]:
        p = run(*args, cwd=tmp_path)
        assert p.returncode == 2, (args, p.stderr)
        assert p.stderr.strip(), args
    # A progress bar unless --quiet.
    shown = run("good.gpx", "bad.gpx", "-o", "out.geojsons", cwd=tmp_path)
    assert shown.returncode == 1
    assert "2/2" in shown.stderr


def cut_ride(folder):
    """The ride cut inside its sixth point: five points read whole, then the end of the file."""
    with open(RIDE, "rb") as f:
        data = f.read()
    at = -1
    for _ in range(6):
        at = data.index(b"<trkpt", at + 1)
    path = folder / "cut.gpx"
    path.write_bytes(data[:data.index(b"<ele>", at) + 3])
    return str(path)


def test_partial_keeps_what_a_cut_file_held(tmp_path):
    cut = cut_ride(tmp_path)
    good = str(tmp_path / "good.gpx")
    with open(RIDE, "rb") as f:
        (tmp_path / "good.gpx").write_bytes(f.read())
    whole = gpxwkt.read_dataframe([good])
    for partial, kept in [(False, 0), (True, 5)]:
        out = f"partial-{partial}.csv"
        p = run(cut, good, "-o", out, "--quiet", *(["--partial"] if partial else []),
                cwd=tmp_path)
        assert p.returncode == 1, p.stderr
        lines = p.stderr.splitlines()
        assert len(lines) == 2, p.stderr
        assert lines[0].startswith(f"gpxwkt: {cut}: xml_error (line ")
        assert lines[0].endswith("; 5 track_points kept") == partial, lines[0]
        assert lines[1] == ("gpxwkt: 1 of 2 documents converted, 1 failed" +
                            (" (5 track_points kept of them)" if partial else "") +
                            f"; {7 + kept} track_points written to {out}")
        _, rows = gdal_rows(str(tmp_path / out))
        assert [f["file"] for f, _, _ in rows] == [cut] * kept + [good] * 7
        want = list(whole.geometry.to_wkt())
        assert [g for _, g, _ in rows] == want[:kept] + want
    # The cut file alone: nothing written without --partial, its points with it.
    alone = run(cut, "-o", "alone.csv", "--quiet", cwd=tmp_path)
    assert alone.returncode == 2 and not (tmp_path / "alone.csv").exists(), alone.stderr
    kept = run(cut, "-o", "alone.csv", "--quiet", "--partial", cwd=tmp_path)
    assert kept.returncode == 1, kept.stderr
    assert kept.stderr.endswith("gpxwkt: 0 of 1 documents converted, 1 failed (5 track_points "
                                "kept of them); 5 track_points written to alone.csv\n")
    assert len(gdal_rows(str(tmp_path / "alone.csv"))[1]) == 5


# Cells a writer gets wrong: text with the CSV's and JSON's own characters and a line break,
# fractions of a second, coordinates of 15 and more digits and one under 1e-4 (written with an
# exponent by repr), absent values among present ones, a track of one point (no line: no
# geometry) and one of two segments.
ODD = """<gpx version="1.1" creator="t"><trk><name>comma, "quote"
and a line</name><number>3</number><trkseg>
<trkpt lat="47.123456789012345" lon="8.987654321012345"><ele>1.25</ele>
<time>2024-05-18T06:12:04.123Z</time><name>{"a", 'b'}</name><sat>7</sat></trkpt>
<trkpt lat="-0.00002" lon="0.00001"><time>2024-05-18T06:12:05Z</time></trkpt>
<trkpt lat="-89.99999999999999" lon="179.99999999999997"><ele>-0.5</ele></trkpt>
</trkseg><trkseg><trkpt lat="1" lon="2"><time>2024-05-18T06:13:00Z</time></trkpt>
<trkpt lat="1.5" lon="2.5"><time>2024-05-18T06:14:00.5Z</time></trkpt></trkseg></trk>
<trk><name>one point</name><trkseg><trkpt lat="3" lon="4"/></trkseg></trk></gpx>"""
# A time before 1678: the frame's times are datetime objects then, not datetime64[ns].
EARLY = """<gpx version="1.1" creator="t"><trk><trkseg>
<trkpt lat="1" lon="2"><time>1234-12-12T08:00:00.125Z</time></trkpt>
<trkpt lat="1.25" lon="2"><time>1234-12-12T08:00:01Z</time></trkpt></trkseg></trk></gpx>"""
GDAL_TYPES = {"i": "Integer64", "f": "Real", "m": "Real", "M": "DateTime", "O": "String"}


def expected_cell(value):
    """What GDAL should read of one cell of the frame: None where absent; a time as (year,
    month, day, hour, minute, second with its fraction); a duration in seconds."""
    import datetime

    import pandas
    if value is None or (not isinstance(value, str) and pandas.isna(value)):
        return None
    if isinstance(value, datetime.datetime):  # pandas.Timestamp too
        return (value.year, value.month, value.day, value.hour, value.minute,
                value.second + value.microsecond / 1e6)
    if isinstance(value, (datetime.timedelta, pandas.Timedelta)):
        return pandas.Timedelta(value).total_seconds()
    return value.item() if hasattr(value, "item") else value


def check_as_frame(path, frame, layer):
    """Every field of every feature GDAL reads in `path` is the frame's cell, typed as the
    frame's column; the geometry is the frame's, to the last bit."""
    csv = path.endswith(".csv")
    ds = gdal.OpenEx(path, gdal.OF_VECTOR, open_options=[
        "GEOM_POSSIBLE_NAMES=geometry", "KEEP_GEOM_COLUMNS=NO", "AUTODETECT_TYPE=YES",
        "EMPTY_STRING_AS_NULL=YES"] if csv else [])
    gl = ds.GetLayer(0)
    if path.endswith(".gpkg"):
        assert gl.GetName() == layer
        # The layer's type as GeoPandas declared it: Unknown when a row has no geometry.
        assert gl.GetGeomType() == (ogr.wkbUnknown if frame.geometry.is_empty.any() else {
            "tracks": ogr.wkbMultiLineString, "routes": ogr.wkbLineString}.get(layer,
                                                                            ogr.wkbPoint))
    defn = gl.GetLayerDefn()
    names = [defn.GetFieldDefn(i).GetName() for i in range(defn.GetFieldCount())]
    assert names == [c for c in frame.columns if c != "geometry"]
    if path.endswith((".gpkg", ".fgb")):
        assert [defn.GetFieldDefn(i).GetTypeName() for i in range(len(names))] == \
            [GDAL_TYPES["M" if frame[c].dtype.kind == "O" and
                        frame[c].map(lambda v: hasattr(v, "isoformat")).any() else
                        frame[c].dtype.kind] for c in names]
    if path.endswith(".fgb"):  # FlatGeobuf holds no feature without a geometry
        frame = frame[~frame.geometry.is_empty]
    features = list(gl)
    assert len(features) == len(frame) > 0
    for feature, (_, row) in zip(features, frame.iterrows()):
        for i, name in enumerate(names):
            want = expected_cell(row[name])
            if not feature.IsFieldSetAndNotNull(i):
                assert want is None, (name, want)
            elif defn.GetFieldDefn(i).GetType() == ogr.OFTDateTime:
                *got, tz = feature.GetFieldAsDateTime(i)
                assert want is not None and tuple(got[:5]) == want[:5], (name, got, want)
                assert got[5] == pytest.approx(want[5], abs=1e-4), (name, got, want)
                assert tz == (0 if csv else 100), (name, tz)  # UTC, as the frame's
            elif path.endswith(".geojsonl") and isinstance(want, float):
                # GDAL's GeoJSON writes a real in 15 significant digits where that reads
                # back within a few units of the 17th (3.6 for 3.6000000000000227).
                assert feature.GetField(i) == pytest.approx(want, rel=1e-14), name
            else:
                assert feature.GetField(i) == want, (name, feature.GetField(i), want)
        geometry = feature.GetGeometryRef()
        if row.geometry.is_empty:  # no geometry; CSV's WKT says GEOMETRYCOLLECTION EMPTY
            assert geometry.IsEmpty() if csv else geometry is None
        elif path.endswith(".geojsonl"):  # the same 15 digits (180 for 179.99999999999997)
            want = ogr.CreateGeometryFromWkb(row.geometry.wkb)
            assert geometry.GetGeometryName() == want.GetGeometryName()
            assert geometry.GetGeometryCount() == want.GetGeometryCount()
            parts = [(geometry, want)] if layer.endswith("points") else [
                (geometry.GetGeometryRef(k), want.GetGeometryRef(k))
                for k in range(want.GetGeometryCount())] if layer == "tracks" else [
                (geometry, want)]
            for got, part in parts:
                assert [c for p in got.GetPoints() for c in p] == pytest.approx(
                    [c for p in part.GetPoints() for c in p], rel=1e-14)
        elif layer.endswith("points"):
            assert (geometry.GetX(), geometry.GetY()) == (row.geometry.x, row.geometry.y)
        else:
            assert bytes(geometry.ExportToIsoWkb()) == row.geometry.wkb


@pytest.mark.parametrize("out,layer,extra", [
    ("all.gpkg", "track_points", ODD), ("all.fgb", "track_points", ODD),
    ("all.csv", "track_points", ODD), ("all.geojsonl", "track_points", ODD),
    ("all.gpkg", "track_points", EARLY), ("all.csv", "track_points", EARLY),
    ("all.geojsonl", "track_points", EARLY), ("all.fgb", "tracks", ODD),
    ("all.gpkg", "tracks", ODD), ("all.csv", "tracks", ODD), ("all.gpkg", "waypoints", ODD),
    ("all.fgb", "routes", ODD), ("all.csv", "route_points", ODD)],
    ids=lambda v: {ODD: "odd", EARLY: "early"}.get(v, v))
def test_every_field_as_the_frame(rides, tmp_path, out, layer, extra):
    (rides / "odd.gpx").write_text(extra, encoding="utf-8")
    p = run(str(rides), "-o", out, "--layer", layer, "--quiet", cwd=tmp_path)
    assert p.returncode == 1 and "odd.gpx" not in p.stderr, p.stderr  # two of the corpus fail
    assert "Warning" not in p.stderr, p.stderr
    with warnings.catch_warnings():  # the early times' own warning
        warnings.simplefilter("ignore")
        frame = gpxwkt.read_dataframe(str(rides), layer=layer, errors="skip")
    check_as_frame(str(tmp_path / out), frame, layer)


@pytest.mark.parametrize("out", ["all.gpkg", "all.fgb", "all.csv", "all.geojsonl"])
def test_figures_of_the_tracks(rides, tmp_path, out):
    (rides / "odd.gpx").write_text(ODD, encoding="utf-8")
    p = run(str(rides), "-o", out, "--layer", "tracks", "--figures", "--quiet", cwd=tmp_path)
    assert p.returncode == 1 and "odd.gpx" not in p.stderr, p.stderr
    frame = gpxwkt.read_dataframe(str(rides), layer="tracks", errors="skip", figures=True)
    assert {"length_2d", "moving_time", "ele_gain", "lat_max"} <= set(frame.columns)
    assert frame["length_2d"].gt(0).any() and frame["duration"].notna().any()
    check_as_frame(str(tmp_path / out), frame, "tracks")
    # The figures belong to the tracks layer alone.
    refused = run(str(rides), "-o", out, "--layer", "track_points", "--figures", cwd=tmp_path)
    assert refused.returncode == 2 and "--figures needs --layer tracks" in refused.stderr
