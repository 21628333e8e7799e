#!/usr/bin/env python3
"""python3 -m gpxwkt over generated rides into each format it writes (track_points; tracks with
their figures), each run a process of its own timed whole, its peak resident memory taken from
the kernel; with --peer, GeoPandas' to_file of read_dataframe's frame into the same GDAL
formats (fiona: one Python call a feature), the way the command wrote them before.

usage: PYTHONPATH=build/python python3 bench/cli_python.py [--files 1000] [--dir DIR] [--peer]
       (the rides of batch_python.py, generated into DIR once)"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batch_python  # noqa: E402

PEER = """import sys, gpxwkt
frame = gpxwkt.read_dataframe(sys.argv[1], errors="skip")
for name, column in frame.items():
    if column.dtype.kind == "M":
        frame[name] = column.dt.tz_localize("UTC")
driver = sys.argv[3]
options = {"FlatGeobuf": {"SPATIAL_INDEX": "NO"},
           "GeoJSONSeq": {"COORDINATE_PRECISION": "15"}}.get(driver, {})
frame.to_file(sys.argv[2], driver=driver, **options)
"""


def timed(args):
    """(seconds, peak resident MB) of one process running `args`."""
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    err = child.stderr.read().decode()
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        raise SystemExit(f"{args}: {err}")
    return seconds, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--peer", action="store_true")
    args = parser.parse_args()
    folder = args.dir or os.path.join(tempfile.gettempdir(), f"gpxwkt-rides-{args.files}")
    batch_python.generate(folder, args.files)
    import gpxwkt
    points = len(gpxwkt.read(folder, layer="track_points", fields=[], errors="skip")["file"])
    print(f"{args.files} rides, {points} track points ({folder})")
    print(f"{'what':<42} {'s':>7} {'peak MB':>8}")
    with tempfile.TemporaryDirectory() as out:
        for ending, layer in [("csv", "track_points"), ("fgb", "track_points"),
                              ("geojsonl", "track_points"), ("gpkg", "track_points"),
                              ("gpkg", "tracks")]:
            extra = ["--figures"] if layer == "tracks" else []
            path = os.path.join(out, f"{layer}.{ending}")
            s, mb = timed([sys.executable, "-m", "gpxwkt", folder, "-o", path, "--layer", layer,
                           "--quiet", *extra])
            print(f"{'python3 -m gpxwkt ' + layer + ' ' + ' '.join(extra) + ' .' + ending:<42}"
                  f" {s:7.2f} {mb:8.0f}")
            os.remove(path)
        if args.peer:
            for ending, driver in [("fgb", "FlatGeobuf"), ("geojsonl", "GeoJSONSeq"),
                                   ("gpkg", "GPKG")]:
                path = os.path.join(out, f"peer.{ending}")
                s, mb = timed([sys.executable, "-W", "ignore", "-c", PEER, folder, path, driver])
                print(f"{'read_dataframe + to_file .' + ending:<42} {s:7.2f} {mb:8.0f}")


if __name__ == "__main__":
    main()
