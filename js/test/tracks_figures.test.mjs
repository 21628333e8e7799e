// read(source, { layer: 'tracks', figures: true }) (and layers(..., { figures: true })): each
// track's figures as columns after its fields, worked out in the same read as the layer. Held to figures() (which reads the document
// apart, by read_document) row for row on every corpus document, and to read() without figures
// for the layer's own columns; documents with empty tracks and with points lacking times or
// elevations; the option refused for any other layer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as gpxwkt from '../index.mjs';
import { figureNames } from '../api.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const corpus = process.env.GPXWKT_CORPUS ?? path.resolve(top, '../shared/corpus/gpx');
const bytes = (text) => new TextEncoder().encode(text);

// What a call gives, or the class and description of what it rejects with.
async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (e) {
    return { error: `${e.constructor.name}: ${e.description ?? e.message}` };
  }
}

// Every value of the two columns the same (NaN as NaN), `what` naming the first that is not.
function sameValues(got, expected, what) {
  assert.equal(got.length, expected.length, `${what}: ${got.length} rows against ${expected.length}`);
  for (let i = 0; i < expected.length; ++i) {
    assert.ok(Object.is(got[i], expected[i]), `${what}, row ${i}: ${got[i]} against ${expected[i]}`);
  }
}

// The tracks of `input` read with figures against figures() and against the plain read: the
// fields first and as without figures, then figureNames in order with figures()'s values, then
// the lines. Gives the number of tracks, or the rejection both gave.
async function check(input, what) {
  const withFigures = await outcome(gpxwkt.read(input, { layer: 'tracks', figures: true }));
  const alone = await outcome(gpxwkt.figures(input));
  if (alone.error !== undefined || withFigures.error !== undefined) {
    assert.equal(withFigures.error, alone.error, what);
    return { error: alone.error };
  }
  const got = withFigures.value;
  const plain = await gpxwkt.read(input, { layer: 'tracks' });
  const fieldNames = Object.keys(plain).filter((k) => k !== 'lines');
  assert.deepEqual(Object.keys(got), [...fieldNames, ...figureNames, 'lines'], what);
  for (const name of fieldNames) assert.deepEqual(got[name], plain[name], `${what}: ${name}`);
  assert.deepEqual(got.lines, plain.lines, `${what}: lines`);
  const f = alone.value;
  assert.equal(got.lines.length, f.track_fid.length, `${what}: a row per track`);
  for (const name of figureNames) {
    assert.ok(got[name] instanceof Float64Array, `${what}: ${name} is a Float64Array`);
    sameValues(got[name], f[name], `${what}: ${name}`);
  }
  // layers() with figures: the tracks' columns gain the same; the track points keep the fields
  // asked for alone (the figures read their ele and time too).
  const spec = { tracks: ['name'], track_points: ['hr', 'time'] };
  const several = await gpxwkt.layers(input, spec, { figures: true });
  const severalPlain = await gpxwkt.layers(input, spec);
  assert.deepEqual(Object.keys(several.tracks.columns), ['name', ...figureNames], what);
  for (const name of figureNames) sameValues(several.tracks.columns[name], f[name], `${what}: layers' ${name}`);
  assert.deepEqual(several.track_points, severalPlain.track_points, `${what}: layers' track points`);
  assert.equal(several.tracks.size, severalPlain.tracks.size, what);
  return { tracks: got.lines.length, timed: got.duration.filter((d) => !Number.isNaN(d)).length,
           climbing: got.ele_gain.filter((g) => g > 0).length };
}

const documents = fs.existsSync(corpus)
  ? fs.readdirSync(corpus).filter((f) => /\.gpx$/i.test(f)).sort().map((f) => path.join(corpus, f))
  : [];

test('corpus: the tracks with their figures are figures()\'s, row for row', { skip: documents.length === 0 && `no corpus at ${corpus}` }, async (t) => {
  const totals = { files: 0, refused: 0, tracks: 0, timed: 0, climbing: 0 };
  for (const file of documents) {
    const r = await check(new Uint8Array(fs.readFileSync(file)), path.basename(file));
    ++totals.files;
    if (r.error !== undefined) {
      ++totals.refused;
      continue;
    }
    totals.tracks += r.tracks;
    totals.timed += r.timed;
    totals.climbing += r.climbing;
  }
  t.diagnostic(JSON.stringify(totals));
  // The comparison covers tracks with times and with climbs, not only empty rows.
  assert.ok(totals.tracks > 400 && totals.timed > 200 && totals.climbing > 50, JSON.stringify(totals));
});

test('corpus: read from a path (in the worker thread) the same as from memory', { skip: documents.length === 0 }, async () => {
  for (const file of documents) {
    const fromPath = await outcome(gpxwkt.read(file, { layer: 'tracks', figures: true }));
    const fromMemory = await outcome(gpxwkt.read(new Uint8Array(fs.readFileSync(file)), { layer: 'tracks', figures: true }));
    assert.deepEqual(fromPath, fromMemory, path.basename(file));
  }
});

const point = (lat, lon, { ele, time } = {}) => `<trkpt lat="${lat}" lon="${lon}">` +
  (ele === undefined ? '' : `<ele>${ele}</ele>`) + (time === undefined ? '' : `<time>${time}</time>`) + '</trkpt>';
const iso = (s) => new Date(Date.UTC(2024, 4, 18, 6) + s * 1000).toISOString();

