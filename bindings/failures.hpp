// What the bindings add to the engine's failure report (main/conversion.hpp): the hint of a
// document that is a compressed file, from the first bytes of the input, kept by a source that
// passes them on. The Python module and the WebAssembly build both use it; the names of the
// kinds, their classes and exit statuses are the table of docs/failures.md.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "main/conversion.hpp"
#include "xml_reader/xml_reader.hpp"

namespace gpxwkt::bindings {

// The bytes compression_hint looks at (zip's four at most).
inline constexpr std::size_t hint_bytes = 4;

// The hint of a failure: for a document the reader refused, whether its first bytes are those
// of a compressed file. Empty otherwise.
inline std::string_view hint_of(const failure_report& report, std::string_view first_bytes) {
  if (report.kind != failure_kind::xml_error) return {};
  return compression_hint(first_bytes);
}

// A byte source that keeps the first bytes another one gives.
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
