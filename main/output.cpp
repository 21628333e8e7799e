#include "main/output.hpp"

#include <algorithm>
#include <string>

#include "main/failure.hpp"
#include "main/platform.hpp"

namespace gpxwkt {

void output_buffer::flush() {
  if (used_ == 0) return;
  if (target_ != nullptr) {
    target_->append(buffer_, used_);
    used_ = 0;
    return;
  }
  if (sink_ != nullptr) {
    const std::string_view bytes(buffer_, used_);
    used_ = 0;
    sink_(sink_context_, bytes);
    return;
  }
  const int error = platform::write_all(fd_, std::string_view(buffer_, used_));
  // Whatever happened, the bytes are done with: after an error they are dropped, so that the
  // exit flush on the way out through the failure report does not try them again.
  used_ = 0;
  if (error != 0 && report_errors_) {
    throw failure("Sys_error", {platform::error_text(error)});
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
  static output_buffer out(platform::standard_output, true);
  return out;
}

output_buffer& standard_error() {
  static output_buffer err(platform::standard_error, false);
  return err;
}

}  // namespace gpxwkt
