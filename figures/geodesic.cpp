// The inverse geodesic problem on WGS 84, distance only: Karney's algorithm (C. F. F. Karney,
// "Algorithms for geodesics", J. Geodesy 87, 43-55, 2013), as GeographicLib's Geodesic::Inverse
// computes it (series to sixth order in the third flattening, Newton's method on the azimuth
// with a bracket, the astroid start near antipodes), the flattening's positive branch only.
// Its result is GeographicLib's but for the last bits of rounding, for any two points:
// Vincenty's iteration, which the page used, is up to 75 µm off on long lines and does not
// settle for nearly antipodal ones.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "figures/figures.hpp"

namespace gpxwkt::figures {
namespace {

// The array sizes follow this, but the coefficient tables below are packed for exactly this order;
// changing it alone would make the loops read wrong entries.
constexpr int order = 6;  // of every series
// Newton's steps are confined to the first rounds; after them only bisection runs. With a 53-bit
// double, maxit2 is 20 + 53 + 10 = 83, enough halvings to use up the precision of an azimuth.
constexpr int maxit1 = 20;
constexpr int maxit2 = maxit1 + DBL_MANT_DIG + 10;
constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180;

inline double sq(double x) {
  return x * x;
}

// Scales a (sine, cosine) pair to unit length. Both zero would give NaN, so callers keep at least
// one of the two away from zero.
inline void norm(double& x, double& y) {
  const double r = std::hypot(x, y);
  x /= r;
  y /= r;
}

// u + v = s + t exactly.
inline double sum(double u, double v, double& t) {
  // The error term holds only if the operations run as written: a compiler allowed to reassociate
  // would reduce it to zero.
  const double s = u + v;
  double up = s - v;
  double vpp = s - up;
  up -= u;
  vpp -= v;
  t = s == 0 ? 0 : 0.0 - (up + vpp);
  return s;
}

// Horner's rule, highest power first: p holds n + 1 coefficients for degree n, and a negative n
// gives 0. The packed tables keep each polynomial's divisor right after them, at p[n + 1].
inline double polyval(int n, const double* p, double x) {
  double y = n < 0 ? 0 : *p;
  while (--n >= 0) y = y * x + *++p;
  return y;
}

// Small angles rounded so that they underflow to zero rather than turn tiny.
inline double ang_round(double x) {
  // Below 1/16, z - y is rounded to the spacing of doubles near 1/16, so subtracting it from z
  // again drops the finer bits of y. The volatile keeps the compiler from cancelling the two
  // subtractions.
  constexpr double z = 1 / 16.0;
  volatile double y = std::fabs(x);
  if (y < z) y = z - (z - y);
  return std::copysign(static_cast<double>(y), x);
}

// A latitude out of range becomes NaN, which runs through to the result instead of failing or
// being wrapped.
inline double lat_fix(double x) {
  return std::fabs(x) > 90 ? std::nan("") : x;
}

// y - x reduced to [-180, 180], its rounding error in e.
inline double ang_diff(double x, double y, double& e) {
  // Each longitude is reduced before the subtraction and the sum is reduced again: from 179 to
  // -179 the first sum is -358 and the second gives 2.
  double t;
  double d = sum(std::remainder(-x, 360.0), std::remainder(y, 360.0), t);
  d = sum(std::remainder(d, 360.0), t, e);
  // A difference of 0 or 180 has no sign of its own; it takes one from the rounding error, or from
  // y - x when there is none.
  if (d == 0 || std::fabs(d) == 180) d = std::copysign(d, e == 0 ? y - x : -e);
  return d;
}

// C++'s remainder keeps the sign of q, so -1 quarter turns is mapped to 3.
inline int quadrant(double q) {
  const int k = static_cast<int>(q) % 4;
  return k < 0 ? k + 4 : k;
}

// Adds q quarter turns to the angle whose sine and cosine are given: for q = 1, sin(r + 90) = cos
// r and cos(r + 90) = -sin r.
inline void turn(int q, double& s, double& c) {
  const double s0 = s;
  const double c0 = c;
  switch (q) {
    case 1:
      s = c0;
      c = -s0;
      break;
    case 2:
      s = -s0;
      c = -c0;
      break;
    case 3:
      s = -c0;
      c = s0;
      break;
    default:
      break;
  }
}

// Sine and cosine of x degrees, exact at multiples of 90.
inline void sincosd(double x, double& s, double& c) {
  // Quarter turns are taken off in degrees, before the inexact conversion to radians: 270 leaves r
  // = 0 and q = 3, hence exactly -1 and 0. A NaN gets q = 0 because casting NaN to int is
  // undefined.
  double r = std::isfinite(x) ? std::fmod(x, 360.0) : std::nan("");
  const double q = std::isnan(r) ? 0 : std::nearbyint(r / 90);
  r -= 90 * q;
  r *= degree;
  s = std::sin(r);
  c = std::cos(r);
  turn(quadrant(q), s, c);
  // Adding 0.0 turns a cosine of -0 into +0, so that atan2 later picks the intended side; a zero
  // sine takes the sign of x.
  c += 0.0;
  if (s == 0) s = std::copysign(s, x);
}

// Sine and cosine of x + t degrees, x in [-180, 180].
inline void sincosde(double x, double t, double& s, double& c) {
  const double q = std::isfinite(x) ? std::nearbyint(x / 90) : 0;
  // The quarter turns come off x before t is added; added to x itself, the small t would lose its
  // low bits.
  const double r = ang_round(x - 90 * q + t) * degree;
  s = std::sin(r);
  c = std::cos(r);
  turn(quadrant(q), s, c);
  c += 0.0;
  if (s == 0) s = std::copysign(s, x);
}

// Clenshaw summation of sum(c[i] sin(2 i x), i = 1 .. len - 1).
inline double sin_series(double sinx, double cosx, const double* c, int len) {
  // c[0] is never read, so callers leave it unset. The recurrence factor ar is 2 cos(2x), written
  // as a product to keep its precision near 45 degrees.
  int k = len;
  int n = len - 1;
  const double ar = 2 * (cosx - sinx) * (cosx + sinx);
  double y0 = 0;
  double y1 = 0;
  // With an odd number of terms the last is taken first, since the loop consumes them in pairs and
  // so needs no swap of y0 and y1.
  if (n & 1) y0 = c[--k];
  n /= 2;
  while (n--) {
    y1 = ar * y0 - y1 + c[--k];
    y0 = ar * y1 - y0 + c[--k];
  }
  return 2 * sinx * cosx * y0;
}

// Gives the scale factor of the distance series less 1. Callers subtract the matching a2m1f value
// before adding the 1 back, which saves the digits that two numbers near 1 would lose.
double a1m1f(double eps) {
  static constexpr double coeff[] = {1, 4, 64, 0, 256};
  const double t = polyval(order / 2, coeff, sq(eps)) / coeff[order / 2 + 1];
  return (t + eps) / (1 - eps);
}

// Fills c[1] to c[order], so c needs order + 1 places. The table is packed by row, m + 1
// numerators and then their divisor: c[1] is eps * (-eps^4 + 6 eps^2 - 16) / 32, and the next row
// starts at o = 4.
void c1f(double eps, double c[]) {
  static constexpr double coeff[] = {-1,  6,   -16, 32, -9,  64, -128, 2048, 9,
                                     -16, 768, 3,   -5, 512, -7, 1280, -7,   2048};
  const double eps2 = sq(eps);
  double d = eps;
  int o = 0;
  for (int l = 1; l <= order; ++l) {
    const int m = (order - l) / 2;
    c[l] = d * polyval(m, coeff + o, eps2) / coeff[o + m + 1];
    o += m + 2;
    d *= eps;
  }
}

double a2m1f(double eps) {
  static constexpr double coeff[] = {-11, -28, -192, 0, 256};
  const double t = polyval(order / 2, coeff, sq(eps)) / coeff[order / 2 + 1];
  return (t - eps) / (1 + eps);
}

// Same packing and same reach as c1f, for the series of the reduced length.
void c2f(double eps, double c[]) {
  static constexpr double coeff[] = {1,  2,   16, 32, 35,  64, 384,  2048, 15,
                                     80, 768, 7,  35, 512, 63, 1280, 77,   2048};
  const double eps2 = sq(eps);
  double d = eps;
  int o = 0;
  for (int l = 1; l <= order; ++l) {
    const int m = (order - l) / 2;
    c[l] = d * polyval(m, coeff + o, eps2) / coeff[o + m + 1];
    o += m + 2;
    d *= eps;
  }
}

// The ellipsoid's constants and the coefficients of the series in the third flattening.
struct ellipsoid {
  // Members are initialized in the order declared and later ones use earlier ones, so they can't
  // be reordered freely. The axis and flattening must equal wgs84_a and wgs84_f of figures.cpp, or
  // short steps and geodesics would measure different ellipsoids.
  double a = 6378137;
  double f = 1 / 298.257223563;
  double f1 = 1 - f;
  double e2 = f * (2 - f);
  double ep2 = e2 / sq(f1);
  double n = f / (2 - f);
  double b = a * f1;
  // About 1.5e-154: replaces a zero sine or cosine where it would be a divisor, and its square is
  // still a normal double.
  double tiny = std::sqrt(DBL_MIN);
  double tol0 = DBL_EPSILON;
  double tol1 = 200 * tol0;
  double tol2 = std::sqrt(tol0);
  double tolb = tol0 * tol2;
  double xthresh = 1000 * tol2;
  // The arc, about 3.6e-8 radians or 23 cm on the ground, under which the starting estimate is
  // already accurate enough to be the answer.
  double etol2 =
      0.1 * tol2 / std::sqrt(std::max(0.001, std::fabs(f)) * std::min(1.0, 1 - f / 2) / 2);
  double a3x[order];
  double c3x[(order * (order - 1)) / 2];

