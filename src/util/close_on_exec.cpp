/*
 * Adds the flag to those the descriptor already has; a failed read changes nothing.
 */
#include "util/close_on_exec.hpp"

#include <fcntl.h>

namespace corvane::util {

void close_on_exec(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace corvane::util
