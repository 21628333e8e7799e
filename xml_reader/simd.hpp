// The vector layer: sixteen bytes at a time, the same operations on every processor. This is
// the only file of the project that uses processor intrinsics; the scans (scan.hpp) are built
// on it. Private to the reader.
//
// One implementation of `bytes16` is compiled in:
//   - SSE2 on x86-64 (every x86-64 processor has it);
//   - NEON on little-endian 64-bit ARM;
//   - WebAssembly's 128-bit SIMD where the compiler targets it (-msimd128);
//   - plain C++ on any other processor, and wherever GPXWKT_SIMD_FORCE_SCALAR is defined (the
//     CMake option GPXWKT_SIMD=scalar). It works lane by lane on arrays of bytes, so it is
//     correct whatever the byte order.
// On x86-64 with GCC or Clang there is also `bytes32`, thirty-two bytes at a time with AVX2.
// The build keeps targeting baseline x86-64: only functions marked with GPXWKT_AVX2_TARGET are
// compiled for AVX2, and they may run only once `has_avx2()` said yes (see scan.cpp).
// GPXWKT_SIMD_NO_AVX2 (GPXWKT_SIMD=sse2) leaves AVX2 out.
//
// A comparison gives a vector whose lanes are all ones (true) or all zeros (false); `bits()`
// turns it into a `lane_mask`, which names its lanes by index whatever its bit layout.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(GPXWKT_SIMD_FORCE_SCALAR)
#define GPXWKT_SIMD_SCALAR 1
#elif defined(__x86_64__) && defined(__SSE2__)
#define GPXWKT_SIMD_SSE2 1
#include <emmintrin.h>
#if !defined(GPXWKT_SIMD_NO_AVX2) && (defined(__GNUC__) || defined(__clang__))
#define GPXWKT_SIMD_AVX2 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#elif defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define GPXWKT_SIMD_NEON 1
#include <arm_neon.h>
#elif defined(__wasm_simd128__)
#define GPXWKT_SIMD_WASM 1
#include <wasm_simd128.h>
#else
#define GPXWKT_SIMD_SCALAR 1
#endif

namespace xml_reader::simd {

// The name of the compiled-in sixteen-byte implementation, for tests and messages.
#if defined(GPXWKT_SIMD_SSE2)
inline constexpr const char* k_base_name = "sse2";
#elif defined(GPXWKT_SIMD_NEON)
inline constexpr const char* k_base_name = "neon";
#elif defined(GPXWKT_SIMD_WASM)
inline constexpr const char* k_base_name = "wasm128";
#else
inline constexpr const char* k_base_name = "scalar";
#endif

// The lanes of a comparison, `LaneBits` bits per lane (all set for a true lane), lane 0 in the
// lowest bits.
template <unsigned Lanes, unsigned LaneBits>
struct lane_mask {
  static constexpr unsigned lanes = Lanes;
  std::uint64_t bits;

  static constexpr std::uint64_t k_all =
      Lanes * LaneBits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (Lanes * LaneBits)) - 1;

  bool any() const { return bits != 0; }
  bool all() const { return bits == k_all; }
  // The first true lane; only when any() holds.
  unsigned first() const { return static_cast<unsigned>(std::countr_zero(bits)) / LaneBits; }
  // The lanes that are false.
  lane_mask operator~() const { return {bits ^ k_all}; }
  lane_mask operator&(lane_mask o) const { return {bits & o.bits}; }
  // Only the lanes before lane `n` (n <= Lanes).
  lane_mask before(unsigned n) const {
    return {n * LaneBits >= 64 ? bits : bits & ((std::uint64_t{1} << (n * LaneBits)) - 1)};
  }
  // The number of true lanes. No popcount instruction in the baseline x86-64: the bits are
  // added in parallel.
  unsigned count() const {
    std::uint64_t x = bits;
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56) / LaneBits;
  }
};

#if defined(GPXWKT_SIMD_SSE2)

struct bytes16 {
  static constexpr std::size_t size = 16;
  using mask = lane_mask<16, 1>;
  __m128i v;

