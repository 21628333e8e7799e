// The package against the program: every document of the corpus (and the example ride, and
// small faulty ones) gives the program's line byte for byte, or its refusal or failure with the
// same kind and text, from each kind of input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { Readable } from 'node:stream';
import { fileURLToPath, pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import * as gpxwkt from '../index.mjs';
import { readFailureText, systemTexts } from '../api.mjs';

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

// The program's line on standard error for a failure of the package.
function programMessage(e) {
  return e.exitStatus === 1 ? e.description : `Fatal error: exception ${e.description}`;
}

// What the package does, in the same shape.
async function packageOn(input) {
  try {
    return { wkt: Buffer.from(await gpxwkt.wkt(input)).toString('latin1') };
  } catch (e) {
    if (!(e instanceof gpxwkt.GpxwktError)) throw e;
    assert.equal(e.message, e.hint === undefined ? e.description : `${e.description} (${e.hint})`);
    return { status: e.exitStatus, message: programMessage(e), error: e };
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
    assert.match(e.message, /^Xml_error\(_, "line 3, column \d+: /);
    assert.equal(e.message, e.description);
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
    assert.equal(e.message, 'Sys_error("disk gone")');
    assert.equal(e.cause.message, 'disk gone');
    return true;
  });
  // The instance converts on afterwards.
  const ride = fs.readFileSync(path.join(top, 'examples/ride.gpx'));
  assert.equal(await gpxwkt.wkt(ride), programOn(ride).wkt);
});

// A Blob whose slices from `failAt` on cannot be read; it counts the reads asked for.
class FailingBlob extends Blob {
  constructor(parts, failAt) {
    super(parts);
    this.failAt = failAt;
    this.reads = 0;
  }
  slice(start, end) {
    ++this.reads;
    if (start < this.failAt) return super.slice(start, end);
    return { arrayBuffer: () => Promise.reject(new Error('disk gone')) };
  }
}

test('a Blob read ahead: a slice that fails is a ReadError after the bytes before it; one the reader never needs is let go', async () => {
  // A megabyte and more of points, so that the Blob is read in several slices, some at once.
  const points = '<trkpt lat="47.5" lon="8.5"/>'.repeat(80000);
  const bytes = new TextEncoder().encode(`<gpx><trk><trkseg>${points}</trkseg></trk></gpx>`);
  const expected = programOn(bytes).wkt;
  assert.ok(expected && bytes.length > 2 << 20);
  const cut = new FailingBlob([bytes], 1 << 21);
  await assert.rejects(gpxwkt.wkt(cut), (e) => {
    assert.ok(e instanceof gpxwkt.ReadError);
    assert.equal(e.message, 'Sys_error("disk gone")');
    assert.equal(e.cause.message, 'disk gone');
    return true;
  });
  // The document whole in the first slices, then 8 MiB of white space whose slices fail: those
  // read ahead fail unseen (an unhandled rejection would fail this file), the line is the
  // program's, and the reads stop short of the end.
  const padded = new FailingBlob([bytes, ' '.repeat(8 << 20)], 1 << 22);
  assert.equal(await gpxwkt.wkt(padded), expected);
  assert.ok(padded.reads > 4 && padded.reads < 10, `${padded.reads} slices read`);
  assert.equal(await gpxwkt.wkt(new Blob([bytes])), expected);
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

test('bytes: true gives the program\'s line as bytes, from memory, a stream and a path', async () => {
  const file = path.join(top, 'examples/ride.gpx');
  const ride = fs.readFileSync(file);
  const expected = spawnSync(program, { input: ride }).stdout.subarray(0, -1);
  const lines = [
    await gpxwkt.wkt(ride, { bytes: true }),
    await gpxwkt.wkt(Readable.from([ride.subarray(0, 100), ride.subarray(100)]), { bytes: true }),
    (await gpxwkt.convert(file, { bytes: true })).wkt,
    (await gpxwkt.convert(new Blob([ride]), { bytes: true, z: true, m: true })).wkt,
  ];
  for (const line of lines.slice(0, 3)) {
    assert.ok(line instanceof Uint8Array);
    assert.deepEqual(Buffer.from(line), expected);
  }
  assert.equal(Buffer.from(lines[3]).toString('latin1'), await gpxwkt.wkt(ride, { z: true, m: true }));
  // A refusal is the same error as without the option.
  await assert.rejects(gpxwkt.wkt(new TextEncoder().encode('<gpx/>'), { bytes: true }), gpxwkt.TooFewPointsError);
});

test('conversions started together each get their own input', async () => {
  const files = documents.slice(0, 12);
  const results = await Promise.all(files.map((f) => packageOn(fs.createReadStream(f, { highWaterMark: 512 }))));
  results.forEach((r, i) => same(r, programOn(fs.readFileSync(files[i])), files[i]));
});

test('an input of another type is a TypeError', async () => {
  for (const wrong of [42, null, {}, new URL('https://example.org/ride.gpx'), ['ride.gpx']]) {
    await assert.rejects(gpxwkt.wkt(wrong), TypeError, String(wrong));
  }
});

// The table of docs/failures.md, its rows as objects by its header.
function failureTable() {
  const lines = fs.readFileSync(path.join(top, 'docs/failures.md'), 'utf8').split('\n');
  const start = lines.findIndex((l) => l.startsWith('| kind | Python class |'));
  const cells = (line) => line.trim().replace(/^\||\|$/g, '').split('|')
    .map((c) => c.trim().replace(/^`|`$/g, ''));
  const header = cells(lines[start]);
  const rows = [];
  for (const line of lines.slice(start + 2)) {
    if (!line.startsWith('|')) break;
    rows.push(Object.fromEntries(cells(line).map((c, i) => [header[i], c])));
  }
  return rows;
}

const table = failureTable();

// A document of each kind a document can give (bad_tree is raised by strict combinators the
// extraction does not use, bad_value by the reading of ele and time; sys_error has tests of
// its own).
const documentOfKind = {
  too_few_points: '<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk></gpx>',
  xml_error: '<gpx><trk></gpx>',
  root_not_found: '<trk/>',
  not_found: '<gpx><trk><trkseg><trkpt lat="1" lon="2"/>\n  <trkpt lon="3"/></trkseg></trk></gpx>',
  failure: '<gpx><trk><trkseg><trkpt lat="1" lon="2"/>\n  <trkpt lat="1" lon="east"/></trkseg></trk></gpx>',
};

// Where each of them fails, [line, column, element]: the start tag of the trkpt concerned
// (the reader's position for xml_error, checked against its description).
const placeOfKind = {
  too_few_points: [undefined, undefined, undefined],
  root_not_found: [undefined, undefined, undefined],
  not_found: [2, 3, 'trkpt'],
  failure: [2, 3, 'trkpt'],
};

test('docs/failures.md: every class the package exports, and nothing else', () => {
  assert.equal(table.length, 9);
  const exported = Object.entries(gpxwkt)
    .filter(([, v]) => typeof v === 'function' && v.prototype instanceof gpxwkt.GpxwktError)
    .map(([name]) => name).sort();
  assert.deepEqual(exported, table.map((row) => row['JS class']).sort());
  assert.ok(gpxwkt.GpxwktError.prototype instanceof Error);
});

for (const row of table) {
  test(`docs/failures.md: ${row.kind} is ${row['JS class']}, exit status ${row['exit status']}`, async () => {
    const ErrorClass = gpxwkt[row['JS class']];
    assert.equal(Object.getPrototypeOf(ErrorClass), gpxwkt.GpxwktError);
    const made = new ErrorClass('text');
    assert.equal(made.kind, row.kind);
    assert.equal(made.exitStatus, Number(row['exit status']));
    assert.equal(made.name, row['JS class']);
    const text = documentOfKind[row.kind];
    if (text === undefined) return;
    const bytes = new TextEncoder().encode(text);
    const expected = programOn(bytes);
    assert.equal(expected.status, Number(row['exit status']));
    const got = await packageOn(bytes);
    same(got, expected, row.kind);
    assert.equal(got.error.constructor, ErrorClass);
    assert.equal(got.error.kind, row.kind);
    assert.equal(got.error.hint, undefined);
    const { line, column, element } = got.error;
    if (row.kind === 'xml_error') {
      assert.ok(got.error.description.includes(`"line ${line}, column ${column}: `));
      assert.equal(element, undefined);
    } else {
      assert.deepEqual([line, column, element], placeOfKind[row.kind]);
    }
    // The description as the table shows it: "<...>" any text, "line L, column C" any place.
    const pattern = row.description.split('`, `').map((shown) => shown
      .replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/<[^>]*>/g, '.*')
      .replace('line L, column C', 'line \\d+, column \\d+')).join('|');
    assert.match(got.error.description, new RegExp(`^(?:${pattern})$`));
  });
}

test('fewer than two points: wkt and convert refuse, segments gives the segments as they are', async () => {
  const cases = [
    ['<gpx/>', []],
    ['<gpx><trk><trkseg/></trk></gpx>', [0]],
    ['<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg><trkseg/></trk></gpx>', [2, 0]],
  ];
  for (const [text, sizes] of cases) {
    const bytes = new TextEncoder().encode(text);
    for (const input of [bytes, new Blob([bytes]), streamOf(bytes, 5)]) {
      const segments = await gpxwkt.segments(input);
      assert.deepEqual(segments.map((s) => s.length), sizes, text);
    }
    await assert.rejects(gpxwkt.wkt(bytes), gpxwkt.TooFewPointsError);
    await assert.rejects(gpxwkt.convert(bytes), gpxwkt.TooFewPointsError);
  }
  const one = await gpxwkt.segments(new TextEncoder().encode(cases[2][0]));
  assert.deepEqual(Array.from(one[0]), [2, 1]);
});

// Files that are not GPX, a row each: [what, the file's bytes, the hint]. Each binary one begins
// as such a file begins, then holds bytes that are no XML; the XML and HTML ones are whole
// documents of their kind.
const exampleRide = fs.readFileSync(path.join(top, 'examples/ride.gpx'));
const filed = (...first) => Buffer.concat([Buffer.from(...first), zlib.deflateRawSync(exampleRide)]);
const notGpx = [
  ['gzip', zlib.gzipSync(exampleRide), 'the input is gzip-compressed: decompress it first'],
  ['bzip2', filed('BZh91AY&SY'), 'the input is bzip2-compressed: decompress it first'],
  ['zip', filed([0x50, 0x4b, 3, 4, 20, 0, 0, 0, 8, 0]), 'the input is a zip archive: extract the GPX file from it first'],
  ['jpeg', filed([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46, 0]), 'the input is a JPEG image, not a GPX file'],
  ['png', filed([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d]), 'the input is a PNG image, not a GPX file'],
  ['pdf', filed('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1'), 'the input is a PDF document, not a GPX file'],
  ['fit', filed([14, 0x10, 0x5d, 0x08, 0, 0, 0, 0, 0x2e, 0x46, 0x49, 0x54, 0, 0]),
   'the input is a FIT activity file, not GPX: convert it to GPX first (GPSBabel reads FIT)'],
  ['html', Buffer.from('<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body></body></html>\n'),
   'the input is an HTML page, not a GPX file: a download may have saved an error page'],
  ['tcx', Buffer.from('<?xml version="1.0" encoding="UTF-8"?>\n<TrainingCenterDatabase xmlns="http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2"><Activities/></TrainingCenterDatabase>\n'),
   'the input is a TCX file, not GPX: convert it to GPX first (GPSBabel reads TCX)'],
  ['kml', Buffer.from('<?xml version="1.0"?>\n<kml xmlns="http://www.opengis.net/kml/2.2"><Document/></kml>\n'),
   'the input is a KML file, not GPX: convert it to GPX first (GPSBabel and ogr2ogr read KML)'],
];

test('a file that is not GPX: the program\'s description and a hint of what it is', async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'gpxwkt-hint-'));
  try {
    for (const [what, bytes, hint] of notGpx) {
      const file = path.join(scratch, `ride.${what}.gpx`);
      fs.writeFileSync(file, bytes);
      const expected = programOn(bytes);
      assert.equal(expected.status, 2, what);
      // The program never shows a hint.
      assert.ok(!expected.message.includes(hint), what);
      for (const input of [bytes, new Blob([bytes]), streamOf(bytes, 1), file]) {
        const got = await packageOn(input);
        same(got, expected, what);
        assert.equal(got.error.hint, hint, what);
        assert.equal(got.error.message, `${got.error.description} (${hint})`, what);
      }
    }
    // Fewer of the first bytes make no hint.
    for (const text of ['BZ<gpx/>', 'PK\x03<gpx/>', '\x1f<gpx/>']) {
      await assert.rejects(gpxwkt.wkt(new TextEncoder().encode(text)),
                           (e) => e instanceof gpxwkt.XmlError && e.hint === undefined);
    }
  } finally {
    fs.rmSync(scratch, { recursive: true });
  }
});

