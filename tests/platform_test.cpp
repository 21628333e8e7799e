// The platform file's reads and writes: what they report depends on what the call returned, never
// on an error number left behind by an earlier call (madvise, for one, may fail and leave one).
// And the calls made when a thread ends.
#include "main/platform.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace platform = gpxwkt::platform;

// A pipe: descriptors to read from and to write to.
struct pipe_ends {
  pipe_ends() {
#if defined(_WIN32)
    ok = _pipe(fd, 4096, _O_BINARY) == 0;
#else
    ok = pipe(fd) == 0;
#endif
  }
  ~pipe_ends() {
    for (const int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void close_writer() {
    close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
  bool ok;
};

TEST(Platform, ReadReportsTheEndAndTheBytesWhateverErrnoHeld) {
  platform::use_binary_streams();
  // Error numbers an earlier call may have left behind.
  for (const int stale : {EBADF, EINVAL, ENOMEM, EIO, EAGAIN}) {
    SCOPED_TRACE(stale);
    pipe_ends p;
    ASSERT_TRUE(p.ok);
    errno = stale;
    ASSERT_EQ(platform::write_all(p.fd[1], "abc"), 0);
    p.close_writer();
    char buffer[16];
    errno = stale;
    platform::read_result r = platform::read_some(p.fd[0], buffer, sizeof buffer);
    EXPECT_EQ(r.error, 0);
    ASSERT_EQ(r.size, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // The end of the input.
    errno = stale;
    r = platform::read_some(p.fd[0], buffer, sizeof buffer);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.error, 0);
  }
  // An empty file, the same.
  std::FILE* const empty = std::tmpfile();
  ASSERT_NE(empty, nullptr);
  char buffer[16];
  errno = ENOMEM;
  const platform::read_result r = platform::read_some(fileno(empty), buffer, sizeof buffer);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.error, 0);
  std::fclose(empty);
}

TEST(Platform, ReadAndWriteReportTheirOwnErrors) {
  platform::use_binary_streams();  // on Windows, a bad descriptor is then an error, not an abort
  pipe_ends p;
  ASSERT_TRUE(p.ok);
  char buffer[16];
  // The pipe's ends the wrong way round.
  errno = 0;
  const platform::read_result r = platform::read_some(p.fd[1], buffer, sizeof buffer);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.error, EBADF);
  errno = 0;
  EXPECT_EQ(platform::write_all(p.fd[0], "abc"), EBADF);
  EXPECT_EQ(platform::error_text(EBADF), "Bad file descriptor");
}

// Each ending thread runs its own calls, the latest first, by the time it is joined, and only
// its own; the values reach the calls unchanged.
TEST(Platform, CallsAtAThreadsEndRunWhenItEndsLatestFirst) {
  struct record {
    std::vector<int> calls;
  };
  auto note = [](void* value) {
    auto* entry = static_cast<std::pair<record*, int>*>(value);
    entry->first->calls.push_back(entry->second);
    delete entry;
  };
  record first, second;
  std::thread([&] {
    platform::at_thread_exit(note, new std::pair<record*, int>(&first, 1));
    platform::at_thread_exit(note, new std::pair<record*, int>(&first, 2));
    platform::at_thread_exit(note, new std::pair<record*, int>(&first, 3));
  }).join();
  EXPECT_EQ(first.calls, (std::vector<int>{3, 2, 1}));
  std::thread([&] {
    platform::at_thread_exit(note, new std::pair<record*, int>(&second, 4));
  }).join();
  EXPECT_EQ(first.calls, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(second.calls, (std::vector<int>{4}));
}

}  // namespace