test('empty tracks keep their rows, and the tracks after them their own figures', async () => {
  // Track 0 has points, 1 none, 2 one empty segment, 3 a single point, 4 points again.
  const gpx = '<gpx>' +
    `<trk><name>first</name><trkseg>${point(0, 0, { ele: 10, time: iso(0) })}${point(0, 0.001, { ele: 12, time: iso(10) })}</trkseg></trk>` +
    '<trk><name>none</name></trk><trk><trkseg/></trk>' +
    `<trk><trkseg>${point(1, 1, { ele: 5, time: iso(20) })}</trkseg></trk>` +
    `<trk><name>last</name><trkseg>${point(0, 0.5, { time: iso(30) })}${point(0, 0.502, { time: iso(50) })}` +
    `${point(0, 0.503, { time: iso(60) })}</trkseg></trk></gpx>`;
  await check(bytes(gpx), 'empty tracks');
  const r = await gpxwkt.read(bytes(gpx), { layer: 'tracks', figures: true });
  assert.deepEqual(r.name, ['first', 'none', null, null, 'last']);
  assert.deepEqual([...r.points], [2, 0, 0, 1, 3]);
  const degree = 6378137 * Math.PI / 180;  // of longitude on the equator
  const near = (got, expected) => Math.abs(got - expected) < 1e-6;
  assert.ok(near(r.length_2d[0], 0.001 * degree) && near(r.length_2d[4], 0.003 * degree), `${r.length_2d}`);
  assert.deepEqual([...r.length_2d.subarray(1, 4)], [0, 0, 0]);
  assert.deepEqual([...r.duration], [10, NaN, NaN, 0, 30]);
  assert.deepEqual([...r.start], [Date.parse(iso(0)), NaN, NaN, Date.parse(iso(20)), Date.parse(iso(30))]);
  assert.deepEqual([...r.ele_gain], [2, NaN, NaN, 0, NaN]);
  assert.deepEqual([...r.ele_min], [10, NaN, NaN, 5, NaN]);
  assert.deepEqual([...r.lat_max], [0, NaN, NaN, 1, 0]);
  // A document without a track: no row, and the figure columns there, empty.
  const none = await gpxwkt.read(bytes('<gpx><wpt lat="1" lon="2"/></gpx>'), { layer: 'tracks', figures: true });
  assert.deepEqual(Object.keys(none).filter((k) => figureNames.includes(k)), figureNames);
  assert.equal(none.points.length, 0);
});

test('points lacking a time or an elevation: figures from those that have them, never a failure', async () => {
  // Track 0: times at 0, none, 20 and 30 s, elevations 100, none, 103, 101. Track 1: neither.
  const gpx = '<gpx><trk><trkseg>' +
    `${point(0, 0, { ele: 100, time: iso(0) })}${point(0, 0.001)}` +
    `${point(0, 0.002, { ele: 103, time: iso(20) })}${point(0, 0.003, { ele: 101, time: iso(30) })}` +
    `</trkseg></trk><trk><trkseg>${point(0, 1)}${point(0, 1.001)}</trkseg></trk></gpx>`;
  await check(bytes(gpx), 'points lacking values');
  const r = await gpxwkt.read(bytes(gpx), { layer: 'tracks', figures: true });
  assert.deepEqual([...r.points], [4, 2]);
  assert.deepEqual([...r.start], [Date.parse(iso(0)), NaN]);
  assert.deepEqual([...r.end], [Date.parse(iso(30)), NaN]);
  assert.deepEqual([...r.duration], [30, NaN]);
  // No step is bridged over the point without a time: the last step alone (10 s) moves.
  assert.deepEqual([...r.moving_time], [10, NaN]);
  assert.deepEqual([...r.ele_min], [100, NaN]);
  assert.deepEqual([...r.ele_max], [103, NaN]);
  assert.deepEqual([...r.ele_gain], [3, NaN]);
  assert.deepEqual([...r.ele_loss], [2, NaN]);
  assert.ok(r.length_2d[1] > 111 && r.length_2d[1] === r.length_3d[1], `${r.length_2d[1]} ${r.length_3d[1]}`);
});

test('an elevation that is no number is refused with figures, as figures() refuses it, and read without them', async () => {
  const gpx = `<gpx><trk><trkseg>${point(0, 0, { ele: 'high' })}${point(0, 1)}</trkseg></trk></gpx>`;
  assert.equal((await gpxwkt.read(bytes(gpx), { layer: 'tracks' })).lines.length, 1);
  await assert.rejects(gpxwkt.read(bytes(gpx), { layer: 'tracks', figures: true }), gpxwkt.BadValueError);
  const r = await check(bytes(gpx), 'a bad elevation');
  assert.match(r.error, /^BadValueError/);
});

test('figures: true is refused for any layer but tracks, before the input is read', async () => {
  const gpx = bytes(`<gpx><trk><trkseg>${point(0, 0)}${point(0, 1)}</trkseg></trk></gpx>`);
  for (const layer of [undefined, 'track_points', 'waypoints', 'routes', 'route_points']) {
    await assert.rejects(gpxwkt.read(gpx, { layer, figures: true }),
                         (e) => e instanceof TypeError && /figures: true needs the layer tracks/.test(e.message), String(layer));
    // Without figures the layer reads.
    await gpxwkt.read(gpx, { layer });
  }
  // A path that cannot be opened: still the option's TypeError, not a ReadError.
  await assert.rejects(gpxwkt.read(path.join(here, 'no such file.gpx'), { layer: 'routes', figures: true }), TypeError);
  // layers() likewise, without the tracks among its layers.
  await assert.rejects(gpxwkt.layers(gpx, { track_points: ['time'] }, { figures: true }),
                       (e) => e instanceof TypeError && /figures: true needs the layer tracks/.test(e.message));
  assert.equal((await gpxwkt.layers(gpx, { tracks: [] }, { figures: true })).tracks.columns.points[0], 2);
  // A layer it does not know is the TypeError it always was.
  await assert.rejects(gpxwkt.read(gpx, { layer: 'laps', figures: true }), /no layer "laps"/);
});