// The descriptors this process has open.
const openFiles = () => fs.readdirSync('/proc/self/fd').length;

test('a process started with V8\'s options converts paths and Blobs in its thread', () => {
  // The thread that converts them is started with the process's options, less those a worker
  // refuses (V8's, and the command line's own code).
  const ride = path.join(top, 'examples/ride.gpx');
  const script = `import { wkt } from ${JSON.stringify(pathToFileURL(path.join(top, 'js/index.mjs')).href)};
    import fs from 'node:fs';
    const file = process.argv[1];
    process.stdout.write(await wkt(file) + '\\n' + await wkt(new Blob([fs.readFileSync(file)])) + '\\n');`;
  const expected = programOn(fs.readFileSync(ride)).wkt;
  for (const options of [['--max-old-space-size=4000'], ['--expose-gc', '--stack-size=2000'], []]) {
    const run = spawnSync(process.execPath, [...options, '--input-type=module', '-e', script, ride],
                          { encoding: 'latin1', maxBuffer: 1 << 26 });
    assert.equal(run.status, 0, `${options}: ${run.stderr}`);
    assert.equal(run.stdout, `${expected}\n${expected}\n`, `${options}`);
  }
});

test('a path, as a string or a file: URL, is read in pieces and closed', async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'gpxwkt-path-'));
  try {
    // Past 64 KiB, with bytes after the gpx element that are never read: more than the 4 MiB the
    // stream is read ahead of the converting thread (js/thread.mjs's ring).
    const points = '<trkpt lat="47.5" lon="8.5"/>'.repeat(5000);
    const text = `<gpx><trk><trkseg>${points}</trkseg></trk></gpx>` + ' '.repeat(6 << 20) + '<junk';
    const file = path.join(scratch, 'long ride.gpx');
    fs.writeFileSync(file, text);
    const bytes = fs.readFileSync(file);
    const expected = programOn(bytes).wkt;
    assert.ok(expected);
    // The thread that converts streams (js/thread.mjs) has descriptors of its own, kept between
    // conversions: started before the count.
    assert.equal(await gpxwkt.wkt(new Blob([bytes])), expected);
    const before = openFiles();
    for (const input of [file, pathToFileURL(file), path.relative(process.cwd(), file)]) {
      const seen = [];
      assert.equal(await gpxwkt.wkt(input, { onProgress: (n) => seen.push(n) }), expected);
      assert.ok(seen.length > 1 && seen[0] <= 1 << 16 && seen.at(-1) < bytes.length, `${seen}`);
      const segments = await gpxwkt.segments(input);
      assert.equal(segments[0].length, 10000);
      const both = await gpxwkt.convert(input);
      assert.equal(both.wkt, expected);
    }
    // Refused documents too: each file is closed once the conversion is over.
    fs.writeFileSync(path.join(scratch, 'kml.gpx'), '<kml/>');
    for (let i = 0; i < 20; ++i) {
      await assert.rejects(gpxwkt.wkt(path.join(scratch, 'kml.gpx')), gpxwkt.RootNotFoundError);
    }
    // Closing is asynchronous: the count is looked at until it is back, for 10 s at most (on a
    // quiet machine it is back within the first few milliseconds; a file left open never comes
    // back). Not one more (the count before may hold a pipe of the program run just then).
    const waited = performance.now();
    while (openFiles() > before && performance.now() - waited < 10000) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    console.log(`# files closed ${(performance.now() - waited).toFixed(1)} ms after the last conversion`);
    assert.ok(openFiles() <= before, `${openFiles()} files open, ${before} before`);
  } finally {
    fs.rmSync(scratch, { recursive: true });
  }
});

