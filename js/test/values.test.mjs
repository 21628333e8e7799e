// Elevations, times and routes: points() against values written out here, its times against
// the exact counts (BigInt), the Z, M and ZM lines against lines built here from those values
// and against segments(), the 2-D line against the program, and the refusal of a value that is
// no number or no time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as gpxwkt from '../index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const program = process.env.GPXWKT_PROGRAM ?? path.join(top, 'build/gpxwkt');
const corpus = process.env.GPXWKT_CORPUS ?? path.resolve(top, '../shared/corpus/gpx');
const bytes = (text) => new TextEncoder().encode(text);

function programLine(input) {
  const run = spawnSync(program, { input, maxBuffer: 1 << 30 });
  assert.equal(run.status, 0, run.stderr.toString());
  return run.stdout.toString('latin1').replace(/\n$/, '');
}

// Two tracks (the first with an empty segment between two others), a route of two points and
// an empty route. Values absent, empty, padded with white space, in other time zones, with
// nanoseconds, before 1970; an ele and a time that are not the first child of their kind.
const doc = `<?xml version="1.0"?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:g="urn:other">
 <rte><name>to the hut</name>
  <rtept lat="46.1" lon="7.1"><ele>1500.25</ele></rtept>
  <rtept lat="46.2" lon="7.2"><time>2024-06-01T08:00:00+02:00</time></rtept>
 </rte>
 <trk><name>a</name>
  <trkseg>
   <trkpt lat="47.5" lon="8.25"><ele>408.5</ele><time>2024-05-18T06:12:04Z</time></trkpt>
   <trkpt lat="47.25" lon="8.5"><ele>
      409.75 </ele><g:ele>1</g:ele><time> 2024-05-18T06:12:31.5Z </time><ele>7</ele></trkpt>
  </trkseg>
  <trkseg/>
  <trkseg>
   <trkpt lat="-33.75" lon="151.125"><ele></ele><time>1969-07-20T20:17:40.000000001Z</time></trkpt>
   <trkpt lat="-33.5" lon="151.25"><extensions><ele>5</ele></extensions></trkpt>
  </trkseg>
 </trk>
 <wpt lat="1" lon="1"><ele>3</ele></wpt>
 <trk><trkseg>
   <trkpt lat="0" lon="-0.5"><ele>-12.5</ele><time>2024-05-18T06:12:04.123456789-05:30</time></trkpt>
 </trkseg></trk>
 <rte/>
</gpx>`;

const ms = (text) => Date.parse(text);
const expectedTracks = {
  track: [0, 0, 0, 0, 1],
  segment: [0, 0, 2, 2, 0],
  route: [-1, -1, -1, -1, -1],
  lon: [8.25, 8.5, 151.125, 151.25, -0.5],
  lat: [47.5, 47.25, -33.75, -33.5, 0],
  ele: [408.5, 409.75, NaN, NaN, -12.5],
  time: [ms('2024-05-18T06:12:04Z'), ms('2024-05-18T06:12:31.500Z'),
         ms('1969-07-20T20:17:40Z') + 1e-6, NaN, ms('2024-05-18T11:42:04.123Z') + 0.456789],
};
const expectedRoutes = {
  track: [-1, -1],
  segment: [-1, -1],
  route: [0, 0],
  lon: [7.1, 7.2],
  lat: [46.1, 46.2],
  ele: [1500.25, NaN],
  time: [NaN, ms('2024-06-01T06:00:00Z')],
};

// The arrays as plain lists, the times to the nanosecond (what a double of milliseconds keeps
// of them is looked at below).
function plain(p) {
  const out = {};
  for (const [k, v] of Object.entries(p)) {
    out[k] = k === 'time' ? [...v].map((t) => Math.round(t * 1e6) / 1e6) : [...v];
  }
  return out;
}

