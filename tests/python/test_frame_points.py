# The frame's point column: under shapely 1.8 without pygeos, read_dataframe makes its shapely
# Points without a Python call a point (_shapely18_points); they must be shapely's own Points in
# every respect, free their GEOS geometry when dropped, and give way to GeoPandas' own
# points_from_xy when shapely is not the one they were checked against.
import os
import pickle

import numpy
import pytest

import gpxwkt
from gpxwkt import _gpxwkt

geopandas = pytest.importorskip("geopandas")
shapely = pytest.importorskip("shapely")
from shapely.geometry import Point  # noqa: E402

POINT_LAYERS = ["waypoints", "route_points", "track_points"]


def expects_maker():
    """Whether this shapely and GeoPandas are the ones the quick points are made for."""
    from geopandas import _compat
    return (shapely.__version__.startswith("1.8.") and not _compat.USE_PYGEOS
            and not getattr(_compat, "USE_SHAPELY_20", False))


@pytest.fixture
def slow_points(monkeypatch):
    """read_dataframe with GeoPandas' own points_from_xy."""
    monkeypatch.setattr(_gpxwkt, "_SHAPELY_MAKER", [None])


def frames(paths, layer):
    out = {}
    for path in paths:
        try:
            out[path] = gpxwkt.read_dataframe(path, layer=layer)
        except gpxwkt.Error:
            pass
    return out


def test_maker_found_where_expected():
    assert (_gpxwkt._shapely_maker() is not None) == expects_maker()


def test_points_equal_geopandas_own_on_the_corpus(corpus, monkeypatch):
    """Every point of every point layer of the corpus, made quickly, is the Point
    points_from_xy makes: the same class, WKB and instance attributes (its GEOS address aside),
    and behaves as one."""
    quick = {layer: frames(corpus, layer) for layer in POINT_LAYERS}
    monkeypatch.setattr(_gpxwkt, "_SHAPELY_MAKER", [None])
    points = 0
    for layer in POINT_LAYERS:
        slow = frames(corpus, layer)
        assert slow.keys() == quick[layer].keys()
        for path, frame in slow.items():
            mine = quick[layer][path].geometry.values
            theirs = frame.geometry.values
            assert len(mine) == len(theirs), (path, layer)
            for a, b in zip(mine, theirs):
                assert type(a) is type(b) and a.wkb == b.wkb, (path, layer)
                va, vb = dict(vars(a)), dict(vars(b))
                assert va.pop("__geom__") != vb.pop("__geom__")
                # Shapely's cache of the point's array interface, which points_from_xy's copy
                # into an array asked each point for; made on first use otherwise.
                vb.pop("_ctypes_data", None)
                assert va == vb and list(va) == list(vb)
            points += len(mine)
            if len(mine):
                assert mine.geom_equals(theirs).all()
    assert points > 50_000
    print(f"{points} points compared")


def test_points_behave_as_shapelys():
    x = numpy.array([8.5, -180.0, 179.999999, -0.0, 1e-300])
    y = numpy.array([47.25, -90.0, 90.0, 0.0, -1e-300])
    maker = _gpxwkt._shapely_maker()
    if maker is None:
        pytest.skip("the quick points are not used with this shapely")
    made = _gpxwkt._shapely18_points(x, y, *maker)
    assert made.dtype == object and made.shape == (5,)
    for p, a, b in zip(made, x, y):
        assert (p.x, p.y) == (a, b) and numpy.signbit(p.x) == numpy.signbit(a)
        assert p.equals(Point(a, b)) and not p.is_empty and p.is_valid and p.has_z is False
        assert pickle.loads(pickle.dumps(p)).wkb == Point(a, b).wkb
        assert p.buffer(1.0).area == Point(a, b).buffer(1.0).area
    series = geopandas.GeoSeries(made, crs="EPSG:4326")
    assert list(series.to_wkt()) == [Point(a, b).wkt for a, b in zip(x, y)]
    assert _gpxwkt._shapely18_points(x[:0], y[:0], *maker).shape == (0,)
    # The collector, paused while they are made, as it was after.
    import gc
    assert gc.isenabled()
    gc.disable()
    try:
        _gpxwkt._shapely18_points(x, y, *maker)
        assert not gc.isenabled()
    finally:
        gc.enable()
    with pytest.raises(ValueError):
        _gpxwkt._shapely18_points(x, y[:2], *maker)


def resident():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs /proc")
def test_dropped_points_give_back_their_memory():
    """Points made and dropped over and over: the process does not grow. Points kept alive by
    a reference too many grow it by 350 MB here."""
    maker = _gpxwkt._shapely_maker()
    if maker is None:
        pytest.skip("the quick points are not used with this shapely")
    n = 200_000
    x = numpy.linspace(-179.0, 179.0, n)
    y = numpy.linspace(-89.0, 89.0, n)
    for _ in range(2):  # the allocators' own pools, filled once
        made = _gpxwkt._shapely18_points(x, y, *maker)
        del made
    before = resident()
    for _ in range(10):
        made = _gpxwkt._shapely18_points(x, y, *maker)
        assert made[n - 1].x == 179.0
        del made
    grown = resident() - before
    print(f"grew by {grown / 1e6:.1f} MB over 2,000,000 points made and dropped")
    # Measured: -0.6 to 0.0 MB, idle and with every core busy.
    assert grown < 40e6


def test_another_shapely_gets_geopandas_points(monkeypatch):
    """A shapely whose Point keeps something more than the points made quickly: the check finds
    it and read_dataframe makes its points with GeoPandas' points_from_xy."""
    if not expects_maker():
        pytest.skip("the quick points are not used with this shapely")
    from shapely.geometry import point as point_module
    original = point_module.Point.__init__

    def init(self, *args):
        original(self, *args)
        object.__setattr__(self, "_extra", 1)

    monkeypatch.setattr(point_module.Point, "__init__", init)
    monkeypatch.setattr(_gpxwkt, "_SHAPELY_MAKER", [])
    assert _gpxwkt._shapely_maker() is None
    frame = gpxwkt.read_dataframe(
        b'<gpx><wpt lat="1.5" lon="2.25"/><wpt lat="-3" lon="4"/></gpx>', layer="waypoints")
    assert [vars(p).get("_extra") for p in frame.geometry] == [1, 1]
    assert [p.wkt for p in frame.geometry] == ["POINT (2.25 1.5)", "POINT (4 -3)"]
