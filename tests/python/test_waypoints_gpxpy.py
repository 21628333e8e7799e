"""gpxwkt.read(path, layer="waypoints") against gpxpy (Debian's python3-gpxpy) on every file of
the shared corpus: each waypoint's coordinates and every GPX field gpxpy has. Every difference is
listed with its reason, shown from gpxpy's own behaviour; one without a reason fails."""
import datetime
import io
import os
import warnings

import numpy
import pytest

import gpxwkt

gpxpy = pytest.importorskip("gpxpy")
gpxpy_gpx = pytest.importorskip("gpxpy.gpx")
pytest.importorskip("gpxpy.gpxfield")

# Our field, gpxpy's GPXWaypoint attribute. gpxpy keeps one link per waypoint (the first: link,
# link_text, link_type), so link2_* has nothing to be compared with.
FIELDS = [
    ("lon", "longitude"), ("lat", "latitude"), ("ele", "elevation"), ("time", "time"),
    ("name", "name"), ("cmt", "comment"), ("desc", "description"), ("src", "source"),
    ("sym", "symbol"), ("type", "type"), ("fix", "type_of_gpx_fix"), ("sat", "satellites"),
    ("hdop", "horizontal_dilution"), ("vdop", "vertical_dilution"),
    ("pdop", "position_dilution"), ("ageofdgpsdata", "age_of_dgps_data"),
    ("dgpsid", "dgps_id"), ("magvar", "magnetic_variation"), ("geoidheight", "geoid_height"),
    ("link1_href", "link"), ("link1_text", "link_text"), ("link1_type", "link_type"),
]


def ours_of(column, i):
    """Our value at i as a Python value, None where absent."""
    v = column[i]
    if isinstance(v, numpy.datetime64):
        return None if numpy.isnat(v) else v.astype("datetime64[ns]")
    if isinstance(v, (float, numpy.floating)):
        return None if numpy.isnan(v) else float(v)
    return v


def theirs_of(waypoint, attribute):
    v = getattr(waypoint, attribute)
    if isinstance(v, datetime.datetime):
        # gpxpy's SimpleTZ holds the offset as written; a time without one is UTC to both.
        if v.tzinfo is not None:
            v = v.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return numpy.datetime64(v, "ns")
    if isinstance(v, int) and not isinstance(v, bool):
        return float(v)
    return v


# Why gpxpy and we differ, each shown by what gpxpy itself does with the text.
def _microseconds(field, ours, theirs):
    # gpxpy.gpxfield.parse_time keeps the first six digits of the fraction (a datetime holds
    # microseconds); ours keeps every digit, to the nanosecond.
    return (field == "time" and ours is not None and theirs is not None
            and ours.astype("datetime64[us]") == theirs
            and gpxpy.gpxfield.parse_time("2000-01-01T00:00:00.1234569Z").microsecond == 123456)


REASONS = {
    "microseconds": ("gpxpy's times keep microseconds (parse_time cuts the fraction at six digits)",
                     _microseconds),
}


