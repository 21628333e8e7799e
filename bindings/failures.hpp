// What every binding says of a failure, beyond the engine's report: the failure's name as the
// bindings' `kind` field spells it, the program's exit status, the element the failure concerns,
// and a hint when the input is a compressed file rather than a GPX document. The table of
// docs/failures.md lists the same names; the Python module and the WebAssembly build both take
// them from here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "main/conversion.hpp"
#include "xml_reader/xml_reader.hpp"

namespace gpxwkt::bindings {

// The `kind` of a failure: the C++ name of its failure_kind. A template so that a kind the
// engine adds later is named here as soon as it exists.
template <class Kind = failure_kind>
std::string_view kind_name(Kind kind) {
  if constexpr (requires { Kind::bad_value; }) {
    if (kind == Kind::bad_value) return "bad_value";
  }
  switch (kind) {
    case Kind::too_few_points:
      return "too_few_points";
    case Kind::xml_error:
      return "xml_error";
    case Kind::root_not_found:
      return "root_not_found";
    case Kind::bad_tree:
      return "bad_tree";
    case Kind::not_found:
      return "not_found";
    case Kind::failure:
      return "failure";
    case Kind::sys_error:
      return "sys_error";
    case Kind::out_of_memory:
      return "out_of_memory";
    default:
      return "failure";
  }
}

// The program's exit status for a failure: 1 for the refusal of too few points, 2 otherwise.
inline int exit_status(failure_kind kind) {
  return kind == failure_kind::too_few_points ? 1 : 2;
}

// The name of the element a failure concerns ("trkpt", "ele", "time"), empty when the report
// names none (and while the engine's report has no such field).
template <class Report>
std::string_view element_of(const Report& report) {
  if constexpr (requires { report.element; }) {
    return report.element;
  } else {
    return {};
  }
}

// A sentence for a document that is a compressed file, by its first bytes (gzip 1f 8b, zip
// 50 4b 03 04, bzip2 42 5a 68); empty for anything else.
inline std::string_view compression_hint(std::string_view first_bytes) {
  if (first_bytes.starts_with("\x1f\x8b")) {
    return "the input is gzip-compressed: decompress it first";
  }
  if (first_bytes.starts_with("PK\x03\x04")) {
    return "the input is a zip archive: extract the GPX file from it first";
  }
  if (first_bytes.starts_with("BZh")) return "the input is bzip2-compressed: decompress it first";
  return {};
}

// The bytes compression_hint looks at.
inline constexpr std::size_t hint_bytes = 4;

// A byte source that keeps the first bytes another one gives, for compression_hint.
class first_bytes_source final : public xml_reader::byte_source {
 public:
  explicit first_bytes_source(xml_reader::byte_source& source) : source_(source) {}

  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = source_.read(buffer, size);
    const std::size_t more = std::min(n, hint_bytes - kept_);
    std::copy_n(buffer, more, first_ + kept_);
    kept_ += more;
    return n;
  }

  std::string_view first_bytes() const { return {first_, kept_}; }

 private:
  xml_reader::byte_source& source_;
  char first_[hint_bytes] = {};
  std::size_t kept_ = 0;
};

}  // namespace gpxwkt::bindings
