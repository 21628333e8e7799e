// The figures of a ride, from what points() gives: its distance, its start, end and duration,
// its time in motion, the elevation it gained and lost, and its elevation profile. Run in the
// page's worker (build.mjs inlines this file there) and by js/test/figures.test.mjs in Node.
//
// Definitions, which the page states too:
// - A step is the way from one track point to the next within the same segment; between two
//   segments of a track, or two tracks, there is no step (a segment ends where the recording
//   broke off, and the way in between is unknown).
// - Distance: the sum of the steps' lengths, each the geodesic between its two points on the
//   WGS 84 ellipsoid, good to well under a millimetre. A short step, under 0.01° in latitude
//   and in longitude (about 1.1 km), is measured with the ellipsoid's radii of curvature at its
//   middle latitude φ: s = √((M·Δφ)² + (N·cos φ·Δλ)²), M the meridian's radius and N the
//   prime vertical's: under 5 µm from the geodesic at any latitude, the worst near a pole
//   (4.3 µm at 1.1 km, 3.9e-9 of the length, over 1.7 million generated steps against
//   GeographicLib; js/test/figures.test.mjs checks it against Vincenty). Any other step by
//   Vincenty's inverse formula (iterated to 1e-12 radians); for two points nearly
//   antipodal, where the iteration does not settle, the great circle on a sphere of the
//   ellipsoid's mean radius, 6,371,008.8 m. A step to or from a point whose latitude is not
//   within ±90° or whose longitude is not finite is left out.
// - Start and end: the times of the first and the last point that have one, in the order of the
//   points; duration: end − start.
// - Time in motion: the sum of the durations of the steps whose two points have times, the
//   later after the earlier, and whose average speed (length / duration) is over 1 km/h.
// - Elevation gained and lost: over the elevations of all track points in order (across
//   segments, points without one passed over), a change is counted once it reaches 1 m from
//   the elevation at the last counted change (or the first elevation): rises and falls of less
//   than 1 m, such as an altimeter's noise, are not counted.

export const wgs84 = { a: 6378137, f: 1 / 298.257223563 };
export const meanRadius = 6371008.8;
export const motionSpeed = 1000 / 3600;  // metres a second: 1 km/h
export const climbThreshold = 1;  // metres

const radians = Math.PI / 180;

// A great circle's length on the sphere of the mean radius (haversine).
function sphereDistance(lat1, lon1, lat2, lon2) {
  const h = Math.sin((lat2 - lat1) * radians / 2) ** 2 +
    Math.cos(lat1 * radians) * Math.cos(lat2 * radians) * Math.sin((lon2 - lon1) * radians / 2) ** 2;
  return 2 * meanRadius * Math.asin(Math.min(1, Math.sqrt(h)));
}

