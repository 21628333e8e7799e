// The package's figures against the Python module's, one engine behind both: for every document
// of the corpus, figures() by track and by segment gives what gpxwkt.figures gives, or the same
// failure: counts, times, durations, elevations and the bounding box to the last bit once the
// units are the same; the figures made of step lengths within a relative 1e-10 (see `geodesic`). The module is the one built
// beside the program (build/python for build/gpxwkt; GPXWKT_PYTHONPATH names another), run by
// Debian's python3; where it is not built the test is skipped, saying so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as gpxwkt from '../index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const program = process.env.GPXWKT_PROGRAM ?? path.join(top, 'build/gpxwkt');
const corpus = process.env.GPXWKT_CORPUS ?? path.resolve(top, '../shared/corpus/gpx');
const python = process.env.PYTHON ?? '/usr/bin/python3';
const pythonPath = process.env.GPXWKT_PYTHONPATH ?? path.join(path.dirname(program), 'python');

// Prints, as one JSON object, each file's figures by track and by segment, or its failure. Times
// in the package's units: an instant as the double nearest its count of milliseconds, a duration
// as the double nearest its seconds (Python's division of integers rounds once, to nearest, ties
// to even, as the package's does); NaN and NaT as null. `nat` counts the UserWarnings of times
// datetime64[ns] cannot hold.
const dump = String.raw`
import json, sys, warnings
import numpy as np
import gpxwkt

ns_per = {"s": 10**9, "ms": 10**6, "us": 10**3, "ns": 1}

def column(a):
    if a.dtype.kind in "Mm":
        unit, count = np.datetime_data(a.dtype)
        scale = ns_per[unit] * count
        per = 10**6 if a.dtype.kind == "M" else 10**9
        nat = np.isnat(a).tolist()
        return [None if n else int(v) * scale / per for v, n in zip(a.view("int64").tolist(), nat)]
    if a.dtype.kind == "f":
        return [None if v != v else v for v in a.tolist()]
    return [int(v) for v in a.tolist()]

out = {}
for path in sys.argv[1:]:
    got = {}
    try:
        for by in ("track", "segment"):
            with warnings.catch_warnings(record=True) as seen:
                warnings.simplefilter("always")
                f = gpxwkt.figures(path, by=by)
            got[by] = {"columns": {k: column(v) for k, v in f.items()},
                       "nat": sum(issubclass(w.category, UserWarning) for w in seen)}
    except gpxwkt.Error as e:
        got = {"failure": {"kind": e.kind, "description": e.description}}
    out[path] = got
json.dump(out, sys.stdout, allow_nan=False)
`;

// The instants (ms) and durations (s) datetime64[ns] and timedelta64[ns] hold: Python gives
// NaT, with a UserWarning, outside them; the package gives every year 0001 to 9999.
const heldMs = 2 ** 63 / 1e6;
const heldS = 2 ** 63 / 1e9;
const times = { start: heldMs, end: heldMs, duration: heldS, moving_time: heldS };

// The figures made of the steps' geodesics. Their sines, cosines, arc tangents and hypotenuses
// most likely come from each build's own C library (glibc's natively, musl's in emscripten's
// WebAssembly), which differ in the last bit now and then; Karney's iteration for the longer
// steps carries such a difference on. Over the corpus 846 of these values differed, by 7.2 nm at
// most (a 143 km track) and a relative 2.23e-12 at most (a track of 3 points): the bound,
// 1e-10, is 45 times that.
const geodesic = new Set(['length_2d', 'length_3d', 'moving_length', 'max_speed']);
const relative = 1e-10;

const pythonModule = fs.existsSync(path.join(pythonPath, 'gpxwkt')) ? null
  : `no Python module at ${pythonPath} (build the program's build with -DGPXWKT_PYTHON=ON, as tools/check.sh does)`;
if (pythonModule) console.log(`# figures against Python skipped: ${pythonModule}`);

test('figures by track and by segment equal the Python module\'s over the corpus', { skip: pythonModule ?? false }, async () => {
  const files = fs.readdirSync(corpus).sort().map((f) => path.join(corpus, f))
    .filter((f) => fs.statSync(f).isFile());
  assert.ok(files.length >= 200, `${files.length} files in ${corpus}`);
  const run = spawnSync(python, ['-c', dump, ...files], {
    env: { ...process.env, PYTHONPATH: pythonPath }, maxBuffer: 1 << 30,
  });
  assert.equal(run.status, 0, run.stderr.toString());
  const fromPython = JSON.parse(run.stdout.toString());
  let rows = 0, failures = 0, values = 0, notHeld = 0, near = 0, worst = 0;
  for (const file of files) {
    const expected = fromPython[file];
    for (const by of ['track', 'segment']) {
      let got;
      try {
        got = await gpxwkt.figures(file, { by });
      } catch (e) {
        if (!(e instanceof gpxwkt.GpxwktError)) throw e;
        assert.deepEqual({ kind: e.kind, description: e.description }, expected.failure, `${file}: the failure`);
        ++failures;
        break;
      }
      assert.equal(expected.failure, undefined, `${file}: Python failed with ${JSON.stringify(expected.failure)}`);
      const { columns, nat } = expected[by];
      assert.deepEqual(Object.keys(got), Object.keys(columns), `${file} by ${by}: the columns`);
      let unheld = 0;
      for (const [name, want] of Object.entries(columns)) {
        assert.equal(got[name].length, want.length, `${file} by ${by}: ${name}'s length`);
        for (let i = 0; i < want.length; ++i) {
          const value = got[name][i];
          const where = `${file} by ${by}, row ${i}: ${name} ${value} against Python's ${want[i]}`;
          if (want[i] === null && name in times && Math.abs(value) >= times[name]) {
            ++unheld;
            continue;
          }
          if (want[i] === null) assert.ok(Number.isNaN(value), where);
          else if (geodesic.has(name) && value !== want[i]) {
            const off = Math.abs(value - want[i]) / Math.abs(want[i]);
            assert.ok(off <= relative, `${where}: ${off} off`);
            worst = Math.max(worst, off);
            ++near;
          } else assert.ok(value === want[i], where);
          ++values;
        }
      }
      // A NaT Python gives for a time it cannot hold is one it warns of.
      assert.equal(unheld > 0, nat > 0, `${file} by ${by}: ${unheld} times past datetime64[ns], ${nat} warnings`);
      notHeld += unheld;
      rows += got.track_fid.length;
    }
  }
  console.log(`# figures against Python: ${files.length} files, ${rows} rows (tracks and segments), ` +
              `${values} values alike (${near} of the steps' figures not to the bit, a relative ${worst.toExponential(2)} at most), ${notHeld} times past datetime64[ns] (NaT in Python), ${failures} failures alike`);
  assert.ok(rows > 200 && failures > 0, `${rows} rows, ${failures} failures`);
});
