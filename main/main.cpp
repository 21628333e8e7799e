// gpxwkt: a GPX document on standard input, one line of WKT on standard output.
//
// Exit status 0: the MULTILINESTRING line was written. 1: the document holds fewer than two
// track points ("You need at least 2 points track!" on standard error). 2: a failure ended the
// run ("Fatal error: exception <description>" on standard error, standard output as far as it
// got). Arguments are ignored; the locale is never changed, so numbers read and print the same
// in any environment.
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "main/conversion.hpp"
#include "main/failure.hpp"
#include "main/fd_source.hpp"
#include "main/output.hpp"
#include "main/platform.hpp"
#include "main/tracks.hpp"
#include "main/wkt.hpp"

namespace {

using gpxwkt::output_buffer;

constexpr std::string_view report_prefix = "Fatal error: exception ";

// The failure report: the description, the exit flush with every write error ignored (the
// failure being reported stands), then the report line straight to standard error. Status 2.
int report(std::exception_ptr e) noexcept {
  // Room for the prefix, the longest description and the line feed: the line is put together
  // without allocating, so that exhausted memory is reported like any other failure.
  char line[report_prefix.size() + 255 + 1];
  std::size_t n = report_prefix.size();
  std::memcpy(line, report_prefix.data(), n);
  std::string_view description = "Out_of_memory";
  std::string described;
  try {
    described = gpxwkt::describe_exception(e);
    description = described;
  } catch (...) {
    // Describing needs memory; without it the failure was most likely its exhaustion.
  }
  if (description.size() > 255) description = description.substr(0, 255);
  std::memcpy(line + n, description.data(), description.size());
  n += description.size();
  line[n++] = '\n';

  try {
    gpxwkt::standard_output().flush();
  } catch (...) {
    // Standard output failing again changes nothing: the report stands.
  }
  gpxwkt::standard_error().flush();
  gpxwkt::platform::write_all(gpxwkt::platform::standard_error, std::string_view(line, n));
  return 2;
}

int run() {
  output_buffer& out = gpxwkt::standard_output();
  output_buffer& err = gpxwkt::standard_error();
  try {
    int status = 0;
    {
      gpxwkt::fd_source input(gpxwkt::platform::standard_input);
      const std::vector<gpxwkt::track> tracks = gpxwkt::read_tracks(input);
      if (gpxwkt::point_count(tracks) >= 2) {
        gpxwkt::write_multilinestring(tracks, out);
      } else {
        err.write(gpxwkt::too_few_points_text);
        err.write("\n");
        status = 1;
      }
    }
    // The exit flush: standard output first, where a write error fails the run; then standard
    // error, whose write errors are ignored.
    out.flush();
    err.flush();
    return status;
  } catch (...) {
    return report(std::current_exception());
  }
}

}  // namespace

int main() {
  gpxwkt::platform::use_binary_streams();
  return run();
}
