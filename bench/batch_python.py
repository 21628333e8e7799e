#!/usr/bin/env python3
"""Many files into one track_points frame, and into one tracks frame without and with the rides'
figures: gpxwkt.read_dataframe over a directory with 1, 2 and all cores' threads,
gpxwkt.dask.read_dataframe on a local cluster of two worker processes of one thread each
(started before the clock; its rows checked against the local read's), against a gpxpy loop
with pandas.concat and geopandas.read_file once per file (GDAL's GPX driver), both timed on a
sample of the files and extrapolated to all of them (stated in the table). Each reading runs in
a process of its own, whose peak resident memory is set against the size of the result's
arrays.

usage: PYTHONPATH=build/python python3 bench/batch_python.py [--files 10000] [--sample 50]
       [--dir DIR]   (files of 20 KB to 1 MB, log-uniform, generated into DIR once)"""
import argparse
import math
import os
import random
import subprocess
import sys
import tempfile
import time

HEADER = ('<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" '
          'xmlns="http://www.topografix.com/GPX/1/1" '
          'xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">\n'
          ' <trk>\n  <name>Ride</name>\n  <trkseg>\n')
FOOTER = '  </trkseg>\n </trk>\n</gpx>\n'


def points(n, seed):
    """n device-style track points, as text (about 250 bytes each)."""
    rnd = random.Random(seed)
    lat, lon, ele, t = 47.3769, 8.5417, 408.0, 1_780_000_000
    out = []
    for _ in range(n):
        lat += rnd.uniform(-0.0002, 0.0002)
        lon += rnd.uniform(-0.0002, 0.0003)
        ele += rnd.uniform(-0.4, 0.4)
        t += 1
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))
        out.append(f'   <trkpt lat="{lat:.7f}" lon="{lon:.7f}">\n    <ele>{ele:.1f}</ele>\n'
                   f'    <time>{stamp}</time>\n    <extensions><gpxtpx:TrackPointExtension>'
                   f'<gpxtpx:hr>{rnd.randint(90, 170)}</gpxtpx:hr><gpxtpx:cad>'
                   f'{rnd.randint(60, 100)}</gpxtpx:cad></gpxtpx:TrackPointExtension>'
                   '</extensions>\n   </trkpt>\n')
    return out


