// The WebAssembly build against the native program and a JavaScript peer, in MB/s of GPX read:
//   node bench/js/wasm_bench.mjs [--data DIR] [--runs N] [--build DIR] [--wasm DIR]
// DIR holds the bench shapes (bench/run --scale 0.05 --generate-only --data DIR). Times: the
// native program on the file as standard input (the process included); wkt() in Node over the
// file as a Uint8Array already read and as a Blob read in pieces (fs.openAsBlob); wkt() in a
// worker of headless Chromium over a File (what the page does); the peer, @tmcw/togeojson over
// @xmldom/xmldom's DOM, building the same line from the features, in a Node process of its own
// (wasm_peer.mjs: its garbage slowed the package's conversions after it). Medians of N runs
// (one for the peer), after a warm-up conversion. Prints a Markdown table.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { arg, data, program, top } from './options.mjs';

const runs = Number(arg('--runs', '3'));
const wasmDir = path.resolve(arg('--wasm', path.join(top, 'build-wasm')));
const { wkt } = await import(pathToFileURL(path.join(top, 'js/index.mjs')).href);

const shapes = [
  ['device', 'device-4x5x5000.gpx', 'utf-8'],
  ['compact', 'compact-500000.gpx', 'utf-8'],
  ['attrs', 'attrs-75000.gpx', 'utf-8'],
  ['latin1', 'device-4x5x5000.latin1.gpx', 'latin1'],
  ['utf16', 'device-4x5x5000.utf16le.gpx', 'utf-16le'],
  ['skipped', 'skipped-15000.gpx', 'utf-8'],
].filter(([, f]) => fs.existsSync(path.join(data, f)));

const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
async function timed(f, n = runs) {
  const times = [];
  let out;
  for (let i = 0; i < n; ++i) {
    const t = performance.now();
    out = await f();
    times.push((performance.now() - t) / 1000);
  }
  return { seconds: median(times), out };
}

function nativeLine(file) {
  const fd = fs.openSync(file, 'r');
  const r = spawnSync(program, { stdio: [fd, 'pipe', 'ignore'], maxBuffer: 1 << 30 });
  fs.closeSync(fd);
  return r.stdout.toString('latin1').replace(/\n$/, '');
}

// The peer, in a process of its own (wasm_peer.mjs): its line and seconds.
function peerRun(file, encoding) {
  const r = spawnSync(process.execPath, [path.join(top, 'bench/js/wasm_peer.mjs'), file, encoding],
                      { maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`the peer failed on ${file}: ${r.stderr}`);
  return { seconds: Number(r.stderr.toString().trim().split('\n').at(-1)), out: r.stdout.toString('latin1') };
}

// A worker of the page, kept for all runs; converts a File set on a hidden input.
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
                                         headless: true, args: ['--no-sandbox'] });
const page = await browser.newPage();
await page.goto(pathToFileURL(path.join(wasmDir, 'web/gpxwkt.html')).href);
await page.evaluate(() => {
  const source = new Blob([document.getElementById('worker-source').textContent]);
  window.benchWorker = new Worker(URL.createObjectURL(source));
  window.benchConvert = (file) => new Promise((resolve) => {
    const t = performance.now();
    window.benchWorker.onmessage = (e) => {
      if (e.data.type === 'progress') return;
      resolve({ seconds: (performance.now() - t) / 1000, length: e.data.length ?? -1 });
    };
    window.benchWorker.postMessage({ file });
  });
});
async function inChromium(file, n = runs) {
  await (await page.$('#file')).uploadFile(file);
  // The page's own conversion of the file runs first; the bench waits for it.
  await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state), { timeout: 600000 });
  const times = [];
  let length;
  for (let i = 0; i < n; ++i) {
    const r = await page.evaluate(() => window.benchConvert(document.getElementById('file').files[0]));
    times.push(r.seconds);
    length = r.length;
  }
  return { seconds: median(times), length };
}

// Warm-up: each engine's code compiled before timing. A Blob in Node is converted by the
// package's worker thread, whose module is an instance of its own: it is warmed up too.
const first = path.join(data, shapes[0][1]);
await wkt(fs.readFileSync(first));
await wkt(await fs.openAsBlob(first));
await inChromium(first, 1);

const rows = [];
for (const [key, file, encoding] of shapes) {
  const full = path.join(data, file);
  const size = fs.statSync(full).size;
  const expected = nativeLine(full);
  const native = await timed(() => nativeLine(full));
  const bytes = fs.readFileSync(full);
  const u8 = await timed(() => wkt(bytes));
  const blob = await timed(async () => wkt(await fs.openAsBlob(full)));
  const chromium = await inChromium(full);
  const peer = peerRun(full, encoding);
  const same = [u8.out === expected, blob.out === expected, chromium.length === expected.length];
  const mbs = (s) => (size / 1e6 / s).toFixed(1);
  rows.push(`| ${key} | ${(size / 1e6).toFixed(1)} | ${mbs(native.seconds)} | ${mbs(u8.seconds)} | ` +
            `${mbs(blob.seconds)} | ${mbs(chromium.seconds)} | ${mbs(peer.seconds)} | ` +
            `${(native.seconds / blob.seconds).toFixed(2)}x | ${(native.seconds / chromium.seconds).toFixed(2)}x | ` +
            `${(peer.seconds / blob.seconds).toFixed(1)}x | ${same.every(Boolean) ? 'yes' : 'NO'} | ` +
            `${peer.out === expected ? 'yes' : 'no'} |`);
  process.stderr.write(`${key} done\n`);
}
await browser.close();
console.log('| shape | MB | native MB/s | Node Uint8Array MB/s | Node Blob MB/s | Chromium worker MB/s | togeojson+xmldom MB/s | Node Blob / native | Chromium / native | Node Blob / peer | wasm line = native | peer line = native |');
console.log('| --- | --: | --: | --: | --: | --: | --: | --: | --: | --: | --- | --- |');
for (const r of rows) console.log(r);
