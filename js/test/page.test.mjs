// The page in headless Chromium (Debian's, through puppeteer-core), loaded from file://: a file
// set on its input shows the program's line or its message, and the ride's figures and
// elevation profile; a 700 MB file converts without the tab's memory growing to the file's size;
// nothing is asked of the network; a screenshot of the example ride is kept next to the page,
// and one of a ride with sensor readings and waypoints (ride-sensors.png).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';
import * as gpxwkt from '../index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const program = process.env.GPXWKT_PROGRAM ?? path.join(top, 'build/gpxwkt');
const corpus = process.env.GPXWKT_CORPUS ?? path.resolve(top, '../shared/corpus/gpx');
const pagePath = process.env.GPXWKT_PAGE ?? path.join(top, 'build-wasm/web/gpxwkt.html');
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const bigFile = process.env.GPXWKT_BIG_GPX ?? path.join(path.dirname(pagePath), 'padded.gpx');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'gpxwkt-page-'));

let browser;
let page;
const requests = [];  // every request the page or its worker made that is not file:, data: or blob:

function programOn(file) {
  const run = spawnSync(program, { input: fs.readFileSync(file), maxBuffer: 1 << 30 });
  return run.status === 0
    ? { wkt: run.stdout.toString('latin1').replace(/\n$/, '') }
    : { message: run.stderr.toString('utf8').replace(/\n$/, '') };
}

// The ride's figures as the page shows them: each one's text and value (null where lacking).
function figuresShown() {
  return page.evaluate(() => Object.fromEntries(
    ['distance', 'start', 'end', 'duration', 'moving', 'gained', 'lost'].map((id) => {
      const cell = document.getElementById(id);
      return [id, { text: cell.textContent, value: cell.dataset.value === undefined ? null : Number(cell.dataset.value) }];
    })));
}

// The pixels of a canvas that are drawn and neither white nor transparent.
function inkOf(id) {
  return page.evaluate((id) => {
    const c = document.getElementById(id);
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && (d[i] < 200 || d[i + 1] < 200)) ++n;
    return n;
  }, id);
}

// Sets `file` on the page's input and waits for the line or the message.
async function convertOnPage(file, timeout = 60000) {
  await page.evaluate(() => { document.body.dataset.state = ''; });
  const input = await page.$('#file');
  await input.uploadFile(file);
  await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state), { timeout });
  return page.evaluate(() => document.body.dataset.state === 'done'
    ? { wkt: document.getElementById('wkt').textContent,
        whole: document.getElementById('wkt').dataset.whole === 'true',
        segments: Number(document.getElementById('counts').dataset.segments),
        points: Number(document.getElementById('counts').dataset.points) }
    : { message: document.getElementById('message').textContent });
}

before(async () => {
  assert.ok(fs.existsSync(pagePath), `${pagePath}: build the page first`);
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check'],
  });
  page = await browser.newPage();
  const watch = (r) => {
    if (!/^(file|data|blob):/.test(r.url())) requests.push(r.url());
  };
  page.on('request', watch);
  // The worker's requests come through its own target.
  browser.on('targetcreated', async (target) => {
    const session = await target.createCDPSession().catch(() => null);
    if (!session) return;
    session.on('Network.requestWillBeSent', (e) => watch({ url: () => e.request.url }));
    await session.send('Network.enable').catch(() => {});
  });
  await page.setViewport({ width: 1000, height: 900 });
  await page.goto(pathToFileURL(pagePath).href, { waitUntil: 'load' });
});

