// What the filter needs of the operating system, in one place: the three standard streams as
// bytes, opening a file by name (for the bindings), the system's text for an error number, hints
// about huge pages and pages no longer needed, and a call at a thread's end. The POSIX and the
// Windows forms live side by side in platform.cpp; nothing else in the program includes a
// system header.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace gpxwkt::platform {

// The standard streams by their C runtime numbers, the same on every system.
inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// Makes the three standard streams carry bytes unchanged. Windows' C runtime opens them in text
// mode, which would turn CR LF into LF and stop reading at the first 0x1A byte, and write the
// line's final LF as CR LF; elsewhere there is nothing to do. Called once, before any I/O.
void use_binary_streams();

// What one read gave: `size` bytes (0 at the end of the input), or the error number `error`.
struct read_result {
  std::size_t size;
  int error;
};

// Reads at most `size` bytes from `fd` into `buffer`, retrying interrupted reads.
read_result read_some(int fd, char* buffer, std::size_t size);

// What opening a file gave: its descriptor, or -1 and the error number `error`.
struct open_result {
  int fd;
  int error;
};

// Opens the file at `path` for reading bytes unchanged (binary mode on Windows, where the path
// is UTF-16 and opened with _wopen), not inherited by child processes; retries an interrupted
// open. Not used by the filter, which opens nothing: for the bindings, which read a file by name.
open_result open_for_reading(const std::filesystem::path& path);

// Closes a descriptor from open_for_reading. Errors are ignored: nothing was written.
void close_file(int fd);

// Writes `text` to `fd` whole, retrying interrupted and short writes. Returns the error number of
// a failed write, 0 on success. A reader that has gone away is, on POSIX, the default SIGPIPE,
// which ends the process like any Unix filter; on Windows, which has no such signal, it is a write
// error like any other.
int write_all(int fd, std::string_view text);

// The C library's text for the error number `error` (strerror's), as Sys_error shows it.
std::string error_text(int error);

// Asks that the memory block [block, block + size) be backed by huge pages, where the system
// offers them; a hint that changes nothing else when declined.
void advise_huge_pages(void* block, std::size_t size);

// Gives the pages of the memory block [block, block + size) (aligned to pages) back to the
// system ahead of freeing it: the allocator may keep a freed block for later instead of
// returning it, resident all that time. What the block held is lost; it reads as zeros if used
// again. Does nothing where the system offers no such call.
void discard_pages(void* block, std::size_t size);

// Calls `release(value)` when the calling thread ends, for what a thread keeps until its end (the
// calling thread's point store); calls registered on one thread run in the reverse order. Use this
// rather than a thread_local object with a destructor: mingw-w64's GCC frees a thread's
// thread_local storage (its emulated TLS) before it runs the destructors of the objects in it, so
// such a destructor reads freed memory. On Windows the calls run from a fiber-local slot's
// callback, which the system passes the value; elsewhere a thread_local object runs them. Nothing
// here reads thread-local storage when the thread ends: `release` must not either. Throws bad_alloc
// when the registration cannot be made.
void at_thread_exit(void (*release)(void*), void* value);

}  // namespace gpxwkt::platform
