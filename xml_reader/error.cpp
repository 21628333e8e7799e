/*
 * Builds error texts that lead with the position, and serves a document held in memory piece by
 * piece.
 */
#include <algorithm>
#include <cstring>

#include "xml_reader/xml_reader.hpp"

namespace xml_reader {

namespace {
std::string place(std::uint64_t line, std::uint64_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}
}  // namespace

xml_error::xml_error(xml_errc code, std::string kind, std::uint64_t line, std::uint64_t column)
    : std::runtime_error(place(line, column) + ": " + kind),
      code_(code),
      kind_(std::move(kind)),
      line_(line),
      column_(column),
      message_(what()) {}

std::size_t memory_source::read(char* buffer, std::size_t size) {
  // Zero once the bytes run out; with 10 bytes left, `size` 8 and `piece_` 4, a call gives 4.
  const std::size_t n = std::min({size, piece_, bytes_.size()});
  if (n != 0) std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

}  // namespace xml_reader
