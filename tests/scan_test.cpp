// The reader's scans (xml_reader/scan.hpp) against plain byte-by-byte references, for every
// form compiled in (sixteen bytes, and thirty-two with AVX2 where the processor has it; the
// WebAssembly build compiles this file too, js/CMakeLists.txt, and runs it under Node): random
// and adversarial bytes, every start offset within a vector, every stop position. Buffers are
// allocated to the byte, so that the sanitizer build catches a load past what a scan may read.
#include "xml_reader/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace xml_reader::detail;
using xml_reader::simd::bytes16;

// Bytes that test the comparisons: next to the stops, the sign bit, the case bit.
const std::vector<unsigned char> k_tricky = {
    0x01, 0x09, 0x0A, 0x0D, 0x1F, 0x20, 0x21, 0x25, 0x27, 0x2D, 0x2E, 0x2F, 0x30, 0x39,
    0x3A, 0x3B, 0x3D, 0x3E, 0x40, 0x41, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61,
    0x7A, 0x7B, 0x7F, 0x80, 0x81, 0xA6, 0xBC, 0xBF, 0xC0, 0xDD, 0xE0, 0xFE, 0xFF};

// A byte for a filler: tricky or random, never one of `banned`.
unsigned char filler(std::mt19937& rng, const std::string& banned) {
  for (;;) {
    const unsigned b = rng() % 2 ? k_tricky[rng() % k_tricky.size()] : rng() % 256;
    if (banned.find(static_cast<char>(b)) == std::string::npos)
      return static_cast<unsigned char>(b);
  }
}

template <class Fn>
struct form {
  std::string name;
  Fn fn;
};

// ---------------------------------------------------------------- stops in the window

using find_stop_fn = char* (*)(char*, char, char, char);

std::vector<form<find_stop_fn>> find_stop_forms() {
  std::vector<form<find_stop_fn>> forms{{"find_stop", find_stop},
                                        {"loop16", find_stop_loop<bytes16>}};
#if defined(GPXWKT_SIMD_AVX2)
  if (xml_reader::simd::has_avx2()) forms.push_back({"avx2", scan_choice::find_stop_avx2});
#endif
  return forms;
}

// A window: `offset` bytes before the scan's start, `text`, then what follows it (the stop
// and more), the NUL sentinel and exactly the padding a scan may read.
struct window {
  std::vector<char> bytes;
  char* start;
  window(std::size_t offset, const std::string& text) {
    bytes.assign(offset, 'x');
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back('\0');
    bytes.resize(bytes.size() + k_scan_padding, '\0');
    start = bytes.data() + offset;
  }
};

TEST(Scan, FindStopFindsTheFirstStopOrTheSentinel) {
  std::mt19937 rng(1);
  const std::string stops[] = {std::string("<&]"), std::string("\"<&"), std::string("'<&")};
  for (const auto& f : find_stop_forms()) {
    for (const std::string& set : stops) {
      for (std::size_t offset = 0; offset < 32; offset += 3) {
        for (std::size_t len = 0; len < 100; ++len) {
          // Which stop ends the text: one of the three, or none (the sentinel).
          for (int which = 0; which < 4; ++which) {
            std::string text;
            for (std::size_t i = 0; i < len; ++i)
              text += static_cast<char>(filler(rng, set + std::string(1, '\0')));
            if (which < 3) text += set[static_cast<std::size_t>(which)];
            // After the stop: more stops and any bytes, never looked at.
            if (which < 3) {
              for (int i = 0; i < 40; ++i)
                text += static_cast<char>(filler(rng, std::string(1, '\0')));
            }
            window w(offset, text);
            const char* got = f.fn(w.start, set[0], set[1], set[2]);
            ASSERT_EQ(got - w.start, static_cast<std::ptrdiff_t>(len))
                << f.name << " offset " << offset << " len " << len << " stop " << which;
          }
        }
      }
    }
  }
}

// The end of a plain attribute value against a byte-by-byte reference: random values in either
// quote, each byte that ends one (the quote, '<', '&', anything up to 0x20, the sentinel) at
// every position, the other quote passing as an ordinary byte.
TEST(Scan, FindPlainValueEndStopsAtTheFirstByteThatEndsAPlainValue) {
  std::mt19937 rng(5);
  for (const char quote : {'"', '\''}) {
    const std::string ends = std::string(1, quote) + "<&";
    for (std::size_t offset = 0; offset < 16; offset += 3) {
      for (std::size_t len = 0; len < 70; ++len) {
        for (const char end : {quote, '<', '&', ' ', '\t', '\n', '\x01', '\x1F', '\0'}) {
          std::string text;
          for (std::size_t i = 0; i < len; ++i) {
            char c;
            do {
              c = static_cast<char>(filler(rng, ends));
            } while (static_cast<unsigned char>(c) <= 0x20);
            text += c;
          }
          // The sentinel ends the window itself; any other end has more text after it.
          if (end != '\0') text += std::string(1, end) + "x" + quote;
          window w(offset, text);
          ASSERT_EQ(find_plain_value_end(w.start, quote) - w.start,
                    static_cast<std::ptrdiff_t>(len))
              << "len " << len << ", end " << static_cast<int>(end) << ", quote " << quote;
        }
      }
    }
  }
}