  // Evaluates the polynomials in n once, leaving polynomials in eps alone for each line.
  // Coefficients are stored highest power of eps first, as polyval reads them: 6 in a3x, and 5 + 4
  // + 3 + 2 + 1 = 15 in c3x.
  ellipsoid() {
    static constexpr double a3[] = {-3, 128, -2, -3, 64, -1, -3, -1, 16,
                                    3,  -1,  -2, 8,  1,  -1, 2,  1,  1};
    int o = 0;
    int k = 0;
    for (int j = order - 1; j >= 0; --j) {
      const int m = std::min(order - j - 1, j);
      a3x[k++] = polyval(m, a3 + o, n) / a3[o + m + 1];
      o += m + 2;
    }
    static constexpr double c3[] = {3,  128, 2,  5,   128, -1,  3,   3,   64,  -1,  0,  1,
                                    8,  -1,  1,  4,   5,   256, 1,   3,   128, -3,  -2, 3,
                                    64, 1,   -3, 2,   32,  7,   512, -10, 9,   384, 5,  -9,
                                    5,  192, 7,  512, -14, 7,   512, 21,  2560};
    o = 0;
    k = 0;
    for (int l = 1; l < order; ++l) {
      for (int j = order - 1; j >= l; --j) {
        const int m = std::min(order - j - 1, j);
        c3x[k++] = polyval(m, c3 + o, n) / c3[o + m + 1];
        o += m + 2;
      }
    }
  }

