#!/usr/bin/env python3
"""Writes a device-style ride on standard output: GPX 1.1 as a Garmin device writes it, every
point with ele, time and a TrackPointExtension of heart rate, cadence and air temperature
(../shared/tools/gen_gpx.py writes heart rate and cadence only).
usage: gen_ride.py POINTS [seed] > ride.gpx"""
import datetime
import random
import sys


def main():
    points = int(sys.argv[1])
    rnd = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 7)
    w = sys.stdout.write
    w('<?xml version="1.0" encoding="UTF-8"?>\n'
      '<gpx version="1.1" creator="generator" xmlns="http://www.topografix.com/GPX/1/1"'
      ' xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">\n'
      ' <metadata>\n  <time>2026-06-01T06:00:00Z</time>\n </metadata>\n'
      ' <trk>\n  <name>Ride</name>\n  <type>cycling</type>\n  <trkseg>\n')
    lat, lon, ele = 47.3769, 8.5417, 408.0
    t = datetime.datetime(2026, 6, 1, 6, 0, 0)
    one = datetime.timedelta(seconds=1)
    out = []
    for _ in range(points):
        lat += rnd.uniform(-0.0002, 0.0002)
        lon += rnd.uniform(-0.0002, 0.0003)
        ele += rnd.uniform(-0.4, 0.4)
        t += one
        out.append(f'   <trkpt lat="{lat:.7f}" lon="{lon:.7f}">\n'
                   f'    <ele>{ele:.1f}</ele>\n'
                   f'    <time>{t:%Y-%m-%dT%H:%M:%SZ}</time>\n'
                   '    <extensions>\n     <gpxtpx:TrackPointExtension>\n'
                   f'      <gpxtpx:atemp>{rnd.randint(12, 24)}</gpxtpx:atemp>\n'
                   f'      <gpxtpx:hr>{rnd.randint(90, 170)}</gpxtpx:hr>\n'
                   f'      <gpxtpx:cad>{rnd.randint(60, 100)}</gpxtpx:cad>\n'
                   '     </gpxtpx:TrackPointExtension>\n    </extensions>\n'
                   '   </trkpt>\n')
        if len(out) >= 4096:
            w(''.join(out))
            out = []
    w(''.join(out))
    w('  </trkseg>\n </trk>\n</gpx>\n')


main()
