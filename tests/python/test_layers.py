"""gpxwkt.read and gpxwkt.read_dataframe: the layers against GDAL's GPX driver on the shared
corpus (every layer, every standard field, every geometry; the sensor readings against GDAL's
extension strings), and the arrays' and the frame's types."""
import datetime
import math
import os
import re
import threading
import warnings

import numpy
import pytest

import gpxwkt

from conftest import SOURCE

ogr = pytest.importorskip("osgeo.ogr")
gdal = pytest.importorskip("osgeo.gdal")

LAYERS = ["waypoints", "routes", "tracks", "route_points", "track_points"]
FIXTURE = os.path.join(SOURCE, "tests", "document", "every_field.gpx")
SENSORS = ["hr", "cad", "atemp", "wtemp", "depth", "power", "speed", "course"]


def gdal_layers(path):
    """{layer name: [(fields dict, geometry)]} of GDAL's GPX driver with its extensions read,
    None when it does not open the file."""
    gdal.SetConfigOption("GPX_USE_EXTENSIONS", "YES")
    try:
        ds = gdal.OpenEx(path, gdal.OF_VECTOR | gdal.OF_READONLY, allowed_drivers=["GPX"])
    finally:
        gdal.SetConfigOption("GPX_USE_EXTENSIONS", None)
    if ds is None:
        return None
    out = {}
    for i in range(ds.GetLayerCount()):
        layer = ds.GetLayer(i)
        defn = layer.GetLayerDefn()
        names = [defn.GetFieldDefn(k).GetName() for k in range(defn.GetFieldCount())]
        features = []
        for f in layer:
            values = {}
            for n in names:
                if not f.IsFieldSetAndNotNull(n):
                    values[n] = None
                elif defn.GetFieldDefn(names.index(n)).GetType() == ogr.OFTDateTime:
                    values[n] = f.GetFieldAsDateTime(n)
                else:
                    values[n] = f.GetField(n)
            g = f.GetGeometryRef()
            features.append((values, None if g is None else g.Clone()))
        out[layer.GetName()] = features
    return out


def gdal_instant(value):
    """A GDAL DateTime (y, m, d, h, min, s, tz flag) as numpy datetime64[us] in UTC, to the
    millisecond GDAL keeps."""
    y, mo, d, h, mi, s, tz = value
    # Seconds as GDAL rounds them, to the millisecond: 59.9995 and above is 60.
    t = numpy.datetime64(f"{y:04d}-{mo:02d}-{d:02d}T{h:02d}:{mi:02d}", "us")
    t += numpy.timedelta64(round(s * 1000) * 1000, "us")
    if tz > 1:  # 100 is UTC, each step 15 minutes east
        t -= numpy.timedelta64(15 * (tz - 100), "m")
    return t


def our_value(a, i):
    v = a[i]
    if a.dtype.kind == "f":
        return None if math.isnan(v) else float(v)
    if a.dtype.kind == "M":
        return None if numpy.isnat(v) else v.astype("datetime64[us]")
    if a.dtype.kind in "iu":
        return int(v)
    return v


def parts_of(geometry):
    if geometry is None:
        return []
    if geometry.GetGeometryName() == "LINESTRING":
        return [[(p[0], p[1]) for p in (geometry.GetPoints() or [])]]
    return [[(p[0], p[1]) for p in (geometry.GetGeometryRef(k).GetPoints() or [])]
            for k in range(geometry.GetGeometryCount())]


# GDAL's names of GPX 1.0's url and urlname are ours of the first link.
GDAL_NAMES = {"url": "link1_href", "urlname": "link1_text"}


def differences(path):
    """Every difference between our layers and GDAL's on one file, as (layer, feature, field,
    GDAL's, ours); a file one of the two refuses gives one row saying which."""
    theirs = gdal_layers(path)
    try:
        ours = {layer: gpxwkt.read(path, layer=layer) for layer in LAYERS}
    except gpxwkt.Error as e:
        return [("", None, "refused by gpxwkt", theirs is not None, str(e))]
    if theirs is None:
        return [("", None, "refused by GDAL", None, None)]
    found = []
    for layer in LAYERS:
        o = ours[layer]
        n = len(o["lon"] if "lon" in o else o["lines"])
        features = theirs.get(layer, [])
        if len(features) != n:
            found.append((layer, None, "count", len(features), n))
            continue
        for i, (values, geometry) in enumerate(features):
            for name, g in values.items():
                field = GDAL_NAMES.get(name, name)
                if field not in o:
                    continue  # an extension's column: compared in test_sensors_against_gdal
                v = our_value(o[field], i)
                if isinstance(g, list):  # a DateTime
                    g = gdal_instant(g)
                    if v is not None and abs(int((g - v) / numpy.timedelta64(1, "us"))) < 1000:
                        g = v  # GDAL keeps milliseconds
                if g != v:
                    found.append((layer, i, name, g, v))
            if "lon" in o:
                ours_point = (o["lon"][i], o["lat"][i])
                if geometry is None or (geometry.GetX(), geometry.GetY()) != ours_point:
                    found.append((layer, i, "geometry", geometry and geometry.ExportToWkt(),
                                  ours_point))
            else:
                mine = [[tuple(p) for p in part] for part in o["lines"][i]]
                if parts_of(geometry) != mine:
                    found.append((layer, i, "geometry", parts_of(geometry), mine))
    return found