after(async () => {
  await browser?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test('the example ride: the program\'s line, its counts, its drawing; screenshot kept', async () => {
  const ride = path.join(top, 'examples/ride.gpx');
  const shown = await convertOnPage(ride);
  const expected = programOn(ride).wkt;
  assert.equal(shown.wkt, expected);
  assert.ok(shown.whole);
  assert.equal(shown.segments, expected.split('), (').length);
  assert.equal(shown.points, expected.split(',').length);
  // The drawing is not blank: some pixels of the canvas are not white or transparent.
  const inked = await inkOf('map');
  assert.ok(inked > 200, `${inked} pixels drawn`);
  // The figures, against values worked out apart: the lengths of the six steps by GeographicLib
  // (GeodSolve -i, 1506.546039859 m in all), the times and elevations of examples/ride.gpx read
  // off by hand. Every step is faster than 1 km/h; the ride climbs 3.6 m in rises of 1 m and
  // more, and never descends.
  const f = await figuresShown();
  assert.ok(Math.abs(f.distance.value - 1506.546039859) < 1e-3, f.distance.text);
  assert.equal(f.distance.text, '1.51 km (1,507 m)');
  assert.equal(f.start.value, Date.parse('2024-05-18T06:12:04Z'));
  assert.equal(f.start.text, '2024-05-18 06:12:04 UTC');
  assert.equal(f.end.text, '2024-05-18 06:22:33 UTC');
  assert.equal(f.duration.value, 629);
  assert.equal(f.duration.text, '0:10:29');
  assert.equal(f.moving.value, 27 + 31 + 38 + 37 + 41);
  assert.equal(f.moving.text, '0:02:54');
  assert.ok(Math.abs(f.gained.value - 3.6) < 1e-9, f.gained.text);
  assert.equal(f.gained.text, '3.6 m');
  assert.equal(f.lost.value, 0);
  const profileInk = await inkOf('profile');
  assert.ok(profileInk > 500, `${profileInk} pixels of profile drawn`);
  await page.screenshot({ path: path.join(path.dirname(pagePath), 'ride.png'), fullPage: true });
});

// A ride of 300 points with heart rate and cadence in Garmin Connect's spelling (ns3:), power
// bare in extensions, temperature in one point of three, and two named waypoints and a route.
function sensorRide() {
  const points = [];
  for (let i = 0; i < 300; ++i) {
    const t = new Date(Date.UTC(2024, 4, 18, 6) + 2000 * i).toISOString();
    points.push(`<trkpt lat="${(47 + i * 1e-4).toFixed(5)}" lon="${(8 + 0.002 * Math.sin(i / 30)).toFixed(5)}">` +
      `<ele>${(500 + 30 * Math.sin(i / 50)).toFixed(1)}</ele><time>${t}</time><extensions>` +
      `<ns3:TrackPointExtension>${i % 3 === 0 ? `<ns3:atemp>${(18 + i / 100).toFixed(1)}</ns3:atemp>` : ''}` +
      `<ns3:hr>${120 + Math.round(30 * Math.sin(i / 40))}</ns3:hr><ns3:cad>${80 + (i % 7)}</ns3:cad></ns3:TrackPointExtension>` +
      `<power>${200 + (i % 50)}</power></extensions></trkpt>`);
  }
  return '<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1" ' +
    'xmlns:ns3="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">' +
    '<wpt lat="47.001" lon="8.001"><name>Start hut</name></wpt><wpt lat="47.029" lon="8.0"><name>Pass</name></wpt>' +
    '<rte><rtept lat="47" lon="8"/><rtept lat="47.03" lon="8"/></rte>' +
    `<trk><name>sensors</name><trkseg>${points.join('')}</trkseg></trk></gpx>`;
}

test('a ride with sensors: the layers\' counts, waypoints, and a chart per reading against distance and time', async () => {
  const file = path.join(scratch, 'sensors.gpx');
  fs.writeFileSync(file, sensorRide());
  const { whole, segments, points, ...shown } = await convertOnPage(file);
  assert.deepEqual(shown, programOn(file));
  const layers = await page.evaluate(() => ({ ...document.getElementById('layers').dataset }));
  assert.deepEqual(layers, { waypoints: '2', routes: '1', tracks: '1', route_points: '2', track_points: '300' });
  for (const axis of ['distance', 'time']) {
    await page.evaluate((axis) => {
      const radio = document.querySelector(`input[name="axis"][value="${axis}"]`);
      radio.checked = true;
      radio.dispatchEvent(new Event('change'));
    }, axis);
    const charts = await page.evaluate(() => [...document.querySelectorAll('#charts canvas')].map((c) => c.id));
    assert.deepEqual(charts, ['chart-hr', 'chart-cad', 'chart-power', 'chart-atemp'], axis);
    for (const id of charts) {
      const ink = await inkOf(id);
      assert.ok(ink > 300, `${axis} ${id}: ${ink} pixels drawn`);
    }
  }
  // The waypoints are drawn: the map has more ink than the same ride's without them.
  const withWaypoints = await inkOf('map');
  await page.screenshot({ path: path.join(path.dirname(pagePath), 'ride-sensors.png'), fullPage: true });
  const bare = path.join(scratch, 'sensors-no-waypoints.gpx');
  fs.writeFileSync(bare, sensorRide().replace(/<wpt[^]*?<\/wpt>/g, ''));
  await convertOnPage(bare);
  assert.ok(withWaypoints > (await inkOf('map')) + 50, 'waypoints add ink to the map');
  // A ride without readings has no charts.
  assert.equal(await page.$eval('#sensors', (e) => e.hidden), false);
  const plain = path.join(top, 'examples/ride.gpx');
  await convertOnPage(plain);
  assert.equal(await page.$eval('#sensors', (e) => e.hidden), true);
});

// The rides the page shows after several files: its table's rows (each cell's value, or its
// text where it has none), the count above it, the GeoJSON download parsed.
async function ridesShown() {
  await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state), { timeout: 60000 });
  return page.evaluate(async () => ({
    state: document.body.dataset.state,
    rows: [...document.querySelectorAll('#rides-rows tr')].map((tr) =>
      [...tr.children].map((td) => (td.dataset.value === undefined ? td.textContent : Number(td.dataset.value)))),
    count: document.getElementById('rides-count').textContent,
    download: await (await fetch(document.getElementById('rides-download').href)).json(),
  }));
}

