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
const worker = [fs.readFileSync(moduleJs, 'utf8'), script(path.join(here, '../js/api.mjs')),
                script(path.join(here, 'profile.mjs')), fs.readFileSync(path.join(here, 'worker.js'), 'utf8')]
  .join('\n')
  // Inside the page's script element; the sequence can only stand in strings and patterns there.
  .replace(/<\/(script)/gi, '<\\/$1')
  .replace(/<!--/g, '<\\!--');
const page = fs.readFileSync(path.join(here, 'index.html'), 'utf8');
const marker = '/*WORKER*/';
if (!page.includes(marker)) throw new Error('index.html: no worker marker');
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, page.replace(marker, () => worker));
