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

// The names, statuses and hints are the engine's (main/conversion.hpp); the bindings ask for
// them here under one roof.
inline std::string_view kind_name(failure_kind kind) {
  return gpxwkt::kind_name(kind);
}
inline int exit_status(failure_kind kind) {
  return exit_status_of(kind);
}
inline std::string_view element_of(const failure_report& report) {
  return report.element;
}
inline std::string_view compression_hint(std::string_view first_bytes) {
  return gpxwkt::compression_hint(first_bytes);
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
