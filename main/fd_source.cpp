/*
 * Reads from the descriptor through the platform layer, turning a nonzero error code into a
 * Sys_error failure.
 */
#include "main/fd_source.hpp"

#include "main/failure.hpp"
#include "main/platform.hpp"

namespace gpxwkt {

std::size_t fd_source::read(char* buffer, std::size_t size) {
  const platform::read_result r = platform::read_some(fd_, buffer, size);
  if (r.error != 0) throw failure("Sys_error", {platform::error_text(r.error)});
  return r.size;
}

}  // namespace gpxwkt