  static bytes16 load(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
  void store(void* p) const { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  // The first eight lanes.
  void store_low8(void* p) const { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
  static bytes16 splat(char c) { return {_mm_set1_epi8(c)}; }
  static bytes16 zero() { return {_mm_setzero_si128()}; }

  friend bytes16 operator==(bytes16 a, bytes16 b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
  friend bytes16 operator|(bytes16 a, bytes16 b) { return {_mm_or_si128(a.v, b.v)}; }
  friend bytes16 operator&(bytes16 a, bytes16 b) { return {_mm_and_si128(a.v, b.v)}; }
  // a & ~b
  friend bytes16 and_not(bytes16 a, bytes16 b) { return {_mm_andnot_si128(b.v, a.v)}; }
  // Lane by lane, wrapping.
  friend bytes16 operator+(bytes16 a, bytes16 b) { return {_mm_add_epi8(a.v, b.v)}; }
  friend bytes16 operator-(bytes16 a, bytes16 b) { return {_mm_sub_epi8(a.v, b.v)}; }
  // a <= b, the lanes as unsigned bytes.
  friend bytes16 le_unsigned(bytes16 a, bytes16 b) {
    return {_mm_cmpeq_epi8(_mm_min_epu8(a.v, b.v), a.v)};
  }
  // a < b, the lanes as signed bytes.
  friend bytes16 lt_signed(bytes16 a, bytes16 b) { return {_mm_cmplt_epi8(a.v, b.v)}; }

  mask bits() const { return {static_cast<std::uint32_t>(_mm_movemask_epi8(v))}; }
  // The sum of the lanes as unsigned bytes.
  std::uint32_t sum() const {
    const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint32_t>(_mm_extract_epi16(sums, 4));
  }
};

// Sixteen UTF-16 code units, the first eight in `a`'s bytes and the rest in `b`'s, each in the
// byte order `big` says, narrowed to one byte each: a unit above 0xFF becomes 0xFF, or 0x00 here
// for units from 0x8000 on.
inline bytes16 narrow_units(bytes16 a, bytes16 b, bool big) {
  if (big) {
    a.v = _mm_or_si128(_mm_slli_epi16(a.v, 8), _mm_srli_epi16(a.v, 8));
    b.v = _mm_or_si128(_mm_slli_epi16(b.v, 8), _mm_srli_epi16(b.v, 8));
  }
  // Little-endian x86-64: a 16-bit lane is now the unit. Saturation does the rest; it reads
  // the lanes as signed, so units from 0x8000 on become 0x00, which needs attention as well.
  return {_mm_packus_epi16(a.v, b.v)};
}

#elif defined(GPXWKT_SIMD_NEON)

struct bytes16 {
  static constexpr std::size_t size = 16;
  // Four bits per lane: NEON has no movemask; narrowing each 16-bit pair of lanes by four bits
  // (shrn) keeps a nibble of each byte lane, which is one instruction.
  using mask = lane_mask<16, 4>;
  uint8x16_t v;

  static bytes16 load(const void* p) { return {vld1q_u8(static_cast<const std::uint8_t*>(p))}; }
  void store(void* p) const { vst1q_u8(static_cast<std::uint8_t*>(p), v); }
  void store_low8(void* p) const { vst1_u8(static_cast<std::uint8_t*>(p), vget_low_u8(v)); }
  static bytes16 splat(char c) { return {vdupq_n_u8(static_cast<std::uint8_t>(c))}; }
  static bytes16 zero() { return {vdupq_n_u8(0)}; }

  friend bytes16 operator==(bytes16 a, bytes16 b) { return {vceqq_u8(a.v, b.v)}; }
  friend bytes16 operator|(bytes16 a, bytes16 b) { return {vorrq_u8(a.v, b.v)}; }
  friend bytes16 operator&(bytes16 a, bytes16 b) { return {vandq_u8(a.v, b.v)}; }
  friend bytes16 and_not(bytes16 a, bytes16 b) { return {vbicq_u8(a.v, b.v)}; }
  friend bytes16 operator+(bytes16 a, bytes16 b) { return {vaddq_u8(a.v, b.v)}; }
  friend bytes16 operator-(bytes16 a, bytes16 b) { return {vsubq_u8(a.v, b.v)}; }
  friend bytes16 le_unsigned(bytes16 a, bytes16 b) { return {vcleq_u8(a.v, b.v)}; }
  friend bytes16 lt_signed(bytes16 a, bytes16 b) {
    return {vcltq_s8(vreinterpretq_s8_u8(a.v), vreinterpretq_s8_u8(b.v))};
  }

  mask bits() const {
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(v), 4);
    return {vget_lane_u64(vreinterpret_u64_u8(nibbles), 0)};
  }
  std::uint32_t sum() const { return vaddlvq_u8(v); }
};

inline bytes16 narrow_units(bytes16 a, bytes16 b, bool big) {
  // The even bytes and the odd bytes of the 32, in memory order: which of them is the high
  // byte of a unit is the encoding's byte order, not the processor's.
  const uint8x16_t even = vuzp1q_u8(a.v, b.v);
  const uint8x16_t odd = vuzp2q_u8(a.v, b.v);
  const uint8x16_t low = big ? odd : even;
  const uint8x16_t high = big ? even : odd;
  return {vorrq_u8(low, vtstq_u8(high, high))};
}

#elif defined(GPXWKT_SIMD_WASM)

struct bytes16 {
  static constexpr std::size_t size = 16;
  using mask = lane_mask<16, 1>;
  v128_t v;

  static bytes16 load(const void* p) { return {wasm_v128_load(p)}; }
  void store(void* p) const { wasm_v128_store(p, v); }
  void store_low8(void* p) const { wasm_v128_store64_lane(p, v, 0); }
  static bytes16 splat(char c) { return {wasm_i8x16_splat(static_cast<std::int8_t>(c))}; }
  static bytes16 zero() { return {wasm_i64x2_const(0, 0)}; }

  friend bytes16 operator==(bytes16 a, bytes16 b) { return {wasm_i8x16_eq(a.v, b.v)}; }
  friend bytes16 operator|(bytes16 a, bytes16 b) { return {wasm_v128_or(a.v, b.v)}; }
  friend bytes16 operator&(bytes16 a, bytes16 b) { return {wasm_v128_and(a.v, b.v)}; }
  friend bytes16 and_not(bytes16 a, bytes16 b) { return {wasm_v128_andnot(a.v, b.v)}; }
  friend bytes16 operator+(bytes16 a, bytes16 b) { return {wasm_i8x16_add(a.v, b.v)}; }
  friend bytes16 operator-(bytes16 a, bytes16 b) { return {wasm_i8x16_sub(a.v, b.v)}; }
  friend bytes16 le_unsigned(bytes16 a, bytes16 b) { return {wasm_u8x16_le(a.v, b.v)}; }
  friend bytes16 lt_signed(bytes16 a, bytes16 b) { return {wasm_i8x16_lt(a.v, b.v)}; }

  mask bits() const { return {static_cast<std::uint32_t>(wasm_i8x16_bitmask(v))}; }
  std::uint32_t sum() const {
    // Pairs of bytes, then pairs of those: four 32-bit lanes.
    const v128_t quads = wasm_u32x4_extadd_pairwise_u16x8(wasm_u16x8_extadd_pairwise_u8x16(v));
    return static_cast<std::uint32_t>(wasm_i32x4_extract_lane(quads, 0)) +
           static_cast<std::uint32_t>(wasm_i32x4_extract_lane(quads, 1)) +
           static_cast<std::uint32_t>(wasm_i32x4_extract_lane(quads, 2)) +
           static_cast<std::uint32_t>(wasm_i32x4_extract_lane(quads, 3));
  }
};

inline bytes16 narrow_units(bytes16 a, bytes16 b, bool big) {
  if (big) {
    a.v = wasm_v128_or(wasm_i16x8_shl(a.v, 8), wasm_u16x8_shr(a.v, 8));
    b.v = wasm_v128_or(wasm_i16x8_shl(b.v, 8), wasm_u16x8_shr(b.v, 8));
  }
  // WebAssembly is little-endian: a 16-bit lane is now the unit. The narrowing saturates as
  // SSE2's does, reading the lanes as signed: units from 0x8000 on become 0x00.
  return {wasm_u8x16_narrow_i16x8(a.v, b.v)};
}

#else  // scalar

struct bytes16 {
  static constexpr std::size_t size = 16;
  using mask = lane_mask<16, 1>;
  unsigned char v[16];

  static bytes16 load(const void* p) {
    bytes16 r;
    std::memcpy(r.v, p, 16);
    return r;
  }
  void store(void* p) const { std::memcpy(p, v, 16); }
  void store_low8(void* p) const { std::memcpy(p, v, 8); }
  static bytes16 splat(char c) {
    bytes16 r;
    std::memset(r.v, static_cast<unsigned char>(c), 16);
    return r;
  }
  static bytes16 zero() { return splat(0); }

  template <class Op>
  static bytes16 each(bytes16 a, bytes16 b, Op op) {
    bytes16 r;
    for (int i = 0; i < 16; ++i) r.v[i] = static_cast<unsigned char>(op(a.v[i], b.v[i]));
    return r;
  }
  static unsigned lane(bool t) { return t ? 0xFFu : 0u; }

  friend bytes16 operator==(bytes16 a, bytes16 b) {
    return each(a, b, [](unsigned x, unsigned y) { return lane(x == y); });
  }
  friend bytes16 operator|(bytes16 a, bytes16 b) {
    return each(a, b, [](unsigned x, unsigned y) { return x | y; });
  }
  friend bytes16 operator&(bytes16 a, bytes16 b) {
    return each(a, b, [](unsigned x, unsigned y) { return x & y; });
  }
  friend bytes16 and_not(bytes16 a, bytes16 b) {
    return each(a, b, [](unsigned x, unsigned y) { return x & ~y; });
  }
  friend bytes16 operator+(bytes16 a, bytes16 b) {
    return each(a, b, [](unsigned x, unsigned y) { return x + y; });
  }
  friend bytes16 operator-(bytes16 a, bytes16 b) {
    return each(a, b, [](unsigned x, unsigned y) { return x - y; });
  }
  friend bytes16 le_unsigned(bytes16 a, bytes16 b) {
    return each(a, b, [](unsigned x, unsigned y) { return lane(x <= y); });
  }
  friend bytes16 lt_signed(bytes16 a, bytes16 b) {
    return each(a, b, [](unsigned x, unsigned y) {
      return lane(static_cast<signed char>(x) < static_cast<signed char>(y));
    });
  }

  mask bits() const {
    std::uint64_t m = 0;
    for (int i = 0; i < 16; ++i) m |= static_cast<std::uint64_t>(v[i] >> 7) << i;
    return {m};
  }
  std::uint32_t sum() const {
    std::uint32_t s = 0;
    for (const unsigned char b : v) s += b;
    return s;
  }
};

inline bytes16 narrow_units(bytes16 a, bytes16 b, bool big) {
  bytes16 r;
  for (int i = 0; i < 16; ++i) {
    const unsigned char* unit = i < 8 ? a.v + 2 * i : b.v + 2 * (i - 8);
    const unsigned high = big ? unit[0] : unit[1];
    const unsigned low = big ? unit[1] : unit[0];
    r.v[i] = static_cast<unsigned char>(high != 0 ? 0xFF : low);
  }
  return r;
}

#endif

#if defined(GPXWKT_SIMD_AVX2)

// Marks a function compiled for AVX2. The scans are templates made to be inlined; an AVX2
// entry point marked with this instantiates them for `bytes32`, and its operations, compiled
// for AVX2 as well, are inlined into it.
#define GPXWKT_AVX2_TARGET __attribute__((target("avx2")))

struct bytes32 {
  static constexpr std::size_t size = 32;
  using mask = lane_mask<32, 1>;
  __m256i v;

  GPXWKT_AVX2_TARGET static bytes32 load(const void* p) {
    return {_mm256_loadu_si256(static_cast<const __m256i*>(p))};
  }
  GPXWKT_AVX2_TARGET void store(void* p) const { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  GPXWKT_AVX2_TARGET static bytes32 splat(char c) { return {_mm256_set1_epi8(c)}; }
  GPXWKT_AVX2_TARGET static bytes32 zero() { return {_mm256_setzero_si256()}; }

  GPXWKT_AVX2_TARGET friend bytes32 operator==(bytes32 a, bytes32 b) {
    return {_mm256_cmpeq_epi8(a.v, b.v)};
  }
  GPXWKT_AVX2_TARGET friend bytes32 operator|(bytes32 a, bytes32 b) {
    return {_mm256_or_si256(a.v, b.v)};
  }
  GPXWKT_AVX2_TARGET friend bytes32 operator&(bytes32 a, bytes32 b) {
    return {_mm256_and_si256(a.v, b.v)};
  }
  GPXWKT_AVX2_TARGET friend bytes32 and_not(bytes32 a, bytes32 b) {
    return {_mm256_andnot_si256(b.v, a.v)};
  }
  GPXWKT_AVX2_TARGET friend bytes32 operator+(bytes32 a, bytes32 b) {
    return {_mm256_add_epi8(a.v, b.v)};
  }
  GPXWKT_AVX2_TARGET friend bytes32 operator-(bytes32 a, bytes32 b) {
    return {_mm256_sub_epi8(a.v, b.v)};
  }
  GPXWKT_AVX2_TARGET friend bytes32 le_unsigned(bytes32 a, bytes32 b) {
    return {_mm256_cmpeq_epi8(_mm256_min_epu8(a.v, b.v), a.v)};
  }
  GPXWKT_AVX2_TARGET friend bytes32 lt_signed(bytes32 a, bytes32 b) {
    return {_mm256_cmpgt_epi8(b.v, a.v)};
  }

  GPXWKT_AVX2_TARGET mask bits() const {
    return {static_cast<std::uint32_t>(_mm256_movemask_epi8(v))};
  }
  GPXWKT_AVX2_TARGET std::uint32_t sum() const {
    const __m256i sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(halves)) +
           static_cast<std::uint32_t>(_mm_extract_epi16(halves, 4));
  }
};

// Whether this processor runs AVX2 code and its system saves the AVX registers: asked of the
// processor directly (CPUID, XGETBV). GCC's __builtin_cpu_supports would do, but links in the
// run-time library's survey of every feature, which costs more than reading a small file.
inline bool has_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned xcr0, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & 6) != 6) return false;  // the SSE and AVX register state
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
}

#endif

}  // namespace xml_reader::simd
