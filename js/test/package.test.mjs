// The npm package as `npm pack` makes it, from a copy of js/ under a copy of the licence: without
// the WebAssembly module, packing is refused with a message that says how to build it; with
// it, the tarball holds the module, the licence and the sources, installs offline into a project
// of its own, and converts there as the program does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const program = process.env.GPXWKT_PROGRAM ?? path.join(top, 'build/gpxwkt');
const builtModule = path.join(top, 'js/dist/gpxwkt_wasm.cjs');
const licence = fs.readFileSync(path.join(top, 'LICENSE'));
const packageFiles = ['package.json', 'index.mjs', 'api.mjs', 'thread.mjs', 'index.d.ts', 'README.md',
                      'prepack.mjs'];

// A scratch copy: top/LICENSE and top/js/ with the package's own files.
function copy(withModule) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'gpxwkt-pack-'));
  fs.writeFileSync(path.join(scratch, 'LICENSE'), licence);
  const js = path.join(scratch, 'js');
  fs.mkdirSync(js);
  for (const f of packageFiles) fs.copyFileSync(path.join(top, 'js', f), path.join(js, f));
  if (withModule) {
    fs.mkdirSync(path.join(js, 'dist'));
    fs.copyFileSync(builtModule, path.join(js, 'dist/gpxwkt_wasm.cjs'));
  }
  return { scratch, js };
}

function npm(args, cwd) {
  return spawnSync('npm', [...args, '--offline', '--no-audit', '--no-fund'],
                   { cwd, encoding: 'utf8', env: { ...process.env, npm_config_cache: path.join(cwd, '.npm') } });
}

test('npm pack refuses without the WebAssembly module, and says how to build it', () => {
  const { scratch, js } = copy(false);
  try {
    const pack = npm(['pack', '--pack-destination', scratch], js);
    assert.notEqual(pack.status, 0);
    assert.match(pack.stderr, /gpxwkt: not packed: js\/dist\/gpxwkt_wasm\.cjs, the WebAssembly module, is missing/);
    assert.match(pack.stderr, /bash tools\/wasm\.sh/);
    assert.deepEqual(fs.readdirSync(scratch).filter((f) => f.endsWith('.tgz')), []);
    // Nor does a file that is not emscripten's output pass for it.
    fs.mkdirSync(path.join(js, 'dist'));
    fs.writeFileSync(path.join(js, 'dist/gpxwkt_wasm.cjs'), '');
    assert.notEqual(npm(['pack', '--pack-destination', scratch], js).status, 0);
  } finally {
    fs.rmSync(scratch, { recursive: true });
  }
});

test('npm pack: the module, the licence and the sources; installed offline, it converts', () => {
  assert.ok(fs.existsSync(builtModule), `${builtModule}: build it first (tools/wasm.sh)`);
  const { scratch, js } = copy(true);
  try {
    const pack = npm(['pack', '--pack-destination', scratch], js);
    assert.equal(pack.status, 0, pack.stderr);
    const version = JSON.parse(fs.readFileSync(path.join(js, 'package.json'))).version;
    const tarball = path.join(scratch, `gpxwkt-${version}.tgz`);
    const listing = spawnSync('tar', ['tzf', tarball], { encoding: 'utf8' }).stdout.split('\n')
      .filter(Boolean).sort();
    assert.deepEqual(listing, ['package/LICENSE', 'package/README.md', 'package/api.mjs',
                               'package/dist/gpxwkt_wasm.cjs', 'package/index.d.ts',
                               'package/index.mjs', 'package/package.json', 'package/thread.mjs']);
    const unpacked = path.join(scratch, 'unpacked');
    fs.mkdirSync(unpacked);
    spawnSync('tar', ['xzf', tarball, '-C', unpacked]);
    assert.deepEqual(fs.readFileSync(path.join(unpacked, 'package/LICENSE')), licence);

    // The package's version is the project's.
    const cmake = fs.readFileSync(path.join(top, 'CMakeLists.txt'), 'utf8');
    assert.equal(version, /project\(gpxwkt VERSION (\S+)/.exec(cmake)[1]);

    const user = path.join(scratch, 'user');
    fs.mkdirSync(user);
    fs.writeFileSync(path.join(user, 'package.json'), '{"name": "user", "private": true}');
    const install = npm(['install', tarball], user);
    assert.equal(install.status, 0, install.stderr);
    const ride = path.join(top, 'examples/ride.gpx');
    const run = spawnSync(process.execPath, ['--input-type=module', '-e',
      'import { wkt } from "gpxwkt"; process.stdout.write(await wkt(process.argv[1]) + "\\n");', ride],
    { cwd: user, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const expected = spawnSync(program, { input: fs.readFileSync(ride), encoding: 'utf8' }).stdout;
    assert.equal(run.stdout, expected);
  } finally {
    fs.rmSync(scratch, { recursive: true });
  }
});