def differences(data):
    """[(where, reason key or None, detail)] between our waypoints and gpxpy's of one document
    (bytes); [] when both read it alike."""
    try:
        with warnings.catch_warnings():
            # Outside 1678-2261 the times are datetime64[us]: gpxpy's microseconds hold them.
            warnings.simplefilter("ignore", UserWarning)
            ours = gpxwkt.read(data, layer="waypoints")
        ours_error = None
    except gpxwkt.Error as e:
        ours, ours_error = None, e
    try:
        theirs = gpxpy.parse(io.StringIO(data.decode("utf-8"))).waypoints
        theirs_error = None
    except (gpxpy_gpx.GPXException, UnicodeDecodeError) as e:
        theirs, theirs_error = None, e
    if ours_error is not None or theirs_error is not None:
        if ours_error is not None and theirs_error is not None:
            return [("document", "both refuse", f"{type(ours_error).__name__}; gpxpy: "
                     f"{str(theirs_error).splitlines()[0]}")]
        if theirs_error is not None:
            # gpxpy refuses a whole document for one value it does not take (a fix not among
            # its five words, as written, white space too; a time outside its pattern).
            text = str(theirs_error).splitlines()[0]
            known = text.startswith("Invalid value") or text.startswith("Invalid time")
            return [("document", "gpxpy refuses" if known else None, text)]
        return [("document", None, f"only gpxwkt refuses: {ours_error}")]
    out = []
    if len(theirs) != len(ours["lon"]):
        return [("count", None, f"{len(ours['lon'])} against {len(theirs)}")]
    for i, w in enumerate(theirs):
        for field, attribute in FIELDS:
            a, b = ours_of(ours[field], i), theirs_of(w, attribute)
            if a is None and b is None or (a is not None and b is not None and a == b):
                continue
            why = next((k for k, (_, shows) in REASONS.items() if shows(field, a, b)), None)
            out.append((f"wpt {i} {field}", why, f"{a!r} against {b!r}"))
    return out


def test_waypoints_against_gpxpy_on_the_corpus(corpus):
    listed, unexplained = [], []
    compared = values = 0
    for path in corpus:
        with open(path, "rb") as f:
            data = f.read()
        try:
            n = len(gpxwkt.read(data, layer="waypoints", fields=["name"])["lon"])
        except gpxwkt.Error:
            n = None
        if n == 0:
            continue
        name = os.path.basename(path)
        rows = differences(data)
        if not any(where == "document" for where, _, _ in rows):
            compared += 1
            values += n
        for where, why, detail in rows:
            (listed if why else unexplained).append((name, where, why, detail))
    for row in listed:
        print(" | ".join(str(c) for c in row))
    print(f"{compared} files with waypoints compared ({values} waypoints); "
          f"{len(listed)} differences listed")
    assert compared >= 100, compared
    assert unexplained == []


# A fixture of what gpxpy reads its own way, and what both read alike although a reader could
# easily get it wrong: white space kept in texts, a comment inside one, offsets with and without
# a colon, numbers with white space and leading zeros, two links.
FIXTURE = b"""<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">
 <wpt lat="47.5" lon="8.25"><ele> 410.5 </ele><time>2021-03-04T05:06:07.123456789Z</time>
  <name>  Hut  </name><cmt>
 two
 lines
</cmt><sat>07</sat><fix>3d</fix><dgpsid>1023</dgpsid></wpt>
 <wpt lat="-33.875" lon="151.25"><time>2021-03-04T07:06:07+02:00</time>
  <link href="https://a.example/"><text>A</text><type>text/html</type></link>
  <link href="https://b.example/"><text>B</text></link><name>a<!-- b -->c</name></wpt>
 <wpt lat="0" lon="0"><time>1969-12-31T23:59:59.25Z</time><name></name><magvar>359.5</magvar></wpt>
 <wpt lat="1" lon="-1"><time>2021-03-04T05:06:07.5-0530</time><geoidheight>-48.25</geoidheight></wpt>
</gpx>"""


def test_waypoints_against_gpxpy_on_a_fixture():
    assert [(where, why) for where, why, _ in differences(FIXTURE)] == [
        ("wpt 0 time", "microseconds"),
    ]
    # The year 1, as a device's "no time": datetime64[us] here, gpxpy's datetime alike.
    year1 = FIXTURE.replace(b"1969-12-31T23:59:59.25Z", b"0001-01-01T00:00:00Z")
    assert differences(year1) == []
    # A document gpxpy refuses for a fix it does not take as written; both refuse an empty one.
    refused = FIXTURE.replace(b"<fix>3d</fix>", b"<fix> 3d </fix>")
    assert [why for _, why, _ in differences(refused)] == ["gpxpy refuses"]
    assert [why for _, why, _ in differences(b"")] == ["both refuse"]
