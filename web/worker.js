// The page's worker: converts the file it is given with the WebAssembly build, piece by piece,
// and posts progress, then the line and the segments, or the failure. Put together with the
// module's script and js/api.mjs into the page by build.mjs.
const api = makeApi(() => createGpxwkt());

self.onmessage = async (event) => {
  const file = event.data.file;
  let shown = 0;
  const onProgress = (bytes) => {
    // A message every 1% at most.
    if (bytes - shown >= file.size / 100 || bytes === file.size) {
      shown = bytes;
      self.postMessage({ type: 'progress', bytes });
    }
  };
  try {
    const r = await api.convert(file, { onProgress });
    self.postMessage({ type: 'done', wkt: r.wkt, segments: r.segments, points: r.points },
                     r.segments.map((s) => s.buffer));
  } catch (e) {
    self.postMessage({
      type: 'failed',
      name: e.constructor.name,
      // The program's line on standard error, for a failure of the conversion.
      message: e instanceof GpxwktError ? programMessage(e) : e.message,
      hint: e.hint,
      line: e.line,
      column: e.column,
    });
  }
};
