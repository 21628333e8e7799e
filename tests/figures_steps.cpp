// Reads steps, one a line as "lat1 lon1 lat2 lon2" in degrees, from standard input and writes
// for each the step's length (figures::step_length) and the geodesic's (geodesic_distance) in
// metres, to 17 significant digits: for figures_geodesic_test.py, which holds them to
// GeographicLib.
#include <cstdio>

#include "figures/figures.hpp"

int main() {
  double lat1;
  double lon1;
  double lat2;
  double lon2;
  while (std::scanf("%lf %lf %lf %lf", &lat1, &lon1, &lat2, &lon2) == 4) {
    std::printf("%.17g %.17g\n", gpxwkt::figures::step_length(lat1, lon1, lat2, lon2),
                gpxwkt::figures::geodesic_distance(lat1, lon1, lat2, lon2));
  }
  return std::ferror(stdin) ? 1 : 0;
}
