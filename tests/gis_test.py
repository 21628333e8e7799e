#!/usr/bin/env python3
"""gpxwkt's line where it is used: PostGIS in a real server, GDAL and shapely.

For every file of the shared GPX corpus that gpxwkt converts (status 0), and for a few small
documents made here to show where the tools part ways, the file is also read independently with
Python's parser (gpx/trk/trkseg/trkpt by local name), and:

- PostGIS: ST_GeomFromText(line, 4326) parses; ST_NumGeometries is the number of segments,
  ST_NPoints the number of points, and every point that ST_DumpPoints gives, in order, is within
  the six-decimal rounding of the source's coordinates.
- GDAL: ogr2ogr's GPX driver reads the same file; the segments of its `tracks` layer (one
  MULTILINESTRING per trk), one feature after the other, are gpxwkt's segments: the same number,
  the same points in the same order, within the rounding.
- shapely: shapely.wkt.loads reads the line; the same counts and points.

What a tool does differently is written down, per file, with the reason, in SHORT_SEGMENTS
(segments PostGIS and GEOS refuse) and GDAL_DIFFERENCES; a listed file that behaves otherwise
fails the test as surely as an unlisted difference, so the lists stay true.

Then every example of docs/use-with.md is run as written, in a scratch directory, against the
same server, and what it prints compared with the output shown under it; so are the examples of
the man page.

The server is the test's own: initdb in a private temporary directory (as the postgres user when
run as root), listening on a Unix socket in that directory only, trust authentication on that
socket and no password, stopped and removed at the end, also on failure. Exit 77 (skipped) when
PostgreSQL, PostGIS, ogr2ogr, shapely or GNU parallel is missing: tools/install_gis_deps.sh
installs them."""

import argparse
import csv
import glob
import io
import json
import logging
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USE_WITH = os.path.join(SOURCE, "docs", "use-with.md")
RIDE = os.path.join(SOURCE, "examples", "ride.gpx")

# Where a Python with Debian's python3-shapely may be, when the one running the test has none.
SHAPELY_PYTHONS = ["/usr/bin/python3"]

# gpxwkt writes six decimals, so a coordinate is within 5e-7 of the source's value; the decimal
# text read back as a double, or written by GDAL with 15 significant digits, adds at most 1e-12
# for coordinates of a few hundred degrees.
TOLERANCE = 5e-7 + 1e-11

# Files whose line holds a segment that is no line string to PostGIS or GEOS: a trkseg of one
# trkpt (a line string of one point) or of none ("()", which is not WKT). The reason is checked
# against the file itself. What the tools do with them is in REFUSALS.
SHORT_SEGMENTS = {
    "gdb-sample.gpx": "one-point segments 3, 4, 5 of 9",
    "simplify_error_crosstrack.gpx": "one-point segment 7 of 8",
    "sortfilter_description_out.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "sortfilter_in.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "sortfilter_rtedesc_out.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "sortfilter_rtename_out.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "sortfilter_rtenum_out.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "sortfilter_shortname_out.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "sortfilter_time_out.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "sortfilter_trkdesc_out.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "sortfilter_trkname_out.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "sortfilter_trknum_out.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "track__seg2trk_test-seg.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "track__seg2trk_test.gpx": "one-point segments 1, 2, 3, 4 of 4",
    "track__track1-2~csv.gpx": "one-point segment 3 of 3",
    "track__trackfilter-sdistance.gpx": "one-point segments 3, 4, 5, 6, 7, 9, 10, 11, 16 of 20",
    "track__trk_reverse_test-fwd.gpx": "one-point segments 3, 6 of 6",
    "track__trk_reverse_test-rev.gpx": "one-point segments 4, 5 of 6",
    "made-empty-segments.gpx": "empty segments 2, 3 of 4",
    "made-one-point-segment.gpx": "one-point segment 1 of 2",
}

# How PostGIS and GEOS refuse the first short segment of a line, by its kind. With "()" turned
# into "EMPTY" (as docs/use-with.md does with sed), empty segments are read by both.
REFUSALS = {
    "postgis": {"one-point": "geometry requires more points",
                "empty": "parse error - invalid geometry"},
    "shapely": {"one-point": "point array must contain 0 or >1 elements",
                "empty": "Expected number but encountered ')'"},
}

