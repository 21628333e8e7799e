#include "main/platform.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace gpxwkt::platform {

namespace {

// A call registered by at_thread_exit, in a list of the thread's calls, the latest first.
struct exit_call {
  void (*release)(void*);
  void* value;
  exit_call* next;
};

void run_exit_calls(exit_call* call) {
  while (call != nullptr) {
    exit_call* next = call->next;
    call->release(call->value);
    delete call;
    call = next;
  }
}

}  // namespace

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

namespace {

// The fiber-local slot that holds each thread's list of exit calls. The system calls its callback
// with the slot's value when a thread ends (and for every value left when the slot is freed, as
// when a library holding this code is unloaded), outside the C runtime's and the compiler's
// thread-local storage, which mingw-w64 may already have freed by then.
class exit_call_slot {
 public:
  exit_call_slot() : index_(FlsAlloc(run)) {
    if (index_ == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
  }
  exit_call_slot(const exit_call_slot&) = delete;
  exit_call_slot& operator=(const exit_call_slot&) = delete;
  ~exit_call_slot() { FlsFree(index_); }

  exit_call* get() const { return static_cast<exit_call*>(FlsGetValue(index_)); }
  bool set(exit_call* calls) const { return FlsSetValue(index_, calls) != 0; }

 private:
  static void WINAPI run(void* calls) { run_exit_calls(static_cast<exit_call*>(calls)); }

  DWORD index_;
};

}  // namespace

void at_thread_exit(void (*release)(void*), void* value) {
  static const exit_call_slot slot;
  exit_call* call = new exit_call{release, value, slot.get()};
  if (!slot.set(call)) {
    delete call;
    throw std::bad_alloc();
  }
}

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

namespace {

// The thread's list of exit calls, run by its destructor when the thread ends: thread_local
// objects are destroyed in their storage on these systems.
struct exit_calls {
  exit_calls() = default;
  exit_calls(const exit_calls&) = delete;
  exit_calls& operator=(const exit_calls&) = delete;
  ~exit_calls() { run_exit_calls(first); }
  exit_call* first = nullptr;
};

}  // namespace

void at_thread_exit(void (*release)(void*), void* value) {
  thread_local exit_calls calls;
  calls.first = new exit_call{release, value, calls.first};
}

#endif

std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace gpxwkt::platform
