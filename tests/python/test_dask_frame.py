"""gpxwkt.dask.read_dataframe on Dask's own scheduler (no cluster): the frame gpxwkt.read_dataframe
gives, its geometry the bytes of shapely's to_wkb of the local frame's shapes, column by column
and type by type, on every layer of the corpus and on the shapes at the edges of WKB: empty
tracks and routes, parts of one point, coordinates whose last bytes are zero. The stubs of
gpxwkt.dask and of the command line, against the modules and under mypy."""
import datetime
import os
import shutil
import subprocess

import pytest

import gpxwkt
from conftest import BUILD

pytest.importorskip("dask.dataframe")
geopandas = pytest.importorskip("geopandas")
pandas = geopandas.pd
import gpxwkt.dask  # noqa: E402

LAYERS = ["track_points", "tracks", "waypoints", "route_points", "routes"]


def compute(frame):
    import dask
    return dask.compute(frame, frame.failures, scheduler="sync")


def check_is_local(frame, local):
    got, failures = compute(frame)
    assert list(got.columns) == list(frame.columns) == list(local.columns)
    assert list(got["geometry"]) == list(local.geometry.to_wkb())
    assert all(type(g) is bytes for g in got["geometry"])
    got = got.reset_index(drop=True)
    for name in local.columns.drop("geometry"):
        want = local[name]
        if want.dtype == object and got[name].dtype != object:
            # A time beyond datetime64[ns] makes the column datetime objects, in the local frame
            # whole, in the Dask frame the partitions that hold one (the others' Timestamps are
            # objects too once they are put together).
            assert pandas.api.types.is_datetime64_any_dtype(got[name]), name
        if want.dtype == object and any(isinstance(v, datetime.datetime) for v in want):
            assert [None if pandas.isna(v) else v for v in got[name]] == list(want), name
        else:
            assert got[name].equals(want), name
    assert failures.reset_index(drop=True).equals(local.attrs["failures"])
    return got, failures


@pytest.mark.parametrize("layer", LAYERS)
def test_corpus_every_layer(corpus, layer):
    files = [p for p in corpus if p.lower().endswith(".gpx")]
    frame = gpxwkt.dask.read_dataframe(files, layer=layer, errors="skip", files_per_partition=9)
    local = gpxwkt.read_dataframe(files, layer=layer, errors="skip")
    got, failures = check_is_local(frame, local)
    assert len(got) > 100 and len(failures) > 0


def wpt(lat, lon):
    return f'<wpt lat="{lat}" lon="{lon}"/>'


def pts(tag, *coordinates):
    return "".join(f'<{tag} lat="{lat}" lon="{lon}"/>' for lat, lon in coordinates)


def seg(*coordinates):
    return "<trkseg>" + pts("trkpt", *coordinates) + "</trkseg>"


# Documents of the shapes WKB has to tell apart, each of them read as bytes and named by its
# index; the empty ones between the others check that each document's rows keep its name.
EDGES = [
    # An empty track, a track of an empty segment, a track of one point.
    "<trk/><trk><trkseg/></trk><trk>" + seg((1, 2)) + "</trk>",
    "",
    # Parts of one point left out around lines of two and three.
    "<trk>" + seg((1, 2)) + seg((0, 0), (-0.0, 180)) + seg((3, 4)) +
    seg((-90, -180), (89.999999999, 1e-300), (47.123456789012345, 8.5)) + "</trk>",
    # Routes of none, one, two points; waypoints whose coordinates end in zero bytes.
    "<rte/><rte>" + pts("rtept", (5, 6)) + "</rte><rte>" + pts("rtept", (0, 0), (1, -1)) +
    "</rte>" + wpt(0, 0) + wpt(-0.0, 0.5) + wpt(90, -180) + wpt("47.3664820", "8.5410450"),
    "",
    "<trk>" + seg((0, 0), (0, 0)) + "</trk>" + "<trk>" + seg((2, 2)) + seg((3, 3)) + "</trk>",
]


@pytest.mark.parametrize("layer", LAYERS)
@pytest.mark.parametrize("per_partition", [1, 4])
def test_edges_of_the_geometry(layer, per_partition):
    documents = [f"<gpx>{body}</gpx>".encode() for body in EDGES]
    frame = gpxwkt.dask.read_dataframe(documents, layer=layer,
                                       files_per_partition=per_partition)
    local = gpxwkt.read_dataframe(documents, layer=layer)
    got, _ = check_is_local(frame, local)
    assert len(got) > 1


