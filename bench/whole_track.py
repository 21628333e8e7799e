#!/usr/bin/python3
"""Every point with its elevation and time: gpxwkt.points against gpxpy and GeoPandas, and what
asking for ele and time costs the reader, in instructions.

usage: whole_track.py [--build build] [--shared ../shared] [--data /tmp/gpxwkt-small]
                      [--ride-dir /tmp/gpxwkt-whole-track] [--runs N] [--no-callgrind]

(a) A ride of about 1 MB in RIDE_DIR with ele and time in every point (../shared/tools/gen_gpx.py
1 1 3500: 3,500 points), best of --runs calls each: gpxwkt.points(path); gpxpy parsing the file and
collecting every point's longitude, latitude, elevation and time into lists;
geopandas.read_file(path, layer="track_points") (GDAL's GPX driver). The three are checked to
have read the same number of points, and gpxwkt and gpxpy the same values.
(b) build/bench/convert_loop 1 < FILE against convert_loop 1 ele-time < FILE under
valgrind --tool=callgrind, on the shapes that `bench/run --scale 0.01 --generate-only --data
DIR` leaves in DIR (generated here when absent): instructions of the whole process, the 2-D read
and the read with every point's ele and time.
Prints Markdown tables. Needs Debian's python3 with numpy, gpxpy and geopandas, the module in
BUILD/python, and valgrind for (b).
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def note(text):
    print(text, file=sys.stderr, flush=True)


def best_of(runs, fn):
    best = math.inf
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def gpxpy_columns(path):
    import gpxpy
    with open(path, encoding="utf-8") as f:
        g = gpxpy.parse(f)
    lon, lat, ele, when = [], [], [], []
    for t in g.tracks:
        for s in t.segments:
            for p in s.points:
                lon.append(p.longitude)
                lat.append(p.latitude)
                ele.append(p.elevation)
                when.append(p.time)
    return lon, lat, ele, when


def calls(args, path):
    import numpy
    import gpxwkt
    runs = args.runs
    ours = gpxwkt.points(path)
    theirs = gpxpy_columns(path)
    n = len(ours["lon"])
    assert n == len(theirs[0]), (n, len(theirs[0]))
    assert not numpy.isnan(ours["ele"]).any() and not numpy.isnat(ours["time"]).any()
    assert numpy.array_equal(ours["lon"], theirs[0]) and numpy.array_equal(ours["ele"], theirs[2])
    assert ours["time"][-1].astype("datetime64[s]").astype(int) == int(theirs[3][-1].timestamp())
    rows = [("gpxwkt.points(path)", best_of(runs * 10, lambda: gpxwkt.points(path)))]
    rows.append(("gpxpy.parse + lon/lat/ele/time lists",
                 best_of(runs, lambda: gpxpy_columns(path))))
    try:
        import geopandas
        frame = geopandas.read_file(path, layer="track_points")
        assert len(frame) == n, (len(frame), n)
        rows.append(('geopandas.read_file(path, layer="track_points")',
                     best_of(runs, lambda: geopandas.read_file(path, layer="track_points"))))
    except ImportError:
        note("geopandas absent: skipped")
    return n, rows


def callgrind_instructions(command, stdin_path):
    with open(stdin_path, "rb") as f:
        p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                           + command, stdin=f, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, check=True)
    m = re.search(r"Collected : (\d+)", p.stderr.decode())
    assert m, p.stderr.decode()[-2000:]
    return int(m.group(1))


def instructions(args):
    loop = os.path.join(args.build, "bench", "convert_loop")
    if not os.access(loop, os.X_OK):
        sys.exit(f"{loop} not built (cmake --build {args.build} --target convert_loop)")
    if not os.path.isdir(args.data) or not any(n.endswith(".gpx") for n in os.listdir(args.data)):
        note(f"generating the bench shapes in {args.data}")
        subprocess.run([sys.executable, os.path.join(HERE, "run"), "--build", args.build,
                        "--shared", args.shared, "--scale", "0.01", "--generate-only", "--data",
                        args.data], check=True, stdout=subprocess.DEVNULL)
    rows = []
    for name in sorted(os.listdir(args.data)):
        path = os.path.join(args.data, name)
        if not name.endswith(".gpx") or not os.path.isfile(path):
            continue
        note(f"callgrind: {name}")
        plain = callgrind_instructions([loop, "1"], path)
        values = callgrind_instructions([loop, "1", "ele-time"], path)
        rows.append((name, os.path.getsize(path), plain, values))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--shared", default=os.path.join(REPO, "..", "shared"))
    ap.add_argument("--data", default="/tmp/gpxwkt-small")
    ap.add_argument("--ride-dir", default="/tmp/gpxwkt-whole-track")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-callgrind", action="store_true")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(args.build, "python"))

    ride = os.path.join(args.ride_dir, "ride-1mb.gpx")
    if not os.path.exists(ride):
        os.makedirs(os.path.dirname(ride), exist_ok=True)
        with open(ride, "wb") as f:
            subprocess.run([sys.executable, os.path.join(args.shared, "tools", "gen_gpx.py"),
                            "1", "1", "3500", "1"], stdout=f, check=True)
    n, rows = calls(args, ride)
    print(f"### Every point of a {os.path.getsize(ride) / 1e6:.2f} MB ride ({n} points, ele "
          f"and time in each), best of {args.runs} (gpxwkt: of {args.runs * 10})\n")
    print("| reader | ms | points/s | gpxwkt.points is |")
    print("|---|---:|---:|---:|")
    ours = rows[0][1]
    for name, t in rows:
        ratio = "" if t is ours else f"{t / ours:.0f}x faster"
        print(f"| {name} | {t * 1e3:.2f} | {n / t:,.0f} | {ratio} |")

    if args.no_callgrind or not shutil.which("valgrind"):
        return
    print("\n### Instructions (callgrind), convert_loop 1 [ele-time] < FILE, whole process\n")
    print("| file | MB | 2-D read | with ele and time | extra |")
    print("|---|---:|---:|---:|---:|")
    for name, size, plain, values in instructions(args):
        print(f"| {name} | {size / 1e6:.1f} | {plain:,} | {values:,} | "
              f"{(values - plain) / plain * 100:+.1f}% |")


if __name__ == "__main__":
    main()