test('points: each track point\'s track, segment, coordinates, elevation and time', async () => {
  const p = await gpxwkt.points(bytes(doc));
  assert.deepEqual(Object.keys(p).sort(), ['ele', 'lat', 'lon', 'route', 'segment', 'time', 'track']);
  for (const k of ['track', 'segment', 'route']) assert.ok(p[k] instanceof Int32Array, k);
  for (const k of ['lon', 'lat', 'ele', 'time']) assert.ok(p[k] instanceof Float64Array, k);
  const t = plain(expectedTracks);
  assert.deepEqual(plain(p), t);
  // As Date takes them.
  assert.equal(new Date(p.time[1]).toISOString(), '2024-05-18T06:12:31.500Z');
});

test('points with routes: the route points after the track points, track and segment -1', async () => {
  const p = await gpxwkt.points(bytes(doc), { routes: true });
  const expected = {};
  for (const k of Object.keys(expectedTracks)) expected[k] = [...expectedTracks[k], ...expectedRoutes[k]];
  assert.deepEqual(plain(p), plain(expected));
  // Indexes count every route, the empty ones too.
  const two = await gpxwkt.points(bytes('<gpx><rte/><rte><rtept lat="1" lon="2"/></rte></gpx>'), { routes: true });
  assert.deepEqual([...two.route], [1]);
  assert.deepEqual([...two.track], [-1]);
});

test('points and segments: no refusal for fewer than two points, where the line is refused', async () => {
  for (const [text, n] of [['<gpx/>', 0], ['<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk></gpx>', 1]]) {
    const p = await gpxwkt.points(bytes(text));
    assert.equal(p.lon.length, n);
    assert.equal(p.time.length, n);
    assert.deepEqual([...p.ele], n ? [NaN] : []);
    await assert.rejects(gpxwkt.wkt(bytes(text)), gpxwkt.TooFewPointsError);
    await assert.rejects(gpxwkt.wkt(bytes(text), { z: true }), gpxwkt.TooFewPointsError);
    const segments = await gpxwkt.segments(bytes(text), { z: true });
    assert.deepEqual(segments.map((s) => [...s]), n ? [[2, 1, NaN]] : []);
  }
  // A route's points count for the lines that hold it.
  const one = '<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk><rte><rtept lat="3" lon="4"/></rte></gpx>';
  assert.equal(await gpxwkt.wkt(bytes(one), { routes: true }), 'MULTILINESTRING ((2.000000 1.000000), (4.000000 3.000000))');
});

// A double's exact value as a fraction: [numerator, log2 of the denominator].
function exact(d) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, d);
  const bits = view.getBigUint64(0);
  const sign = bits >> 63n ? -1n : 1n;
  const exponent = Number((bits >> 52n) & 0x7ffn);
  const fraction = bits & ((1n << 52n) - 1n);
  const mantissa = exponent === 0 ? fraction : fraction | (1n << 52n);
  return [sign * mantissa, 1074 - Math.max(exponent, 1) + 1];  // d = mantissa * 2^-(that)
}

// The double next to `d`, away from or towards zero.
function neighbour(d, step) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, d);
  view.setBigUint64(0, view.getBigUint64(0) + BigInt(step));
  return view.getFloat64(0);
}

// |d - count / unit| as a fraction over unit * 2^1074: comparable between doubles.
function distance(d, count, unit) {
  const [numerator, shift] = exact(d);
  const scaled = numerator * unit * (1n << BigInt(1074 - shift));
  const target = count * (1n << 1074n);
  return scaled > target ? scaled - target : target - scaled;
}

function assertNearest(d, count, unit, what) {
  const here = distance(d, count, unit);
  for (const step of [1, -1]) {
    assert.ok(here <= distance(neighbour(d, step), count, unit), `${what}: ${d} is not the nearest double`);
  }
}