def test_layers_against_gdal(corpus):
    """Every layer, every standard field and every geometry equal to GDAL's on every file of the
    corpus; the only differences are files both refuse (empty, or not XML)."""
    both_refuse = []
    unexplained = []
    for path in corpus:
        for d in differences(path):
            if d[2] == "refused by gpxwkt" and d[3] is False:
                both_refuse.append((os.path.basename(path), d[4]))
            else:
                unexplained.append((os.path.basename(path),) + d)
    print("refused by both gpxwkt and GDAL:", both_refuse)
    assert not unexplained, unexplained[:20]
    assert len(both_refuse) < len(corpus) / 10


def gdal_extension_readings(values):
    """The sensor readings in GDAL's extension columns of one feature: {field: float}."""
    found = {}
    spellings = {"hr": "hr", "cad": "cad", "atemp": "atemp", "wtemp": "wtemp", "depth": "depth",
                 "speed": "speed", "course": "course"}
    for name, text in values.items():
        if not name.endswith("TrackPointExtension") or not isinstance(text, str):
            continue
        for local, value in re.findall(r"<(?:[\w.-]+:)?(\w+)>([^<]*)</", text):
            if local in spellings and spellings[local] not in found:
                found[spellings[local]] = float(value)
    return found


def test_sensors_against_gdal(corpus):
    """The readings of TrackPointExtension equal those in GDAL's extension strings, on every
    file where GDAL has them. GDAL gives the extension as a column only when an <extensions>
    element stands in the file's first 8 KB, and types the column from the first texts it
    sees (a Real column, whose values are then 0 or cut short, for a text like
    "<gpxtpx:hr>120</gpxtpx:hr>..."): such files are listed, not compared."""
    compared = 0
    not_compared = []
    for path in corpus:
        if b"TrackPointExtension" not in open(path, "rb").read():
            continue
        theirs = gdal_layers(path)
        first_8k = open(path, "rb").read(8192)
        for layer in ["waypoints", "route_points", "track_points"]:
            ours = gpxwkt.read(path, layer=layer, fields=SENSORS)
            features = theirs.get(layer, [])
            ext = [n for n in (features[0][0] if features else {}) if
                   n.endswith("TrackPointExtension")]
            if not ext or b"<extensions" not in first_8k:
                if any((~numpy.isnan(ours[s])).any() for s in SENSORS):
                    not_compared.append((os.path.basename(path), layer,
                                         "no <extensions> in the first 8 KB"))
                continue
            if not all(isinstance(v[ext[0]], (str, type(None))) for v, _ in features):
                not_compared.append((os.path.basename(path), layer, "extension typed as number"))
                continue
            for i, (values, _) in enumerate(features):
                g = gdal_extension_readings(values)
                for s in SENSORS:
                    v = our_value(ours[s], i)
                    assert g.get(s) == v, (path, layer, i, s, g.get(s), v)
                    compared += v is not None
    print("sensor readings compared:", compared, "not compared:", not_compared)
    assert compared > 9000


def test_fields_subset_and_unknown_names():
    arrays = gpxwkt.read(FIXTURE, layer="track_points", fields=["hr", "time", "hr"])
    assert list(arrays) == ["time", "hr", "lon", "lat"]
    with pytest.raises(ValueError) as e:
        gpxwkt.read(FIXTURE, layer="tracks", fields=["ele"])
    assert "the layer tracks has no field 'ele': its fields are name, cmt, desc," in str(e.value)
    with pytest.raises(ValueError, match="the layers are waypoints, routes, tracks"):
        gpxwkt.read(FIXTURE, layer="track")
    with pytest.raises(TypeError):
        gpxwkt.read(FIXTURE, fields="hr")


def test_array_types():
    tp = gpxwkt.read(FIXTURE)
    assert len({len(a) for a in tp.values()}) == 1
    assert tp["track_fid"].dtype == numpy.int64 and list(tp["track_seg_id"]) == [0, 0, 1, 0, 1, 1]
    assert tp["sat"].dtype == numpy.float64  # absent in some points: NaN
    assert tp["time"].dtype == numpy.dtype("datetime64[ns]")
    assert tp["time"][1] == numpy.datetime64("2021-03-04T04:06:08", "ns")
    assert list(tp["name"]) == [None, None, None, "P", None, None]
    routes = gpxwkt.read(FIXTURE, layer="routes")
    assert routes["number"].dtype == numpy.int32 and routes["number"][0] == 3
    assert [p.tolist() for p in routes["lines"][0]] == [[[8.0, 47.0], [8.125, 47.125]]]
    # The year 1 and nanoseconds: datetime64[us], the digits below it dropped with a warning.
    with pytest.warns(UserWarning, match="datetime64\\[us\\]"):
        w = gpxwkt.read(FIXTURE, layer="waypoints")
    assert w["time"].dtype == numpy.dtype("datetime64[us]")
    assert list(w["time"]) == [numpy.datetime64("2021-03-04T05:06:07.123456"),
                               numpy.datetime64("0001-01-01T00:00:00")]