  double a3f(double eps) const { return polyval(order - 1, a3x, eps); }

  // Fills c[1] to c[order - 1], one term fewer than c1f. Row l of c3x has order - l coefficients,
  // and mult carries the factor eps^l.
  void c3f(double eps, double c[]) const {
    double mult = 1;
    int o = 0;
    for (int l = 1; l < order; ++l) {
      const int m = order - l - 1;
      mult *= eps;
      c[l] = mult * polyval(m, c3x + o, eps);
      o += m + 1;
    }
  }

  // The distance over b, and with `reduced` the reduced length over b (m12b) and m0.
  struct lengths {
    double s12b;
    double m12b;
    double m0;
  };
  // Used for the meridian, where both results are needed: the length, and the reduced length that
  // tells whether the path is still the shortest.
  static lengths distance_and_reduced(double eps, double sig12, double ssig1, double csig1,
                                      double dn1, double ssig2, double csig2, double dn2) {
    double c1a[order + 1];
    double c2a[order + 1];
    double a1 = a1m1f(eps);
    c1f(eps, c1a);
    double a2 = a2m1f(eps);
    c2f(eps, c2a);
    // Must come before the 1 is added to each factor, while both are still small.
    const double m0x = a1 - a2;
    a2 = 1 + a2;
    a1 = 1 + a1;
    const double b1 =
        sin_series(ssig2, csig2, c1a, order + 1) - sin_series(ssig1, csig1, c1a, order + 1);
    const double s12b = a1 * (sig12 + b1);
    const double b2 =
        sin_series(ssig2, csig2, c2a, order + 1) - sin_series(ssig1, csig1, c2a, order + 1);
    const double j12 = m0x * sig12 + (a1 * b1 - a2 * b2);
    const double m12b = dn2 * (csig1 * ssig2) - dn1 * (ssig1 * csig2) - csig1 * csig2 * j12;
    return {s12b, m12b, m0x};
  }

