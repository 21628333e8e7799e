// What the bindings add to the engine's failure report (main/conversion.hpp): the first bytes
// of the input, kept by a source that passes them on, for input_hint's sentence on a document
// that is a file of another kind. The Python module and the WebAssembly build both use it; the
// names of the kinds, their classes and exit statuses are the table of docs/failures.md.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "main/conversion.hpp"
#include "xml_reader/xml_reader.hpp"

namespace gpxwkt::bindings {

// A byte source that keeps the first bytes another one gives. Until it holds input_hint_bytes,
// a short piece is topped up from the source, so that the hint sees them even where the reader
// stops at the first byte of a piece of one (a source giving a few bytes a read, a PNG file):
// the reader waits for the first input_hint_bytes, or the end, before it reads any.
class first_bytes_source final : public xml_reader::byte_source {
 public:
  explicit first_bytes_source(xml_reader::byte_source& source) : source_(source) {}

  std::size_t read(char* buffer, std::size_t size) override {
    if (ended_) return 0;
    std::size_t n = source_.read(buffer, size);
    while (n != 0 && n < size && kept_ + n < input_hint_bytes) {
      const std::size_t more = source_.read(buffer + n, size - n);
      if (more == 0) {
        ended_ = true;  // not asked again: the end is given once the piece is read
        break;
      }
      n += more;
    }
    const std::size_t keep = std::min(n, input_hint_bytes - kept_);
    std::copy_n(buffer, keep, first_ + kept_);
    kept_ += keep;
    return n;
  }

  std::string_view first_bytes() const { return {first_, kept_}; }

 private:
  xml_reader::byte_source& source_;
  char first_[input_hint_bytes] = {};
  std::size_t kept_ = 0;
  bool ended_ = false;
};

}  // namespace gpxwkt::bindings
