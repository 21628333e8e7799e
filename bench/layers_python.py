#!/usr/bin/python3
"""Every field of the track points of a 1 MB ride with heart rate, cadence and air temperature:
gpxwkt.read(path) against gpxpy (parsing, then the extension walk a gpxpy user writes for
TrackPointExtension's hr, cad and atemp) and geopandas.read_file(path, layer="track_points")
(GDAL's GPX driver); gpxwkt.read_dataframe beside them. Best of --runs calls each; the readings
checked to agree with gpxpy's. Prints a Markdown table.

usage: layers_python.py [--build build] [--runs N] [--points 3000]
Needs Debian's python3 with numpy, gpxpy and geopandas, and the module in BUILD/python.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def best_of(runs, fn):
    best = math.inf
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def gpxpy_every_field(path):
    """What a gpxpy user writes: parse, then per point its fields and the extension's children."""
    import gpxpy
    with open(path, encoding="utf-8") as f:
        g = gpxpy.parse(f)
    rows = {"lon": [], "lat": [], "ele": [], "time": [], "hr": [], "cad": [], "atemp": []}
    for t in g.tracks:
        for s in t.segments:
            for p in s.points:
                rows["lon"].append(p.longitude)
                rows["lat"].append(p.latitude)
                rows["ele"].append(p.elevation)
                rows["time"].append(p.time)
                found = {}
                for e in p.extensions:
                    for c in e:
                        found[c.tag.rsplit("}", 1)[-1]] = float(c.text)
                for k in ("hr", "cad", "atemp"):
                    rows[k].append(found.get(k, math.nan))
    return rows


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    a.add_argument("--runs", type=int, default=5)
    a.add_argument("--points", type=int, default=3000)
    args = a.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import geopandas
    import gpxwkt
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "ride.gpx")
        with open(path, "wb") as f:
            subprocess.run([sys.executable, os.path.join(HERE, "gen_ride.py"), str(args.points)],
                           stdout=f, check=True)
        size = os.path.getsize(path)
        ours = gpxwkt.read(path)
        theirs = gpxpy_every_field(path)
        for k in ("lon", "lat", "ele", "hr", "cad", "atemp"):
            assert list(ours[k]) == theirs[k], k
        t_read = best_of(args.runs, lambda: gpxwkt.read(path))
        t_frame = best_of(args.runs, lambda: gpxwkt.read_dataframe(path))
        t_gpxpy = best_of(args.runs, lambda: gpxpy_every_field(path))
        t_gdal = best_of(args.runs, lambda: geopandas.read_file(path, layer="track_points"))
    print(f"{args.points} points, {size / 1e6:.2f} MB, best of {args.runs}\n")
    print("| call | seconds | gpxwkt.read faster by |")
    print("|---|---|---|")
    for name, t in [("gpxwkt.read(path)", t_read), ("gpxwkt.read_dataframe(path)", t_frame),
                    ("gpxpy: parse and the extension walk", t_gpxpy),
                    ('geopandas.read_file(path, layer="track_points")', t_gdal)]:
        print(f"| {name} | {t:.4f} | {t / t_read:.1f}x |")


main()
