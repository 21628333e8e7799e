#include "main/output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "main/failure.hpp"

namespace gpxwkt {

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void output_buffer::flush() {
  if (used_ == 0) return;
  const int error = write_all(fd_, std::string_view(buffer_, used_));
  // Whatever happened, the bytes are done with: after an error they are dropped, so that the
  // exit flush on the way out through the failure report does not try them again.
  used_ = 0;
  if (error != 0 && report_errors_) {
    throw failure("Sys_error", {std::string(std::strerror(error))});
  }
}

void output_buffer::write_slow(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), capacity - used_);
    std::memcpy(buffer_ + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
    if (used_ == capacity) flush();
  }
}

output_buffer& standard_output() {
  static output_buffer out(STDOUT_FILENO, true);
  return out;
}

output_buffer& standard_error() {
  static output_buffer err(STDERR_FILENO, false);
  return err;
}

}  // namespace gpxwkt