TEST(Scan, FindStopAndSpaceTellsWhetherWhiteSpaceComesFirst) {
  std::mt19937 rng(2);
  const std::string set = "\"<&";
  for (std::size_t offset = 0; offset < 16; offset += 5) {
    for (std::size_t len = 0; len < 80; ++len) {
      // No byte up to 0x20 before the stop, or one at a position on either side of a vector's
      // edge, or many.
      for (std::size_t blank_at = 0; blank_at <= len + 1; ++blank_at) {
        std::string text;
        for (std::size_t i = 0; i < len; ++i) {
          char c;
          do {
            c = static_cast<char>(filler(rng, set + std::string(1, '\0')));
          } while (static_cast<unsigned char>(c) <= 0x20);
          text += c;
        }
        if (blank_at < len) text[blank_at] = "\t\n \x01\x1F"[rng() % 5];
        if (blank_at == len + 1 && len > 0) {
          for (char& c : text) c = rng() % 3 ? c : ' ';
        }
        text += '"';
        text += "  \t";  // white space after the stop does not count
        bool expect_space = false;
        for (std::size_t i = 0; i < len; ++i) {
          expect_space = expect_space || static_cast<unsigned char>(text[i]) <= 0x20;
        }
        for (const bool before : {false, true}) {
          window w(offset, text);
          bool space = before;
          const char* got = find_stop_and_space(w.start, '"', '<', '&', space);
          ASSERT_EQ(got - w.start, static_cast<std::ptrdiff_t>(len)) << "len " << len;
          ASSERT_EQ(space, before || expect_space) << "len " << len << " blank at " << blank_at;
        }
      }
    }
  }
}

bool is_ascii_name_char(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' ||
         b == '-' || b == '_';
}

TEST(Scan, NameCharsEndAtEveryOtherByte) {
  std::string name_chars;
  for (int b = 0; b < 256; ++b) {
    if (is_ascii_name_char(static_cast<unsigned char>(b))) name_chars += static_cast<char>(b);
  }
  std::mt19937 rng(3);
  for (std::size_t offset = 0; offset < 16; offset += 7) {
    for (std::size_t len = 0; len < 40; ++len) {
      for (int end = 0; end < 256; ++end) {
        if (is_ascii_name_char(static_cast<unsigned char>(end))) continue;
        std::string text;
        for (std::size_t i = 0; i < len; ++i) text += name_chars[rng() % name_chars.size()];
        text += static_cast<char>(end);
        text += "abc";
        window w(offset, text);
        ASSERT_EQ(skip_ascii_name_chars(w.start) - w.start, static_cast<std::ptrdiff_t>(len))
            << "len " << len << " end " << end;
        ASSERT_EQ(skip_ascii_name_chars_by_table(w.start) - w.start,
                  static_cast<std::ptrdiff_t>(len))
            << "len " << len << " end " << end;
      }
    }
  }
}

// ---------------------------------------------------------------- ranges

// `data` copied to a heap block of exactly its size.
struct exact {
  std::vector<unsigned char> bytes;
  explicit exact(const std::vector<unsigned char>& data) : bytes(data) { bytes.shrink_to_fit(); }
  const unsigned char* begin() const { return bytes.data(); }
  const unsigned char* end() const { return bytes.data() + bytes.size(); }
};

TEST(Scan, ContinuationBytesAreCounted) {
  std::mt19937 rng(4);
  std::vector<std::vector<unsigned char>> inputs;
  for (std::size_t len = 0; len < 300; ++len) {
    std::vector<unsigned char> v(len);
    for (auto& b : v) b = filler(rng, "");
    inputs.push_back(v);
  }
  // Every lane full for more than 255 rounds.
  inputs.emplace_back(16 * 255 * 2 + 7, 0x80);
  inputs.emplace_back(16 * 255 + 16, 0xBF);
  for (const auto& in : inputs) {
    const exact e(in);
    const auto expect = static_cast<std::uint64_t>(
        std::count_if(in.begin(), in.end(), [](unsigned char b) { return (b & 0xC0) == 0x80; }));
    ASSERT_EQ(count_continuations(reinterpret_cast<const char*>(e.begin()),
                                  reinterpret_cast<const char*>(e.end())),
              expect)
        << "size " << in.size();
  }
}

