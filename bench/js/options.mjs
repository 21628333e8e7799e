// What the WebAssembly benches share: the project's top folder, and their command-line options.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The value after `name` on the command line, or `fallback`.
export function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

// The bench shapes' folder and the native program, as --data and --build give them.
export const data = arg('--data', '/tmp/gpxwkt-bench');
export const program = path.resolve(arg('--build', path.join(top, 'build')), 'gpxwkt');