test('times: the nearest double to the exact count of milliseconds (and of seconds in M)', async () => {
  // Instants with nanoseconds, from the ends of the range to the present, and the counts in
  // nanoseconds worked out here from whole seconds.
  const times = [
    ['2024-05-18T06:12:04', '123456789'], ['2024-05-18T06:12:04', '000000001'],
    ['2024-05-18T06:12:04', '999999999'], ['2038-01-19T03:14:07', '999999999'],
    ['1970-01-01T00:00:00', '000000001'], ['1969-12-31T23:59:59', '999999999'],
    ['1970-01-01T00:08:44', '287654321'], ['1999-12-31T23:59:59', '500000000'],
    ['1677-09-21T00:12:43', '145224193'], ['2262-04-11T23:47:16', '854775807'],
    ['1901-02-03T04:05:06', '000000500'], ['2100-02-28T23:59:59', '123456700'],
  ];
  for (let i = 0; i < 40; ++i) {  // and random ones of this century
    const s = 946684800 + Math.floor(Math.random() * 3.15e9);
    times.push([new Date(s * 1000).toISOString().slice(0, 19), String(Math.floor(Math.random() * 1e9)).padStart(9, '0')]);
  }
  const points = times.map(([s, f]) => `<trkpt lat="1" lon="2"><time>${s}.${f}Z</time></trkpt>`).join('');
  const text = bytes(`<gpx><trk><trkseg>${points}</trkseg></trk></gpx>`);
  const p = await gpxwkt.points(text);
  const [line] = await gpxwkt.segments(text, { m: true });
  times.forEach(([s, f], i) => {
    const count = BigInt(Date.parse(s + 'Z')) * 1000000n + BigInt(f);
    assertNearest(p.time[i], count, 1000000n, `${s}.${f} in ms`);
    assertNearest(line[3 * i + 2], count, 1000000000n, `${s}.${f} in s`);
  });
});

test('times of every year 0001 to 9999: the nearest doubles, in their places among usual and absent ones', async () => {
  // Outside the nanosecond count's range (and its least instant, which stands for the others
  // in the engine), each between a usual time and a point without one; in a track and a route.
  const times = [
    ['0001-01-01T00:00:00', '000000000'], ['1600-02-29T12:00:00', '500000000'],
    ['1677-09-21T00:12:43', '145224192'], ['1677-09-21T00:12:43', '145224193'],
    ['2262-04-11T23:47:16', '854775808'], ['9999-12-31T23:59:59', '999999999'],
    ['0001-01-01T00:00:00', '000000001'],
  ];
  const usual = '2024-05-01T10:00:00.25Z';
  for (const tag of ['trkpt', 'rtept']) {
    const points = times.map(([s, f]) => `<${tag} lat="1" lon="2"><time>${usual}</time></${tag}>` +
      `<${tag} lat="1" lon="2"><time>${s}.${f}Z</time></${tag}><${tag} lat="1" lon="2"/>`).join('');
    const text = bytes(tag === 'trkpt' ? `<gpx><trk><trkseg>${points}</trkseg></trk></gpx>`
      : `<gpx><rte>${points}</rte></gpx>`);
    const routes = tag === 'rtept';
    const p = await gpxwkt.points(text, { routes });
    const [line] = await gpxwkt.segments(text, { m: true, routes });
    assert.equal(p.time.length, 3 * times.length);
    times.forEach(([s, f], i) => {
      const count = BigInt(Date.parse(s + 'Z')) * 1000000n + BigInt(f);
      assert.equal(p.time[3 * i], Date.parse(usual));
      assertNearest(p.time[3 * i + 1], count, 1000000n, `${s}.${f} in ms`);
      assert.ok(Number.isNaN(p.time[3 * i + 2]));
      assert.equal(line[9 * i + 2], Date.parse(usual) / 1000);
      assertNearest(line[9 * i + 5], count, 1000000000n, `${s}.${f} in s`);
      assert.ok(Number.isNaN(line[9 * i + 8]));
    });
    assert.equal(new Date(p.time[1]).toISOString(), '0001-01-01T00:00:00.000Z');
    const wkt = await gpxwkt.wkt(text, { m: true, routes });
    assert.ok(wkt.includes('2.000000 1.000000 -62135596800.000000, '), wkt);
    assert.ok(wkt.includes('2.000000 1.000000 253402300800.000000, '), wkt);
  }
  // Not a time, or no year of 0001 to 9999: refused as before.
  for (const t of ['x', '0000-12-31T23:59:59Z', '10000-01-01T00:00:00Z']) {
    await assert.rejects(gpxwkt.points(bytes(`<gpx><trk><trkseg><trkpt lat="1" lon="2"><time>${t}</time></trkpt></trkseg></trk></gpx>`)),
      (e) => e.description === `Bad_value("time", "${t}")`);
  }
});

