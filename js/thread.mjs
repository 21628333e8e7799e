// Node: a conversion whose pieces come asynchronously (a Blob, a stream) runs in a worker thread,
// where the module, which reads synchronously, may block until the next bytes are there. The
// main thread copies the pieces into a ring of shared memory as they come; the worker's reads
// take them from it, waiting with Atomics.wait while it is empty, and the main thread waits
// (Atomics.waitAsync) while it is full. Reading and converting overlap. The worker, and the
// module's instance in it, serve every such conversion; it does not keep the process alive
// between them.
//
// The module is compiled once, on the main thread (compiledModule), and the worker's instance is
// made from that same WebAssembly.Module, posted to it: V8 shares a posted module's compiled
// code between threads, so the worker neither compiles it again nor starts from baseline code
// where the main thread's conversions have already made it faster, and what the worker's
// conversions make faster serves the main thread too.
//
// This file is both sides: imported, it gives threadPump() and createModule(); run as the worker,
// it converts.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { convertPulled, readFailureText, transferOf } from './api.mjs';

// Bytes of the ring: a power of two, room for four of a Blob's pieces (api.mjs).
const capacity = 1 << 22;
// Bytes kept of a reading error's text (binding.cpp keeps as many), cut to whole characters.
const errorCapacity = 4096;
// The shared counters. WRITTEN and TAKEN count bytes (modulo 2^32), CHANGES every change the
// main thread makes (bytes, the end, a failure): the worker waits on it.
const WRITTEN = 0;
const TAKEN = 1;
const STATE = 2;  // 0 while pieces may come, then ENDED or FAILED
const CHANGES = 3;
const STOPPED = 4;  // set by the worker once the reader has stopped
const ERROR_SIZE = 5;
const ENDED = 1;
const FAILED = 2;

const require = createRequire(import.meta.url);
const moduleScript = new URL('./dist/gpxwkt_wasm.cjs', import.meta.url);

// The WebAssembly module of the script emscripten wrote (it carries it as base64, so that the
// page needs no second file), compiled once for the process.
let compiled = null;
export function compiledModule() {
  compiled ??= (async () => {
    const script = await fs.promises.readFile(moduleScript, 'latin1');
    // The data URL of the module, whose bytes begin with "\0asm" ("AGFzbQ" in base64).
    const marker = 'data:application/octet-stream;base64,';
    const at = script.indexOf(`${marker}AGFzbQ`);
    if (at < 0) throw new Error('gpxwkt: no WebAssembly module in dist/gpxwkt_wasm.cjs');
    const end = script.indexOf(script[at - 1], at);
    return WebAssembly.compile(Buffer.from(script.slice(at + marker.length, end), 'base64'));
  })();
  return compiled;
}

// An instance of the module's script over the compiled `module`.
export function createModule(module) {
  return new Promise((resolve, reject) => {
    const instantiateWasm = (imports, receive) => {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module), reject);
      return {};
    };
    require('./dist/gpxwkt_wasm.cjs')({ instantiateWasm }).then(resolve, reject);
  });
}

// The process's options for the worker, less those that concern only its own code given on the
// command line (node --input-type=module -e '...'), which a worker started from a file refuses.
function workerArgs() {
  const args = [];
  for (let i = 0; i < process.execArgv.length; ++i) {
    const arg = process.execArgv[i];
    if (/^(-e|--eval|-p|--print|--input-type)$/.test(arg)) ++i;
    else if (!/^(--eval|--print|--input-type)=/.test(arg)) args.push(arg);
  }
  return args;
}

// A worker of this file with the process's options as workerArgs gives them. V8's options
// (--max-old-space-size, --expose-gc, ...), which hold for the whole process anyway, a worker
// refuses: those it names are left out, and if that is not enough, all are.
function startWorker(options) {
  let args = workerArgs();
  for (let attempt = 0; ; ++attempt) {
    try {
      return new Worker(new URL(import.meta.url), { ...options, execArgv: args });
    } catch (e) {
      if (e.code !== 'ERR_WORKER_INVALID_EXEC_ARGV' || args.length === 0) throw e;
      // "Initiated Worker with invalid execArgv flags: --a, --b=1"
      const refused = new Set(String(e.message).replace(/^[^:]*: /, '').split(', '));
      const kept = args.filter((arg) => !refused.has(arg));
      args = attempt === 0 && kept.length < args.length ? kept : [];
    }
  }
}