using ascii_run_fn = std::size_t (*)(const unsigned char*, const unsigned char*, char*,
                                     std::uint64_t&);

std::vector<form<ascii_run_fn>> ascii_run_forms() {
  std::vector<form<ascii_run_fn>> forms{{"ascii_run", ascii_run},
                                        {"loop16", ascii_run_loop<bytes16>}};
#if defined(GPXWKT_SIMD_AVX2)
  if (xml_reader::simd::has_avx2()) forms.push_back({"avx2", scan_choice::ascii_run_avx2});
#endif
  return forms;
}

bool is_plain(unsigned u) {
  return (u >= 0x20 && u < 0x80) || u == '\n' || u == '\t';
}

// What ascii_run must do: copy the plain bytes before the first other one, in whole blocks of
// sixteen counted from the start while a whole block is left, and count their line ends.
std::size_t expected_run(const std::vector<unsigned char>& in) {
  std::size_t first = 0;
  while (first < in.size() && is_plain(in[first])) ++first;
  return std::min(first, in.size() / 16 * 16);
}

void check_ascii_run(const std::vector<unsigned char>& in, const std::string& what) {
  const std::size_t n = expected_run(in);
  const auto lfs =
      static_cast<std::uint64_t>(std::count(in.begin(), in.begin() + static_cast<long>(n), '\n'));
  for (const auto& f : ascii_run_forms()) {
    // Into a separate buffer: nothing written past the run.
    {
      const exact e(in);
      std::vector<char> out(in.size() + 1, '#');
      std::uint64_t newlines = 5;
      ASSERT_EQ(f.fn(e.begin(), e.end(), out.data(), newlines), n) << f.name << ' ' << what;
      ASSERT_EQ(newlines, 5 + lfs) << f.name << ' ' << what;
      ASSERT_TRUE(std::equal(in.begin(), in.begin() + static_cast<long>(n), out.begin()))
          << f.name << ' ' << what;
      ASSERT_TRUE(std::all_of(out.begin() + static_cast<long>(n), out.end(),
                              [](char c) { return c == '#'; }))
          << f.name << ' ' << what;
    }
    // In place, and to a few bytes before (the decoder's output trails its input once a line
    // end has been shortened).
    for (const std::size_t back : {0, 1, 3}) {
      std::vector<unsigned char> buf(back, '#');
      buf.insert(buf.end(), in.begin(), in.end());
      buf.shrink_to_fit();
      std::uint64_t newlines = 0;
      ASSERT_EQ(f.fn(buf.data() + back, buf.data() + buf.size(),
                     reinterpret_cast<char*>(buf.data()), newlines),
                n)
          << f.name << ' ' << what << " back " << back;
      ASSERT_EQ(newlines, lfs) << f.name << ' ' << what << " back " << back;
      ASSERT_TRUE(std::equal(in.begin(), in.begin() + static_cast<long>(n), buf.begin()))
          << f.name << ' ' << what << " back " << back;
    }
  }
}

TEST(Scan, AsciiRunStopsAtTheFirstByteThatNeedsALook) {
  std::mt19937 rng(5);
  const std::vector<unsigned char> stoppers = {0x00, 0x01, 0x0D, 0x1F, 0x80,
                                               0xBF, 0xC3, 0xE2, 0xEF, 0xFF};
  auto plain = [&] {
    for (;;) {
      const unsigned char b = filler(rng, "");
      if (is_plain(b)) return b;
    }
  };
  for (std::size_t len = 0; len < 200; ++len) {
    std::vector<unsigned char> in(len);
    for (auto& b : in) b = plain();
    check_ascii_run(in, "plain, size " + std::to_string(len));
    for (std::size_t at = 0; at < len; ++at) {
      std::vector<unsigned char> stopped = in;
      stopped[at] = stoppers[rng() % stoppers.size()];
      check_ascii_run(stopped, "size " + std::to_string(len) + " stop at " + std::to_string(at));
    }
  }
  // Line ends in every lane for more rounds than a byte lane can count.
  check_ascii_run(std::vector<unsigned char>(64 * 63 * 3 + 48, '\n'), "line ends");
  std::vector<unsigned char> long_run(16 * 255 * 2 + 100, '\n');
  long_run[long_run.size() - 70] = 0xC3;
  check_ascii_run(long_run, "line ends, then a stop");
}

// ---------------------------------------------------------------- UTF-16

// The bytes of `units` in the given order, and a half unit when `odd`.
std::vector<unsigned char> utf16_bytes(const std::vector<unsigned>& units, bool big, bool odd) {
  std::vector<unsigned char> out;
  for (const unsigned u : units) {
    const auto high = static_cast<unsigned char>(u >> 8);
    const auto low = static_cast<unsigned char>(u & 0xFF);
    out.push_back(big ? high : low);
    out.push_back(big ? low : high);
  }
  if (odd) out.push_back('a');
  return out;
}