  static double distance(double eps, double sig12, double ssig1, double csig1, double ssig2,
                         double csig2) {
    double c1a[order + 1];
    const double a1 = 1 + a1m1f(eps);
    c1f(eps, c1a);
    const double b1 =
        sin_series(ssig2, csig2, c1a, order + 1) - sin_series(ssig1, csig1, c1a, order + 1);
    return a1 * (sig12 + b1);
  }

  // The reduced length alone, for the derivative in lambda12. Merging the two series into c2a
  // first means two summations instead of four.
  static double reduced(double eps, double sig12, double ssig1, double csig1, double dn1,
                        double ssig2, double csig2, double dn2) {
    double c1a[order + 1];
    double c2a[order + 1];
    double a1 = a1m1f(eps);
    c1f(eps, c1a);
    double a2 = a2m1f(eps);
    c2f(eps, c2a);
    const double m0x = a1 - a2;
    a2 = 1 + a2;
    a1 = 1 + a1;
    for (int l = 1; l <= order; ++l) c2a[l] = a1 * c1a[l] - a2 * c2a[l];
    const double j12 = m0x * sig12 + (sin_series(ssig2, csig2, c2a, order + 1) -
                                      sin_series(ssig1, csig1, c2a, order + 1));
    return dn2 * (csig1 * ssig2) - dn1 * (ssig1 * csig2) - csig1 * csig2 * j12;
  }

  // The positive root k of k^4 + 2k^3 - (x^2 + y^2 - 1)k^2 - 2y^2 k - y^2 = 0, found through a
  // cubic in u. It places the start when the points are nearly antipodal.
  static double astroid(double x, double y) {
    const double p = sq(x);
    const double q = sq(y);
    const double r = (p + q - 1) / 6;
    // On the axis with |x| <= 1 the closing division would be 0 / 0.
    if (q == 0 && r <= 0) return 0;
    const double s = p * q / 4;
    const double r2 = sq(r);
    const double r3 = r * r2;
    const double disc = s * (s + 2 * r3);
    double u = r;
    if (disc >= 0) {
      double t3 = s + r3;
      // The root takes the sign of t3 so that the two add in magnitude and nothing cancels. The
      // choice for uv below has the same purpose, as (v - u)(v + u) = q.
      t3 += t3 < 0 ? -std::sqrt(disc) : std::sqrt(disc);
      const double t = std::cbrt(t3);
      u += t + (t != 0 ? r2 / t : 0);
    } else {
      // A negative discriminant means three real roots, so the cubic is solved by an angle instead
      // of a cube root.
      const double ang = std::atan2(std::sqrt(-disc), -(s + r3));
      u += 2 * r * std::cos(ang / 3);
    }
    const double v = std::sqrt(sq(u) + q);
    const double uv = u < 0 ? q / (v - u) : u + v;
    const double w = (uv - q) / (2 * v);
    return uv / (std::sqrt(uv + sq(w)) + w);
  }