// Holds what ridesShown() gave to the package's own figures and GeoJSON of `files`, each shown
// under its name in `names`: a row of the ride's figures, or the program's message for a file it
// refuses, in that order; and one download with every feature of every ride that converted,
// each with its file's name.
async function checkRides(shown, files, names) {
  assert.equal(shown.state, 'done');
  assert.deepEqual(shown.rows.map((r) => r[0]), names, 'the rows\' files');
  const expected = [];
  let failed = 0;
  for (const [k, file] of files.entries()) {
    const row = shown.rows[k];
    const refusal = programOn(file).message;
    if (refusal !== undefined) {
      ++failed;
      assert.deepEqual(row.slice(1), [refusal], `${file}: the program's message`);
      continue;
    }
    const f = await gpxwkt.figures(file);
    const sum = (key) => [...f[key]].reduce((a, b) => a + b, 0);
    const near = (a, b) => Math.abs(a - b) < 1e-9;
    assert.equal(row[1], f.track_fid.length, `${file}: tracks`);
    assert.equal(row[2], sum('points'), `${file}: points`);
    assert.ok(near(row[3], sum('length_2d')), `${file}: ${row[3]} m against ${sum('length_2d')}`);
    assert.equal(row[4], (f.end.at(-1) - f.start[0]) / 1000, `${file}: duration`);
    assert.equal(row[5], sum('moving_time'), `${file}: time in motion`);
    assert.ok(near(row[6], sum('ele_gain')), `${file}: gained`);
    assert.ok(near(row[7], sum('ele_loss')), `${file}: lost`);
    for (const feature of (await gpxwkt.toGeoJSON(file)).features) {
      expected.push({ ...feature, properties: { file: names[k], ...feature.properties } });
    }
  }
  assert.equal(shown.rows.length, files.length);
  assert.equal(shown.count, `${files.length} of ${files.length} files read, ${failed} failed`);
  assert.deepEqual(shown.download, { type: 'FeatureCollection', features: expected });
  return failed;
}