def test_partial_without_a_cluster(tmp_path):
    good = b'<gpx><trk><trkseg><trkpt lat="1" lon="2"/><trkpt lat="3" lon="4"/></trkseg></trk>' \
           b'</gpx>'
    cut = tmp_path / "cut.gpx"
    cut.write_bytes(good[:good.index(b"<trkpt", 20)] + b"<trkpt lat=")
    for partial in [False, True]:
        frame = gpxwkt.dask.read_dataframe([str(cut), good], layer="tracks", errors="skip",
                                           partial=partial)
        local = gpxwkt.read_dataframe([str(cut), good], layer="tracks", errors="skip",
                                      partial=partial)
        got, failures = check_is_local(frame, local)
        assert list(got["file"]) == [str(cut)] * partial + [1]
        assert list(failures["kept"]) == [int(partial)]


def test_figures_without_a_cluster(corpus):
    files = [p for p in corpus if p.lower().endswith(".gpx")]
    frame = gpxwkt.dask.read_dataframe(files, layer="tracks", errors="skip", figures=True,
                                       files_per_partition=9)
    local = gpxwkt.read_dataframe(files, layer="tracks", errors="skip", figures=True)
    # The figures in the meta frame too, typed as the partitions are.
    assert {"length_3d", "duration", "start", "ele_gain"} <= set(frame.columns)
    got, _ = check_is_local(frame, local)
    added = [c for c in local.columns if c not in gpxwkt.read_dataframe(files[:1],
                                                                      layer="tracks").columns]
    assert added and dict(frame.dtypes[added]) == dict(got.dtypes[added])
    assert got["length_3d"].gt(0).sum() > 100 and got["moving_time"].notna().sum() > 50
    with pytest.raises(ValueError):
        gpxwkt.dask.read_dataframe(files, layer="track_points", figures=True)


def test_stubs_agree_with_the_modules():
    """stubtest: the stubs of gpxwkt.dask and of the command line name what the modules define,
    with the same parameters, kinds and defaults."""
    if not shutil.which("stubtest"):
        pytest.skip("stubtest (Debian: mypy) is not installed")
    env = dict(os.environ, MYPYPATH=os.path.join(BUILD, "python"),
               PYTHONPATH=os.path.join(BUILD, "python"))
    p = subprocess.run(["stubtest", "--mypy-config-file", os.devnull, "gpxwkt.dask",
                        "gpxwkt.__main__"], env=env, capture_output=True, text=True)
    assert p.returncode == 0, p.stdout + p.stderr
    assert "Success: no issues found in 2 modules" in p.stdout


def test_stubs_type_check(tmp_path):
    """mypy reads the stubs: right uses pass --strict, a wrong layer, argument kind, client and
    result type do not."""
    from conftest import mypy_checks
    report = mypy_checks(
        tmp_path,
        "import dask.dataframe.core\nimport distributed\n\nimport gpxwkt.dask\n"
        "from gpxwkt.__main__ import main\n\n"
        "frame = gpxwkt.dask.read_dataframe(['a.gpx', b'<gpx/>'], layer='tracks', "
        "fields=['name'], files_per_partition=4, errors='skip', partial=True)\n"
        "failures: dask.dataframe.core.DataFrame = frame.failures\n"
        "table: dask.dataframe.core.DataFrame = frame\n\n\n"
        "def check(client: distributed.Client) -> None:\n"
        "    gpxwkt.dask.check_workers(client)\n\n\n"
        "status: int = main(['a.gpx', '-o', 'a.csv', '--partial'])\n",
        "import gpxwkt.dask\nfrom gpxwkt.__main__ import main\n\n"
        "gpxwkt.dask.read_dataframe('a.gpx', layer='trk')\n"
        "gpxwkt.dask.read_dataframe('a.gpx', 'tracks', None, 4)\n"
        "gpxwkt.dask.check_workers('tcp://127.0.0.1:8786')\n"
        "status: str = main()\n")
    errors = [line.split(": error: ")[1] for line in report.splitlines() if ": error: " in line]
    assert [e.split(" ")[0] for e in errors] == ["Argument", "Too", "Argument", "Incompatible"], \
        report
    assert 'Argument "layer" to "read_dataframe" has incompatible type' in errors[0]
    assert 'Too many positional arguments for "read_dataframe"' in errors[1]
    assert 'to "check_workers" has incompatible type "str"; expected "Client"' in errors[2]
    assert 'expression has type "int", variable has type "str"' in errors[3]
