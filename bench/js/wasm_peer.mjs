// The JavaScript peer of the WebAssembly bench, run in a process of its own so that the garbage
// of its DOM (hundreds of MB for a bench file) does not slow the package's conversions timed
// after it in the bench's process: node bench/js/wasm_peer.mjs FILE ENCODING writes the line
// @tmcw/togeojson over @xmldom/xmldom's DOM gives for the document's tracks, written as gpxwkt
// writes it, to standard output, and the seconds it took (reading the file not counted) as
// the last line of standard error.
import fs from 'node:fs';
import { DOMParser } from '@xmldom/xmldom';
import { gpx } from '@tmcw/togeojson';

const [file, encoding] = process.argv.slice(2);
const bytes = fs.readFileSync(file);
const t = performance.now();
const doc = new DOMParser().parseFromString(new TextDecoder(encoding).decode(bytes), 'text/xml');
const parts = [];
for (const f of gpx(doc).features) {
  const g = f.geometry;
  if (!g || f.properties?._gpxType !== 'trk') continue;
  const lines = g.type === 'LineString' ? [g.coordinates] : g.coordinates;
  for (const l of lines) parts.push('(' + l.map((c) => `${c[0].toFixed(6)} ${c[1].toFixed(6)}`).join(', ') + ')');
}
const line = `MULTILINESTRING (${parts.join(', ')})`;
const seconds = (performance.now() - t) / 1000;
process.stdout.write(line);
process.stderr.write(`${seconds}\n`);