test('several files: a row of figures or the failure each, every ride on the map, one GeoJSON of all', async () => {
  const files = [path.join(top, 'examples/ride.gpx'), path.join(scratch, 'batch-sensors.gpx'), path.join(scratch, 'batch-cut.gpx')];
  fs.writeFileSync(files[1], sensorRide());
  fs.writeFileSync(files[2], '<?xml version="1.0"?>\n<gpx><trk><trkseg><trkpt lat="1" lon="2"/>');
  await page.evaluate(() => { document.body.dataset.state = ''; });
  await (await page.$('#file')).uploadFile(...files);
  assert.equal(await checkRides(await ridesShown(), files, files.map((f) => path.basename(f))), 1);
  const ink = await inkOf('map');
  assert.ok(ink > 200, `${ink} pixels of rides drawn`);
  await page.screenshot({ path: path.join(path.dirname(pagePath), 'rides.png'), fullPage: true });
});

// A folder of rides, written under `at`: GPX files in it and in a subfolder of a subfolder, names
// ending in .gpx in any case, one cut short; and files that are GPX documents but whose names do
// not end in .gpx, which the page leaves out as the Python batch does. Gives the folder, and the
// files the page reads, with their paths from the folder's parent, in the order it reads them
// (by name within each folder, a folder's own files and subfolders together).
function rideFolder(at) {
  const folder = path.join(at, 'rides');
  const cut = '<?xml version="1.0"?>\n<gpx><trk><trkseg><trkpt lat="1" lon="2"/>';
  const written = {
    'a.gpx': fs.readFileSync(path.join(top, 'examples/ride.gpx')),
    'notes.txt': fs.readFileSync(path.join(top, 'examples/ride.gpx')),
    'sub/B.GPX': sensorRide(),
    'sub/deeper/cut.Gpx': cut,
    'sub/deeper/ride.gpx.bak': sensorRide(),
    'sub/deeper/z.gpx': fs.readFileSync(path.join(top, 'examples/ride.gpx')),
  };
  for (const [name, text] of Object.entries(written)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), text);
  }
  const read = ['a.gpx', 'sub/B.GPX', 'sub/deeper/cut.Gpx', 'sub/deeper/z.gpx'];
  return { folder, files: read.map((n) => path.join(folder, n)), names: read.map((n) => `rides/${n}`) };
}

test('a folder chosen through the folder input: its GPX files at any depth, in one table and one GeoJSON', async () => {
  const { folder, files, names } = rideFolder(fs.mkdtempSync(path.join(scratch, 'chosen-')));
  await page.evaluate(() => { document.body.dataset.state = ''; });
  await (await page.$('#folder')).uploadFile(folder);
  // The browser gave the page every file of the folder, the ones it leaves out too.
  const given = await page.$eval('#folder', (e) => [...e.files].map((f) => f.webkitRelativePath).sort());
  assert.equal(given.length, 6, given.join(', '));
  assert.equal(await checkRides(await ridesShown(), files, names), 1);
});

// Drops the folder of rideFolder() and a loose file that is not GPX on `tab`'s drop zone as the
// desktop drops them (Chromium makes the items, their handles and entries, from the paths), and
// gives what the page showed, with each dropped item's entry as the page saw it.
async function dropRides(tab) {
  const { folder, files, names } = rideFolder(fs.mkdtempSync(path.join(scratch, 'dropped-')));
  const loose = path.join(path.dirname(folder), 'loose.txt');
  fs.writeFileSync(loose, sensorRide());
  await tab.evaluate(() => {
    document.body.dataset.state = '';
    window.droppedEntries = null;
    document.getElementById('drop').addEventListener('drop', (e) => {
      window.droppedEntries = [...e.dataTransfer.items].map((item) => {
        const entry = item.webkitGetAsEntry();
        return [entry.name, Object.prototype.toString.call(entry)];
      });
    }, { capture: true, once: true });
  });
  const box = await (await tab.$('#drop')).boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [], files: [folder, loose], dragOperationsMask: 1 };
  const cdp = await tab.target().createCDPSession();
  for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
  await cdp.detach();
  const previous = page;
  page = tab;
  try {
    const shown = await ridesShown();
    assert.equal(shown.state, 'done', await tab.$eval('#status', (e) => e.textContent));
    assert.equal(await checkRides(shown, files, names), 1);
  } finally {
    page = previous;
  }
  assert.deepEqual(await tab.evaluate(() => window.droppedEntries),
                   [['rides', '[object DirectoryEntry]'], ['loose.txt', '[object FileEntry]']]);
}