// The geodesic distance in metres between two points (degrees) on the WGS 84 ellipsoid:
// Vincenty's inverse formula, the sphere where it does not converge.
export function geodesicDistance(lat1, lon1, lat2, lon2) {
  const { a, f } = wgs84;
  const b = a * (1 - f);
  let L = ((lon2 - lon1) % 360) * radians;
  if (L > Math.PI) L -= 2 * Math.PI;
  if (L < -Math.PI) L += 2 * Math.PI;
  const U1 = Math.atan((1 - f) * Math.tan(lat1 * radians));
  const U2 = Math.atan((1 - f) * Math.tan(lat2 * radians));
  const sinU1 = Math.sin(U1), cosU1 = Math.cos(U1), sinU2 = Math.sin(U2), cosU2 = Math.cos(U2);
  let lambda = L;
  let sinSigma, cosSigma, sigma, cos2Alpha, cos2SigmaM;
  let converged = false;
  for (let i = 0; i <= 200; ++i) {
    const sinLambda = Math.sin(lambda), cosLambda = Math.cos(lambda);
    sinSigma = Math.hypot(cosU2 * sinLambda, cosU1 * sinU2 - sinU1 * cosU2 * cosLambda);
    if (sinSigma === 0) return 0;  // the same point
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = Math.atan2(sinSigma, cosSigma);
    const sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
    cos2Alpha = 1 - sinAlpha * sinAlpha;
    // On the equator cos²α is 0 and the term drops out.
    cos2SigmaM = cos2Alpha !== 0 ? cosSigma - 2 * sinU1 * sinU2 / cos2Alpha : 0;
    // The terms are now those of the settled λ.
    if (converged) break;
    const C = f / 16 * cos2Alpha * (4 + f * (4 - 3 * cos2Alpha));
    const previous = lambda;
    lambda = L + (1 - C) * f * sinAlpha *
      (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
    if (Math.abs(lambda) > Math.PI) break;
    converged = Math.abs(lambda - previous) <= 1e-12;
  }
  if (!converged) return sphereDistance(lat1, lon1, lat2, lon2);
  const u2 = cos2Alpha * (a * a - b * b) / (b * b);
  const A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
  const B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
  const deltaSigma = B * sinSigma * (cos2SigmaM + B / 4 * (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
    B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
  return b * A * (sigma - deltaSigma);
}

// A short step's longitude difference and latitude difference, each under this (degrees), is
// measured by shortStepLength; the error of that grows with the cube of the step.
export const shortStepLimit = 0.01;

const e2 = wgs84.f * (2 - wgs84.f);  // the first eccentricity, squared

// The length in metres of a short step (degrees; the longitudes' difference already within
// ±180°) from the radii of curvature at its middle latitude φ, with W² = 1 − e²·sin²φ:
// M = a(1 − e²)/W³, N = a/W, and so s = a/W · √(((1 − e²)/W²·Δφ)² + (cos φ·Δλ)²).
export function shortStepLength(lat1, lat2, dLon) {
  const dPhi = (lat2 - lat1) * radians;
  const dLambda = dLon * radians;
  const sin = Math.sin((lat1 + lat2) * (radians / 2));
  const w2 = 1 - e2 * sin * sin;
  const m = (1 - e2) / w2;
  return wgs84.a * Math.sqrt((m * m * dPhi * dPhi + (1 - sin * sin) * dLambda * dLambda) / w2);
}

// A step's length in metres on the WGS 84 ellipsoid: shortStepLength for a short step,
// geodesicDistance for any other.
export function stepLength(lat1, lon1, lat2, lon2) {
  let dLon = lon2 - lon1;
  if (Math.abs(dLon) > 180) {
    dLon %= 360;
    if (dLon > 180) dLon -= 360;
    else if (dLon < -180) dLon += 360;
  }
  if (Math.abs(lat2 - lat1) < shortStepLimit && Math.abs(dLon) < shortStepLimit) {
    return shortStepLength(lat1, lat2, dLon);
  }
  return geodesicDistance(lat1, lon1, lat2, lon2);
}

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

const onEarth = (lat, lon) => Math.abs(lat) <= 90 && Number.isFinite(lon);

// The figures of the track points of `p` (what points() gives; route points are passed over).
// Absent figures are null. `along` gives each track point's distance from the first along the
// steps, for the profile.
export function rideFigures(p) {
  let n = 0;
  while (n < p.track.length && p.track[n] >= 0) ++n;
  const along = new Float64Array(n);
  let distance = 0;
  let moving = 0;
  let start = null, end = null;
  let withTime = 0, withEle = 0;
  let gained = 0, lost = 0;
  let reference = NaN;  // the elevation at the last counted change
  for (let i = 0; i < n; ++i) {
    const t = p.time[i];
    if (!Number.isNaN(t)) {
      if (start === null) start = t;
      end = t;
      ++withTime;
    }
    const e = p.ele[i];
    if (!Number.isNaN(e)) {
      ++withEle;
      if (Number.isNaN(reference)) {
        reference = e;
      } else if (e - reference >= climbThreshold) {
        gained += e - reference;
        reference = e;
      } else if (reference - e >= climbThreshold) {
        lost += reference - e;
        reference = e;
      }
    }
    const step = i > 0 && p.track[i] === p.track[i - 1] && p.segment[i] === p.segment[i - 1];
    if (step && onEarth(p.lat[i - 1], p.lon[i - 1]) && onEarth(p.lat[i], p.lon[i])) {
      const d = stepLength(p.lat[i - 1], p.lon[i - 1], p.lat[i], p.lon[i]);
      distance += d;
      const dt = (t - p.time[i - 1]) / 1000;  // NaN where either has no time
      if (dt > 0 && d / dt > motionSpeed) moving += dt;
    }
    along[i] = distance;
  }
  return {
    points: n,
    distance,
    along,
    withTime,
    withEle,
    start,
    end,
    duration: start === null ? null : (end - start) / 1000,
    moving: withTime ? moving : null,
    gained: withEle ? gained : null,
    lost: withEle ? lost : null,
  };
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
