// toGeoJSON() against togeojson (npm @tmcw/togeojson over @xmldom/xmldom) on the shared corpus:
// the same features, geometries, times and sensor series where togeojson reads them. Every
// difference is listed, file by file, with its reason, shown from the file's text; one without a
// known reason fails the test. And read() on a small fixture: a table of layers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gpx } from '@tmcw/togeojson';
import { DOMParser } from '@xmldom/xmldom';
import * as gpxwkt from '../index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const corpus = process.env.GPXWKT_CORPUS ?? path.resolve(top, '../shared/corpus/gpx');

// togeojson's series (its names) from the engine's fields table: the numeric point fields it
// names.
const table = await gpxwkt.fields();
const seriesFields = table.filter((f) => f.layers.includes('track_points') && f.togeojson !== '' && f.type === 'float64');
const series = seriesFields.map((f) => f.togeojson);
// The element a series is of, by its local name: our field's name (hr for heart, cad for cads, ...).
const elementOf = Object.fromEntries(seriesFields.map((f) => [f.togeojson, f.name]));

// Why togeojson's reading and ours differ, each with the test that shows it in a file's text.
const reasons = {
  // getExtensions descends only into an element named exactly gpxtpx:TrackPointExtension and
  // names a reading by its element's name as written: ns3:hr, tp1:hr, gpxdata:hr are not heart.
  prefix: ['togeojson reads a sensor only as gpxtpx:NAME inside gpxtpx:TrackPointExtension (or bare inside extensions)',
           (text, name, detail) => series.includes(name) && detail === 'only ours' &&
             (new RegExp(`<(?!gpxtpx:)[\\w.-]+:${elementOf[name]}[\\s>]`).test(text) ||
              new RegExp(`<(?!gpxtpx:)[\\w.-]+:TrackPointExtension`).test(text))],
  // getTrack files a MultiLineString's series under the index of the series, not of the
  // segment (props[name][i], i counting Object.entries of one segment's series).
  // GPX 1.0's <speed> and <course> as children of trkpt are ours (docs/spellings.md); togeojson
  // reads extensions only.
  speed10: ['GPX 1.0 speed or course, a child of the point: not an extension for togeojson',
            (text, name, detail) => (name === 'speeds' || name === 'courses') && detail === 'only ours' &&
              new RegExp(`<trkpt[^>]*>(?:(?!</trkpt>)[\\s\\S])*?<${elementOf[name]}>`).test(text)],
  segments: ['togeojson puts a multi-segment track\'s series under the wrong segment',
             (text, name, detail) => detail === 'values' && (text.match(/<trkseg[\s>]/g) ?? []).length > 1],
  // extractProperties takes getElementsByTagName(node, 'name')[0] and so on: the first such
  // element anywhere inside the track or route, a point's when the line has none of its own,
  // and for `type` a link's type too.
  descendant: ['togeojson takes a line\'s property from a point (or link) inside it when the line has none',
               (text, name, detail) => detail === 'only togeojson' &&
                 (new RegExp(`<(trkpt|rtept)\\b[^>]*>(?:(?!</\\1>)[\\s\\S])*?<${name}[\\s>]`).test(text) ||
                  (name === 'type' && /<link\b[^>]*>(?:(?!<\/link>)[\s\S])*?<type>/.test(text)))],
  // GPX 1.0 writes a link as <url> and <urlname> (docs/fields.md: link1_href, link1_text);
  // togeojson reads link elements only.
  url10: ['GPX 1.0 url and urlname: togeojson reads link elements only',
          (text, name, detail) => name === 'links' && detail === 'only ours' && /<url>/.test(text)],
  // The fields table has two links, as GDAL's driver (link1_*, link2_*); togeojson gives all.
  links2: ['the layers hold two links (GDAL\'s link1, link2); togeojson gives every link',
           (text, name, detail) => name === 'links' && detail === 'more than two'],
};

function parseTheirs(text) {
  const errors = [];
  const doc = new DOMParser({ onError: (level, message) => { if (level !== 'warning') errors.push(message); } })
    .parseFromString(text, 'text/xml');
  return { collection: gpx(doc), errors };
}

const sameNumber = (a, b) => (a === null || a === undefined || Number.isNaN(a) ? b === null || b === undefined || Number.isNaN(b) : a === b);
const flat = (geometry) => (geometry.type === 'MultiLineString' ? geometry.coordinates : [geometry.coordinates]);
const flatSeries = (v, multi) => (v === undefined ? undefined : multi ? v : [v]);