// The C library's text for each error number, as Python's os.strerror gives it.
function strerrors(numbers) {
  const run = spawnSync('python3', ['-c', 'import os, sys\nfor n in sys.argv[1:]: print(os.strerror(int(n)))',
                                    ...numbers.map(String)], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.split('\n').slice(0, numbers.length);
}

test('the system\'s texts for the errors of a file are the C library\'s', () => {
  const codes = Object.keys(systemTexts);
  assert.deepEqual(codes.map((c) => systemTexts[c]), strerrors(codes.map((c) => os.constants.errno[c])));
});

test('the text of Sys_error for what reading failed with', () => {
  const error = (message, fields) => Object.assign(new Error(message), fields);
  const rows = [
    [error("ENOENT: no such file or directory, open 'a b.gpx'", { code: 'ENOENT', errno: -2, syscall: 'open', path: 'a b.gpx' }),
     'a b.gpx: No such file or directory'],
    [error('EISDIR: illegal operation on a directory, read', { code: 'EISDIR', errno: -21, syscall: 'read' }), 'Is a directory'],
    // A code without a row: Node's words, as its message has them.
    [error("EXDEV: cross-device link not permitted, open '/x'", { code: 'EXDEV', errno: -18, syscall: 'open', path: '/x' }),
     '/x: Cross-device link not permitted'],
    [error('EPIPE: broken pipe, read', { code: 'EPIPE', errno: -32, syscall: 'read' }), 'Broken pipe'],
    // Errors of other forms keep their message.
    [error('read ECONNRESET', { code: 'ECONNRESET', errno: -104, syscall: 'read' }), 'read ECONNRESET'],
    [error('disk gone', { code: 'E_MINE' }), 'disk gone'],
    ['a string thrown', 'a string thrown'],
  ];
  for (const [e, text] of rows) assert.equal(readFailureText(e), text);
});

test('a path that cannot be opened or read is a ReadError in the words of the program and the Python module', async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'gpxwkt-missing-'));
  try {
    const missing = path.join(scratch, 'ride.gpx');
    let fsError;
    try {
      await fs.promises.open(missing);
    } catch (e) {
      fsError = e;
    }
    const [noSuchFile, notADirectory, loop, denied] = strerrors(
      [os.constants.errno.ENOENT, os.constants.errno.ENOTDIR, os.constants.errno.ELOOP, os.constants.errno.EACCES]);
    assert.equal(noSuchFile, 'No such file or directory');
    // The path as given (the file's path for a file: URL), then the system's text: as the
    // Python module says it (Sys_error("/path/nope.gpx: No such file or directory")).
    const relative = path.relative(process.cwd(), missing);
    for (const [input, shown] of [[missing, missing], [pathToFileURL(missing), missing], [relative, relative]]) {
      for (const f of [gpxwkt.wkt, gpxwkt.segments, gpxwkt.convert, gpxwkt.points]) {
        await assert.rejects(f(input), (e) => {
          assert.ok(e instanceof gpxwkt.ReadError && e instanceof gpxwkt.GpxwktError);
          assert.equal(e.description, `Sys_error("${shown}: ${noSuchFile}")`);
          assert.equal(e.message, e.description);
          assert.equal(e.code, 'ENOENT');
          assert.equal(e.errno, fsError.errno);
          assert.equal(e.syscall, 'open');
          assert.equal(e.path, shown);
          assert.equal(e.cause.code, 'ENOENT');
          assert.equal(e.cause.message, fsError.message.replace(missing, shown));
          assert.equal(e.kind, 'sys_error');
          assert.equal(e.exitStatus, 2);
          assert.equal(e.line, undefined);
          assert.equal(e.hint, undefined);
          return true;
        });
      }
    }
    // Other ways a file cannot be opened: a file where a directory should be, a loop of links,
    // a file that may not be read (root reads it anyway).
    const file = path.join(scratch, 'file.gpx');
    fs.writeFileSync(file, '<gpx/>');
    const looped = path.join(scratch, 'loop.gpx');
    fs.symlinkSync(looped, looped);
    const locked = path.join(scratch, 'locked.gpx');
    fs.writeFileSync(locked, '<gpx/>', { mode: 0 });
    const cases = [[path.join(file, 'ride.gpx'), 'ENOTDIR', notADirectory], [looped, 'ELOOP', loop]];
    if (process.getuid() !== 0) cases.push([locked, 'EACCES', denied]);
    for (const [input, code, text] of cases) {
      await assert.rejects(gpxwkt.wkt(input), (e) => {
        assert.ok(e instanceof gpxwkt.ReadError);
        assert.equal(e.description, `Sys_error("${input}: ${text}")`);
        assert.equal(e.code, code);
        return true;
      });
    }
    // A directory opens; its read fails: the program's words for `gpxwkt < directory`.
    const directory = fs.openSync(scratch, 'r');
    const program = spawnSync(process.env.GPXWKT_PROGRAM ?? path.join(top, 'build/gpxwkt'),
                              { stdio: [directory, 'pipe', 'pipe'], encoding: 'utf8' });
    fs.closeSync(directory);
    assert.equal(program.stderr, 'Fatal error: exception Sys_error("Is a directory")\n');
    await assert.rejects(gpxwkt.wkt(scratch), (e) => {
      assert.ok(e instanceof gpxwkt.ReadError);
      assert.equal(programMessage(e) + '\n', program.stderr);
      assert.equal(e.code, 'EISDIR');
      assert.equal(e.syscall, 'read');
      assert.equal(e.cause.code, 'EISDIR');
      return true;
    });
    // A string that holds a document is a path like any other.
    await assert.rejects(gpxwkt.wkt('<gpx/>'), (e) => e instanceof gpxwkt.ReadError && e.code === 'ENOENT' &&
                         e.description === `Sys_error("<gpx/>: ${noSuchFile}")`);
    const ride = fs.readFileSync(path.join(top, 'examples/ride.gpx'));
    assert.equal(await gpxwkt.wkt(ride), programOn(ride).wkt);
  } finally {
    fs.rmSync(scratch, { recursive: true });
  }
});

