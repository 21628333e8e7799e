// The package against the program: every document of the corpus (and the example ride, and
// small faulty ones) gives the program's line byte for byte, or its refusal or failure with the
// same kind and text, from each kind of input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Readable } from 'node:stream';
import { fileURLToPath } from 'node:url';
import * as gpxwkt from '../index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const program = process.env.GPXWKT_PROGRAM ?? path.join(top, 'build/gpxwkt');
const corpus = process.env.GPXWKT_CORPUS ?? path.resolve(top, '../shared/corpus/gpx');

// What the program does with `bytes`: its line, or the error class's name and the message.
function programOn(bytes) {
  const run = spawnSync(program, { input: bytes, maxBuffer: 1 << 30 });
  if (run.status === 0) return { wkt: run.stdout.toString('latin1').replace(/\n$/, '') };
  return { status: run.status, message: run.stderr.toString('utf8').replace(/\n$/, '') };
}

// What the package does, in the same shape.
async function packageOn(input) {
  try {
    return { wkt: Buffer.from(await gpxwkt.wkt(input)).toString('latin1') };
  } catch (e) {
    if (!(e instanceof gpxwkt.GpxwktError)) throw e;
    return { status: e.exitStatus, message: e.message, error: e };
  }
}

function same(got, expected, what) {
  const { error, ...shown } = got;
  assert.deepEqual(shown, expected, what);
}

// Bytes in pieces of `size`, as a web ReadableStream.
function streamOf(bytes, size) {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      controller.enqueue(bytes.slice(at, at + size));
      at += size;
    },
  });
}

const documents = fs.existsSync(corpus)
  ? fs.readdirSync(corpus).filter((f) => f.endsWith('.gpx')).sort().map((f) => path.join(corpus, f))
  : [];
documents.unshift(path.join(top, 'examples/ride.gpx'));

test('program present', () => {
  assert.ok(fs.existsSync(program), `${program}: build the program first`);
  assert.ok(documents.length > 200, `the corpus at ${corpus}`);
});

test('corpus: each document as a Uint8Array gives the program\'s line or message', async () => {
  for (const file of documents) {
    const bytes = fs.readFileSync(file);
    same(await packageOn(new Uint8Array(bytes)), programOn(bytes), file);
  }
});

test('corpus: the same through a Blob, a stream in small pieces and a Node stream', async () => {
  // Every seventh document, each in odd piece sizes, so that pieces split names, numbers and
  // multi-byte characters.
  for (const [i, file] of documents.entries()) {
    if (i % 7) continue;
    const bytes = fs.readFileSync(file);
    const expected = programOn(bytes);
    same(await packageOn(new Blob([bytes])), expected, `${file} as a Blob`);
    same(await packageOn(streamOf(bytes, 1 + (i % 13))), expected, `${file} as a stream`);
    same(await packageOn(fs.createReadStream(file, { highWaterMark: 4093 })), expected,
         `${file} as a Node stream`);
  }
});

const faulty = [
  ['one point', '<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk></gpx>', 'TooFewPointsError'],
  ['no points', '<gpx/>', 'TooFewPointsError'],
  ['cut short', '<gpx><trk><trkseg><trkpt lat="1" lon="2"/>', 'XmlError'],
  ['mismatched end tag', '<gpx><trk></trkseg></gpx>', 'XmlError'],
  ['empty', '', 'XmlError'],
  ['no gpx', '<kml><a/></kml>', 'RootNotFoundError'],
  ['trkpt without lon', '<gpx><trk><trkseg><trkpt lat="1"/><trkpt lat="1" lon="2"/></trkseg></trk></gpx>', 'NotFoundError'],
  ['a coordinate not a number', '<gpx><trk><trkseg><trkpt lat="x" lon="2"/><trkpt lat="1" lon="2"/></trkseg></trk></gpx>', 'NumberError'],
];

test('faulty documents: the program\'s text, status and error class', async () => {
  for (const [what, text, className] of faulty) {
    const bytes = new TextEncoder().encode(text);
    const expected = programOn(bytes);
    assert.notEqual(expected.status, undefined, `${what}: the program fails`);
    for (const input of [bytes, new Blob([bytes]), streamOf(bytes, 3)]) {
      const got = await packageOn(input);
      same(got, expected, what);
      assert.equal(got.error.constructor.name, className, what);
      assert.ok(got.error instanceof Error);
    }
  }
});

