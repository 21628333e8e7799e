// Puts the page together: node web/build.mjs MODULE_JS OUT_HTML. The module's script (with its
// WebAssembly embedded), js/api.mjs, profile.mjs and worker.js go inline into index.html, as the
// source of a worker the page starts from a Blob URL: one file that needs no server and asks the
// network for nothing.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [moduleJs, out] = process.argv.slice(2);
const script = (file) => fs.readFileSync(file, 'utf8').replace(/^export /gm, '');
const parts = [script(path.join(here, '../js/api.mjs')), script(path.join(here, 'profile.mjs')),
               fs.readFileSync(path.join(here, 'worker.js'), 'utf8')];
// The parts share one scope in the worker: a name declared at the top of two of them would have
// the later one's function stand for both (a function declaration is no error to repeat).
const declared = new Map();
['js/api.mjs', 'web/profile.mjs', 'web/worker.js'].forEach((file, k) => {
  for (const [, name] of parts[k].matchAll(/^(?:async )?(?:function\*? |const |let |class )(\w+)/gm)) {
    if (declared.has(name)) throw new Error(`${file}: ${name} is declared in ${declared.get(name)} too`);
    declared.set(name, file);
  }
});
const worker = [fs.readFileSync(moduleJs, 'utf8'), ...parts]
  .join('\n')
  // Inside the page's script element; the sequence can only stand in strings and patterns there.
  .replace(/<\/(script)/gi, '<\\/$1')
  .replace(/<!--/g, '<\\!--');
const page = fs.readFileSync(path.join(here, 'index.html'), 'utf8');
const marker = '/*WORKER*/';
if (!page.includes(marker)) throw new Error('index.html: no worker marker');
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, page.replace(marker, () => worker));
