#include "main/fd_source.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "main/failure.hpp"

namespace gpxwkt {

std::size_t fd_source::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    throw failure("Sys_error", {std::string(std::strerror(errno))});
  }
}

}  // namespace gpxwkt