test('times to the microsecond come back whole from 1830-08-19 to 2109-05-15, as the README says', async () => {
  // Within 2^42 ms of the epoch a double of milliseconds is at most 2^-12 ms (244 ns) from the
  // time, and Math.round(ms * 1000) gives its microseconds back.
  const times = ['1830-08-19T16:24:48.896001', '1900-01-01T00:00:00.999999', '1969-12-31T23:59:59.999999',
                 '2004-11-03T19:53:47.776001', '2039-09-07T15:47:35.551999', '2109-05-15T07:35:11.103999'];
  for (let i = 0; i < 200; ++i) {
    const s = -4398046511 + Math.floor(Math.random() * 2 * 4398046511);
    times.push(new Date(s * 1000).toISOString().slice(0, 19) + '.' + String(Math.floor(Math.random() * 1e6)).padStart(6, '0'));
  }
  const points = times.map((t) => `<trkpt lat="1" lon="2"><time>${t}Z</time></trkpt>`).join('');
  const p = await gpxwkt.points(bytes(`<gpx><trk><trkseg>${points}</trkseg></trk></gpx>`));
  times.forEach((t, i) => {
    const micro = BigInt(Date.parse(t.slice(0, 19) + 'Z')) * 1000n + BigInt(t.slice(20));
    assert.equal(BigInt(Math.round(p.time[i] * 1000)), micro, t);
  });
});

// The line for the expected values, written here: %f of each ordinate, the time in seconds
// with six decimals, "nan" where absent.
function lineOf(lines, z, m) {
  const f = (v) => (Number.isNaN(v) ? 'nan' : v.toFixed(6));
  const seconds = (t) => (Number.isNaN(t) ? 'nan' : (t / 1000).toFixed(6));
  const tag = z && m ? ' ZM' : z ? ' Z' : m ? ' M' : '';
  return `MULTILINESTRING${tag} (` + lines.map((l) => '(' + l.map((q) =>
    [f(q.lon), f(q.lat), ...(z ? [f(q.ele)] : []), ...(m ? [seconds(q.time)] : [])].join(' ')).join(', ') + ')').join(', ') + ')';
}

test('Z, M and ZM lines: each point\'s ordinates as the values read, routes after the tracks', async () => {
  const at = (e, i) => ({ lon: e.lon[i], lat: e.lat[i], ele: e.ele[i], time: e.time[i] });
  const t = expectedTracks;
  const r = expectedRoutes;
  // The nanosecond times are kept to the microsecond in the line: rounded here to it.
  const micro = (e) => ({ ...e, time: Math.round(e.time * 1000) / 1000 });
  const trackLines = [[at(t, 0), at(t, 1)], [], [at(t, 2), at(t, 3)], [micro(at(t, 4))]];
  const routeLines = [[at(r, 0), at(r, 1)], []];
  trackLines[2][0].time = ms('1969-07-20T20:17:40Z');  // 1 ns after it, 0.000000 in six decimals
  for (const [z, m] of [[false, false], [true, false], [false, true], [true, true]]) {
    for (const routes of [false, true]) {
      const expected = lineOf(routes ? [...trackLines, ...routeLines] : trackLines, z, m)
        .replaceAll('()', '()');
      assert.equal(await gpxwkt.wkt(bytes(doc), { z, m, routes }), expected, `z ${z} m ${m} routes ${routes}`);
    }
  }
  // The 2-D line without routes is the program's.
  assert.equal(await gpxwkt.wkt(bytes(doc), { z: false, m: false }), programLine(bytes(doc)));
});