  // A starting azimuth for Newton's method in salp1, calp1; for a really short line the arc
  // length and dnm directly (the return value, -1 otherwise).
  double inverse_start(double sbet1, double cbet1, double sbet2, double cbet2, double lam12,
                       double slam12, double clam12, double& salp1, double& calp1,
                       double& dnm) const {
    // Stays negative unless the short line is solved here; dnm is set only on the shortline path.
    double sig12 = -1;
    const double sbet12 = sbet2 * cbet1 - cbet2 * sbet1;
    const double cbet12 = cbet2 * cbet1 + sbet2 * sbet1;
    volatile double sbet12a = sbet2 * cbet1;
    sbet12a = sbet12a + cbet2 * sbet1;
    const bool shortline = cbet12 >= 0 && sbet12 < 0.5 && cbet2 * lam12 < 0.5;
    double somg12;
    double comg12;
    if (shortline) {
      // Becomes the squared sine of the mean reduced latitude; dnm then corrects the sphere's
      // longitude scale and, in inverse, its length.
      double sbetm2 = sq(sbet1 + sbet2);
      sbetm2 /= sbetm2 + sq(cbet1 + cbet2);
      dnm = std::sqrt(1 + ep2 * sbetm2);
      const double omg12 = lam12 / (f1 * dnm);
      somg12 = std::sin(omg12);
      comg12 = std::cos(omg12);
    } else {
      somg12 = slam12;
      comg12 = clam12;
    }
    salp1 = cbet2 * somg12;
    // The two forms are equal in exact arithmetic; the sign of comg12 picks the one whose divisor
    // is at least 1.
    calp1 = comg12 >= 0 ? sbet12 + cbet2 * sbet1 * sq(somg12) / (1 + comg12)
                        : sbet12a - cbet2 * sbet1 * sq(somg12) / (1 - comg12);
    const double ssig12 = std::hypot(salp1, calp1);
    const double csig12 = sbet1 * sbet2 + cbet1 * cbet2 * comg12;
    if (shortline && ssig12 < etol2) {
      sig12 = std::atan2(ssig12, csig12);
    } else if (std::fabs(n) >= 0.1 || csig12 >= 0 || ssig12 >= 6 * std::fabs(n) * pi * sq(cbet1)) {
      // The spherical estimate will do.
    } else {
      // Near the antipode: scaled so that it is at the origin and the singular point at
      // y = 0, x = -1.
      const double lam12x = std::atan2(-slam12, -clam12);
      const double k2 = sq(sbet1) * ep2;
      const double eps = k2 / (2 * (1 + std::sqrt(1 + k2)) + k2);
      const double lamscale = f * cbet1 * a3f(eps) * pi;
      const double betscale = lamscale * cbet1;
      const double x = lam12x / lamscale;
      const double y = sbet12a / betscale;
      // Just by the singular segment, where the astroid's solution is delicate, the azimuth is
      // read directly from x.
      if (y > -tol1 && x > -1 - xthresh) {
        salp1 = std::min(1.0, -x);
        calp1 = -std::sqrt(1 - sq(salp1));
      } else {
        const double k = astroid(x, y);
        const double omg12a = lamscale * (-x * k / (1 + k));
        somg12 = std::sin(omg12a);
        comg12 = -std::cos(omg12a);
        salp1 = cbet2 * somg12;
        calp1 = sbet12a - cbet2 * sbet1 * sq(somg12) / (1 - comg12);
      }
    }
    // Written as a negation so that NaN passes on to the result. A sine of zero or less is
    // replaced by due east, because the search needs azimuths strictly between 0 and 180 degrees.
    if (!(salp1 <= 0)) {
      norm(salp1, calp1);
    } else {
      salp1 = 1;
      calp1 = 0;
    }
    return sig12;
  }

