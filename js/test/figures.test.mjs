// The engine's figures through figures() (figures/figures.hpp, docs/figures.md) against values
// worked out independently: geodesic lengths from GeographicLib (GeodSolve -i -p 9, Karney's
// method, version 2.1.2), and a small ride along the equator whose lengths, times and
// elevations are counted by hand; and the page's thinned profile (web/profile.mjs) over the
// engine's distances along the ride.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as gpxwkt from '../index.mjs';
import { profileOf } from '../../web/profile.mjs';
import { figureNames } from '../api.mjs';

const bytes = (text) => new TextEncoder().encode(text);
// A document of one segment, a step from (lat1, lon1) to (lat2, lon2).
const stepGpx = (lat1, lon1, lat2, lon2) =>
  `<gpx><trk><trkseg><trkpt lat="${lat1}" lon="${lon1}"/><trkpt lat="${lat2}" lon="${lon2}"/></trkseg></trk></gpx>`;
const stepLength = async (lat1, lon1, lat2, lon2) =>
  (await gpxwkt.figures(bytes(stepGpx(lat1, lon1, lat2, lon2)))).length_2d[0];

// On the equator a degree of longitude is the equatorial radius times pi / 180.
const equatorDegree = 6378137 * Math.PI / 180;

// [step, GeographicLib's length (m), tolerance (m)]. The page measured nearly antipodal steps on
// a sphere, within 0.6 %; the engine takes every long step by Karney's method, so those rows
// are held to GeographicLib's length as the others.
const geodesics = [
  [[0, 0, 0, 1], 111319.490793274, 1e-4],
  [[0, 0, 1, 0], 110574.388557799, 1e-4],
  [[47.366482, 8.541045, -33.8688, 151.2093], 16565464.154372340, 1e-4],
  [[47.366482, 8.541045, 47.365123, 8.543178], 220.878034285, 1e-4],
  [[47.354216, 8.557093, 47.351984, 8.560112], 337.054205748, 1e-4],
  [[-33.75, 151.125, -33.5, -208.75], 30056.933457565, 1e-4],  // a longitude written past -180
  [[10, 20, 10, 20], 0, 1e-4],
  // Nearly antipodal: Vincenty's iteration does not settle there (the page fell back to the
  // sphere, 0.6 % off); Karney's method settles.
  [[0, 0, 0.5, 179.7], 19944127.420750458, 1e-4],
  [[89.9, 10, -89.9, -170], 20003931.458625447, 1e-4],
];

test('geodesic lengths on WGS 84 agree with GeographicLib to a tenth of a millimetre', async () => {
  for (const [[lat1, lon1, lat2, lon2], expected, tolerance] of geodesics) {
    const d = await stepLength(lat1, lon1, lat2, lon2);
    assert.ok(Math.abs(d - expected) < tolerance, `${lat1} ${lon1} ${lat2} ${lon2}: ${d} against ${expected}`);
    const back = await stepLength(lat2, lon2, lat1, lon1);
    assert.ok(Math.abs(back - expected) < tolerance, `the other way: ${back}`);
  }
});

test('step lengths agree with GeographicLib to a hundredth of a millimetre, short or not', async () => {
  // GeographicLib's JavaScript geodesic routines, version 2.2.0. The short ones by the radii
  // of curvature; across a pole, or too long, by the geodesic: the radii would give 1,754 m
  // for the first, 538 m for the second, 0.8 m too much for the third and 14 µm for the fourth.
  const cases = [
    [[89.995, 0, 89.995, 180], 1116.939795562],  // over the pole
    [[89.999, -30, 89.998, 150.004], 335.081938495],
    [[89.6, 10, 89.9, 10.8], 33509.638271627],
    [[-89.97, -60, -89.985, -59.985], 1675.409805509],  // 0.015° each way by a pole
    [[-90, 10, -89.995, -170], 558.469897781],
    [[90, 0, 89.99, 77], 1116.939795477],
    [[-12.5, 179.998, -12.503, -179.997], 636.805029057],  // across the antimeridian
    [[-12.5, -180.002, -12.503, 180.003], 636.805029057],  // written past ±180
    [[60.1, -0.004, 60.108, 0.003], 972.650753964],
  ];
  for (const [[lat1, lon1, lat2, lon2], expected] of cases) {
    const d = await stepLength(lat1, lon1, lat2, lon2);
    assert.ok(Math.abs(d - expected) < 1e-5, `${lat1} ${lon1} ${lat2} ${lon2}: ${d} against ${expected}`);
    assert.ok(Math.abs(await stepLength(lat2, lon2, lat1, lon1) - expected) < 1e-5, 'the other way');
  }
});