test('a dropped folder: its GPX files at any depth, in one table and one GeoJSON', async () => {
  // Chromium's page opened from a file reads the folder through its handle.
  await dropRides(page);
});

test('a dropped folder walked by its entries, as browsers without folder handles walk it', async () => {
  // The entries of a folder dropped on a page opened from a file cannot be read in Chromium
  // (EncodingError) unless files may reach files: a browser of its own, so allowed, and
  // without DataTransferItem's getAsFileSystemHandle, as Firefox and Safari are.
  const own = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check', '--allow-file-access-from-files'],
  });
  try {
    const tab = await own.newPage();
    await tab.setViewport({ width: 1000, height: 900 });
    await tab.evaluateOnNewDocument(() => { delete DataTransferItem.prototype.getAsFileSystemHandle; });
    await tab.goto(pathToFileURL(pagePath).href, { waitUntil: 'load' });
    assert.equal(await tab.evaluate(() => 'getAsFileSystemHandle' in DataTransferItem.prototype), false);
    await dropRides(tab);
  } finally {
    await own.close();
  }
});

test('a sample of the corpus: the program\'s line or message', async () => {
  const files = fs.readdirSync(corpus).filter((f) => f.endsWith('.gpx')).sort()
    .filter((_, i) => i % 9 === 0).map((f) => path.join(corpus, f));
  assert.ok(files.length >= 20);
  for (const file of files) {
    const { whole, segments, points, ...shown } = await convertOnPage(file);
    if (shown.wkt !== undefined) assert.ok(whole, file);
    assert.deepEqual(shown, programOn(file), file);
  }
});

test('malformed and refused documents show the program\'s message', async () => {
  const cases = {
    'cut.gpx': '<?xml version="1.0"?>\n<gpx><trk><trkseg><trkpt lat="1" lon="2"/>',
    'one.gpx': '<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk></gpx>',
    'nolat.gpx': '<gpx><trk><trkseg><trkpt lon="2"/><trkpt lat="1" lon="2"/></trkseg></trk></gpx>',
  };
  for (const [name, text] of Object.entries(cases)) {
    const file = path.join(scratch, name);
    fs.writeFileSync(file, text);
    const expected = programOn(file);
    assert.ok(expected.message, name);
    assert.deepEqual(await convertOnPage(file), expected, name);
    // No line is left on the page.
    assert.equal(await page.$eval('#result', (e) => e.hidden), true, name);
  }
});

// Files that are not GPX, a row each: [file name, bytes, the hint the status shows].
const notGpx = [
  ['ride.gpx.gz', () => zlib.gzipSync(fs.readFileSync(path.join(top, 'examples/ride.gpx'))),
   'the input is gzip-compressed: decompress it first'],
];

test('a file that is not GPX: the program\'s message, and the hint of what it is', async () => {
  for (const [name, bytes, hint] of notGpx) {
    const file = path.join(scratch, name);
    fs.writeFileSync(file, bytes());
    const expected = programOn(file);
    assert.deepEqual(await convertOnPage(file), expected, name);
    const status = await page.$eval('#status', (e) => e.textContent);
    assert.ok(status.endsWith(`: ${hint}.`), `${name}: ${status}`);
  }
});