  // The longitude difference the geodesic leaving at azimuth alp1 makes on reaching bet2,
  // less lam12 (v), and its derivative by alp1 (dv) when asked.
  struct lambda12_result {
    double v;
    double sig12;
    double ssig1;
    double csig1;
    double ssig2;
    double csig2;
    double eps;
    double dv;
  };
  lambda12_result lambda12(double sbet1, double cbet1, double dn1, double sbet2, double cbet2,
                           double dn2, double salp1, double calp1, double slam120, double clam120,
                           bool diffp) const {
    // Due east from the equator would make both ssig1 and csig1 zero, and norm would divide by
    // zero.
    if (sbet1 == 0 && calp1 == 0) calp1 = -tiny;
    // Clairaut's relation: the sine of the azimuth times the cosine of the reduced latitude is
    // constant along a geodesic, so alp0, its azimuth at the equator, fixes the whole curve.
    const double salp0 = salp1 * cbet1;
    const double calp0 = std::hypot(calp1, salp1 * sbet1);
    double ssig1 = sbet1;
    const double somg1 = salp0 * sbet1;
    double csig1 = calp1 * cbet1;
    // Copied before norm scales csig1; the longitude pair is used only inside atan2, where a
    // common factor drops out.
    const double comg1 = csig1;
    norm(ssig1, csig1);
    // The same relation gives the azimuth at the second point. The difference of squares is
    // factored from the smaller of sine and cosine for precision, and equal latitudes take |calp1|
    // exactly, with no rounding from the root.
    const double calp2 =
        cbet2 != cbet1 || std::fabs(sbet2) != -sbet1
            ? std::sqrt(sq(calp1 * cbet1) + (cbet1 < -sbet1 ? (cbet2 - cbet1) * (cbet1 + cbet2)
                                                            : (sbet1 - sbet2) * (sbet1 + sbet2))) /
                  cbet2
            : std::fabs(calp1);
    double ssig2 = sbet2;
    const double somg2 = salp0 * sbet2;
    double csig2 = calp2 * cbet2;
    const double comg2 = csig2;
    norm(ssig2, csig2);
    // Clamping the sine at zero keeps the arc within 0 to 180 degrees when rounding makes it
    // slightly negative.
    const double sig12 = std::atan2(std::max(0.0, csig1 * ssig2 - ssig1 * csig2) + 0.0,
                                    csig1 * csig2 + ssig1 * ssig2);
    const double somg12 = std::max(0.0, comg1 * somg2 - somg1 * comg2) + 0.0;
    const double comg12 = comg1 * comg2 + somg1 * somg2;
    // The spherical longitude less the wanted one, taken as a single angle, so no digits are lost
    // near the solution where the two almost agree.
    const double eta =
        std::atan2(somg12 * clam120 - comg12 * slam120, comg12 * clam120 + somg12 * slam120);
    const double k2 = sq(calp0) * ep2;
    // Equals (sqrt(1 + k2) - 1) / (sqrt(1 + k2) + 1) without subtracting nearly equal numbers when
    // k2 is small.
    const double eps = k2 / (2 * (1 + std::sqrt(1 + k2)) + k2);
    double c3a[order];
    c3f(eps, c3a);
    const double b312 = sin_series(ssig2, csig2, c3a, order) - sin_series(ssig1, csig1, c3a, order);
    const double domg12 = -f * a3f(eps) * salp0 * (sig12 + b312);
    const double v = eta + domg12;
    double dv = std::nan("");
    if (diffp) {
      // The general formula divides by calp2; this is its value where the geodesic only touches
      // the second latitude.
      if (calp2 == 0) {
        dv = -2 * f1 * dn1 / sbet1;
      } else {
        dv = reduced(eps, sig12, ssig1, csig1, dn1, ssig2, csig2, dn2) * f1 / (calp2 * cbet2);
      }
    }
    return {v, sig12, ssig1, csig1, ssig2, csig2, eps, dv};
  }