def test_bad_value_names_element_and_place():
    doc = (b"<gpx xmlns:t='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'>\n<trk><trkseg>"
           b"<trkpt lat='1' lon='2'><extensions><t:TrackPointExtension>\n<t:hr>1e</t:hr>"
           b"</t:TrackPointExtension></extensions></trkpt></trkseg></trk></gpx>")
    with pytest.raises(gpxwkt.BadValueError) as e:
        gpxwkt.read(doc)
    assert (str(e.value), e.value.element, e.value.line, e.value.column) == (
        'Bad_value("hr", "1e")', "hr", 3, 7)
    # Not asked for: not read.
    assert math.isnan(gpxwkt.read(doc, fields=["ele"])["ele"][0])


def test_dataframe_as_geopandas_gives_it():
    geopandas = pytest.importorskip("geopandas")
    for layer in LAYERS:
        frame = gpxwkt.read_dataframe(FIXTURE, layer=layer)
        theirs = geopandas.read_file(FIXTURE, layer=layer) if layer != "tracks" else None
        assert frame.crs == "EPSG:4326"
        if theirs is not None:
            assert len(frame) == len(theirs)
            assert [c for c in theirs.columns if c in frame.columns] == [
                c for c in frame.columns if c in theirs.columns]
            assert all(a.equals(b) for a, b in zip(frame.geometry, theirs.geometry))
    tp = gpxwkt.read_dataframe(FIXTURE)
    assert str(tp["time"].dtype) == "datetime64[ns]" and tp["hr"].dtype == numpy.float64
    assert tp["track_fid"].dtype == numpy.int64 and tp.geometry.geom_type.unique() == ["Point"]
    tracks = gpxwkt.read_dataframe(FIXTURE, layer="tracks")
    # The one-point part is left out, as shapely makes no line of one point.
    assert [g.wkt for g in tracks.geometry] == [
        "MULTILINESTRING ((7 46, 7.125 46.125))", "MULTILINESTRING ((6.125 45.125, 6.25 45.25))"]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        w = gpxwkt.read_dataframe(FIXTURE, layer="waypoints")
    assert [str(c.message) for c in caught] == [
        "gpxwkt.read_dataframe: the time column holds a time outside the years 1678 to 2261, "
        "which datetime64[ns] cannot hold: its values are datetime.datetime objects"]
    assert w["time"].dtype == object
    assert w["time"][1] == datetime.datetime(1, 1, 1)


def test_gil_released_while_reading():
    """A thread that resizes the source's bytearray runs while read() reads it (and is refused:
    the buffer stays exported)."""
    point = (b'<trkpt lat="1.5" lon="2.5"><extensions><g:TrackPointExtension><g:hr>90</g:hr>'
             b'</g:TrackPointExtension></extensions></trkpt>')
    data = bytearray(b"<gpx xmlns:g='http://www.garmin.com/xmlschemas/TrackPointExtension/v1'>"
                     b"<trk><trkseg>" + point * 1_000_000 + b"</trkseg></trk></gpx>")
    done = threading.Event()
    refused = []

    def resize():
        while not done.is_set():
            try:
                data.extend(b" ")
                del data[-1:]
            except BufferError:
                refused.append(True)
                return

    t = threading.Thread(target=resize)
    t.start()
    try:
        arrays = gpxwkt.read(data, fields=["hr"])
    finally:
        done.set()
        t.join()
    assert refused and len(arrays["hr"]) == 1_000_000 and arrays["hr"][-1] == 90


def test_stub_types_read(tmp_path):
    """mypy reads read's stub: a layer's name is one of the five, fields an iterable of str."""
    from conftest import mypy_checks
    report = mypy_checks(
        tmp_path,
        "import numpy\nimport numpy.typing\n\nimport gpxwkt\n\n"
        "arrays: dict[str, numpy.typing.NDArray[numpy.generic]] = "
        "gpxwkt.read('ride.gpx', layer='waypoints', fields=['name', 'ele'])\n"
        "frame = gpxwkt.read_dataframe(b'<gpx/>', layer='tracks')\n",
        "import gpxwkt\n\ngpxwkt.read('ride.gpx', layer='wpt')\ngpxwkt.read('ride.gpx', fields=3)\n")
    assert 'Argument "layer" to "read" has incompatible type' in report
    assert 'Argument "fields" to "read" has incompatible type "int"' in report


@pytest.mark.parametrize("name", ["every_field.gpx", "numbering.gpx"])
def test_fixtures_against_gdal(name):
    """The fixtures of every field and of the numbering (two tracks of two segments, an empty
    track and an empty segment, two routes) read as GDAL reads them: no difference at all."""
    assert differences(os.path.join(SOURCE, "tests", "document", name)) == []