test('a track without times or elevations: the figures it has, and what it lacks', async () => {
  const cases = {
    'bare.gpx': ['<gpx><trk><trkseg><trkpt lat="0" lon="0"/><trkpt lat="0" lon="1"/></trkseg></trk></gpx>',
                 'the track has no times', 'the track has no elevations'],
    // A time that is no time: the line still, the figures of the elevations and times not.
    'badtime.gpx': ['<gpx><trk><trkseg><trkpt lat="0" lon="0"><time>yesterday</time></trkpt><trkpt lat="0" lon="1"/></trkseg></trk></gpx>',
                    'not read', 'not read'],
  };
  for (const [name, [text, noTimes, noEle]] of Object.entries(cases)) {
    const file = path.join(scratch, name);
    fs.writeFileSync(file, text);
    const { whole, segments, points, ...shown } = await convertOnPage(file);
    assert.deepEqual(shown, programOn(file), name);
    const f = await figuresShown();
    // The equatorial radius times pi / 180: a degree of longitude on the equator.
    assert.ok(Math.abs(f.distance.value - 6378137 * Math.PI / 180) < 1e-6, `${name}: ${f.distance.text}`);
    for (const k of ['start', 'end', 'duration', 'moving']) assert.deepEqual(f[k], { text: noTimes, value: null }, `${name} ${k}`);
    for (const k of ['gained', 'lost']) assert.deepEqual(f[k], { text: noEle, value: null }, `${name} ${k}`);
    const lacking = await page.evaluate(() => ({
      profile: document.getElementById('profile').hidden,
      note: document.getElementById('profile-lacking').textContent,
      refused: document.getElementById('values-refused').hidden ? null : document.getElementById('values-refused').textContent,
    }));
    assert.equal(lacking.profile, true, name);
    assert.equal(lacking.note, `No elevation profile: ${noEle}.`, name);
    if (name === 'badtime.gpx') assert.match(lacking.refused, /Bad_value\("time", "yesterday"\)/);
    else assert.equal(lacking.refused, null);
  }
});

// The resident memory of each of Chromium's renderer processes (the tab's, where the page and
// its worker run), in bytes, by process id.
function rendererMemory() {
  const pids = [browser.process().pid];
  for (let i = 0; i < pids.length; ++i) {
    for (const line of spawnSync('pgrep', ['-P', String(pids[i])]).stdout.toString().split('\n')) {
      if (line.trim()) pids.push(Number(line));
    }
  }
  const memory = new Map();
  for (const pid of pids) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) memory.set(pid, Number(m[1]) * 1024);
    } catch {}
  }
  return memory;
}

// A document of 50,000 track points, each with 14 kB of extensions that the reader skips: 700
// MB, whose points and line take little memory. Converting it, the tab's memory grew by 62 MB
// on a quiet machine (the worker, its module and memory, the slices read, the points kept for
// the figures: much the same for any file of as many points); holding the file whole would
// take 700 MB more. The bound, the file's size, is over ten times what the conversion takes.
function writePadded(file) {
  const out = fs.openSync(file, 'w');
  fs.writeSync(out, '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" ' +
               'xmlns="http://www.topografix.com/GPX/1/1"><trk><name>padded</name><trkseg>\n');
  const padding = ' '.repeat(14000);
  for (let i = 0; i < 50000; i += 1000) {
    const points = [];
    for (let k = i; k < i + 1000; ++k) {
      points.push(`<trkpt lat="${(47 + k * 1e-5).toFixed(7)}" lon="${(8 + k * 1.3e-5).toFixed(7)}">` +
                  `<ele>${(400 + (k % 500) / 10).toFixed(1)}</ele><time>${new Date(Date.UTC(2026, 5, 1, 6) + k * 1000).toISOString()}</time>` +
                  `<extensions><note>${padding}</note></extensions></trkpt>\n`);
    }
    fs.writeSync(out, points.join(''));
  }
  fs.writeSync(out, '</trkseg></trk></gpx>\n');
  fs.closeSync(out);
}

