// toGeoJSON() against togeojson, and read() of every track point field, on a device-style ride
// with heart rate, cadence and temperature in every point:
//   node bench/js/geojson_bench.mjs [--points N] [--runs N] [--file PATH]
// The ride is bench/gen_ride.py's (N points, 4,000 by default: about 1 MB), or PATH. Times, as
// medians of N runs after a warm-up: toGeoJSON() over the file's bytes (a Uint8Array already
// read); read(..., { layer: 'track_points' }) of every field; and the peer, @tmcw/togeojson's
// gpx() over @xmldom/xmldom's DOM of the file's text (the parse included, as a page does it).
// Checks that both give the same coordinates and series, then prints a Markdown table.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { gpx } from '@tmcw/togeojson';
import { DOMParser } from '@xmldom/xmldom';
import { arg, top } from './options.mjs';

const runs = Number(arg('--runs', '5'));
const points = Number(arg('--points', '4000'));
const { toGeoJSON, read } = await import(pathToFileURL(path.join(top, 'js/index.mjs')).href);

let bytes;
const file = arg('--file', null);
if (file) {
  bytes = fs.readFileSync(file);
} else {
  const run = spawnSync('python3', [path.join(top, 'bench/gen_ride.py'), String(points)], { maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(run.stderr.toString());
  bytes = run.stdout;
}
const text = bytes.toString('utf8');
const view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length);

async function median(f) {
  await f();
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    await f();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const ours = await toGeoJSON(view);
const theirs = gpx(new DOMParser().parseFromString(text, 'text/xml'));
const first = (c) => c.features.find((f) => f.properties._gpxType === 'trk');
const same = JSON.stringify(first(ours).geometry) === JSON.stringify(first(theirs).geometry) &&
  ['heart', 'cads', 'atemps'].every((k) => JSON.stringify(first(ours).properties.coordinateProperties[k]) ===
                                        JSON.stringify(first(theirs).properties.coordinateProperties[k]));

const tOurs = await median(() => toGeoJSON(view));
const tRead = await median(() => read(view, { layer: 'track_points' }));
const tPeer = await median(() => gpx(new DOMParser().parseFromString(text, 'text/xml')));
const mb = bytes.length / 1e6;
const n = first(ours).geometry.coordinates.length;
console.log(`| file | MB | points | toGeoJSON ms | read(track_points) ms | togeojson+xmldom ms | toGeoJSON / togeojson | same geometry and series |`);
console.log(`|---|---|---|---|---|---|---|---|`);
console.log(`| ${file ? path.basename(file) : `gen_ride.py ${points}`} | ${mb.toFixed(2)} | ${n} | ${tOurs.toFixed(2)} | ` +
            `${tRead.toFixed(2)} | ${tPeer.toFixed(1)} | ${(tPeer / tOurs).toFixed(1)}× | ${same} |`);