TEST(Scan, Utf16AsciiRunStopsAtTheFirstUnitThatNeedsALook) {
  std::mt19937 rng(6);
  // Units whose low byte alone is plain, and the ones a narrowing could miss.
  const std::vector<unsigned> stoppers = {0x0000, 0x000D, 0x001F, 0x0080, 0x00FF,
                                          0x0100, 0x0141, 0x0A0A, 0x2009, 0x7F41,
                                          0xD800, 0xDC00, 0xFEFF, 0xFFFF, 0x3C00};
  for (const bool big : {false, true}) {
    for (std::size_t len = 0; len < 90; ++len) {
      std::vector<unsigned> units(len);
      for (auto& u : units) {
        u = rng() % 8 == 0 ? '\n' : (rng() % 8 == 0 ? '\t' : 0x20 + rng() % 0x60);
      }
      for (std::size_t at = 0; at <= len; ++at) {
        std::vector<unsigned> stopped = units;
        if (at < len) stopped[at] = stoppers[rng() % stoppers.size()];
        std::size_t first = 0;
        while (first < len && is_plain(stopped[first])) ++first;
        for (const bool odd : {false, true}) {
          const std::vector<unsigned char> in = utf16_bytes(stopped, big, odd);
          // Sixteen units a round while 32 bytes are left, then eight while 16 are.
          std::size_t expect = 0;
          while (in.size() - 2 * expect >= 32 && first >= expect + 16) expect += 16;
          while (in.size() - 2 * expect >= 16 && first >= expect + 8) expect += 8;
          const exact e(in);
          std::vector<char> out(len + 1, '#');
          std::uint64_t newlines = 0;
          const std::string what = std::string(big ? "BE" : "LE") + " len " + std::to_string(len) +
                                   " stop at " + std::to_string(at);
          ASSERT_EQ(utf16_ascii_run(e.begin(), e.end(), out.data(), big, newlines), expect) << what;
          std::string expect_out;
          for (std::size_t i = 0; i < expect; ++i) expect_out += static_cast<char>(stopped[i]);
          ASSERT_EQ(std::string(out.data(), expect), expect_out) << what;
          ASSERT_EQ(out[expect], '#') << what;
          ASSERT_EQ(newlines, static_cast<std::uint64_t>(
                                  std::count(expect_out.begin(), expect_out.end(), '\n')))
              << what;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- short comparisons

TEST(Scan, SameBytesComparesEveryByte) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n <= 40; ++n) {
    std::vector<char> a(n);
    for (char& c : a) c = static_cast<char>(filler(rng, ""));
    const std::vector<char> b_same(a);
    EXPECT_TRUE(same_bytes(a.data(), b_same.data(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (const unsigned flip : {0x01u, 0x20u, 0x80u}) {
        std::vector<char> b(a);
        b[at] = static_cast<char>(b[at] ^ flip);
        EXPECT_FALSE(same_bytes(a.data(), b.data(), n)) << n << " at " << at;
      }
    }
  }
}

// The vector code built is the one meant for this processor and build: a fault in detecting it
// would pass every other test on the scalar path.
TEST(Scan, TheIntendedVectorCodeIsBuilt) {
  const std::string base = xml_reader::simd::k_base_name;
#if defined(GPXWKT_SIMD_FORCE_SCALAR)
  EXPECT_EQ(base, "scalar");
#elif defined(__x86_64__)
  EXPECT_EQ(base, "sse2");
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  EXPECT_EQ(base, "neon");
#elif defined(__wasm_simd128__)
  EXPECT_EQ(base, "wasm128");
#else
  EXPECT_EQ(base, "scalar");
#endif
#if defined(GPXWKT_SIMD_AVX2)
  // After a first call, the hot scans are the AVX2 forms exactly where the processor has AVX2.
  window w(0, std::string(100, 'a'));
  EXPECT_EQ(find_stop(w.start, '<', '&', ']'), w.start + 100);
  std::uint64_t newlines = 0;
  const std::vector<unsigned char> text(100, 'a');
  EXPECT_EQ(ascii_run(text.data(), text.data() + text.size(), w.start, newlines), 96u);
  const bool avx2 = xml_reader::simd::has_avx2();
  // The processor's own answer, asked another way, so that a detection that wrongly says no
  // cannot leave the AVX2 forms untested without notice.
  EXPECT_EQ(avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(scan_choice::find_stop.load() == scan_choice::find_stop_avx2, avx2);
  EXPECT_EQ(scan_choice::ascii_run.load() == scan_choice::ascii_run_avx2, avx2);
  std::printf("vector code: %s, hot scans %s\n", base.c_str(), avx2 ? "avx2" : "sse2");
#else
  std::printf("vector code: %s\n", base.c_str());
#endif
}

}  // namespace
