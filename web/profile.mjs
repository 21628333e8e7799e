// The page's elevation profile, thinned for drawing, from what points() gives and each track
// point's distance along the ride (the engine's: convert's `along`). Run in the page's worker
// (build.mjs inlines this file there) and by js/test/figures.test.mjs in Node. The figures
// themselves are the engine's (figures(), figures/figures.hpp).

// What points() would give for 2-D segments (longitude, latitude pairs), each its own
// segment, without elevations or times: for the figures of a document whose values could not
// be read.
export function pointsOfSegments(segments) {
  const n = segments.reduce((k, s) => k + s.length / 2, 0);
  const p = {
    track: new Int32Array(n), segment: new Int32Array(n), lon: new Float64Array(n),
    lat: new Float64Array(n), ele: new Float64Array(n).fill(NaN), time: new Float64Array(n).fill(NaN),
  };
  let at = 0;
  segments.forEach((s, k) => {
    for (let i = 0; i < s.length; i += 2, ++at) {
      p.segment[at] = k;
      p.lon[at] = s[i];
      p.lat[at] = s[i + 1];
    }
  });
  return p;
}

// The profile to draw: at most about `most` points of (distance, elevation), NaN distances
// where the line breaks (between segments, around points without an elevation). Where there
// are more points than that, each run of them gives its lowest and highest, in their order, so
// that no peak is lost.
export function profileOf(p, figures, most = 4000) {
  const n = figures.points;
  const x = [];
  const y = [];
  const run = Math.max(1, Math.ceil(n / (most / 2)));
  let broken = true;
  for (let from = 0; from < n; from += run) {
    const to = Math.min(n, from + run);
    let low = -1, high = -1;
    for (let i = from; i < to; ++i) {
      const newLine = i > 0 && (p.track[i] !== p.track[i - 1] || p.segment[i] !== p.segment[i - 1]);
      if (newLine || Number.isNaN(p.ele[i])) {
        if (low >= 0) {
          for (const k of low <= high ? [low, high] : [high, low]) { x.push(figures.along[k]); y.push(p.ele[k]); }
          low = high = -1;
        }
        if (!broken) { x.push(NaN); y.push(NaN); broken = true; }
        if (Number.isNaN(p.ele[i])) continue;
      }
      if (low < 0 || p.ele[i] < p.ele[low]) low = i;
      if (high < 0 || p.ele[i] > p.ele[high]) high = i;
      broken = false;
    }
    if (low >= 0) {
      const picks = low === high ? [low] : low < high ? [low, high] : [high, low];
      for (const k of picks) { x.push(figures.along[k]); y.push(p.ele[k]); }
    }
  }
  return { x: Float64Array.from(x), y: Float64Array.from(y) };
}