// The differences of one file: [what, detail].
function compare(ours, theirs) {
  const out = [];
  const kinds = (c) => ({
    trk: c.features.filter((f) => f.properties._gpxType === 'trk'),
    rte: c.features.filter((f) => f.properties._gpxType === 'rte'),
    wpt: c.features.filter((f) => f.geometry.type === 'Point'),
  });
  const a = kinds(ours), b = kinds(theirs);
  for (const kind of ['trk', 'rte', 'wpt']) {
    if (a[kind].length !== b[kind].length) {
      out.push([`${kind} count`, `${a[kind].length} against ${b[kind].length}`]);
      continue;
    }
    a[kind].forEach((fa, i) => {
      const fb = b[kind][i];
      if (fa.geometry.type !== fb.geometry.type ||
          JSON.stringify(fa.geometry.coordinates) !== JSON.stringify(fb.geometry.coordinates)) {
        out.push([`${kind} ${i} geometry`, `${fa.geometry.type} against ${fb.geometry.type}`]);
        return;
      }
      for (const key of ['name', 'cmt', 'desc', 'type', 'sym']) {
        const va = fa.properties[key], vb = fb.properties[key];
        if (va !== vb) out.push([`${kind} ${i} ${key}`, va === undefined ? 'only togeojson' : vb === undefined ? 'only ours' : 'values']);
      }
      const ta0 = fa.properties.time, tb0 = fb.properties.time;
      if ((ta0 === undefined) !== (tb0 === undefined) || (ta0 !== undefined && Date.parse(ta0) !== Date.parse(tb0))) {
        out.push([`${kind} ${i} time`, `${ta0} against ${tb0}`]);
      }
      if (JSON.stringify(fa.properties.links ?? []) !== JSON.stringify(fb.properties.links ?? [])) {
        const la = fa.properties.links, lb = fb.properties.links;
        const firstTwo = lb !== undefined && lb.length > 2 && JSON.stringify(lb.slice(0, 2)) === JSON.stringify(la);
        out.push([`${kind} ${i} links`, lb === undefined ? 'only ours' : la === undefined ? 'only togeojson' : firstTwo ? 'more than two' : 'values']);
      }
      if (kind !== 'trk') return;
      const multi = fa.geometry.type === 'MultiLineString';
      const pa = fa.properties.coordinateProperties ?? {}, pb = fb.properties.coordinateProperties ?? {};
      // togeojson keeps only the times there are: ours without the nulls.
      const ta = (flatSeries(pa.times, multi) ?? []).flat().filter((t) => t !== null).map(Date.parse);
      const tb = (flatSeries(pb.times, multi) ?? []).flat().map(Date.parse);
      if (JSON.stringify(ta) !== JSON.stringify(tb)) out.push([`trk ${i} times`, `${ta.length} against ${tb.length}`]);
      for (const name of series) {
        const sa = flatSeries(pa[name], multi), sb = flatSeries(pb[name], multi);
        if (sa === undefined && sb === undefined) continue;
        const va = (sa ?? []).flat(), vb = (sb ?? []).flat();
        const n = Math.max(va.length, vb.length);
        let differ = sa === undefined || sb === undefined || va.length !== vb.length;
        for (let k = 0; !differ && k < n; ++k) differ = !sameNumber(va[k], vb[k]);
        if (differ) out.push([`trk ${i} ${name}`, sa === undefined ? 'only togeojson' : sb === undefined ? 'only ours' : 'values']);
      }
    });
  }
  return out;
}