const at = (seconds) => `2024-05-18T06:${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}Z`;
const pt = (lon, t, ele) =>
  `<trkpt lat="0" lon="${lon}">${ele === undefined ? '' : `<ele>${ele}</ele>`}${t === undefined ? '' : `<time>${at(t)}</time>`}</trkpt>`;

// Along the equator. First segment: two steps of 0.001 degrees in 10 s each (moving), a stop
// of 30 s, then 0.000009 degrees (1 m) in 10 s (0.36 km/h: not moving). Second segment, which
// starts far off (no step to it): steps of 0.001 degrees, one point without an elevation, one
// without a time.
const ride = `<gpx><trk><trkseg>${pt(0, 0, 100)}${pt(0.001, 10, 100.5)}${pt(0.002, 20, 101.2)}${pt(0.002, 50, 100.4)}` +
  `${pt(0.002009, 60, 99.9)}</trkseg><trkseg>${pt(0.01, 120, 103)}${pt(0.011, 130)}${pt(0.012, undefined, 102.5)}` +
  `${pt(0.013, 150, 104)}</trkseg></trk><rte><rtept lat="5" lon="5"><ele>900</ele><time>${at(900)}</time></rtept></rte></gpx>`;

test('ride figures: distance, times, time in motion, elevation gained and lost', async () => {
  const r = await gpxwkt.convert(bytes(ride), { routes: true, pointValues: true, figures: true, along: true });
  const f = await gpxwkt.figures(bytes(ride));
  assert.equal(f.points[0], 9);  // the route point is not the track's
  const distance = equatorDegree * (0.001 + 0.001 + 0 + 0.000009 + 0.001 + 0.001 + 0.001);
  assert.ok(Math.abs(f.length_2d[0] - distance) < 1e-6, `${f.length_2d[0]} against ${distance}`);
  assert.equal(f.start[0], Date.parse(at(0)));
  assert.equal(f.end[0], Date.parse(at(150)));
  assert.equal(f.duration[0], 150);
  assert.equal(f.moving_time[0], 30);
  // 100 → 101.2 (+1.2, counted at 101.2), → 99.9 (−1.3), → 103 (+3.1), 102.5 (−0.5, not
  // counted), → 104 (+1.0 from 103): the track's climb runs across its segments.
  assert.ok(Math.abs(f.ele_gain[0] - 5.3) < 1e-9, f.ele_gain[0]);
  assert.ok(Math.abs(f.ele_loss[0] - 1.3) < 1e-9, f.ele_loss[0]);
  // Per segment: the climb of each on its own.
  const g = await gpxwkt.figures(bytes(ride), { by: 'segment' });
  assert.deepEqual([...g.track_seg_id], [0, 1]);
  assert.ok(Math.abs(g.ele_gain[0] - 1.2) < 1e-9 && Math.abs(g.ele_gain[1] - 1.0) < 1e-9, `${g.ele_gain}`);
  // convert's figures are figures()'s.
  assert.deepEqual(figureNames.map((_, k) => r.figures.rows[k]), figureNames.map((name) => f[name][0]));
  // The distance along the ride: no step into the second segment.
  const along = r.along;
  assert.equal(along.length, 9);
  assert.ok(Math.abs(along[5] - along[4]) === 0);
  assert.ok(Math.abs(along[8] - distance) < 1e-6);

  const profile = profileOf(r.pointValues, { points: 9, along });
  assert.deepEqual([...profile.y], [100, 100.5, 101.2, 100.4, 99.9, NaN, 103, NaN, 102.5, 104]);
  assert.deepEqual([...profile.x], [...[...along].slice(0, 5), NaN, along[5], NaN, along[7], along[8]]);
});

test('ride figures: times of every year, a device\'s "no time" of year 0001 first', async () => {
  const ride = '<gpx><trk><trkseg>' +
    [[0, '0001-01-01T00:00:00Z'], [0.001, '2024-05-01T10:00:00Z'], [0.002, '2024-05-01T10:00:10Z'],
      [0.002, '9999-12-31T23:59:59.999Z']]
      .map(([lat, t]) => `<trkpt lat="${lat}" lon="0"><time>${t}</time></trkpt>`).join('') +
    '</trkseg></trk></gpx>';
  const f = await gpxwkt.figures(bytes(ride));
  assert.equal(f.start[0], Date.parse('0001-01-01T00:00:00Z'));
  assert.equal(f.end[0], Date.parse('9999-12-31T23:59:59.999Z'));
  assert.equal(f.duration[0], (Date.parse('9999-12-31T23:59:59.999Z') - Date.parse('0001-01-01T00:00:00Z')) / 1000);
  assert.equal(f.moving_time[0], 10);
});