test('numbers at the edges are written as the program writes them', async () => {
  // Integers of 2^63 and above take another path in the writer than everyday coordinates.
  const values = ['1e300', '-1.7976931348623157e308', '9223372036854775808', '1e19', '-0', '0.0000005',
                  '-0.0000005', '0.0000015', '123456789.1234565', '4.9e-324', '1E5', '+.5', 'inf', '-nan', ' -nan', 'nan(12)', '-nan(7)', '+nan'];
  const points = values.map((v, i) => `<trkpt lat="${values[(i + 3) % values.length]}" lon="${v}"/>`).join('');
  const bytes = new TextEncoder().encode(`<gpx><trk><trkseg>${points}</trkseg></trk></gpx>`);
  const expected = programOn(bytes);
  assert.ok(expected.wkt, expected.message);
  same(await packageOn(bytes), expected, 'edge numbers');
});

test('an XML refusal carries its line and column', async () => {
  const text = '<gpx>\n<trk>\n  <trkseg></trk>\n</gpx>';
  await assert.rejects(gpxwkt.wkt(new TextEncoder().encode(text)), (e) => {
    assert.ok(e instanceof gpxwkt.XmlError);
    assert.match(e.message, /^Fatal error: exception Xml_error\(_, "line 3, column \d+: /);
    assert.equal(e.line, 3);
    assert.ok(e.column > 1);
    assert.ok(e.description.startsWith(`Xml_error(_, "line 3, column ${e.column}: `));
    return true;
  });
});

test('a stream that fails is a ReadError with its message', async () => {
  let given = false;
  const failing = new ReadableStream({
    pull(controller) {
      if (!given) {
        given = true;
        controller.enqueue(new TextEncoder().encode('<gpx><trk><trkseg>'));
      } else {
        controller.error(new Error('disk gone'));
      }
    },
  });
  await assert.rejects(gpxwkt.wkt(failing), (e) => {
    assert.ok(e instanceof gpxwkt.ReadError);
    assert.equal(e.message, 'Fatal error: exception Sys_error("disk gone")');
    return true;
  });
  // The instance converts on afterwards.
  const ride = fs.readFileSync(path.join(top, 'examples/ride.gpx'));
  assert.equal(await gpxwkt.wkt(ride), programOn(ride).wkt);
});

test('segments: longitude and latitude pairs of each segment, as the line has them', async () => {
  for (const file of documents.slice(0, 40)) {
    const bytes = fs.readFileSync(file);
    const expected = programOn(bytes);
    if (expected.wkt === undefined) continue;
    const segments = await gpxwkt.segments(fs.createReadStream(file));
    const fromLine = expected.wkt === 'MULTILINESTRING EMPTY' ? [] : expected.wkt
      .replace(/^MULTILINESTRING \(\(/, '').replace(/\)\)$/, '').split('), (')
      .map((s) => s.split(', ').flatMap((p) => p.split(' ').map(Number)));
    assert.equal(segments.length, fromLine.length, file);
    segments.forEach((s, i) => {
      assert.ok(s instanceof Float64Array);
      assert.equal(s.length, fromLine[i].length, file);
      // The line rounds to millionths.
      s.forEach((v, j) => assert.ok(Math.abs(v - fromLine[i][j]) <= 5e-7 + 1e-12, `${file} ${i} ${j}`));
    });
  }
});

test('convert gives the line, the segments and the number of points together', async () => {
  const ride = fs.readFileSync(path.join(top, 'examples/ride.gpx'));
  const seen = [];
  const r = await gpxwkt.convert(Readable.from([ride.subarray(0, 100), ride.subarray(100)]),
                                 { onProgress: (n) => seen.push(n) });
  assert.equal(r.wkt, programOn(ride).wkt);
  assert.equal(r.points, r.segments.reduce((n, s) => n + s.length / 2, 0));
  assert.deepEqual(seen, [100, ride.length]);
});

test('conversions started together each get their own input', async () => {
  const files = documents.slice(0, 12);
  const results = await Promise.all(files.map((f) => packageOn(fs.createReadStream(f, { highWaterMark: 512 }))));
  results.forEach((r, i) => same(r, programOn(fs.readFileSync(files[i])), files[i]));
});

test('an input of another type is a TypeError', async () => {
  await assert.rejects(gpxwkt.wkt('<gpx/>'), TypeError);
  await assert.rejects(gpxwkt.wkt(42), TypeError);
});
