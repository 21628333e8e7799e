// Standard output and standard error, each written through a 4096-byte buffer; the same buffer
// can also collect its text into a string held by the caller, or hand it to a function of the
// caller's (a sink) piece by piece.
//
// Text goes into the buffer; the buffer goes to its file descriptor when it fills and when it is
// flushed. A write error on standard output, whenever it happens, fails with
// Sys_error("<the system's error text>"): losing the WKT line must never look like success. A write
// error on standard error is ignored, since there is nowhere left to report it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace gpxwkt {

class output_buffer {
 public:
  static constexpr std::size_t capacity = 4096;

  // `report_errors`: whether a failed write throws Sys_error (standard output) or is ignored
  // (standard error).
  output_buffer(int fd, bool report_errors) : fd_(fd), report_errors_(report_errors) {}
  // Appends what it writes out to `target` instead of a file descriptor; never fails.
  explicit output_buffer(std::string& target) : fd_(-1), report_errors_(false), target_(&target) {}
  // What a sink is called with: its context, then the bytes written out (a full buffer, or what
  // flush finds). A sink may throw: the bytes it was given are dropped either way.
  using sink_function = void (*)(void* context, std::string_view bytes);
  // Hands what it writes out to `sink`, called with `context`, instead of a file descriptor.
  output_buffer(sink_function sink, void* context)
      : fd_(-1), report_errors_(false), sink_(sink), sink_context_(context) {}
  output_buffer(const output_buffer&) = delete;
  output_buffer& operator=(const output_buffer&) = delete;

  // Appends `text`; every time the buffer becomes full it is written out whole.
  void write(std::string_view text) {
    // Never more than full; said so that the compiler sees the copy stays in bounds.
    if (used_ >= capacity) __builtin_unreachable();
    if (text.size() < capacity - used_) {
      std::memcpy(buffer_ + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      write_slow(text);
    }
  }

  // Where `n` more bytes can be written straight into the buffer, when more than `n` are free
  // (so that they never fill it); otherwise nullptr. Bytes written there are added by commit.
  char* room(std::size_t n) {
    if (used_ >= capacity) __builtin_unreachable();
    return n < capacity - used_ ? buffer_ + used_ : nullptr;
  }

  // Adds the first `n` bytes written at room(m), n <= m: the same as write() of them.
  void commit(std::size_t n) { used_ += n; }

  // Writes out what the buffer holds.
  void flush();

  // Bytes held, not yet written.
  std::size_t pending() const { return used_; }

 private:
  void write_slow(std::string_view text);

  int fd_;
  bool report_errors_;
  std::string* target_ = nullptr;
  sink_function sink_ = nullptr;
  void* sink_context_ = nullptr;
  std::size_t used_ = 0;
  char buffer_[capacity];
};

// The process's two buffered streams.
output_buffer& standard_output();
output_buffer& standard_error();

}  // namespace gpxwkt