test('a 700 MB file converts without the tab\'s memory growing to the file\'s size', async () => {
  if (!fs.existsSync(bigFile) || fs.statSync(bigFile).size < 700e6) {
    // Written beside it under a name of this run's, then moved into place.
    const written = `${bigFile}.${process.pid}.tmp`;
    writePadded(written);
    fs.renameSync(written, bigFile);
  }
  const size = fs.statSync(bigFile).size;
  assert.ok(size >= 700e6, `${size} bytes`);
  const programStart = performance.now();
  const file = fs.openSync(bigFile, 'r');
  const run = spawnSync(program, { stdio: [file, 'pipe', 'pipe'], maxBuffer: 1 << 30 });
  fs.closeSync(file);
  assert.equal(run.status, 0, run.stderr.toString());
  const expected = run.stdout.toString('latin1').replace(/\n$/, '');
  const programSeconds = (performance.now() - programStart) / 1000;
  const base = rendererMemory();
  const peak = new Map(base);
  const sampler = setInterval(() => {
    for (const [pid, rss] of rendererMemory()) peak.set(pid, Math.max(peak.get(pid) ?? 0, rss));
  }, 50);
  let shown;
  try {
    // The page records, every 50 ms of its own main thread, what its progress bar shows: values
    // between 0 and the file's size say that progress was shown and that the tab kept running.
    await page.evaluate(() => {
      document.body.dataset.state = '';
      window.progressSeen = [];
      window.progressTimer = setInterval(() => {
        const p = document.getElementById('progress');
        if (!p.hidden) window.progressSeen.push(p.value / p.max);
      }, 50);
    });
    await (await page.$('#file')).uploadFile(bigFile);
    await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state), { timeout: 300000 });
    shown = await page.evaluate(() => {
      clearInterval(window.progressTimer);
      return {
        state: document.body.dataset.state,
        head: document.getElementById('wkt').textContent.slice(0, 1000),
        points: Number(document.getElementById('counts').dataset.points),
        partial: window.progressSeen.filter((f) => f > 0 && f < 1).length,
        status: document.getElementById('status').textContent,
      };
    });
  } finally {
    clearInterval(sampler);
  }
  const growth = Math.max(...[...peak].map(([pid, rss]) => rss - (base.get(pid) ?? 0)));
  console.log(`# 700 MB page: file ${size} bytes, the renderer's resident memory grew by ` +
              `${growth} bytes at most (${(size / growth).toFixed(1)} times less than the bound, the file's size); ` +
              `line ${expected.length} characters; progress seen part way ${shown.partial} times`);
  // A timing, not a test: the page's own, from the file's choice to the line (a new worker, its
  // module compiled afresh, the file read and converted, the line and segments sent back); the
  // program's, with the test's copy of the file into its standard input.
  const pageSeconds = Number(/converted in ([\d.]+) s/.exec(shown.status)?.[1]);
  console.log(`# 700 MB page: converted in ${pageSeconds} s (${(size / 1e6 / pageSeconds).toFixed(0)} MB/s); ` +
              `the program in ${programSeconds.toFixed(2)} s`);
  assert.equal(shown.state, 'done');
  assert.ok(growth < size, `memory grew by ${growth} bytes for a ${size}-byte file`);
  // Seen part way at all: the count (every 50 ms) depends on the machine's speed and load.
  assert.ok(shown.partial >= 1, `progress seen ${shown.partial} times part way`);
  assert.equal(shown.head, expected.slice(0, 1000));
  assert.equal(shown.points, expected.split(',').length);
  // The whole line, as the download gives it.
  const downloaded = await page.evaluate(async () => {
    const text = await (await fetch(document.getElementById('download').href)).text();
    return { length: text.length, tail: text.slice(-200) };
  });
  assert.equal(downloaded.length, expected.length + 1);
  assert.equal(downloaded.tail, (expected + '\n').slice(-200));
});

test('no request went to the network', () => {
  assert.deepEqual(requests, []);
});
