#!/usr/bin/env python3
"""The lengths of steps on WGS 84, as the figures measure them, against GeographicLib.

Runs the program given (tests/figures_steps.cpp) over generated steps: short ones of every
latitude up to the poles, ones across the antimeridian, long and nearly antipodal ones, exact
antipodes and zero-length ones, along the equator and along meridians. Each step's length
(short steps by the radii of curvature, the others by the geodesic) must be within a
micrometre of GeographicLib's, and the geodesic's own within 20 nanometres (both compute
Karney's series; what is left is rounding). Exit status 77, a skip, without GeographicLib
(Debian: python3-geographiclib)."""
import math
import os
import random
import subprocess
import sys

try:
    from geographiclib.geodesic import Geodesic
except ImportError:
    # GeographicLib is Debian's, for Debian's Python: the test goes on there.
    DEBIAN_PYTHON = "/usr/bin/python3"
    if os.access(DEBIAN_PYTHON, os.X_OK) and os.path.realpath(sys.executable) != os.path.realpath(
            DEBIAN_PYTHON) and subprocess.run([DEBIAN_PYTHON, "-c", "import geographiclib"],
                                              capture_output=True).returncode == 0:
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    print("figures_geodesic: GeographicLib (python3-geographiclib) not found", file=sys.stderr)
    sys.exit(77)

STEP_TOLERANCE = 1e-6  # metres
GEODESIC_TOLERANCE = 2e-8


def clamp(lat):
    return max(-90.0, min(90.0, lat))


def steps():
    r = random.Random(29)
    out = []
    # Short steps: under, at and just over the short-step limit, at every latitude, near the
    # poles most of all (where the radii of curvature are worst).
    for limit in (1e-7, 1e-4, 0.0049999, 0.005, 0.0050001, 0.01):
        for _ in range(3000):
            lat = r.choice([r.uniform(-90, 90), r.uniform(89.9, 90), r.uniform(-90, -89.9)])
            lon = r.uniform(-180, 180)
            out.append((lat, lon, clamp(lat + r.uniform(-limit, limit)),
                        lon + r.uniform(-limit, limit)))
    # Steps onto and over a pole, and along meridians.
    for _ in range(2000):
        lon = r.uniform(-180, 180)
        out.append((90.0, lon, 90 - r.uniform(0, 0.01), r.uniform(-180, 180)))
        out.append((-90.0, lon, -90 + r.uniform(0, 2), lon + r.choice([0, 180, r.uniform(-180, 180)])))
        out.append((90 - r.uniform(0, 0.003), lon, 90 - r.uniform(0, 0.003), lon + 180))
        out.append((r.uniform(-90, 90), lon, r.uniform(-90, 90), lon))
    # Across the antimeridian, short and long, and longitudes outside ±180.
    for _ in range(3000):
        lat = r.uniform(-89, 89)
        out.append((lat, 180 - r.uniform(0, 0.004), clamp(lat + r.uniform(-0.004, 0.004)),
                    -180 + r.uniform(0, 0.004)))
        out.append((lat, r.uniform(170, 180), r.uniform(-89, 89), r.uniform(-180, -170)))
        out.append((lat, r.uniform(180, 540), clamp(lat + r.uniform(-0.003, 0.003)),
                    r.uniform(-200, -180)))
    # Anywhere, and nearly antipodal (where Vincenty's iteration does not settle), exact
    # antipodes, and along the equator.
    for _ in range(6000):
        lat, lon = r.uniform(-90, 90), r.uniform(-180, 180)
        out.append((lat, lon, r.uniform(-90, 90), r.uniform(-180, 180)))
        d = r.choice([1e-9, 1e-6, 1e-3, 0.1, 0.5])
        out.append((lat, lon, clamp(-lat + r.uniform(-d, d)), lon + 180 + r.uniform(-d, d)))
    for _ in range(500):
        lat, lon = r.uniform(-90, 90), r.uniform(-180, 180)
        out.append((lat, lon, -lat, lon + 180))
        out.append((0.0, lon, 0.0, lon + r.uniform(-180, 180)))
        out.append((0.0, lon, 0.0, lon + 179.5 + r.uniform(0, 0.5)))
        out.append((lat, lon, lat, lon))
    return out


def main():
    program = sys.argv[1]
    cases = steps()
    text = "".join(f"{a!r} {b!r} {c!r} {d!r}\n" for a, b, c, d in cases)
    run = subprocess.run([program], input=text, capture_output=True, text=True, check=True)
    lines = run.stdout.splitlines()
    assert len(lines) == len(cases), (len(lines), len(cases))
    worst = [(0.0, None), (0.0, None)]
    failures = 0
    for case, line in zip(cases, lines):
        expected = Geodesic.WGS84.Inverse(*case, Geodesic.DISTANCE)["s12"]
        got = [float(x) for x in line.split()]
        for k, (value, tolerance) in enumerate(zip(got, (STEP_TOLERANCE, GEODESIC_TOLERANCE))):
            error = abs(value - expected)
            if not math.isfinite(value) or error > tolerance:
                failures += 1
                if failures <= 20:
                    name = ("step_length", "geodesic_distance")[k]
                    print(f"{name}{case}: {value!r}, GeographicLib {expected!r}", file=sys.stderr)
            if error > worst[k][0]:
                worst[k] = (error, case)
    print(f"{len(cases)} steps; step_length at most {worst[0][0]:.3g} m from GeographicLib "
          f"(at {worst[0][1]}), geodesic_distance at most {worst[1][0]:.3g} m (at {worst[1][1]})")
    if failures:
        print(f"{failures} lengths off", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