# Files where ogr2ogr's tracks layer differs from gpxwkt's line: the kind of difference ("not
# opened", "segments", "points" or "coordinates") and why. Empty segments are no difference: GDAL
# gives an empty line string where gpxwkt writes "()", and a trk without segments an empty
# MULTILINESTRING, which adds no segment.
GDAL_DIFFERENCES = {
    "made-prefixed-gpx.gpx": (
        "not opened", "the gpx element has a namespace prefix (g:gpx); GDAL's GPX driver "
        "recognises only an unprefixed gpx element"),
    "made-gpx-inside-another-element.gpx": (
        "not opened", "the gpx element is inside another root element, where gpxwkt's root "
        "search finds it; GDAL's GPX driver wants gpx as the root"),
    "made-underscore-in-number.gpx": (
        "coordinates", "lat=\"1_0.5\": gpxwkt leaves underscores out of a number (10.5); "
        "GDAL stops reading the number at the underscore (1)"),
    "made-trk-in-extensions.gpx": (
        "segments", "a trk inside the gpx element's extensions: GDAL takes it as a track; "
        "gpxwkt takes only the trk children of gpx"),
}


def trkpts(*points):
    return "".join('<trkpt lat="%s" lon="%s"/>' % p for p in points)


TWO = trkpts(("46.5", "7.25"), ("46.75", "7.5"))
GPX11 = '<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">%s</gpx>'

# Small documents that show one behaviour each, run through every check like the corpus files.
MADE = {
    "made-empty-segments.gpx": GPX11 % (
        "<trk><trkseg>%s</trkseg><trkseg/></trk><trk/><trk><trkseg></trkseg><trkseg>%s</trkseg>"
        "</trk>" % (TWO, trkpts(("47", "8"), ("47.5", "8.5")))),
    "made-one-point-segment.gpx": GPX11 % (
        "<trk><trkseg>%s</trkseg><trkseg>%s</trkseg></trk>" % (trkpts(("45", "6")), TWO)),
    "made-prefixed-gpx.gpx": (
        '<g:gpx version="1.1" creator="t" xmlns:g="http://www.topografix.com/GPX/1/1">'
        "<g:trk><g:trkseg>%s</g:trkseg></g:trk></g:gpx>"
        % TWO.replace("<trkpt", "<g:trkpt")),
    "made-gpx-inside-another-element.gpx": (
        "<wrapper>" + GPX11 % ("<trk><trkseg>%s</trkseg></trk>" % TWO) + "</wrapper>"),
    "made-underscore-in-number.gpx": GPX11 % (
        "<trk><trkseg>%s</trkseg></trk>" % trkpts(("1_0.5", "2"), ("3", "4"))),
    "made-trk-in-extensions.gpx": GPX11 % (
        "<trk><trkseg>%s</trkseg></trk><extensions><trk><trkseg>%s</trkseg></trk></extensions>"
        % (TWO, TWO)),
}

# The batch examples' folder: lake.gpx converts (a copy of examples/ride.gpx), so does hills.gpx,
# a GPX 1.0 document of two tracks whose first points have no time (as a device writes them
# before its clock is set); stub.gpx holds one point and is refused. (Its first 300 characters
# are the extension docs' broken.gpx.)
HILLS = """<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.0" creator="gpxwkt tests" xmlns="http://www.topografix.com/GPX/1/0">
  <trk><name>up</name>
    <trkseg>
      <trkpt lat="46.0125" lon="7.7481"><ele>1620</ele></trkpt>
      <trkpt lat="46.0160" lon="7.7442"><ele>1702</ele></trkpt>
      <trkpt lat="46.0191" lon="7.7398"><ele>1788</ele><time>2024-06-02T09:41:10Z</time></trkpt>
    </trkseg>
  </trk>
  <trk><name>down</name>
    <trkseg>
      <trkpt lat="46.0191" lon="7.7398"><ele>1788</ele><time>2024-06-02T09:52:00Z</time></trkpt>
      <trkpt lat="46.0125" lon="7.7481"><ele>1620</ele><time>2024-06-02T10:05:30Z</time></trkpt>
    </trkseg>
  </trk>
</gpx>
"""
STUB = '<gpx><trk><trkseg><trkpt lat="46.5" lon="7.25"/></trkseg></trk></gpx>\n'


class failed(Exception):
    pass


class skipped(Exception):
    pass


# --- reading the source and the line ------------------------------------------------------------


def local(name):
    return name.rsplit("}", 1)[-1]


def number(text):
    """A coordinate as gpxwkt reads it, for the forms the corpus holds: decimal text, with any
    underscore left out."""
    try:
        return float(text.replace("_", "").strip())
    except ValueError:
        return float.fromhex(text.replace("_", "").strip())


