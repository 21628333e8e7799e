#!/usr/bin/env python3
"""The engine's figures (gpxwkt.figures, through the Python module) against the page's
(web/figures.mjs, run by node) on every GPX file of a folder, track by track: prints, for each
figure both give, the greatest difference and where.

    PYTHONPATH=build/python python3 tools/compare_figures.py ../shared/corpus/gpx

The page works out one ride over the document's points; each track's points are handed to it
alone, so that its figures are the track's. NaN on neither side counts as no difference."""
import json
import math
import os
import subprocess
import sys

import numpy

import gpxwkt

HERE = os.path.dirname(os.path.abspath(__file__))
FIGURES = os.path.join(os.path.dirname(HERE), "web", "figures.mjs")
NODE = r"""
import { rideFigures } from %s;
import { createInterface } from 'node:readline';
for await (const line of createInterface({ input: process.stdin })) {
  const q = JSON.parse(line);
  const n = q.lon.length;
  const nan = (a) => Float64Array.from(a, (x) => (x === null ? NaN : x));
  const p = { track: new Int32Array(n), segment: Int32Array.from(q.segment),
              lon: nan(q.lon), lat: nan(q.lat), ele: nan(q.ele), time: nan(q.time) };
  const f = rideFigures(p);
  delete f.along;
  process.stdout.write(JSON.stringify(f) + '\n');
}
""" % json.dumps("file://" + FIGURES)

# (the engine's column, the page's figure, the engine's value in the page's unit)
PAIRS = [("length_2d", "distance", lambda v: v),
         ("moving_time", "moving", lambda v: v / numpy.timedelta64(1, "s")),
         ("duration", "duration", lambda v: v / numpy.timedelta64(1, "s")),
         ("start", "start", lambda v: (v - numpy.datetime64(0, "ns")) / numpy.timedelta64(1, "ms")),
         ("ele_gain", "gained", lambda v: v),
         ("ele_loss", "lost", lambda v: v)]


def listed(x):
    return [None if not math.isfinite(v) else v for v in x.tolist()]


def main():
    folder = sys.argv[1]
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.lower().endswith(".gpx"))
    queries = []
    ours = []
    for path in files:
        try:
            figures = gpxwkt.figures(path)
            p = gpxwkt.points(path)
        except gpxwkt.Error:
            continue
        times = (p["time"] - numpy.datetime64(0, "ns")) / numpy.timedelta64(1, "ms")
        for t in range(len(figures["track_fid"])):
            ix = p["track"] == t
            queries.append(json.dumps({"segment": p["segment"][ix].tolist(), "lon": listed(p["lon"][ix]),
                                       "lat": listed(p["lat"][ix]), "ele": listed(p["ele"][ix]),
                                       "time": listed(times[ix])}))
            ours.append((os.path.basename(path), t, {k: figures[k][t] for k in figures}))
    run = subprocess.run(["node", "--input-type=module", "-e", NODE], input="\n".join(queries) + "\n",
                         capture_output=True, text=True, check=True)
    theirs = [json.loads(line) for line in run.stdout.splitlines()]
    assert len(theirs) == len(ours)
    print(f"{len(files)} files, {len(ours)} tracks, "
          f"{sum(int(o[2]['points']) for o in ours)} points")
    for column, figure, unit in PAIRS:
        worst, where, relative, compared = 0.0, None, 0.0, 0
        by_file = {}
        for (name, t, o), f in zip(ours, theirs):
            mine = o[column]
            timed = isinstance(mine, (numpy.datetime64, numpy.timedelta64))
            mine = float("nan") if timed and numpy.isnat(mine) else float(unit(mine))
            page = f[figure]
            page = float("nan") if page is None else float(page)
            if math.isnan(mine) and math.isnan(page):
                continue
            compared += 1
            d = abs(mine - page) if not (math.isnan(mine) or math.isnan(page)) else math.inf
            if d > worst:
                worst, where = d, (name, t, mine, page)
            by_file[name] = max(by_file.get(name, 0.0), d)
            if d and page:
                relative = max(relative, d / abs(page))
        print(f"{column:12} vs {figure:9} {compared:4} tracks: at most {worst:.3g} apart "
              f"(relative {relative:.2g}){'' if where is None else f', at {where}'}")
        ranked = sorted(by_file.items(), key=lambda kv: -kv[1])[1:4]
        if ranked and ranked[0][1]:
            print("    then " + ", ".join(f"{n} {d:.3g}" for n, d in ranked))


if __name__ == "__main__":
    main()
