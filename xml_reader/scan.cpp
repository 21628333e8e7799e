// The run-time choice between the AVX2 and the SSE2 forms of the hot scans (scan.hpp).
#include "xml_reader/scan.hpp"

#if defined(GPXWKT_SIMD_AVX2)

namespace xml_reader::detail::scan_choice {

using simd::bytes32;

GPXWKT_AVX2_TARGET char* find_stop_avx2(char* p, char a, char b, char c) {
  return find_stop_loop<bytes32>(p, a, b, c);
}

GPXWKT_AVX2_TARGET std::size_t ascii_run_avx2(const unsigned char* in, const unsigned char* end,
                                              char* out, std::uint64_t& newlines) {
  const std::size_t n = ascii_run_loop<bytes32>(in, end, out, newlines);
  // Stopped at a byte that needs a closer look, or short of a whole vector: sixteen bytes at a
  // time take the run as far as the SSE2 form would.
  if (end - (in + n) >= static_cast<std::ptrdiff_t>(bytes32::size)) return n;
  return n + ascii_run_loop<bytes16>(in + n, end, out + n, newlines);
}

namespace {

char* find_stop_sse2(char* p, char a, char b, char c) {
  return find_stop_loop<bytes16>(p, a, b, c);
}
std::size_t ascii_run_sse2(const unsigned char* in, const unsigned char* end, char* out,
                           std::uint64_t& newlines) {
  return ascii_run_loop<bytes16>(in, end, out, newlines);
}

// Sets every pointer once. Each starts at a function that chooses and then goes on: no
// initialisation order to rely on, and a race only stores the same values twice.
void choose() {
  const bool avx2 = simd::has_avx2();
  find_stop.store(avx2 ? find_stop_avx2 : find_stop_sse2, std::memory_order_relaxed);
  ascii_run.store(avx2 ? ascii_run_avx2 : ascii_run_sse2, std::memory_order_relaxed);
}
char* find_stop_first(char* p, char a, char b, char c) {
  choose();
  return find_stop.load(std::memory_order_relaxed)(p, a, b, c);
}
std::size_t ascii_run_first(const unsigned char* in, const unsigned char* end, char* out,
                            std::uint64_t& newlines) {
  choose();
  return ascii_run.load(std::memory_order_relaxed)(in, end, out, newlines);
}

}  // namespace

constinit std::atomic<find_stop_fn> find_stop{find_stop_first};
constinit std::atomic<ascii_run_fn> ascii_run{ascii_run_first};

}  // namespace xml_reader::detail::scan_choice

#endif