test('ride figures: what a track without times or elevations lacks is NaN', async () => {
  const bare = '<gpx><trk><trkseg><trkpt lat="0" lon="0"/><trkpt lat="0" lon="1"/></trkseg></trk></gpx>';
  const f = await gpxwkt.figures(bytes(bare));
  assert.ok(Math.abs(f.length_2d[0] - equatorDegree) < 1e-6);
  for (const k of ['start', 'end', 'duration', 'moving_time', 'moving_length', 'max_speed', 'ele_gain', 'ele_loss',
                   'ele_min', 'ele_max']) assert.ok(Number.isNaN(f[k][0]), k);
  // No track, no row.
  const none = await gpxwkt.figures(bytes('<gpx/>'));
  assert.equal(none.points.length, 0);
  await assert.rejects(gpxwkt.figures(bytes(bare), { by: 'lap' }), TypeError);
});

test('a long profile is thinned to its lows and highs, none lost', () => {
  const n = 100000;
  const p = { track: new Int32Array(n), segment: new Int32Array(n), ele: new Float64Array(n) };
  const along = new Float64Array(n);
  for (let i = 0; i < n; ++i) {
    p.ele[i] = 500 + 100 * Math.sin(i / 700) + (i === 54321 ? 250 : 0);
    along[i] = 10 * i;
    if (i >= n / 2) p.segment[i] = 1;
  }
  const profile = profileOf(p, { points: n, along }, 1000);
  assert.ok(profile.y.length <= 1010, `${profile.y.length} points`);
  const shown = [...profile.y].filter((v) => !Number.isNaN(v));
  assert.equal(Math.max(...shown), Math.max(...p.ele));
  assert.equal(Math.min(...shown), Math.min(...p.ele));
  assert.equal(profile.x[profile.y.indexOf(Math.max(...shown))], 543210);
  assert.equal([...profile.y].filter(Number.isNaN).length, 1);  // the segment break
  for (let i = 1; i < profile.x.length; ++i) {
    if (!Number.isNaN(profile.x[i]) && !Number.isNaN(profile.x[i - 1])) assert.ok(profile.x[i] >= profile.x[i - 1]);
  }
});

// The length of the meridian between two latitudes (degrees) on WGS 84, by Simpson's rule over
// the meridian's radius of curvature M(φ) = a(1 − e²)/(1 − e² sin²φ)^(3/2): the length of a step
// along a meridian, and of one from a pole, whatever the longitudes there.
function meridianArc(lat1, lat2) {
  const a = 6378137;
  const f = 1 / 298.257223563;
  const e2 = f * (2 - f);
  const radius = (phi) => a * (1 - e2) / (1 - e2 * Math.sin(phi) ** 2) ** 1.5;
  const n = 1000;
  const from = lat1 * Math.PI / 180;
  const h = (lat2 - lat1) * Math.PI / 180 / n;
  let sum = radius(from) + radius(from + n * h);
  for (let i = 1; i < n; ++i) sum += (i % 2 ? 4 : 2) * radius(from + i * h);
  return Math.abs(sum * h / 3);
}

// A document of tracks, each a list of segments, each a list of points [lat, lon, seconds?, ele?].
function gpxOf(tracks) {
  const point = ([lat, lon, t, ele]) => `<trkpt lat="${lat}" lon="${lon}">` +
    (ele === undefined ? '' : `<ele>${ele}</ele>`) +
    (t === undefined ? '' : `<time>${new Date(Date.UTC(2024, 4, 18, 6) + t * 1000).toISOString()}</time>`) + '</trkpt>';
  return '<gpx>' + tracks.map((segments) => '<trk>' + segments.map((s) => `<trkseg>${s.map(point).join('')}</trkseg>`).join('') +
    '</trk>').join('') + '</gpx>';
}

// The figures of a document summed over its tracks, from the engine's (figures()), and each
// track point's distance along the ride (convert's along): the one place that says where the
// figures are worked out.
async function figuresOf(gpx) {
  const f = await gpxwkt.figures(bytes(gpx));
  const sum = (k) => {
    const v = [...f[k]].filter((x) => !Number.isNaN(x));
    return v.length ? v.reduce((a, b) => a + b, 0) : null;
  };
  const { along } = await gpxwkt.convert(bytes(gpx), { along: true, segments: false });
  return { distance: sum('length_2d'), moving: sum('moving_time'), gained: sum('ele_gain'), lost: sum('ele_loss'), along };
}

