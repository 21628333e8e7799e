/* Runs a command COUNT times, one run after another, and prints one line per run:
 *   <wall seconds> <max resident set in KiB> <status>
 * The wall time spans process creation to reaping; the resident set is the ru_maxrss that
 * wait4 reports for the child (the figure `/usr/bin/time -f %M` prints). The status is the exit
 * status, or 128 + the signal number. Standard input comes from INPUT, standard output goes
 * to OUTPUT (both /dev/null by default), standard error goes to ERRORS or is inherited.
 *
 * usage: spawn [-n COUNT] [-i INPUT] [-o OUTPUT] [-e ERRORS] [-t SECONDS] -- COMMAND [ARG...]
 *
 * With -t, a run still going after SECONDS is killed (status 137) and no further run starts.
 *
 * posix_spawn keeps the cost of starting a run as low as the system allows, so a short run is
 * not hidden behind the measuring tool. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static volatile pid_t running = 0;

static void on_alarm(int sig) {
  (void)sig;
  if (running > 0) kill(running, SIGKILL);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void usage(void) {
  fputs(
      "usage: spawn [-n COUNT] [-i INPUT] [-o OUTPUT] [-e ERRORS] [-t SECONDS] -- COMMAND"
      " [ARG...]\n",
      stderr);
  exit(2);
}

int main(int argc, char** argv) {
  long count = 1;
  const char* input = "/dev/null";
  const char* output = "/dev/null";
  const char* errors = NULL;
  unsigned timeout = 0;
  int opt;
  while ((opt = getopt(argc, argv, "+n:i:o:e:t:")) != -1) {
    switch (opt) {
      case 'n':
        count = strtol(optarg, NULL, 10);
        break;
      case 'i':
        input = optarg;
        break;
      case 'o':
        output = optarg;
        break;
      case 'e':
        errors = optarg;
        break;
      case 't':
        timeout = (unsigned)strtoul(optarg, NULL, 10);
        break;
      default:
        usage();
    }
  }
  if (optind >= argc || count < 1) usage();
  char** command = argv + optind;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errors) {
    posix_spawn_file_actions_addopen(&actions, 2, errors, O_WRONLY | O_CREAT | O_APPEND, 0644);
  }

  if (timeout) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, NULL);
  }

  for (long i = 0; i < count; ++i) {
    pid_t pid;
    double t0 = now();
    int rc = posix_spawnp(&pid, command[0], &actions, NULL, command, environ);
    if (rc != 0) {
      fprintf(stderr, "spawn: cannot start %s or open its redirections: %s\n", command[0],
              strerror(rc));
      return 2;
    }
    running = pid;
    if (timeout) alarm(timeout);
    int status;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
      if (errno != EINTR) {
        perror("spawn: wait4");
        return 2;
      }
    }
    double wall = now() - t0;
    alarm(0);
    running = 0;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%.6f %ld %d\n", wall, usage.ru_maxrss, code);
    if (timeout && code == 128 + SIGKILL) break;
  }
  posix_spawn_file_actions_destroy(&actions);
  return 0;
}
