// Coordinate conversions against the C library calls they replace.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "main/numbers.hpp"

namespace {

// Texts as GPS receivers write them: latitudes and longitudes with 6 to 7 decimals.
std::vector<std::string> gps_texts() {
  // The seed is fixed, so each call gives the same list: the benchmarks that read text all time
  // the same inputs.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> degrees(-180.0, 180.0);
  std::vector<std::string> texts = {"47.6451234", "-122.0840000"};
  char buf[64];
  // Filled to exactly 1024 texts, the two fixed ones included, because the loops below wrap their
  // index with `& 1023`; another size would leave texts unused or run past the end.
  while (texts.size() < 1024) {
    // `rng() % 2` is 0 or 1, which `.*` takes as 6 or 7 decimals.
    std::snprintf(buf, sizeof buf, "%.*f", 6 + static_cast<int>(rng() % 2), degrees(rng));
    texts.emplace_back(buf);
  }
  return texts;
}

// The numbers behind the same texts, so the writers format what the readers parse.
std::vector<double> gps_values() {
  std::vector<double> values;
  for (const std::string& t : gps_texts()) values.push_back(std::strtod(t.c_str(), nullptr));
  return values;
}

void BM_coordinate_of_text(benchmark::State& state) {
  const std::vector<std::string> texts = gps_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division: 1023 is followed by 1024 & 1023 = 0.
    benchmark::DoNotOptimize(gpxwkt::coordinate_of_text(texts[i++ & 1023]));
  }
  // One iteration is one conversion, so the items per second reported are conversions per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_coordinate_of_text);

void BM_coordinate_of_text_underscore(benchmark::State& state) {
  std::vector<std::string> texts = gps_texts();
  // The underscore goes in after the first character, before the timing starts: "47.6451234"
  // becomes "4_7.6451234", and "-122.0840000" becomes "-_122.0840000".
  for (std::string& t : texts) t.insert(1, 1, '_');
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gpxwkt::coordinate_of_text(texts[i++ & 1023]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_coordinate_of_text_underscore);

void BM_strtod(benchmark::State& state) {
  const std::vector<std::string> texts = gps_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strtod(texts[i++ & 1023].c_str(), nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_strtod);

// The standard library's correctly rounded reader, for comparison.
void BM_from_chars(benchmark::State& state) {
  const std::vector<std::string> texts = gps_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ & 1023];
    double value;
    // The end pointer and the value are both kept alive, so the compiler cannot drop either half
    // of the work.
    benchmark::DoNotOptimize(std::from_chars(text.data(), text.data() + text.size(), value).ptr);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_from_chars);

void BM_format_coordinate(benchmark::State& state) {
  const std::vector<double> values = gps_values();
  char buf[gpxwkt::max_coordinate_text];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gpxwkt::format_coordinate(values[i++ & 1023], buf));
    // Makes the compiler assume memory is read here, so the characters stored in `buf` count as
    // used.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_format_coordinate);

void BM_snprintf_f(benchmark::State& state) {
  const std::vector<double> values = gps_values();
  // One byte more than the other writers' buffers, for the NUL that snprintf appends.
  char buf[gpxwkt::max_coordinate_text + 1];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%f", values[i++ & 1023]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_snprintf_f);

// The standard library's exact fixed-point writer, for comparison.
void BM_to_chars_fixed6(benchmark::State& state) {
  const std::vector<double> values = gps_values();
  char buf[gpxwkt::max_coordinate_text];
  std::size_t i = 0;
  for (auto _ : state) {
    // Fixed notation with precision 6 gives the six decimals of "%f": 47.6451234 is written as
    // 47.645123.
    benchmark::DoNotOptimize(
        std::to_chars(buf, buf + sizeof buf, values[i++ & 1023], std::chars_format::fixed, 6).ptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_to_chars_fixed6);

}  // namespace
