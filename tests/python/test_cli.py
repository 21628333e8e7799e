"""python3 -m gpxwkt: many documents into one file by its ending, read back by GDAL (ogr) with
the rows of read_dataframe; the failures on standard error; the exit statuses."""
import math
import os
import subprocess
import sys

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