// Rides and their figures, worked out apart: [what, tracks, distance (m), time in motion (s),
// gained, lost (m)].
const rides = [
  ['two tracks: no step from the one to the other',
   [[[[0, 0, 0], [0, 0.001, 10]]], [[[0, 0.5, 20], [0, 0.501, 30]]]],
   2 * 0.001 * equatorDegree, 20, null, null],
  // The page counted the climb over every track point of the document, 12 → 50 between the
  // tracks too (gained 47); the engine counts it within each track (docs/figures.md): 10 → 12
  // (+2), then 50 → 55 (+5), → 0 (−55), → 2 (+2).
  ['two tracks of one segment each, then a second segment: steps within each only',
   [[[[0, 0, 0, 10], [0, 0.001, 10, 12]]], [[[1, 0, 20, 50], [1, 0.001, 30, 55]], [[0, 0, 40, 0], [0, 0.002, 50, 2]]]],
   // A thousandth of a degree along the parallel of 1° N: N·cos φ·Δλ, 111.302650 m (the step is
   // straight enough on the ellipsoid for a millimetre).
   3 * 0.001 * equatorDegree + 111.30265, 30, 9, 55],
  ['from the north pole along the meridian 77° E, whatever its longitude there',
   [[[[90, 0], [89.99, 77], [89.98, 77]]]], meridianArc(89.98, 90), null, null, null],
  ['from the south pole, and through it',
   [[[[-90, 10], [-89.995, -170], [-89.99, -170]], [[-89.995, 0], [-90, 0], [-89.995, 180]]]],
   meridianArc(-89.99, -90) + 2 * meridianArc(-89.995, -90), null, null, null],
  ['a point off the earth breaks the steps to and from it',
   [[[[0, 0], [0, 0.001], [90.5, 0.002], [0, 0.003], [0, 0.004]]]], 2 * 0.001 * equatorDegree, null, null, null],
];

test('ride figures: a table of rides and what they measure', async () => {
  // The formula checked against itself: over the pole along a meridian, GeographicLib's length.
  assert.ok(Math.abs(2 * meridianArc(89.995, 90) - 1116.939795562) < 1e-6);
  for (const [what, tracks, distance, moving, gained, lost] of rides) {
    const f = await figuresOf(gpxOf(tracks));
    assert.ok(Math.abs(f.distance - distance) < (what.startsWith('two tracks of') ? 1e-3 : 1e-6), `${what}: ${f.distance} m against ${distance}`);
    assert.equal(f.moving, moving, what);
    if (gained === null) assert.equal(f.gained, null, what);
    else assert.ok(Math.abs(f.gained - gained) < 1e-9 && Math.abs(f.lost - lost) < 1e-9, `${what}: ${f.gained} ${f.lost}`);
    assert.equal(f.along.length, tracks.flat(2).length, what);
    assert.ok(Math.abs(f.along.at(-1) - distance) < 1e-6, what);
  }
});

// Profiles thinned to runs of six points (12 points, at most 4): [what, track of each point,
// segment of each point, elevations, the profile's distances (10 m a point) and elevations].
const profiles = [
  ['a new track and a new segment within runs: each run\'s low and high in their order, around the breaks',
   [0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1], [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1], [5, 1, 3, 2, 9, 4, 6, 7, 8, 0, 1, 2],
   [0, 10, NaN, 30, 40, 60, 70, NaN, 80, 90], [5, 1, NaN, 2, 9, 6, 7, NaN, 8, 0]],
  ['a point without an elevation breaks the line too',
   [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], [4, 8, NaN, 3, 1, 2, 5, 5, 5, 5, 5, 5],
   [0, 10, NaN, 30, 40, 60], [4, 8, NaN, 3, 1, 5]],
];

test('a thinned profile keeps the order of its points across breaks', () => {
  for (const [what, track, segment, ele, x, y] of profiles) {
    const n = ele.length;
    const p = { track: Int32Array.from(track), segment: Int32Array.from(segment), ele: Float64Array.from(ele) };
    const along = Float64Array.from({ length: n }, (_, i) => 10 * i);
    const profile = profileOf(p, { points: n, along }, 4);
    assert.deepEqual([...profile.x], x, what);
    assert.deepEqual([...profile.y], y, what);
  }
});
