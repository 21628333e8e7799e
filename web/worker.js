// The page's worker: converts the file it is given with the WebAssembly build, piece by piece,
// and posts progress, then the line (as a Blob, with its beginning as text), the points to draw
// and the ride's figures (the engine's) and profile, or the failure. Put together with the
// module's script, js/api.mjs and profile.mjs into the page by build.mjs.
const api = makeApi(() => createGpxwkt());

// Characters of the line put on the page as text; the rest is in the Blob.
const shownLimit = 1 << 18;

// The sensor readings the page plots, of the engine's fields (docs/fields.md).
const plotted = ['hr', 'cad', 'power', 'atemp'];

// The document's layers read once more, for the page: every layer's count, the waypoints with
// their names, and each plotted reading of the track points that has any, thinned as the
// profile is, against the distance along the ride (`along`) and against the time since the
// first time (s). A document whose layers cannot be read keeps its line and figures: the
// failure is shown instead.
async function pageLayers(file, p, along) {
  try {
    const got = await api.layers(file, {
      waypoints: ['name'], routes: [], tracks: [], route_points: [],
      track_points: p ? plotted : [],
    });
    const counts = Object.fromEntries(Object.entries(got).map(([name, layer]) => [name, layer.size]));
    const w = got.waypoints;
    const waypoints = { lon: w.lon, lat: w.lat, names: w.columns.name };
    const series = [];
    const n = got.track_points.size;
    if (p && n === p.time.length) {
      let start = NaN;
      for (let i = 0; i < n && Number.isNaN(start); ++i) start = p.time[i];
      const seconds = Float64Array.from(p.time, (t) => (t - start) / 1000);
      for (const name of plotted) {
        const values = got.track_points.columns[name];
        // The points with a reading, one after the other: a device that writes one every few
        // points still draws a line; a new segment or track breaks it.
        const kept = [];
        for (let i = 0; i < n; ++i) if (!Number.isNaN(values[i])) kept.push(i);
        if (kept.length === 0) continue;
        const pick = (a, Type) => Type.from(kept, (i) => a[i]);
        const q = { track: pick(p.track, Int32Array), segment: pick(p.segment, Int32Array), ele: pick(values, Float64Array) };
        const timed = { ...q, ele: Float64Array.from(kept, (i) => (Number.isNaN(seconds[i]) ? NaN : values[i])) };
        series.push({
          name,
          byDistance: profileOf(q, { points: kept.length, along: pick(along, Float64Array) }),
          byTime: profileOf(timed, { points: kept.length, along: pick(seconds, Float64Array) }),
        });
      }
    }
    return { counts, waypoints, series, layersRefused: null };
  } catch (e) {
    if (!(e instanceof GpxwktError)) throw e;
    return { counts: null, waypoints: null, series: [], layersRefused: programMessage(e) };
  }
}

// The ride the page shows, from the engine's figures of each track: lengths, time in motion and
// climb summed over the tracks, the first start and the last end; null where no track has the
// figure. withTime and withEle count the track points that have one (of what points() gave).
function rideOf(columns, p) {
  const n = columns.track_fid.length;
  const sum = (key, scale = 1) => {
    let total = null;
    for (let i = 0; i < n; ++i) if (!Number.isNaN(columns[key][i])) total = (total ?? 0) + columns[key][i] * scale;
    return total;
  };
  const first = (key, from, step) => {
    for (let i = from; i >= 0 && i < n; i += step) if (!Number.isNaN(columns[key][i])) return columns[key][i];
    return null;
  };
  const points = sum('points') ?? 0;
  let withTime = 0, withEle = 0;
  if (p) {
    for (let i = 0; i < points; ++i) {
      if (!Number.isNaN(p.time[i])) ++withTime;
      if (!Number.isNaN(p.ele[i])) ++withEle;
    }
  }
  const start = first('start', 0, 1);
  const end = first('end', n - 1, -1);
  return {
    points, distance: sum('length_2d') ?? 0, start, end,
    duration: start === null ? null : (end - start) / 1000,
    moving: sum('moving_time'), gained: sum('ele_gain'), lost: sum('ele_loss'), withTime, withEle,
  };
}