// A ReadableStream of `pieces` (strings or bytes), one a pull; after them it ends, or with
// `hang` its next pull never answers.
function streamOfPieces(pieces, { hang = false } = {}) {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at < pieces.length) {
        const piece = pieces[at++];
        controller.enqueue(typeof piece === 'string' ? new TextEncoder().encode(piece) : piece);
      } else if (hang) {
        return new Promise(() => {});
      } else {
        controller.close();
      }
    },
  }, { highWaterMark: 0 });
}

test('a ReadableStream is released once a conversion stops early, even while a read waits', async () => {
  // More than the 4 MiB the pieces are read ahead of the converting thread, so that the stream
  // has pieces left when the conversion stops.
  const more = Array.from({ length: 2500 }, () => ' '.repeat(4096));
  // The first piece is long enough for the reader to come to its end without asking for more.
  const refused = ['<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trk>' + ' '.repeat(1 << 17), ...more];
  const ended = ['<gpx><trk><trkseg><trkpt lat="1" lon="2"/><trkpt lat="3" lon="4"/></trkseg></trk></gpx>' +
                 ' '.repeat(1 << 17), ...more];
  for (const hang of [false, true]) {
    for (const [pieces, check] of [
      [refused, (p) => assert.rejects(p, gpxwkt.XmlError)],
      [ended, async (p) => assert.equal(await p, 'MULTILINESTRING ((2.000000 1.000000, 4.000000 3.000000))')],
    ]) {
      const stream = streamOfPieces(hang ? pieces.slice(0, 1) : pieces, { hang });
      await check(gpxwkt.wkt(stream));
      assert.equal(stream.locked, false, `hang ${hang}: ${pieces[0]}`);
      // Another reader may take the stream where the conversion left it.
      const reader = stream.getReader();
      if (!hang) assert.equal((await reader.read()).done, false);
      reader.releaseLock();
    }
  }
  // Read to its end, or failed, a stream is released too.
  const whole = streamOfPieces(ended.slice(0, 1));
  await gpxwkt.wkt(whole);
  assert.equal(whole.locked, false);
  const failing = new ReadableStream({ pull: (c) => c.error(new Error('disk gone')) });
  await assert.rejects(gpxwkt.wkt(failing), gpxwkt.ReadError);
  assert.equal(failing.locked, false);
});

