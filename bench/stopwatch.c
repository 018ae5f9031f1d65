/* Runs one command and prints how long it took, in seconds, and the
 * largest resident size it reached, in KB: "0.012345 3304".
 *
 *   stopwatch [NAME=VALUE...] COMMAND [ARG...]
 *
 * Leading NAME=VALUE words go into the command's environment, so that no
 * env process is timed with it. The command's input, output and error
 * are /dev/null, as they are for a run whose output is not a terminal.
 * The exit status is the command's.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  int first = 1;
  while (first < argc && strchr(argv[first], '=') != NULL && argv[first][0] != '=') {
    putenv(argv[first]);
    ++first;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: stopwatch [NAME=VALUE...] COMMAND [ARG...]\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, argv[first], &actions, NULL, argv + first, environ) != 0) {
    perror(argv[first]);
    return 127;
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%.6f %ld\n", seconds, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
