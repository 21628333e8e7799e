#include "main/platform.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <winerror.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace gpxwkt::platform {

#if defined(_WIN32)

namespace {

// The C runtime's read and write take an unsigned int count; larger requests go in pieces.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// The C runtime calls this, instead of ending the process, when a function is given a stream
// number that is not open (standard output closed by the caller, say): the function then fails
// with EBADF, which the program reports like any other error.
void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                              std::uintptr_t) {}

// The error number of the write that just failed. The C runtime maps the system's errors for a
// pipe without a reader only in part: ERROR_BROKEN_PIPE becomes EPIPE, but ERROR_NO_DATA (what
// writing into a pipe whose reader has closed it gives) and ERROR_PIPE_NOT_CONNECTED become
// EINVAL, "Invalid argument". All three are a broken pipe.
int write_error() {
  switch (_doserrno) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    default:
      return errno;
  }
}

}  // namespace

void use_binary_streams() {
  _set_invalid_parameter_handler(ignore_invalid_parameter);
  for (int fd : {standard_input, standard_output, standard_error}) _setmode(fd, _O_BINARY);
}

read_result read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    // A pipe whose writer has gone away reads as its end, as on POSIX.
    const int n =
        _read(fd, buffer, static_cast<unsigned>(size < max_transfer ? size : max_transfer));
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    if (errno != EINTR) return {0, errno};
  }
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const std::size_t piece = text.size() < max_transfer ? text.size() : max_transfer;
    const int n = _write(fd, text.data(), static_cast<unsigned>(piece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return write_error();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

open_result open_for_reading(const std::filesystem::path& path) {
  for (;;) {
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

void close_file(int fd) {
  _close(fd);
}

void advise_huge_pages(void*, std::size_t) {}

void discard_pages(void*, std::size_t) {}

#else

void use_binary_streams() {}

read_result read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    if (errno != EINTR) return {0, errno};
  }
}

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

open_result open_for_reading(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

void close_file(int fd) {
  ::close(fd);
}

void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) {
#if defined(MADV_HUGEPAGE)
  madvise(block, size, MADV_HUGEPAGE);
#endif
}

void discard_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) {
#if defined(MADV_DONTNEED)
  madvise(block, size, MADV_DONTNEED);
#endif
}

#endif

std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace gpxwkt::platform