test('segments with z and m: 3 or 4 values a point, as the line has them', async () => {
  for (const [z, m] of [[true, false], [false, true], [true, true]]) {
    const segments = await gpxwkt.segments(bytes(doc), { z, m, routes: true });
    const line = await gpxwkt.wkt(bytes(doc), { z, m, routes: true });
    const width = 2 + z + m;
    const fromLine = [...line.matchAll(/\(([^()]*)\)/g)]
      .map(([, s]) => (s ? s.split(', ').flatMap((q) => q.split(' ').map(Number)) : []));
    assert.equal(segments.length, 6);
    segments.forEach((s, i) => {
      assert.equal(s.length % width, 0);
      assert.equal(s.length, fromLine[i].length, `line ${i}`);
      s.forEach((v, j) => {
        if (Number.isNaN(fromLine[i][j])) assert.ok(Number.isNaN(v), `line ${i} value ${j}`);
        else assert.ok(Math.abs(v - fromLine[i][j]) <= 5e-7 + Math.abs(v) * 2 ** -52, `line ${i} value ${j}: ${v} ${fromLine[i][j]}`);
      });
    });
  }
});

test('the corpus: points agree with the segments and the ZM line, the 2-D line with the program', async () => {
  const files = fs.existsSync(corpus)
    ? fs.readdirSync(corpus).filter((f) => f.endsWith('.gpx')).sort().filter((_, i) => i % 5 === 0)
    : [];
  assert.ok(files.length > 40, corpus);
  let withValues = 0;
  for (const name of files) {
    const file = path.join(corpus, name);
    const input = fs.readFileSync(file);
    let p;
    try {
      p = await gpxwkt.points(input);
    } catch (e) {
      // Refused as a document, or for a value: then so is the ZM line, with the same message.
      assert.ok(e instanceof gpxwkt.GpxwktError, name);
      await assert.rejects(gpxwkt.wkt(input, { z: true, m: true }), (f) => f.message === e.message);
      continue;
    }
    if (p.lon.length < 2) continue;
    const segments = await gpxwkt.segments(input, { z: true, m: true });
    const flat = segments.flatMap((s) => [...s]);
    assert.equal(flat.length, 4 * p.lon.length, name);
    for (let i = 0; i < p.lon.length; ++i) {
      const want = [p.lon[i], p.lat[i], p.ele[i], p.time[i] / 1000];
      const got = flat.slice(4 * i, 4 * i + 4);
      want.forEach((v, j) => assert.ok(Object.is(v, got[j]) || Math.abs(v - got[j]) <= Math.abs(v) * 2 ** -51,
                                      `${name} point ${i} value ${j}: ${v} ${got[j]}`));
      if (!Number.isNaN(p.ele[i]) || !Number.isNaN(p.time[i])) ++withValues;
    }
    // The 2-D line is the program's; the ZM line holds the same points.
    const line = await gpxwkt.wkt(input);
    assert.equal(line, programLine(input), name);
    const zm = await gpxwkt.wkt(input, { z: true, m: true });
    assert.equal(zm.split(',').length, line.split(',').length, name);
    assert.ok(zm.startsWith('MULTILINESTRING ZM ('), name);
  }
  assert.ok(withValues > 1000, `${withValues} points with an elevation or a time`);
});

test('an ele or time that is no number or no time: BadValueError, with its element and place', async () => {
  const cases = [
    ['time', '<gpx><trk><trkseg>\n <trkpt lat="1" lon="2"><time>2024-02-30T00:00:00Z</time></trkpt>\n<trkpt lat="3" lon="4"/></trkseg></trk></gpx>',
     'Bad_value("time", "2024-02-30T00:00:00Z")', 2],
    ['ele', '<gpx><trk><trkseg>\n <trkpt lat="1" lon="2"/>\n <trkpt lat="1" lon="2"><ele> 12 m </ele></trkpt></trkseg></trk></gpx>',
     'Bad_value("ele", "12 m")', 3],
  ];
  for (const [element, text, description, line] of cases) {
    for (const call of [(b) => gpxwkt.points(b), (b) => gpxwkt.wkt(b, { [element === 'ele' ? 'z' : 'm']: true })]) {
      await assert.rejects(call(bytes(text)), (e) => {
        assert.ok(e instanceof gpxwkt.BadValueError);
        assert.ok(e instanceof gpxwkt.GpxwktError);
        assert.equal(e.kind, 'bad_value');
        assert.equal(e.exitStatus, 2);
        assert.equal(e.description, description);
        assert.equal(e.message, description);
        assert.equal(e.hint, undefined);
        assert.equal(e.element, element);
        assert.equal(e.line, line);
        // Where the value's text starts: just after its start tag.
        const lineText = text.split('\n')[line - 1];
        assert.equal(e.column, lineText.indexOf(`<${element}>`) + element.length + 3);
        return true;
      });
    }
    // Values not asked for are not read: the 2-D line is the program's.
    assert.equal(await gpxwkt.wkt(bytes(text)), programLine(bytes(text)));
  }
  // A value in a route is read only with the routes.
  const route = bytes('<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk><rte><rtept lat="1" lon="2"><ele>x</ele></rtept></rte></gpx>');
  assert.equal((await gpxwkt.points(route)).lon.length, 1);
  await assert.rejects(gpxwkt.points(route, { routes: true }), gpxwkt.BadValueError);
});