def source_segments(path):
    """The segments of a GPX file, each a list of (lon, lat): the first gpx element of the
    document, its trk children, their trkseg children, their trkpt children, by local name."""
    root = ET.parse(path).getroot()
    gpx = next((e for e in root.iter() if local(e.tag) == "gpx"), None)
    if gpx is None:
        raise failed(f"{path}: Python finds no gpx element")
    segments = []
    for trk in gpx:
        if local(trk.tag) != "trk":
            continue
        for seg in trk:
            if local(seg.tag) != "trkseg":
                continue
            points = []
            for pt in seg:
                if local(pt.tag) != "trkpt":
                    continue
                attrs = {local(k): v for k, v in reversed(list(pt.attrib.items()))}
                points.append((number(attrs["lon"]), number(attrs["lat"])))
            segments.append(points)
    return segments


SEGMENT = re.compile(r"\(([^()]*)\)")


def line_segments(line):
    """gpxwkt's line read back: its segments, each a list of (lon, lat)."""
    m = re.fullmatch(r"MULTILINESTRING \((.*)\)\n", line, re.S)
    if not m:
        raise failed(f"not a MULTILINESTRING line: {line[:80]!r}")
    return [[tuple(float(v) for v in p.split(" ")) for p in s.split(", ")] if s else []
            for s in SEGMENT.findall(m.group(1))]


def short_segments(segments):
    """The description of a file's short segments, as SHORT_SEGMENTS writes it, or None."""
    parts = []
    for kind, size in [("empty", 0), ("one-point", 1)]:
        where = [str(i + 1) for i, s in enumerate(segments) if len(s) == size]
        if where:
            parts.append(f"{kind} segment{'s' if len(where) > 1 else ''} {', '.join(where)}")
    return "; ".join(parts) + f" of {len(segments)}" if parts else None


def first_short_kind(segments):
    for s in segments:
        if len(s) < 2:
            return "empty" if not s else "one-point"
    return None


def close(a, b):
    return a == b or abs(a - b) <= TOLERANCE or (math.isnan(a) and math.isnan(b))


def compare_points(want, got, what):
    """Fails unless `got` has the segments and points of `want`, in order, within rounding."""
    if len(got) != len(want):
        return f"{what}: {len(got)} segments, the source has {len(want)}"
    for i, (ws, gs) in enumerate(zip(want, got)):
        if len(gs) != len(ws):
            return f"{what}: segment {i + 1} has {len(gs)} points, the source {len(ws)}"
        for k, (w, g) in enumerate(zip(ws, gs)):
            if not (close(w[0], g[0]) and close(w[1], g[1])):
                return f"{what}: segment {i + 1} point {k + 1} is {g}, the source {w}"
    return None


# --- the tools ----------------------------------------------------------------------------------


def shapely_python():
    """The interpreter to run shapely with: this one if it has shapely, else a Debian one."""
    try:
        import shapely.wkt  # noqa: F401
        return sys.executable
    except ImportError:
        pass
    for py in SHAPELY_PYTHONS:
        if os.access(py, os.X_OK) and subprocess.run(
                [py, "-c", "import shapely.wkt"], capture_output=True, timeout=60).returncode == 0:
            return py
    return None


def postgres_bindir():
    """The newest PostgreSQL server whose PostGIS is installed, or the newest server."""
    dirs = []
    for d in glob.glob("/usr/lib/postgresql/*/bin"):
        m = re.search(r"/postgresql/(\d+)/bin$", d)
        if m and all(os.access(os.path.join(d, t), os.X_OK) for t in ["initdb", "pg_ctl", "psql"]):
            version = int(m.group(1))
            postgis = os.path.exists(f"/usr/share/postgresql/{version}/extension/postgis.control")
            dirs.append((postgis, version, d))
    if dirs:
        return max(dirs)[2]
    initdb = shutil.which("initdb")
    if initdb:
        d = os.path.dirname(os.path.realpath(initdb))
        if all(os.access(os.path.join(d, t), os.X_OK) for t in ["pg_ctl", "psql"]):
            return d
    return None