test('toGeoJSON against togeojson on the corpus: every difference has its reason', async (t) => {
  const files = fs.readdirSync(corpus).filter((f) => /\.gpx$/i.test(f)).sort();
  assert.ok(files.length >= 100, `${files.length} files`);
  const listed = [];
  const unexplained = [];
  let compared = 0, seriesCompared = 0;
  for (const file of files) {
    const bytes = fs.readFileSync(path.join(corpus, file));
    const text = bytes.toString('utf8');
    let ours;
    try {
      ours = await gpxwkt.toGeoJSON(bytes);
    } catch (e) {
      if (!(e instanceof gpxwkt.GpxwktError)) throw e;
      listed.push([file, 'refused by gpxwkt', e.description]);
      continue;
    }
    let theirs;
    try {
      theirs = parseTheirs(text);
    } catch (e) {
      listed.push([file, 'togeojson failed', String(e.message).split('\n')[0]]);
      continue;
    }
    if (theirs.errors.length) {
      listed.push([file, 'xmldom reported errors', theirs.errors[0].split('\n')[0]]);
      continue;
    }
    ++compared;
    if (ours.features.some((f) => Object.keys(f.properties.coordinateProperties ?? {}).some((k) => series.includes(k)))) ++seriesCompared;
    for (const [what, detail] of compare(ours, theirs.collection)) {
      const name = what.split(' ').at(-1);
      const why = Object.entries(reasons).find(([, [, shows]]) => shows(text, name, detail));
      if (why) listed.push([file, what, `${detail}: ${why[1][0]}`]);
      else unexplained.push([file, what, detail]);
    }
  }
  for (const row of listed) t.diagnostic(row.join(' | '));
  for (const row of unexplained) t.diagnostic(`UNEXPLAINED ${row.join(' | ')}`);
  t.diagnostic(`${compared} files compared, ${seriesCompared} with sensor series; ${listed.length} differences listed`);
  assert.ok(compared >= 100, `${compared} files compared`);
  assert.deepEqual(unexplained, []);
});

// A small fixture of every layer: [layer, fields asked, what read() gives (a few columns)].
const fixture = `<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"
  xmlns:ns3="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">
 <wpt lat="47.5" lon="8.25"><ele>410.5</ele><time>2021-03-04T05:06:07.123456Z</time><name>Hut</name><sat>7</sat></wpt>
 <wpt lat="-33.875" lon="151.25"><name></name></wpt>
 <rte><name>Way</name><number>3</number><rtept lat="1" lon="2"><name>a</name></rtept><rtept lat="1.5" lon="2.5"/></rte>
 <trk><name>Ride</name><trkseg>
  <trkpt lat="46" lon="7"><time>0001-01-01T00:00:00Z</time><extensions><ns3:TrackPointExtension><ns3:hr>120</ns3:hr><ns3:cad>80</ns3:cad></ns3:TrackPointExtension></extensions></trkpt>
  <trkpt lat="46.1" lon="7.1"><time>1969-12-31T23:59:59.9999999Z</time><extensions><power>210</power></extensions></trkpt>
 </trkseg><trkseg><trkpt lat="45" lon="6"/></trkseg></trk>
</gpx>`;

const layers = [
  ['waypoints', undefined, { name: ['Hut', null], sat: [7, NaN], ele: [410.5, NaN], lon: [8.25, 151.25], lat: [47.5, -33.875],
                             time: [Date.parse('2021-03-04T05:06:07.123Z'), NaN] }],
  ['waypoints', ['name'], { name: ['Hut', null], lon: [8.25, 151.25], lat: [47.5, -33.875] }],
  // The digits below a millisecond, on request.
  ['waypoints', ['time'], { time: [Date.parse('2021-03-04T05:06:07.123Z'), NaN], time_nanoseconds: [123456000, 0] }, { nanoseconds: true }],
  ['routes', ['name', 'number'], { name: ['Way'], number: [3], lines: [[[2, 1, 2.5, 1.5]]] }],
  ['tracks', ['name'], { name: ['Ride'], lines: [[[7, 46, 7.1, 46.1], [6, 45]]] }],
  ['route_points', ['route_fid', 'route_point_id', 'name'], { route_fid: [0, 0], route_point_id: [0, 1], name: ['a', null], lon: [2, 2.5], lat: [1, 1.5] }],
  ['track_points', ['track_fid', 'track_seg_id', 'track_seg_point_id', 'time', 'hr', 'cad', 'power'],
   { track_fid: [0, 0, 0], track_seg_id: [0, 0, 1], track_seg_point_id: [0, 1, 0], time: [Date.parse('0001-01-01T00:00:00Z'), -1, NaN],
     hr: [120, NaN, NaN], cad: [80, NaN, NaN], power: [NaN, 210, NaN], lon: [7, 7.1, 6], lat: [46, 46.1, 45] }],
  // Before 1970 too: the last millisecond of 1969 is -1 ms, and 999,999,900 ns in the second -1 s.
  ['track_points', ['time'], { time: [Date.parse('0001-01-01T00:00:00Z'), -1, NaN], time_nanoseconds: [0, 999999900, 0] }, { nanoseconds: true }],
];

const plain = (v) => (ArrayBuffer.isView(v) ? [...v] : Array.isArray(v) ? v.map(plain) : v);

