// What the extension's two files of entry points share (gpxwkt_pg.cpp: the lines, points and
// geometry; layers_pg.cpp: the document's layers): the value handed to the reader in pieces with
// a look at a pending cancel, failures raised as errors of one vocabulary, and hexadecimal EWKB
// for the geometry type's input. The definitions are in gpxwkt_pg.cpp, whose top tells how the
// C++ half and the PostgreSQL half of a call stay apart.
//
// Included after the C++ library's and the engine's headers, as PostgreSQL's own headers are.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "main/conversion.hpp"
#include "xml_reader/xml_reader.hpp"

extern "C" {
#include "postgres.h"
}
extern "C" {
#include "fmgr.h"
}

namespace gpxwkt_pg {

using gpxwkt::failure_kind;

// Thrown through the engine when the backend has a cancel or a termination to act on; caught at
// the top of the conversion, never seen by PostgreSQL.
struct interrupted {};

// Throws `interrupted` when CHECK_FOR_INTERRUPTS() would now end the statement or the backend.
void check_stop();

// After a reading that check_stop ended, every C++ object gone: says so at DEBUG1 ("gpxwkt:
// stopped for a pending interrupt", for whoever traces a cancel, the tests among them), then
// CHECK_FOR_INTERRUPTS(), which raises the cancel's or the termination's error. Should the
// backend not act on it after all, the caller reads again.
void serve_interrupt();

// A count of nanoseconds as microseconds, the nearest, ties to even: how every time and
// duration of the extension becomes PostgreSQL's microseconds. N: std::int64_t, or the
// figures' 128-bit count.
template <class N>
constexpr N nearest_microseconds(N nanoseconds) {
  N us = nanoseconds / 1000;
  N rest = nanoseconds % 1000;
  if (rest < 0) {
    rest += 1000;
    us -= 1;
  }
  if (rest > 500 || (rest == 500 && (us & 1) != 0)) ++us;
  return us;
}

// The input function of a geometry type (PostGIS's geometry, in whatever schema it was
// installed), looked up once per call site and kept in the call's fn_extra.
struct geometry_input {
  FmgrInfo function;
  Oid io_param;
};
const geometry_input& geometry_input_of(FunctionCallInfo fcinfo, Oid type);

// The document as PostgreSQL handed it over.
struct document_bytes {
  const char* data;
  std::size_t size;
  // A text or xml value: characters PostgreSQL has decoded, given as UTF-8 here, and read as
  // UTF-8 whatever the document's own declaration says. A bytea: the document's bytes, whose
  // encoding the reader works out as the program does.
  bool utf8;
  // Copies made for this call (the detoasted value, its conversion to UTF-8), given back as
  // soon as the document is read; null where the value was used in place.
  void* copies[2];
};

// The UTF-8 byte-order mark: put in front of a text or xml value (that does not begin with one),
// it makes the reader take the characters as UTF-8 and not look at the encoding the declaration
// names, with columns counted as without it; the same as the reader's forced encoding, which
// gpxwkt::read_tracks and read_document do not take.
inline constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// The reader's input: a prefix, then the value, in pieces of at most 1 MiB (the reader asks for
// less), with a look at the interrupt flags before each.
class value_source final : public xml_reader::byte_source {
 public:
  value_source(std::string_view prefix, std::string_view bytes) : prefix_(prefix), bytes_(bytes) {}

  std::size_t read(char* buffer, std::size_t size) override {
    check_stop();
    std::string_view& from = prefix_.empty() ? bytes_ : prefix_;
    const std::size_t n = std::min({size, piece, from.size()});
    std::memcpy(buffer, from.data(), n);
    from.remove_prefix(n);
    return n;
  }

