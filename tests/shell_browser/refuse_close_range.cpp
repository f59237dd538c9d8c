// Runs a program where close_range is refused, as a kernel before it
// (ENOSYS) or a sandbox that answers the calls it doesn't know (EPERM) has
// it: a seccomp filter, kept across exec, answers the call with that error.
//   refuse_close_range ENOSYS|EPERM <program> [<argument>...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "the filter's architecture is not known here"
#endif

bool refuse(unsigned error) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog fprog{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Without privileges a filter needs no_new_privs, which exec keeps.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "ENOSYS") != 0 && std::strcmp(argv[1], "EPERM") != 0)) {
    std::fprintf(stderr, "usage: %s ENOSYS|EPERM <program> [<argument>...]\n", argv[0]);
    return 2;
  }
  const int error = std::strcmp(argv[1], "ENOSYS") == 0 ? ENOSYS : EPERM;
  if (!refuse(unsigned(error))) {
    std::fprintf(stderr, "the filter could not be installed: %s\n", std::strerror(errno));
    return 1;
  }
  // The filter answers as it should before the program runs under it (a
  // range past any descriptor closes nothing, were the call let through).
  errno = 0;
  if (::syscall(SYS_close_range, ~0U - 1, ~0U, 0) != -1 || errno != error) {
    std::fprintf(stderr, "close_range still runs (errno %d)\n", errno);
    return 1;
  }
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