test('a slow source of more than the ring holds: pieces that cross its end after the thread caught up', { timeout: 120000 }, async () => {
  // Over 8 MiB in pieces of an odd size, each after a pause in which the converting thread
  // takes all there is and waits: the writes and reads cross the end of the 4 MiB ring
  // (js/thread.mjs) twice, at places that move with each crossing.
  const points = Array.from({ length: 220000 }, (_, i) =>
    `<trkpt lat="${(47 + i * 1e-6).toFixed(7)}" lon="${(8 + i * 3e-6).toFixed(7)}"/>`).join('\n');
  const bytes = new TextEncoder().encode(`<gpx><trk><trkseg>${points}</trkseg></trk></gpx>`);
  assert.ok(bytes.length > 2 * (4 << 20), `${bytes.length} bytes`);
  const expected = programOn(bytes).wkt;
  assert.ok(expected);
  const piece = 100003;
  async function* slowly() {
    for (let at = 0; at < bytes.length; at += piece) {
      await new Promise((resolve) => setImmediate(resolve));
      yield bytes.subarray(at, at + piece);
    }
  }
  assert.equal(await gpxwkt.wkt(slowly()), expected);
  // And a piece as large as the ring, and larger, at once.
  async function* large() {
    yield bytes.subarray(0, 12345);
    yield bytes.subarray(12345, 12345 + (4 << 20));
    yield bytes.subarray(12345 + (4 << 20));
  }
  assert.equal(await gpxwkt.wkt(large()), expected);
});

