/* Preloaded into a program under test: notes each call it makes to the
 * allocator's tuning (mallopt) and to its give-back (malloc_trim) in the
 * file named by ALLOCATOR_CALLS_FILE, one line each: "<program> <monotonic
 * seconds> <call> <args>", then does what was asked. Every process the test starts inherits it; the
 * program's name tells the lines apart. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The clock a test reads as time.monotonic(). */
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void note(const char* line) {
  const char* path = getenv("ALLOCATOR_CALLS_FILE");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, strlen(line));
  (void)ignored;
  close(fd);
}

int mallopt(int param, int value) {
  static int (*next)(int, int);
  if (!next) next = (int (*)(int, int))dlsym(RTLD_NEXT, "mallopt");
  char line[256];
  snprintf(line, sizeof line, "%s %.6f mallopt %d %d\n", program_invocation_short_name, now(), param, value);
  note(line);
  return next ? next(param, value) : 0;
}

int malloc_trim(size_t pad) {
  static int (*next)(size_t);
  if (!next) next = (int (*)(size_t))dlsym(RTLD_NEXT, "malloc_trim");
  char line[256];
  snprintf(line, sizeof line, "%s %.6f malloc_trim %zu\n", program_invocation_short_name, now(), pad);
  note(line);
  return next ? next(pad) : 0;
}