// The points of a GDAL layer (ogrinfo -al of the GPX driver), each feature's fields by name.
function gdalLayer(file, layer) {
  const run = spawnSync('ogrinfo', ['-al', '-q', file, layer], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const features = [];
  for (const line of run.stdout.split('\n')) {
    if (line.startsWith('OGRFeature(')) features.push({});
    const field = /^\s+(\w+) \(\w+\) = (.*)$/.exec(line);
    if (field) features.at(-1)[field[1]] = field[2];
    const point = /^\s+POINT \((\S+) (\S+)\)$/.exec(line);
    if (point) Object.assign(features.at(-1), { lon: Number(point[1]), lat: Number(point[2]) });
  }
  return features;
}

test('points: tracks, segments and routes numbered as GDAL\'s GPX driver numbers them', async (t) => {
  // Empty tracks, segments and routes among them, a route first: each counts.
  const text = `<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
 <rte/>
 <rte><rtept lat="5" lon="5"/><rtept lat="5.1" lon="5.1"/></rte>
 <trk><trkseg><trkpt lat="1" lon="1"/><trkpt lat="1.1" lon="1.1"/></trkseg><trkseg/><trkseg><trkpt lat="1.2" lon="1.2"/></trkseg></trk>
 <trk></trk>
 <trk><trkseg/><trkseg><trkpt lat="2" lon="2"/></trkseg><trkseg><trkpt lat="2.1" lon="2.1"/><trkpt lat="2.2" lon="2.2"/><trkpt lat="2.3" lon="2.3"/></trkseg></trk>
 <rte><rtept lat="6" lon="6"/></rte>
</gpx>`;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gpxwkt-gdal-'));
  t.after(() => fs.rmSync(dir, { recursive: true }));
  const file = path.join(dir, 'numbered.gpx');
  fs.writeFileSync(file, text);
  const p = await gpxwkt.points(bytes(text), { routes: true });
  const tracks = gdalLayer(file, 'track_points');
  const routes = gdalLayer(file, 'route_points');
  assert.equal(p.lon.length, tracks.length + routes.length);
  // The point's index within its segment (GDAL's track_seg_point_id), as the arrays give it.
  const inSegment = (i) => {
    let k = i;
    while (k > 0 && p.track[k - 1] === p.track[i] && p.segment[k - 1] === p.segment[i]) --k;
    return i - k;
  };
  tracks.forEach((g, i) => {
    assert.deepEqual([p.track[i], p.segment[i], inSegment(i), p.route[i], p.lon[i], p.lat[i]],
                     [Number(g.track_fid), Number(g.track_seg_id), Number(g.track_seg_point_id), -1, g.lon, g.lat], `track point ${i}`);
  });
  routes.forEach((g, r) => {
    const i = tracks.length + r;
    assert.deepEqual([p.track[i], p.segment[i], p.route[i], p.lon[i], p.lat[i]],
                     [-1, -1, Number(g.route_fid), g.lon, g.lat], `route point ${r}`);
  });
  assert.deepEqual([...p.track.subarray(0, tracks.length)], [0, 0, 0, 2, 2, 2, 2]);
  assert.deepEqual([...p.segment.subarray(0, tracks.length)], [0, 0, 2, 1, 2, 2, 2]);
});