 private:
  static constexpr std::size_t piece = std::size_t{1} << 20;
  std::string_view prefix_;
  std::string_view bytes_;
};

enum class input_kind : std::uint8_t { bytea, text };

// Argument 0, fetched (detoasted, a text converted to UTF-8).
document_bytes argument(FunctionCallInfo fcinfo, input_kind kind);

// Gives back the copies of the value once it has been read, so that a large document and its
// result are not held at once. pfree of a chunk of this call's own never raises an error.
void release(document_bytes& d) noexcept;

struct failure_data {
  failure_kind kind;
  std::uint64_t line;
  std::uint64_t column;
  char description[256];  // the program's, at most 255 characters
  char element[64];       // the element it concerns ("trkpt", "ele" ...), or empty
  char hint[128];         // input_hint's sentence, or empty
};

template <std::size_t N>
void copy_text(char (&to)[N], std::string_view from) noexcept {
  const std::size_t n = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The document's first bytes, kept for the hint of a failure: the value may be gone by then.
struct first_bytes {
  char bytes[gpxwkt::input_hint_bytes] = {};
  std::size_t size = 0;

  explicit first_bytes(const document_bytes& d) noexcept : size(std::min(d.size, sizeof bytes)) {
    std::memcpy(bytes, d.data, size);
  }
  std::string_view hint(gpxwkt::failure_kind kind) const noexcept {
    return gpxwkt::input_hint(kind, std::string_view(bytes, size));
  }
};

// Records the failure `r` in a call's outcome (a `how` whose enumeration has `failed`, and a
// `failure_data failure`).
template <class Outcome>
void set_failure(Outcome& o, const gpxwkt::failure_report& r, std::string_view hint = {}) noexcept {
  o.how = decltype(o.how)::failed;
  o.failure.kind = r.kind;
  o.failure.line = r.line;
  o.failure.column = r.column;
  copy_text(o.failure.description, r.description);
  copy_text(o.failure.element, r.element);
  copy_text(o.failure.hint, hint);
}

// The failure of the exception being handled, with the hint for a document beginning `first`.
template <class Outcome>
void set_failure(Outcome& o, const first_bytes& first) noexcept {
  const gpxwkt::failure_report r = gpxwkt::report_of(std::current_exception());
  set_failure(o, r, first.hint(r.kind));
}

// Whether the failure is the document's own, one that the _or_null forms answer with NULL (or
// no rows) and the failure functions describe. Exhausted memory says nothing of the document.
bool document_failure(failure_kind kind);

// The failure as an error: the description as the message, DETAIL "line L, column C" where the
// place is known, the hint as HINT, the kind's SQLSTATE (docs/failures.md).
[[noreturn]] void raise_failure(const failure_data& f);

// The failure as the record the failure functions return (kind, description, line, column,
// element, hint; NULL where unknown); `function` names the caller in the error of a call where
// no record can be returned.
Datum failure_record(FunctionCallInfo fcinfo, const failure_data& f, const char* function);

// A result past the 1 GB a PostgreSQL value holds (54000).
[[noreturn]] void raise_too_long(const char* what);

// EWKB: the byte order (1 little-endian, 0 big-endian; the machine's), the type with the SRID
// flag and the Z and M flags as asked, the SRID, then the geometry's own (see gpx_geometry).
constexpr std::uint32_t ewkb_point = 1;
constexpr std::uint32_t ewkb_multilinestring = 5;
constexpr std::uint32_t ewkb_linestring = 2;
constexpr std::uint32_t ewkb_z_flag = 0x80000000;
constexpr std::uint32_t ewkb_m_flag = 0x40000000;
constexpr std::uint32_t ewkb_srid_flag = 0x20000000;
constexpr std::uint8_t ewkb_byte_order = std::endian::native == std::endian::little ? 1 : 0;

class hex_writer {
 public:
  explicit hex_writer(char* out) : out_(out) {}
  void bytes(const void* data, std::size_t n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      *out_++ = digits[b[i] >> 4];
      *out_++ = digits[b[i] & 15];
    }
  }
  template <class T>
  void value(T v) {
    bytes(&v, sizeof v);
  }
  char* end() const { return out_; }

 private:
  char* out_;
};

}  // namespace gpxwkt_pg
