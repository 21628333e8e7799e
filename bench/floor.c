/* The floor: the least a reader of the whole input must do. Reads standard input with read(2)
 * in 64 KiB chunks and counts the '<' bytes with memchr, then prints the counts. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  static char buf[1 << 16];
  unsigned long long bytes = 0, opens = 0;
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      perror("floor: read");
      return 2;
    }
    if (n == 0) break;
    bytes += (unsigned long long)n;
    const char* p = buf;
    const char* end = buf + n;
    while ((p = memchr(p, '<', (size_t)(end - p))) != NULL) {
      ++opens;
      ++p;
    }
  }
  printf("%llu bytes, %llu '<'\n", bytes, opens);
  return 0;
}