// The pump for makeApi: converts `pieces` in the worker, resolves to takeResult's answer with
// `readFailure`, the error the pieces ended with, if they did.
export function threadPump() {
  let worker = null;
  let pending = null;  // { resolve, reject } of the conversion under way
  // The shared memory, for every conversion: a fresh ring each time cost its first touch (a
  // page fault a page) on every conversion.
  const ctl = new Int32Array(new SharedArrayBuffer(8 * Int32Array.BYTES_PER_ELEMENT));
  const ring = new Uint8Array(new SharedArrayBuffer(capacity));
  const errorText = new Uint8Array(new SharedArrayBuffer(errorCapacity));
  // The conversion under way. A pump of an earlier one that has not noticed that its reader
  // stopped (it may be waiting for a stream's next piece) sees, after each wait, that it is no
  // longer current and writes nothing: pumps and conversions all run on this thread, so none
  // can start between that check and the write after it.
  let generation = 0;

  function settle(how, value) {
    const p = pending;
    pending = null;
    if (worker) worker.unref();
    if (p) p[how](value);
  }

  function start(module) {
    worker = startWorker({ workerData: { gpxwktThread: true, module, ctl, ring, errorText } });
    worker.on('message', (raw) => settle('resolve', raw));
    worker.on('error', (e) => {
      worker = null;
      settle('reject', e);
    });
    worker.on('exit', (code) => {
      worker = null;
      settle('reject', new Error(`gpxwkt: the conversion's thread stopped (${code})`));
    });
    worker.unref();
  }

  return async (pieces, want, onProgress, request) => {
    if (!worker) {
      const module = await compiledModule();
      // Another conversion may have started it meanwhile (conversions wait for one another in
      // api.mjs, but a pump may be called directly).
      if (!worker) start(module);
    }
    const mine = ++generation;
    const current = () => mine === generation && !Atomics.load(ctl, STOPPED);
    // The worker is idle: the last conversion's result came after its reader stopped.
    ctl.fill(0);
    const result = new Promise((resolve, reject) => {
      pending = { resolve, reject };
    });
    worker.ref();
    worker.postMessage({ want, request });

    const signal = (state) => {
      Atomics.store(ctl, STATE, state);
      Atomics.add(ctl, CHANGES, 1);
      Atomics.notify(ctl, CHANGES);
    };
    let readFailure;  // what the pieces ended with, if they did
    let finished = false;  // the pieces ended, or failed
    // The reader has stopped: a stream is let go at once, whatever the pump is waiting for.
    const letGo = () => {
      if (!finished && typeof pieces.return === 'function') {
        finished = true;
        pieces.return().catch(() => {});
      }
    };
    const pumping = (async () => {
      let total = 0;
      try {
        for (;;) {
          if (!current()) return;
          const next = await pieces.next();
          if (!current()) return;
          if (next.done) {
            finished = true;
            signal(ENDED);
            return;
          }
          let piece = next.value;
          if (piece.length === 0) continue;
          total += piece.length;
          if (onProgress) onProgress(total);
          while (piece.length > 0) {
            const written = Atomics.load(ctl, WRITTEN);
            const taken = Atomics.load(ctl, TAKEN);
            const free = capacity - ((written - taken) | 0);
            if (free === 0) {
              const wait = Atomics.waitAsync(ctl, TAKEN, taken);
              if (wait.async) await wait.value;
              if (!current()) return;
              continue;
            }
            const at = written & (capacity - 1);
            const n = Math.min(piece.length, free, capacity - at);
            ring.set(piece.subarray(0, n), at);
            piece = piece.subarray(n);
            Atomics.store(ctl, WRITTEN, (written + n) | 0);
            Atomics.add(ctl, CHANGES, 1);
            Atomics.notify(ctl, CHANGES);
          }
        }
      } catch (e) {
        finished = true;
        if (!current()) return;
        readFailure = e;
        // Whole characters only: a UTF-8 sequence cut at the end would not decode.
        const { written } = new TextEncoder().encodeInto(readFailureText(e), errorText);
        Atomics.store(ctl, ERROR_SIZE, written);
        signal(FAILED);
      } finally {
        // The reader stops at the end of the gpx element: let a stream go.
        letGo();
      }
    })();
    try {
      const raw = await result;
      raw.readFailure = readFailure;
      return raw;
    } finally {
      // A thread that failed leaves a pump waiting for room: let it go too.
      if (mine === generation) {
        Atomics.store(ctl, STOPPED, 1);
        Atomics.notify(ctl, TAKEN);
      }
      letGo();
      pumping.catch(() => {});
    }
  };
}

if (!isMainThread && workerData && workerData.gpxwktThread) {
  const { module, ctl, ring, errorText } = workerData;
  const M = await createModule(module);
  parentPort.on('message', ({ want, request }) => {
    const source = (target) => {
      for (;;) {
        const changes = Atomics.load(ctl, CHANGES);
        const written = Atomics.load(ctl, WRITTEN);
        const taken = Atomics.load(ctl, TAKEN);
        const ready = (written - taken) | 0;
        if (ready > 0) {
          const at = taken & (capacity - 1);
          const n = Math.min(target.length, ready, capacity - at);
          target.set(ring.subarray(at, at + n));
          Atomics.store(ctl, TAKEN, (taken + n) | 0);
          Atomics.notify(ctl, TAKEN);
          return n;
        }
        const state = Atomics.load(ctl, STATE);
        if (state === ENDED) return 0;
        if (state === FAILED) {
          // Copied out of shared memory: TextDecoder takes no view of it.
          throw new Error(new TextDecoder().decode(errorText.slice(0, Atomics.load(ctl, ERROR_SIZE))));
        }
        Atomics.wait(ctl, CHANGES, changes);
      }
    };
    let raw;
    try {
      raw = convertPulled(M, want, source, request);
    } finally {
      Atomics.store(ctl, STOPPED, 1);
      Atomics.notify(ctl, TAKEN);
    }
    // What the reading failed with is the main thread's own (the pump's), not this copy.
    raw.readFailure = undefined;
    parentPort.postMessage(raw, transferOf(raw));
  });
}