test('read(): a table of layers on a small fixture', async () => {
  const bytes = new TextEncoder().encode(fixture);
  for (const [layer, fields, expected, options] of layers) {
    const got = await gpxwkt.read(bytes, { layer, fields, ...options });
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(plain(got[key]), value, `${layer} ${key}`);
    const names = table.filter((f) => f.layers.includes(layer) && (fields === undefined || fields.includes(f.name)))
      .flatMap((f) => (options?.nanoseconds && f.type === 'time' ? [f.name, `${f.name}_nanoseconds`] : [f.name]));
    assert.deepEqual(Object.keys(got), [...names, ...(layer === 'routes' || layer === 'tracks' ? ['lines'] : ['lon', 'lat'])], layer);
    for (const f of table.filter((f) => names.includes(f.name))) {
      assert.ok(f.type === 'string' ? Array.isArray(got[f.name]) : got[f.name] instanceof Float64Array, `${layer} ${f.name}`);
    }
  }
  await assert.rejects(gpxwkt.read(bytes, { layer: 'laps' }), /no layer "laps"/);
  await assert.rejects(gpxwkt.read(bytes, { layer: 'tracks', fields: ['hr'] }), /has no field "hr"/);
  await assert.rejects(gpxwkt.read(new TextEncoder().encode('<gpx><wpt lat="1" lon="2"><sat>many</sat></wpt></gpx>'), { layer: 'waypoints' }),
                       (e) => e instanceof gpxwkt.BadValueError && /sat/.test(e.description));
});

test('toGeoJSON on the fixture: togeojson\'s shape, and the series of every spelling', async () => {
  const c = await gpxwkt.toGeoJSON(new TextEncoder().encode(fixture));
  assert.deepEqual(c.features.map((f) => [f.properties._gpxType, f.geometry.type]),
                   [['trk', 'LineString'], ['rte', 'LineString'], [undefined, 'Point'], [undefined, 'Point']]);
  const [trk, rte, hut, bare] = c.features;
  // The one-point segment is left out, as togeojson leaves it.
  assert.deepEqual(trk.geometry.coordinates, [[7, 46], [7.1, 46.1]]);
  assert.deepEqual(trk.properties, {
    _gpxType: 'trk', name: 'Ride', time: '0001-01-01T00:00:00.000Z',
    coordinateProperties: { times: ['0001-01-01T00:00:00.000Z', '1969-12-31T23:59:59.999Z'], heart: [120, null], cads: [80, null], powers: [null, 210] },
  });
  assert.deepEqual(rte.properties, { _gpxType: 'rte', name: 'Way' });
  assert.deepEqual(hut, { type: 'Feature', properties: { name: 'Hut', time: '2021-03-04T05:06:07.123Z' },
                          geometry: { type: 'Point', coordinates: [8.25, 47.5, 410.5] } });
  assert.deepEqual(bare.properties, {});
});

// Every kind of input: bytes here, a path, a file: URL, a stream and a Blob read in Node's
// worker thread (js/thread.mjs), which hands the layers and figures back across threads.
test('figures, read and toGeoJSON give the same from every kind of input', async () => {
  // The track's first time in 2001: the figures read times as nanoseconds since 1970 in 64 bits
  // (main/times.hpp), which hold the years 1678 to 2261 only, and refuse the year 1.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gpxwkt-inputs-'));
  const file = path.join(dir, 'fixture.gpx');
  fs.writeFileSync(file, fixture.replace('0001-01-01', '2001-01-01'));
  try {
    const bytes = fs.readFileSync(file);
    const inputs = {
      path: () => file,
      url: () => new URL(`file://${file}`),
      stream: () => fs.createReadStream(file, { highWaterMark: 64 }),
      blob: () => new Blob([bytes]),
      webStream: () => new Blob([bytes]).stream(),
    };
    const calls = {
      figures: (input) => gpxwkt.figures(input, { by: 'segment' }),
      read: (input) => gpxwkt.read(input, { layer: 'track_points' }),
      waypoints: (input) => gpxwkt.read(input, { layer: 'waypoints' }),
      toGeoJSON: (input) => gpxwkt.toGeoJSON(input),
    };
    for (const [what, call] of Object.entries(calls)) {
      const expected = plain(Object.values(await call(bytes)));
      for (const [kind, input] of Object.entries(inputs)) {
        assert.deepEqual(plain(Object.values(await call(input()))), expected, `${what} from a ${kind}`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