def run(cmd, timeout=120, check=True, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    p = subprocess.run(cmd, timeout=timeout, **kw)
    if check and p.returncode != 0:
        raise failed(f"{' '.join(map(str, cmd))}: status {p.returncode}\n"
                     f"{(p.stdout or b'')[-2000:].decode(errors='replace')}\n"
                     f"{(p.stderr or b'')[-2000:].decode(errors='replace')}")
    return p


class server:
    """A PostgreSQL server of the test's own, on a Unix socket in a private directory."""

    PORT = 5432  # names the socket file only: the directory is the test's, no TCP port is used

    def __init__(self, bindir):
        self.bindir = bindir
        # Unix socket paths are limited to about 100 bytes: stay in /tmp if TMPDIR is deep.
        base = tempfile.gettempdir()
        self.dir = tempfile.mkdtemp(prefix="gpxwkt-pg-", dir=base if len(base) < 40 else "/tmp")
        self.data = os.path.join(self.dir, "data")
        self.started = False
        self.owner = None
        if os.geteuid() == 0:
            # The server refuses to run as root: it runs as postgres, which owns the directory.
            import pwd
            try:
                pw = pwd.getpwnam("postgres")
            except KeyError:
                raise skipped("running as root and there is no postgres user to run the server")
            os.chown(self.dir, pw.pw_uid, pw.pw_gid)
            self.owner = "postgres"

    def as_owner(self, cmd):
        return (["runuser", "-u", self.owner, "--"] + cmd) if self.owner else cmd

    def start(self):
        tool = lambda name: os.path.join(self.bindir, name)
        run(self.as_owner([tool("initdb"), "-D", self.data, "-U", "postgres", "--auth=trust",
                           "-E", "UTF8", "--locale=C", "--no-sync"]),
            cwd=self.dir, timeout=180)
        # Only the socket is ever reached: no host line, so no address can connect at all.
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
            f.write("local all all trust\n")
        options = (f"-c listen_addresses='' -c unix_socket_directories='{self.dir}' "
                   f"-p {self.PORT} -c fsync=off -c synchronous_commit=off "
                   "-c full_page_writes=off")
        self.started = True  # from here on, stop() is due even if the start fails half-way
        run(self.as_owner([tool("pg_ctl"), "-D", self.data, "-l",
                           os.path.join(self.dir, "server.log"), "-o", options, "-w", "-t", "60",
                           "start"]), cwd=self.dir, timeout=120)

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
        env.update(PGHOST=self.dir, PGPORT=str(self.PORT), PGUSER="postgres")
        return env

    def psql(self, script, database="postgres", timeout=300):
        cmd = [os.path.join(self.bindir, "psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
               "-d", database, "-f", "-"]
        return run(cmd, input=script.encode(), env=self.env(), timeout=timeout).stdout.decode()

    def log(self):
        try:
            with open(os.path.join(self.dir, "server.log"), errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def stop(self):
        try:
            if self.started:
                p = subprocess.run(self.as_owner([os.path.join(self.bindir, "pg_ctl"), "-D",
                                                  self.data, "-m", "immediate", "-w", "-t", "30",
                                                  "stop"]),
                                   cwd=self.dir, capture_output=True, timeout=60)
                if p.returncode != 0:
                    self.kill()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    def kill(self):
        """The postmaster of this data directory, if pg_ctl could not stop it."""
        try:
            with open(os.path.join(self.data, "postmaster.pid")) as f:
                pid = int(f.readline())
            os.kill(pid, signal.SIGKILL)
            time.sleep(0.5)
        except (OSError, ValueError):
            pass


# --- the round trips ----------------------------------------------------------------------------


def csv_rows(text):
    return list(csv.reader(io.StringIO(text)))


def postgis_round_trip(pg, cases, work, problems):
    """Loads every line with ST_GeomFromText and checks what PostGIS makes of it."""
    rows = []
    for name, c in cases.items():
        rows.append([name, c["line"].rstrip("\n")])
        if "()" in c["line"]:
            rows.append([name + " (EMPTY)", c["line"].rstrip("\n").replace("()", "EMPTY")])
    table = os.path.join(work, "lines.csv")
    with open(table, "w", newline="") as f:
        csv.writer(f).writerows(rows)
    pg.psql(f"""
CREATE EXTENSION postgis;
CREATE TABLE lines (name text PRIMARY KEY, wkt text NOT NULL);
\\copy lines FROM '{table}' WITH (FORMAT csv)
CREATE FUNCTION try_geom(wkt text, OUT geom geometry, OUT error text) LANGUAGE plpgsql AS $$
BEGIN
  geom := ST_GeomFromText(wkt, 4326);
EXCEPTION WHEN OTHERS THEN
  error := SQLERRM;
END $$;
CREATE TABLE loaded AS SELECT l.name, t.geom, t.error FROM lines l, LATERAL try_geom(l.wkt) t;
""")
    summary = {r[0]: r[1:] for r in csv_rows(pg.psql("""
COPY (SELECT name, error, GeometryType(geom), ST_NumGeometries(geom), ST_NPoints(geom),
             ST_SRID(geom)
      FROM loaded ORDER BY name) TO STDOUT WITH (FORMAT csv)""" + "\n"))}
    points = {}
    for name, part, index, x, y in csv_rows(pg.psql("""
COPY (SELECT l.name, d.path[1], d.path[2], ST_X(d.geom), ST_Y(d.geom)
      FROM loaded l, LATERAL ST_DumpPoints(l.geom) d
      WHERE l.geom IS NOT NULL ORDER BY 1, 2, 3) TO STDOUT WITH (FORMAT csv)""" + "\n")):
        points.setdefault(name, []).append((int(part), int(index), float(x), float(y)))

    checked = refused = 0
    for name in sorted(summary):
        base = name.removesuffix(" (EMPTY)")
        want = cases[base]["source"]
        error, kind, parts, npoints, srid = summary[name]
        short = first_short_kind([s for s in want if s] if name != base else want)
        if short:
            expected = REFUSALS["postgis"][short]
            if expected not in error:
                problems.append(f"PostGIS, {name}: expected the refusal {expected!r} for its "
                                f"{short} segment, got {error or 'a geometry'!r}")
            refused += 1
            continue
        if error:
            problems.append(f"PostGIS refuses {name}: {error}")
            continue
        npts = sum(len(s) for s in want)
        if (kind, int(parts), int(npoints), srid) != ("MULTILINESTRING", len(want), npts, "4326"):
            problems.append(f"PostGIS, {name}: {kind}, {parts} geometries, {npoints} points, "
                            f"SRID {srid}; the source has {len(want)} segments, {npts} points")
            continue
        # ST_DumpPoints numbers each point by its line string (empty ones included) and place.
        got = [[] for _ in want]
        for part, index, x, y in points.get(name, []):
            if index != len(got[part - 1]) + 1:
                problems.append(f"PostGIS, {name}: point {index} of part {part} out of order")
                break
            got[part - 1].append((x, y))
        difference = compare_points(want, got, f"PostGIS, {name}")
        if difference:
            problems.append(difference)
        checked += 1
    print(f"PostGIS: {checked} lines loaded and checked point by point, {refused} refused as "
          "expected")


def gdal_tracks(path):
    """The segments of ogr2ogr's tracks layer of a GPX file, or None when GDAL cannot open it."""
    p = run(["ogr2ogr", "-f", "GeoJSON", "/vsistdout/", path, "tracks"],
            check=False, timeout=120)
    if p.returncode != 0:
        return None, p.stderr.decode(errors="replace").strip().splitlines()[:2]
    segments = []
    for feature in json.loads(p.stdout)["features"]:
        geometry = feature["geometry"]
        if geometry is None:
            continue
        if geometry["type"] != "MultiLineString":
            raise failed(f"GDAL gives a {geometry['type']} track for {path}")
        segments.extend([tuple(c[:2]) for c in s] for s in geometry["coordinates"])
    return segments, p.stderr.decode(errors="replace").strip()


def gdal_cross_check(cases, problems):
    def one(item):
        name, c = item
        return name, gdal_tracks(c["path"])

    same = 0
    with ThreadPoolExecutor(max_workers=2) as pool:
        for name, (segments, remark) in pool.map(one, sorted(cases.items())):
            ours = cases[name]["ours"]
            if segments is None:
                kind, detail = "not opened", " ".join(remark)
            else:
                difference = compare_points(ours, segments, "GDAL")
                if difference is None:
                    kind = detail = None
                else:
                    kind = ("segments" if len(segments) != len(ours) else
                            "points" if [len(s) for s in segments] != [len(s) for s in ours]
                            else "coordinates")
                    detail = difference
            listed = GDAL_DIFFERENCES.get(name)
            if kind is None and listed is None:
                same += 1
            elif listed is None:
                problems.append(f"GDAL differs on {name} ({kind}): {detail}")
            elif kind is None:
                problems.append(f"GDAL now agrees on {name}: remove it from GDAL_DIFFERENCES")
            elif kind != listed[0]:
                problems.append(f"GDAL differs on {name} by {kind}, listed as {listed[0]}: "
                                f"{detail}")
            else:
                print(f"GDAL differs as listed on {name} ({kind}): {listed[1]}")
    print(f"GDAL: {same} files read by ogr2ogr to the same segments and points")


def geos_message(exc, log):
    return f"{exc} {log.getvalue()}"


def shapely_check(cases, problems):
    import shapely.wkt

    # shapely 1.8 logs GEOS's own reason and raises a generic error; 2.x raises with the reason.
    log = io.StringIO()
    handler = logging.StreamHandler(log)
    geos_logger = logging.getLogger("shapely.geos")
    geos_logger.addHandler(handler)
    geos_logger.propagate = False
    checked = refused = 0
    try:
        for name, c in sorted(cases.items()):
            texts = [(name, c["line"], c["source"])]
            if "()" in c["line"]:
                texts.append((name + " (EMPTY)", c["line"].replace("()", "EMPTY"), c["source"]))
            for label, text, want in texts:
                log.seek(0)
                log.truncate()
                short = first_short_kind([s for s in want if s] if label != name else want)
                try:
                    geometry = shapely.wkt.loads(text)
                except Exception as e:  # shapely's error types differ between versions
                    message = geos_message(e, log)
                    if short and REFUSALS["shapely"][short] in message:
                        refused += 1
                    else:
                        problems.append(f"shapely refuses {label}: {message.strip()}")
                    continue
                if short:
                    problems.append(f"shapely reads {label} despite its {short} segment")
                    continue
                got = [[tuple(p[:2]) for p in g.coords] for g in geometry.geoms]
                difference = compare_points(want, got, f"shapely, {label}")
                if geometry.geom_type != "MultiLineString":
                    difference = f"shapely reads {label} as a {geometry.geom_type}"
                if difference:
                    problems.append(difference)
                checked += 1
    finally:
        geos_logger.removeHandler(handler)
    print(f"shapely: {checked} lines read with the same segments and points, {refused} refused "
          "as expected")


def ogr_wkt_reader_check(cases, work, problems):
    """GDAL's own WKT reader, as docs/use-with.md uses it through the CSV driver: it reads a
    one-point line string and EMPTY, and gives no geometry for "()"."""
    picked = [n for n in sorted(cases) if n.startswith("made-") and SHORT_SEGMENTS.get(n)]
    rows = [["name", "WKT"]]
    for n in picked:
        rows.append([n, cases[n]["line"].rstrip("\n")])
        if "()" in cases[n]["line"]:
            rows.append([n + " (EMPTY)", cases[n]["line"].rstrip("\n").replace("()", "EMPTY")])
    path = os.path.join(work, "short.csv")
    with open(path, "w", newline="") as f:
        csv.writer(f).writerows(rows)
    p = run(["ogr2ogr", "-f", "GeoJSON", "/vsistdout/", path, "-oo", "KEEP_GEOM_COLUMNS=NO"])
    for feature in json.loads(p.stdout)["features"]:
        label = feature["properties"]["name"]
        base = label.removesuffix(" (EMPTY)")
        line = cases[base]["line"]
        geometry = feature["geometry"]
        if "()" in line and label == base:
            if geometry is not None:
                problems.append(f"GDAL's WKT reader now reads () in {label}: update the docs")
            continue
        got = [] if geometry is None else [[tuple(c[:2]) for c in s]
                                             for s in geometry["coordinates"]]
        difference = compare_points(cases[base]["ours"], got, f"GDAL's WKT reader, {label}")
        if difference:
            problems.append(difference)
    print(f"GDAL's WKT reader: {len(rows) - 1} lines with short segments read as documented")


# --- docs/use-with.md ---------------------------------------------------------------------------


def doc_examples(path):
    """The runnable blocks of a Markdown file, each with the output block that follows it."""
    blocks = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = re.fullmatch(r"```(\w*)", lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        i += 1
        while i < len(lines) and lines[i] != "```":
            i += 1
        # A block marked for the Python module's tests needs the module, one marked for the
        # PostgreSQL extension's the extension: those tests run it.
        module = start >= 3 and lines[start - 2].startswith(("<!-- gpxwkt module",
                                                            "<!-- gpxwkt extension"))
        blocks.append(("module" if module else m.group(1), "\n".join(lines[start:i]) + "\n",
                       start))
        i += 1
    examples = []
    for k, (lang, text, line) in enumerate(blocks):
        if lang in ("sh", "python"):
            output = None
            if k + 1 < len(blocks) and blocks[k + 1][0] == "text":
                output = blocks[k + 1][1]
            examples.append((lang, text, line, output))
        elif lang not in ("text", "module"):
            raise failed(f"{path}:{line}: a block of unknown kind {lang!r}")
    return examples


def normalised(text):
    return "\n".join(l.rstrip() for l in text.strip("\n").split("\n"))


def run_use_with(pg, gpxwkt_dir, python, work, problems):
    scene = os.path.join(work, "use-with")
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(scene, "rides"))
    os.makedirs(home)
    shutil.copyfile(RIDE, os.path.join(scene, "ride.gpx"))
    shutil.copyfile(RIDE, os.path.join(scene, "rides", "lake.gpx"))
    for name, text in [("hills.gpx", HILLS), ("stub.gpx", STUB)]:
        with open(os.path.join(scene, "rides", name), "w") as f:
            f.write(text)
    env = pg.env()
    env["PATH"] = os.pathsep.join([gpxwkt_dir, pg.bindir, env.get("PATH", "")])
    env["HOME"] = home  # GNU parallel keeps files in the home directory
    env["LC_ALL"] = "C.UTF-8"
    examples = doc_examples(USE_WITH)
    if not examples:
        raise failed(f"{USE_WITH} holds no example")
    for lang, text, line, output in examples:
        cmd = ["bash", "-c", text] if lang == "sh" else [python, "-c", text]
        p = subprocess.run(cmd, cwd=scene, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=180)
        where = f"docs/use-with.md:{line} ({lang})"
        if p.returncode != 0:
            problems.append(f"{where}: status {p.returncode}\n{p.stderr.decode()[-2000:]}")
        elif output is not None and normalised(p.stdout.decode()) != normalised(output):
            problems.append(f"{where}: printed\n{p.stdout.decode()}\nthe page shows\n{output}")
    # The batch left the results gpxwkt gives, and nothing of the refused file.
    for name in ["lake", "hills"]:
        with open(os.path.join(scene, "rides", name + ".gpx"), "rb") as f:
            want = subprocess.run([os.path.join(gpxwkt_dir, "gpxwkt")], stdin=f,
                                  capture_output=True, timeout=60).stdout
        with open(os.path.join(scene, "rides", name + ".wkt"), "rb") as f:
            if f.read() != want:
                problems.append(f"the batch examples' rides/{name}.wkt is not gpxwkt's line")
    left = sorted(os.listdir(os.path.join(scene, "rides")))
    if left != ["hills.gpx", "hills.wkt", "lake.gpx", "lake.wkt", "stub.gpx"]:
        problems.append(f"the batch examples left {left}")
    print(f"docs/use-with.md: {len(examples)} examples run")


def man_examples(path):
    """The command blocks (.EX to .EE) of the man page's EXAMPLES and NOTES, as shell text."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks, section, block = [], None, None
    for line in lines:
        if line.startswith(".SH "):
            section = line[4:].strip('"')
        elif line == ".EX" and section in ("EXAMPLES", "NOTES"):
            block = []
        elif line == ".EE" and block is not None:
            blocks.append("\n".join(block) + "\n")
            block = None
        elif block is not None:
            for escape, char in [("\\-", "-"), ("\\e", "\\"), ("\\(aq", "'"), ("\\(dq", '"')]:
                line = line.replace(escape, char)
            block.append(line[2:] if line.startswith("$ ") else line)
    return blocks


def run_man_examples(pg, gpxwkt_dir, work, problems):
    """The man page's examples, in a directory like the one of docs/use-with.md but where every
    document converts, after those examples made the gis database."""
    scene = os.path.join(work, "man")
    os.makedirs(os.path.join(scene, "rides"))
    shutil.copyfile(RIDE, os.path.join(scene, "ride.gpx"))
    shutil.copyfile(RIDE, os.path.join(scene, "rides", "lake.gpx"))
    with open(os.path.join(scene, "rides", "hills.gpx"), "w") as f:
        f.write(HILLS)
    env = pg.env()
    env["PATH"] = os.pathsep.join([gpxwkt_dir, pg.bindir, env.get("PATH", "")])
    blocks = man_examples(os.path.join(SOURCE, "docs", "gpxwkt.1"))
    if not blocks:
        raise failed("the man page shows no example")
    for text in blocks:
        p = subprocess.run(["bash", "-c", text], cwd=scene, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=180)
        if p.returncode != 0:
            problems.append(f"man page example: status {p.returncode}\n{text}"
                            f"{p.stderr.decode()[-2000:]}")
    with open(RIDE, "rb") as f:
        line = subprocess.run([os.path.join(gpxwkt_dir, "gpxwkt")], stdin=f,
                              capture_output=True, timeout=60).stdout
    for name in ["ride.wkt", "rides/lake.wkt"]:
        with open(os.path.join(scene, name), "rb") as f:
            if f.read() != line:
                problems.append(f"the man page's examples left {name} other than gpxwkt's line")
    if not os.path.exists(os.path.join(scene, "rides", "hills.wkt")):
        problems.append("the man page's batch example left no rides/hills.wkt")
    loaded = pg.psql("SELECT ST_NPoints(geom) FROM rides WHERE name = 'ride';\n", "gis").strip()
    if loaded != "7":
        problems.append(f"the man page's psql example loaded {loaded!r} points, not 7")
    print(f"the man page: {len(blocks)} examples run")


# --- the whole ----------------------------------------------------------------------------------


def convert_all(gpxwkt, corpus, work):
    """Every corpus file and every made document through gpxwkt; those with status 0."""
    made_dir = os.path.join(work, "made")
    os.makedirs(made_dir)
    paths = {}
    for name in sorted(os.listdir(corpus)):
        if name.endswith(".gpx"):
            paths[name] = os.path.join(corpus, name)
    for name, text in MADE.items():
        paths[name] = os.path.join(made_dir, name)
        with open(paths[name], "w", encoding="utf-8") as f:
            f.write(text)
    cases = {}
    for name, path in paths.items():
        with open(path, "rb") as f:
            p = subprocess.run([gpxwkt], stdin=f, capture_output=True, timeout=60)
        if p.returncode == 0:
            line = p.stdout.decode("ascii")
            cases[name] = {"path": path, "line": line, "ours": line_segments(line),
                           "source": source_segments(path)}
        elif name in MADE:
            raise failed(f"gpxwkt refuses the made document {name}: {p.stderr!r}")
    return cases


def check_tables(cases, problems):
    for name, c in cases.items():
        difference = compare_points(c["source"], c["ours"], f"gpxwkt's line of {name}")
        if difference:
            problems.append(difference + " (the independent reading of the source)")
        found = short_segments(c["source"])
        if found != SHORT_SEGMENTS.get(name):
            problems.append(f"{name}: short segments {found!r}, SHORT_SEGMENTS says "
                            f"{SHORT_SEGMENTS.get(name)!r}")
    for name in set(SHORT_SEGMENTS) | set(GDAL_DIFFERENCES):
        if name not in cases:
            problems.append(f"{name} is listed but not converted with status 0")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--shared", required=True)
    args = ap.parse_args()

    python = shapely_python()
    if python and python != sys.executable:
        # shapely is Debian's, for Debian's Python: the test goes on there.
        os.execv(python, [python, os.path.abspath(__file__)] + sys.argv[1:])
    bindir = postgres_bindir()
    missing = [what for what, there in [
        ("PostgreSQL (initdb, pg_ctl, psql)", bindir),
        ("ogr2ogr (gdal-bin)", shutil.which("ogr2ogr")),
        ("shapely (python3-shapely)", python),
        ("GNU parallel", shutil.which("parallel")),
    ] if not there]
    if missing:
        print("skipped: missing " + ", ".join(missing) + "; tools/install_gis_deps.sh installs "
              "them")
        return 77

    # A termination (ctest's timeout, a ^C) still stops the server and removes its directory.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    gpxwkt_dir = os.path.abspath(args.build)
    corpus = os.path.join(args.shared, "corpus", "gpx")
    work = tempfile.mkdtemp(prefix="gpxwkt-gis-")
    pg = None
    problems = []
    try:
        cases = convert_all(os.path.join(gpxwkt_dir, "gpxwkt"), corpus, work)
        print(f"{len(cases)} files converted with status 0 "
              f"({sum(n in MADE for n in cases)} of them made here)")
        check_tables(cases, problems)

        pg = server(bindir)
        pg.start()
        available = pg.psql("SELECT count(*) FROM pg_available_extensions "
                            "WHERE name = 'postgis';\n").strip()
        if available != "1":
            raise skipped(f"PostGIS is not installed for the server in {bindir}")
        postgis_round_trip(pg, cases, work, problems)
        gdal_cross_check(cases, problems)
        shapely_check(cases, problems)
        ogr_wkt_reader_check(cases, work, problems)
        run_use_with(pg, gpxwkt_dir, python, work, problems)
        run_man_examples(pg, gpxwkt_dir, work, problems)
    except skipped as e:
        print(f"skipped: {e}")
        return 77
    except (failed, subprocess.TimeoutExpired) as e:
        problems.append(str(e))
        if pg:
            problems.append("server log:\n" + pg.log())
    finally:
        if pg:
            pg.stop()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("FAILED: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