test('a failure\'s description with text that is not ASCII arrives whole', async () => {
  // The program's message for each, from memory, a Blob and a stream in small pieces; the
  // refusal of a value (which the program does not read) as the program words a refusal.
  const documents = [
    ['<gpx><trk><trkseg><trkpt lat="1" lon="2"><ele>é</ele></trkpt></trkseg></trk></gpx>', 'Bad_value("ele", "é")'],
    ['<gpx><trk><trkseg><trkpt lat="1" lon="2"><time>2024-01-01T00:00:00Z — 東京</time></trkpt></trkseg></trk></gpx>',
     'Bad_value("time", "2024-01-01T00:00:00Z — 東京")'],
    ['<gpx><trk><trkseg><trkpt lat="1" lon="2"></trkpté></trkseg></trk></gpx>'],
    ['<rïde/>'],
    ['<gpx><trk>&vélo;</trk></gpx>'],
    ['<gpx><trk><trk:\u{1F6B2}/></trk></gpx>'],
    // Cut at the description's 255 bytes, within a character: the program writes the 255 bytes
    // (its text ends in a replacement character here), a binding's report leaves out the
    // character the cut left incomplete.
    [`<gpx><trk></${'é'.repeat(150)}></gpx>`],
  ];
  const uncut = (message) => message.replace(/\uFFFD$/, '');
  for (const [text, description] of documents) {
    const bytes = new TextEncoder().encode(text);
    const expected = description ? `Fatal error: exception ${description}` : uncut(programOn(bytes).message);
    assert.ok(expected && /[^\x00-\x7f]/.test(expected), expected);
    for (const input of [bytes, new Blob([bytes]), streamOf(bytes, 1)]) {
      await assert.rejects(gpxwkt.points(input), (e) => {
        assert.ok(e instanceof gpxwkt.GpxwktError);
        assert.equal(programMessage(e), expected, text);
        return true;
      });
    }
  }
  // A reading error's message, in the thread and where the pieces are gathered first (as on a
  // browser's main thread). The engine keeps 255 bytes of a description (main/failure.hpp), as
  // the program writes them: a longer one is cut there, less a character the cut left incomplete.
  const { makeApi } = await import('../api.mjs');
  const { compiledModule, createModule } = await import('../thread.mjs');
  const gathering = makeApi(async () => createModule(await compiledModule()));
  const described = (message) => {
    const text = new TextEncoder().encode(`Sys_error("${message}")`);
    return uncut(new TextDecoder().decode(text.subarray(0, 255)));
  };
  for (const message of ['disque illisible — é', 'x'.repeat(242) + 'é', '€'.repeat(100)]) {
    for (const api of [gpxwkt, gathering]) {
      const stream = new ReadableStream({
        start(c) {
          c.enqueue(new TextEncoder().encode('<gpx><trk>'));
          c.error(new Error(message));
        },
      });
      await assert.rejects(api.wkt(stream), (e) => {
        assert.ok(e instanceof gpxwkt.ReadError);
        assert.ok(e.description === described(message), `${message.length} characters: ${e.description.slice(-20)}`);
        assert.equal(e.cause.message, message);
        return true;
      });
    }
  }
});
