// A byte source over a file descriptor, read in the sizes the reader asks for.
#pragma once

#include "xml_reader/xml_reader.hpp"

namespace gpxwkt {

class fd_source final : public xml_reader::byte_source {
 public:
  explicit fd_source(int fd) : fd_(fd) {}
  // Retries interrupted reads; any other error fails with Sys_error and the system's text.
  std::size_t read(char* buffer, std::size_t size) override;

 private:
  int fd_;
};

}  // namespace gpxwkt