// Several files: for each in turn, its figures and its GeoJSON (toGeoJSON, each feature with
// the file's name as `file`), or its failure; a message per file, then one at the end. The map
// gets each file's tracks' vertices, thinned to about `mapPoints` a file.
const mapPoints = 5000;
async function batch(files, names) {
  for (let k = 0; k < files.length; ++k) {
    const file = files[k];
    const name = names?.[k] ?? (file.webkitRelativePath || file.name);
    try {
      const columns = await api.figures(file);
      const figures = rideOf(columns, null);
      const collection = await api.toGeoJSON(file);
      const lines = [];
      for (const f of collection.features) {
        f.properties = { file: name, ...f.properties };
        if (f.properties._gpxType !== 'trk') continue;
        lines.push(...(f.geometry.type === 'LineString' ? [f.geometry.coordinates] : f.geometry.coordinates));
      }
      const total = lines.reduce((n, l) => n + l.length, 0);
      const every = Math.max(1, Math.ceil(total / mapPoints));
      const lon = [], lat = [], starts = [];
      for (const l of lines) {
        starts.push(lon.length);
        for (let i = 0; i < l.length; i += every) { lon.push(l[i][0]); lat.push(l[i][1]); }
        if ((l.length - 1) % every !== 0) { lon.push(l.at(-1)[0]); lat.push(l.at(-1)[1]); }
      }
      self.postMessage({ type: 'ride', index: k, name, figures, tracks: columns.track_fid.length,
                         features: collection.features, lon: Float64Array.from(lon), lat: Float64Array.from(lat), starts: Int32Array.from(starts) });
    } catch (e) {
      self.postMessage({ type: 'ride', index: k, name, failure: e instanceof GpxwktError ? programMessage(e) : e.message });
    }
  }
  self.postMessage({ type: 'rides-done' });
}

self.onmessage = async (event) => {
  if (event.data.files) {
    await batch(event.data.files, event.data.names);
    return;
  }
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
      r = await api.convert(file, { onProgress, pointValues: true, segments: false, bytes: true, figures: true, along: true });
    } catch (e) {
      // The elevations and times serve the figures only: a document refused for one of them
      // still gets its line and the figures its coordinates give, read again without them.
      if (!(e instanceof BadValueError)) throw e;
      valuesRefused = e.message;
      shown = 0;
      r = await api.convert(file, { onProgress, bytes: true, figures: 'flat', along: true });
    }
    // The line goes into the Blob the download gives, and its bytes are let go at once.
    const length = r.wkt.length;
    const head = new TextDecoder().decode(r.wkt.subarray(0, shownLimit));
    let segments = -1;  // as the line counts them (empty ones too): one "(" each after the first
    for (let at = r.wkt.indexOf(40); at >= 0; at = r.wkt.indexOf(40, at + 1)) ++segments;
    const line = new Blob([r.wkt, '\n'], { type: 'text/plain' });
    r.wkt = null;
    const p = r.pointValues ?? pointsOfSegments(r.segments);
    r.segments = null;
    const figures = rideOf(api.figureColumns(r.figures, 'track'), r.pointValues);
    const profile = profileOf(p, { points: figures.points, along: r.along });
    // Where each drawn line starts: a new segment or track.
    const starts = [];
    for (let i = 0; i < figures.points; ++i) {
      if (i === 0 || p.track[i] !== p.track[i - 1] || p.segment[i] !== p.segment[i - 1]) starts.push(i);
    }
    const layers = await pageLayers(file, r.pointValues, r.along);
    // No routes were asked for: the points are the track points, handed over as they are.
    const { lon, lat } = p;
    const message = {
      type: 'done', length, head, line, segments, points: r.points,
      lon, lat, starts: Int32Array.from(starts), figures, profile, valuesRefused, ...layers,
    };
    r = null;
    const transfer = [lon.buffer, lat.buffer, message.starts.buffer, profile.x.buffer, profile.y.buffer];
    for (const s of layers.series) transfer.push(s.byDistance.x.buffer, s.byDistance.y.buffer, s.byTime.x.buffer, s.byTime.y.buffer);
    self.postMessage(message, transfer);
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
