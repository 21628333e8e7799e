// Reads a whole document from standard input through read_signal and prints how many signals
// of each kind it gave and how long that took: the reader's own speed, with nothing built.
#include <chrono>
#include <cstdio>
#include <exception>

#include "main/failure.hpp"
#include "main/fd_source.hpp"
#include "xml_reader/xml_reader.hpp"

int main() {
  using namespace xml_reader;
  const auto t0 = std::chrono::steady_clock::now();
  unsigned long long counts[4] = {0, 0, 0, 0};
  unsigned long long text_bytes = 0;
  try {
    gpxwkt::fd_source source(0);
    xml_input input = make_input({}, source);
    std::size_t depth = 0;
    for (;;) {
      const xml_signal& s = read_signal(input);
      ++counts[static_cast<int>(s.kind)];
      if (s.kind == signal_kind::Text) text_bytes += s.text.size();
      if (s.kind == signal_kind::Element_start) ++depth;
      if (s.kind == signal_kind::Element_end && --depth == 0) break;
    }
  } catch (...) {
    std::fprintf(stderr, "Fatal error: exception %s\n",
                 gpxwkt::describe_exception(std::current_exception()).c_str());
    return 2;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("starts %llu ends %llu texts %llu (%llu bytes) in %.3f s\n", counts[1], counts[2],
              counts[3], text_bytes, secs);
  return 0;
}