def generate(directory, files):
    """`files` rides of 20 KB to 1 MB (log-uniform) in `directory`, once; their total size."""
    os.makedirs(directory, exist_ok=True)
    pool = points(5000, 1)
    size = sum(len(p) for p in pool) / len(pool)
    rnd = random.Random(2)
    total = 0
    for i in range(files):
        path = os.path.join(directory, f"ride{i:05d}.gpx")
        want = math.exp(rnd.uniform(math.log(20_000), math.log(1_000_000)))
        n = max(2, int(want / size))
        if not os.path.exists(path):
            start = rnd.randrange(0, len(pool) - min(n, len(pool) - 1))
            body = (pool * (n // len(pool) + 2))[start:start + n]
            with open(path, "w") as f:
                f.write(HEADER + "".join(body) + FOOTER)
        total += os.path.getsize(path)
    return total


# Run in a child: reads, prints seconds, rows, the result's bytes and the peak resident memory
# above what the imports took.
CHILD = r"""
import resource, sys, time
how, directory, threads, sample = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
import os
import numpy, pandas, geopandas
import gpxwkt
files = sorted(os.path.join(directory, n) for n in os.listdir(directory))[:sample or None]
if how in ("dask", "dask_count"):
    import distributed
    import gpxwkt.dask
    # Started before the clock: two worker processes of one thread, no dashboard.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    client = distributed.Client(cluster)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
t = time.perf_counter()
if how == "dask":
    frame = gpxwkt.dask.read_dataframe(files).compute()
    rows = len(frame)
    size = int(frame.memory_usage(deep=False).sum())  # the WKB column at 8 bytes a row
elif how == "dask_count":
    # The partitions made and counted on the workers, none gathered into the client.
    rows = int(gpxwkt.dask.read_dataframe(files).map_partitions(len).compute().sum())
    size = 0
elif how == "gpxwkt":
    frame = gpxwkt.read_dataframe(files, threads=None if threads == "all" else int(threads))
    rows = len(frame)
    size = None  # after the peak: pandas' drop would copy the frame
elif how in ("tracks", "figures"):
    # One tracks frame, a row a ride, with its figures (figures=True) or without.
    frame = gpxwkt.read_dataframe(files, layer="tracks", figures=how == "figures",
                                  threads=None if threads == "all" else int(threads))
    rows = len(frame)
    size = None  # after the peak: pandas' drop would copy the frame
elif how == "read":
    arrays = gpxwkt.read(files, threads=None if threads == "all" else int(threads))
    rows = len(arrays["file"])
    size = sum(a.nbytes for a in arrays.values())
elif how == "gpxpy":
    import gpxpy
    parts = []
    for path in files:
        with open(path) as f:
            g = gpxpy.parse(f)
        rows_ = [(path, p.latitude, p.longitude, p.elevation, p.time)
                 for t_ in g.tracks for s in t_.segments for p in s.points]
        parts.append(pandas.DataFrame(rows_, columns=["file", "lat", "lon", "ele", "time"]))
    frame = pandas.concat(parts, ignore_index=True)
    rows, size = len(frame), 0
elif how == "gpxpy_tracks":
    # A row a track with gpxpy's own figures of it.
    import gpxpy
    parts = []
    for path in files:
        with open(path) as f:
            g = gpxpy.parse(f)
        rows_ = []
        for t_ in g.tracks:
            moving = t_.get_moving_data()
            climb = t_.get_uphill_downhill()
            extremes = t_.get_elevation_extremes()
            box = t_.get_bounds()
            rows_.append((path, t_.name, t_.get_points_no(), t_.length_2d(), t_.length_3d(),
                          t_.get_duration(), moving.moving_time, moving.moving_distance,
                          moving.max_speed, extremes.minimum, extremes.maximum, climb.uphill,
                          climb.downhill, box.min_longitude, box.min_latitude,
                          box.max_longitude, box.max_latitude))
        parts.append(pandas.DataFrame(rows_, columns=[
            "file", "name", "points", "length_2d", "length_3d", "duration", "moving_time",
            "moving_length", "max_speed", "ele_min", "ele_max", "ele_gain", "ele_loss",
            "lon_min", "lat_min", "lon_max", "lat_max"]))
    frame = pandas.concat(parts, ignore_index=True)
    rows, size = len(frame), 0
else:
    layer = "tracks" if how == "read_file_tracks" else "track_points"
    parts = [geopandas.read_file(p, layer=layer) for p in files]
    frame = pandas.concat(parts, ignore_index=True)
    rows, size = len(frame), 0
seconds = time.perf_counter() - t
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
if size is None:
    # The columns' arrays, the geometry's at 8 bytes a row (the objects it points at besides:
    # a shapely 1.8 Point holds 248.5 bytes, bench/README.md).
    size = sum(frame[c].values.nbytes for c in frame.columns)
if how in ("dask", "dask_count"):
    client.close()
    cluster.close()
print(seconds, rows, size, peak - before)
"""


def run(how, directory, threads="1", sample=0):
    out = subprocess.run([sys.executable, "-c", CHILD, how, directory, str(threads), str(sample)],
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), int(out[3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=10_000)
    parser.add_argument("--sample", type=int, default=50)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    directory = args.dir or os.path.join(tempfile.gettempdir(), f"gpxwkt-batch-{args.files}")
    total = generate(directory, args.files)
    print(f"{args.files} files, {total / 1e6:.0f} MB, in {directory}; {os.cpu_count()} cores")
    print(f"{'reader':<44} {'seconds':>9} {'rows':>11} {'peak MB':>8} {'result MB':>9}")
    seconds = {}
    local_rows = None
    for how, name in [("read", "gpxwkt.read (arrays)"), ("gpxwkt", "gpxwkt.read_dataframe"),
                      ("tracks", "read_dataframe tracks"), ("figures", "tracks, figures=True")]:
        for threads in ["1", "2", "all"]:
            s, rows, size, peak = run(how, directory, threads)
            seconds[how, threads] = s
            if how == "gpxwkt":
                local_rows = rows
            print(f"{name + ', threads=' + threads:<44} {s:9.2f} {rows:11d} "
                  f"{peak / 1e6:8.0f} {size / 1e6:9.0f}")
    # The Dask path: the peak is the client process's alone (the frame gathered into it), not
    # the workers'.
    s, rows, size, peak = run("dask", directory)
    if rows != local_rows:
        sys.exit(f"gpxwkt.dask.read_dataframe gave {rows} rows, the local read {local_rows}")
    print(f"{'gpxwkt.dask.read_dataframe, 2 local workers':<44} {s:9.2f} {rows:11d} "
          f"{peak / 1e6:8.0f} {size / 1e6:9.0f}  (peak: the client's)")
    s, rows, size, peak = run("dask_count", directory)
    if rows != local_rows:
        sys.exit(f"gpxwkt.dask.read_dataframe counted {rows} rows, the local read {local_rows}")
    print(f"{'  the same, counted on the workers':<44} {s:9.2f} {rows:11d} "
          f"{peak / 1e6:8.0f} {'':>9}  (nothing gathered)")
    # The peers, each against the frame it makes: track points, or a row a track.
    sampled = sum(os.path.getsize(os.path.join(directory, n))
                  for n in sorted(os.listdir(directory))[:args.sample])
    for how, name, ours in [("gpxpy", "gpxpy loop + pandas.concat", "gpxwkt"),
                            ("read_file", "geopandas.read_file per file", "gpxwkt"),
                            ("gpxpy_tracks", "gpxpy loop, tracks with figures", "figures"),
                            ("read_file_tracks", "read_file(layer=tracks) per file", "figures")]:
        s, rows, _, _ = run(how, directory, sample=args.sample)
        whole = s * total / sampled  # by the bytes: the sample's sizes are not the mean
        against = ", ".join(f"{whole / seconds[ours, t]:.1f}x threads={t}" for t in ("1", "all"))
        print(f"{name + f' ({args.sample} files, x{total / sampled:.0f})':<44} "
              f"{whole:9.2f} {'':>11} {'':>8} {'':>9}  (read_dataframe {ours}: {against})")


if __name__ == "__main__":
    main()
