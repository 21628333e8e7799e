// The page's worker: converts the file it is given with the WebAssembly build, piece by piece,
// and posts progress, then the line, the segments and the ride's figures and profile, or the
// failure. Put together with the module's script, js/api.mjs and figures.mjs into the page by
// build.mjs.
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
    let r;
    let valuesRefused = null;
    try {
      r = await api.convert(file, { onProgress, pointValues: true });
    } catch (e) {
      // The elevations and times serve the figures only: a document refused for one of them
      // still gets its line, read again without them.
      if (!(e instanceof BadValueError)) throw e;
      valuesRefused = e.message;
      shown = 0;
      r = await api.convert(file, { onProgress });
    }
    // Without the values, the figures the coordinates give.
    const p = r.pointValues ?? pointsOfSegments(r.segments);
    const { along, ...figures } = rideFigures(p);
    const profile = profileOf(p, { along, ...figures });
    self.postMessage({ type: 'done', wkt: r.wkt, segments: r.segments, points: r.points, figures,
                       profile, valuesRefused },
                     [...r.segments.map((s) => s.buffer), profile.x.buffer, profile.y.buffer]);
  } catch (e) {
    self.postMessage({
      type: 'failed',
      name: e.constructor.name,
      message: e.message,
      line: e.line,
      column: e.column,
    });
  }
};
