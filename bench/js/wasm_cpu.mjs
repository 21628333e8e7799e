// CPU time of the WebAssembly build against the native program, steadier than wall-clock time on
// a loaded machine:
//   node bench/js/wasm_cpu.mjs [--data DIR] [--runs N] [--build DIR] [--before ROOT]
// Seconds of CPU per conversion, median of N after a first: the native program by getrusage of
// its process (start included; python3 runs it); js/index.mjs in this Node over the file as a
// Uint8Array and as a Blob (process.cpuUsage: every thread, the one reading the Blob and the
// one converting). --before ROOT: another checkout's module and api.mjs (ROOT/build-wasm,
// ROOT/js/api.mjs) over a Uint8Array, for a before-and-after. Prints a Markdown table.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { arg, data, program, top } from './options.mjs';

const runs = Number(arg('--runs', '7'));
const before = arg('--before', null);
const require = createRequire(import.meta.url);

const shapes = [
  ['device', 'device-4x5x5000.gpx'],
  ['compact', 'compact-500000.gpx'],
  ['attrs', 'attrs-75000.gpx'],
  ['latin1', 'device-4x5x5000.latin1.gpx'],
  ['utf16', 'device-4x5x5000.utf16le.gpx'],
  ['skipped', 'skipped-15000.gpx'],
].filter(([, f]) => fs.existsSync(path.join(data, f)));

const { wkt } = await import(pathToFileURL(path.join(top, 'js/index.mjs')).href);
let old = null;
if (before) {
  const { makeApi } = await import(pathToFileURL(path.resolve(before, 'js/api.mjs')).href);
  old = makeApi(() => require(path.resolve(before, 'build-wasm/gpxwkt_wasm.js'))());
}

const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
async function cpu(f) {
  await f();
  const xs = [];
  for (let i = 0; i < runs; ++i) {
    const c = process.cpuUsage();
    await f();
    const u = process.cpuUsage(c);
    xs.push((u.user + u.system) / 1e6);
  }
  return median(xs);
}
function nativeCpu(file) {
  const py = [
    'import resource, subprocess, sys',
    'ts = []',
    `for i in range(${runs + 1}):`,
    '  a = resource.getrusage(resource.RUSAGE_CHILDREN)',
    '  subprocess.run([sys.argv[1]], stdin=open(sys.argv[2], "rb"), stdout=subprocess.DEVNULL, check=True)',
    '  b = resource.getrusage(resource.RUSAGE_CHILDREN)',
    '  ts.append(b.ru_utime - a.ru_utime + b.ru_stime - a.ru_stime)',
    'ts = sorted(ts[1:])',
    'print(ts[len(ts) // 2])',
  ].join('\n');
  const r = spawnSync('python3', ['-c', py, program, file]);
  if (r.status !== 0) throw new Error(r.stderr.toString());
  return Number(r.stdout.toString());
}

const head = ['shape', 'MB', 'native CPU s'];
if (old) head.push('before: Uint8Array CPU s');
head.push('Uint8Array CPU s', 'Blob CPU s (both threads)');
if (old) head.push('before / native');
head.push('Uint8Array / native', 'Blob / native');
console.log(`| ${head.join(' | ')} |`);
console.log(`| --- | ${head.slice(1).map(() => '--:').join(' | ')} |`);
for (const [key, f] of shapes) {
  const file = path.join(data, f);
  const bytes = fs.readFileSync(file);
  const native = nativeCpu(file);
  const oldU8 = old ? await cpu(() => old.wkt(bytes)) : null;
  const u8 = await cpu(() => wkt(bytes));
  const blob = await cpu(async () => wkt(await fs.openAsBlob(file)));
  const ratio = (s) => `${(native / s).toFixed(2)}x`;
  const row = [key, (bytes.length / 1e6).toFixed(1), native.toFixed(3)];
  if (old) row.push(oldU8.toFixed(3));
  row.push(u8.toFixed(3), blob.toFixed(3));
  if (old) row.push(ratio(oldU8));
  row.push(ratio(u8), ratio(blob));
  console.log(`| ${row.join(' | ')} |`);
}