  // Folds the pair by symmetry to one standard layout, then takes the first case that fits:
  // meridian, equator, short line, or Newton's search. Mirroring and swapping leave a distance
  // unchanged, so nothing is undone at the end.
  double inverse(double lat1, double lon1, double lat2, double lon2) const {
    double lon12s;
    double lon12 = ang_diff(lon1, lon2, lon12s);
    const double lonsign = std::copysign(1.0, lon12);
    lon12 *= lonsign;
    lon12s *= lonsign;
    const double lam12 = lon12 * degree;
    double slam12;
    double clam12;
    sincosde(lon12, lon12s, slam12, clam12);
    // From here on lon12s is no longer the rounding error but how far the difference falls short
    // of 180 degrees.
    lon12s = (180 - lon12) - lon12s;

    lat1 = ang_round(lat_fix(lat1));
    lat2 = ang_round(lat_fix(lat2));
    // The point of the greater latitude in magnitude first, south of the equator.
    if (std::fabs(lat1) < std::fabs(lat2) || std::isnan(lat2)) std::swap(lat1, lat2);
    // After this lat1 <= 0 and |lat2| <= |lat1|: latitudes 10 and 50 become -50 and -10. A NaN has
    // also been moved to lat1, since lat1 = 0 with a NaN lat2 could otherwise end in the equator
    // case with a finite length.
    const double latsign = std::copysign(1.0, -lat1);
    lat1 *= latsign;
    lat2 *= latsign;

    double sbet1;
    double cbet1;
    sincosd(lat1, sbet1, cbet1);
    // Turns the geographic latitude into the reduced one, whose tangent is f1 times as large; the
    // cosine is then kept above zero at the poles.
    sbet1 *= f1;
    norm(sbet1, cbet1);
    cbet1 = std::max(tiny, cbet1);
    double sbet2;
    double cbet2;
    sincosd(lat2, sbet2, cbet2);
    sbet2 *= f1;
    norm(sbet2, cbet2);
    cbet2 = std::max(tiny, cbet2);
    // Latitudes of equal size must match to the last bit, because lambda12 compares them exactly.
    if (cbet1 < -sbet1) {
      if (cbet2 == cbet1) sbet2 = std::copysign(sbet1, sbet2);
    } else {
      if (std::fabs(sbet2) == -sbet1) cbet2 = cbet1;
    }
    const double dn1 = std::sqrt(1 + ep2 * sq(sbet1));
    const double dn2 = std::sqrt(1 + ep2 * sq(sbet2));

    double s12x = 0;
    // A zero sine covers differences of both 0 and 180 degrees, and from a pole every line is a
    // meridian.
    bool meridian = lat1 == -90 || slam12 == 0;
    if (meridian) {
      // Both points on one meridian: the geodesic may run along it.
      const double calp1 = clam12;
      const double ssig1 = sbet1;
      const double csig1 = calp1 * cbet1;
      const double ssig2 = sbet2;
      const double csig2 = cbet2;
      double sig12 = std::atan2(std::max(0.0, csig1 * ssig2 - ssig1 * csig2) + 0.0,
                                csig1 * csig2 + ssig1 * ssig2);
      // Along a meridian eps equals the third flattening n.
      const lengths l = distance_and_reduced(n, sig12, ssig1, csig1, dn1, ssig2, csig2, dn2);
      s12x = l.s12b;
      double m12x = l.m12b;
      // A negative reduced length would mean a shorter way exists off the meridian. From (0, 0) to
      // (0, 180) it is positive, so the path over the pole wins, about 20,004 km against 20,038 km
      // along the equator. NaN fails both tests and goes on to the search.
      if (sig12 < 1 || m12x >= 0) {
        // Coincident points can leave rounding noise, even negative; they get exactly zero.
        if (sig12 < 3 * tiny || (sig12 < tol0 && (s12x < 0 || m12x < 0))) {
          sig12 = m12x = s12x = 0;
        }
        s12x *= b;
      } else {
        meridian = false;
      }
    }
    // f * 180 is about 0.6 degrees: beyond a difference of about 179.4 degrees the shortest path
    // leaves the equator. sbet1 == 0 is test enough, as lat2 is no farther from the equator than
    // lat1.
    if (!meridian && sbet1 == 0 && (f <= 0 || lon12s >= f * 180)) {
      // Along the equator.
      s12x = a * lam12;
    } else if (!meridian) {
      double salp1;
      double calp1;
      double dnm = 0;
      double sig12 =
          inverse_start(sbet1, cbet1, sbet2, cbet2, lam12, slam12, clam12, salp1, calp1, dnm);
      if (sig12 >= 0) {
        s12x = sig12 * b * dnm;
      } else {
        // Newton's method on alp1, within a bracket that always holds the root.
        int numit = 0;
        // tripn marks that the last Newton step started from a tiny residual, so the next is
        // accepted more loosely; tripb marks that the bracket has closed.
        bool tripn = false;
        bool tripb = false;
        // The bracket starts as almost due north to almost due south, with tiny in place of zero
        // so that the cotangents compared below stay finite.
        double salp1a = tiny;
        double calp1a = 1;
        double salp1b = tiny;
        double calp1b = -1;
        lambda12_result r{};
        for (; numit < maxit2; ++numit) {
          r = lambda12(sbet1, cbet1, dn1, sbet2, cbet2, dn2, salp1, calp1, slam12, clam12,
                       numit < maxit1);
          const double v = r.v;
          // The negated comparison also ends the loop on NaN.
          if (tripb || !(std::fabs(v) >= (tripn ? 8 : 1) * tol0)) break;
          // The longitude reached grows with the azimuth, so a positive v makes this azimuth the
          // new upper end. The cotangents are compared so that the bracket only narrows, until the
          // bisection rounds take every midpoint.
          if (v > 0 && (numit > maxit1 || calp1 / salp1 > calp1b / salp1b)) {
            salp1b = salp1;
            calp1b = calp1;
          } else if (v < 0 && (numit > maxit1 || calp1 / salp1 < calp1a / salp1a)) {
            salp1a = salp1;
            calp1a = calp1;
          }
          // numit + 1: the rounds made once this one is counted, as GeographicLib counts.
          if (numit + 1 < maxit1 && r.dv > 0) {
            const double dalp1 = -v / r.dv;
            const double sdalp1 = std::sin(dalp1);
            const double cdalp1 = std::cos(dalp1);
            // The azimuth is turned by dalp1 with the addition formulas. A step that leaves 0 to
            // 180 degrees is dropped for a bisection; calp1 is updated first because it needs the
            // old salp1.
            const double nsalp1 = salp1 * cdalp1 + calp1 * sdalp1;
            if (nsalp1 > 0 && std::fabs(dalp1) < pi) {
              calp1 = calp1 * cdalp1 - salp1 * sdalp1;
              salp1 = nsalp1;
              norm(salp1, calp1);
              tripn = std::fabs(v) <= 16 * tol0;
              continue;
            }
          }
          // The normalized mean of two directions is the direction halfway between: the starting
          // bracket gives (tiny, 0), that is due east.
          salp1 = (salp1a + salp1b) / 2;
          calp1 = (calp1a + calp1b) / 2;
          norm(salp1, calp1);
          tripn = false;
          tripb = std::fabs(salp1a - salp1) + (calp1a - calp1) < tolb ||
                  std::fabs(salp1 - salp1b) + (calp1 - calp1b) < tolb;
        }
        // Uses the arcs of the last evaluation, so the length belongs to the azimuth that met the
        // tolerance.
        s12x = distance(r.eps, r.sig12, r.ssig1, r.csig1, r.ssig2, r.csig2) * b;
      }
    }
    return 0.0 + s12x;
  }
};

// Built on first use, which C++ makes safe across threads, and constant afterwards, so concurrent
// callers share it without locks.
const ellipsoid& wgs84() {
  static const ellipsoid e;
  return e;
}

}  // namespace

double geodesic_distance(double lat1, double lon1, double lat2, double lon2) {
  return wgs84().inverse(lat1, lon1, lat2, lon2);
}

}  // namespace gpxwkt::figures
