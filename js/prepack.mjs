// Run by `npm pack` and `npm publish` before they pack: refuses to pack a package without its
// WebAssembly module (js/dist/gpxwkt_wasm.cjs, which tools/wasm.sh builds), and puts the
// project's licence beside package.json, where npm takes it into the tarball.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const module = path.join(here, 'dist', 'gpxwkt_wasm.cjs');

function fail(message) {
  process.stderr.write(`gpxwkt: ${message}\n`);
  process.exit(1);
}

// The script emscripten writes ends by exporting its factory, createGpxwkt.
if (!fs.existsSync(module) || !fs.readFileSync(module, 'utf8').includes('createGpxwkt')) {
  fail('not packed: js/dist/gpxwkt_wasm.cjs, the WebAssembly module, is missing or not ' +
       'emscripten\'s output; build it first with `bash tools/wasm.sh` from the repository\'s ' +
       'root (it copies the module there)');
}
const licence = path.join(here, '..', 'LICENSE');
if (!fs.existsSync(licence)) fail(`not packed: no LICENSE at ${licence}`);
fs.copyFileSync(licence, path.join(here, 'LICENSE'));
