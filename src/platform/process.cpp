#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "i18n/text.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane::platform {

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

AppError errno_error(int err) { return app_error_from_io(std::error_code(err, std::generic_category())); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int pidfd_open_of(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// The few variables the child inherits.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (const char* name : {"PATH", "HOME", "LANG"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      exit_(o.exit_.exchange(kRunning)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    exit_.store(o.exit_.exchange(kRunning));
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (pid_ > 0) {
    if (exit_.load() == kRunning) {
      kill_group();
      // Killed: the wait is short. Reaping here leaves no zombie behind.
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      // The leader's group may hold others; it is ours until reaped above.
      ::kill(-pid_, SIGKILL);
    }
  }
  pid_ = -1;
  exit_.store(kRunning);
  close_fd(pidfd_);
  close_fd(out_);
  close_fd(err_);
}

Result<ChildProcess> ChildProcess::spawn(const ChildSpec& spec) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return errno_error(errno);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return errno_error(e);
  }
  auto close_pipes = [&] {
    for (int* p : {out_pipe, err_pipe}) {
      for (int i = 0; i < 2; ++i) close_fd(p[i]);
    }
  };
  SpawnAttrs sa;
  posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&sa.actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&sa.actions, err_pipe[1], 2);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text{"setpriv", "--pdeathsig", "KILL", "--", spec.program.string()};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kSetpriv, &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) {
    close_pipes();
    return errno_error(rc);
  }
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  ChildProcess child;
  child.pid_ = pid;
  child.out_ = out_pipe[0];
  child.err_ = err_pipe[0];
  child.pidfd_ = pidfd_open_of(pid);
  if (child.pidfd_ < 0) return errno_error(errno);  // the handle kills the child
  return child;
}

int ChildProcess::take_stdout() { return std::exchange(out_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_, -1); }

void ChildProcess::kill_group() {
  if (pid_ > 0 && exit_.load() == kRunning) ::kill(-pid_, SIGKILL);
}

std::optional<ChildExit> ChildProcess::try_reap() {
  if (pid_ <= 0 || exit_.load() != kRunning) return exit_status();
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r != pid_) return std::nullopt;
  exit_.store(WIFEXITED(status) ? WEXITSTATUS(status) : kSignalled);
  return exit_status();
}

std::optional<ChildExit> ChildProcess::exit_status() const {
  const int e = exit_.load();
  if (e == kRunning) return std::nullopt;
  ChildExit out;
  if (e != kSignalled) out.code = e;
  return out;
}

bool process_group_alive(pid_t pgid) { return pgid > 0 && (::kill(-pgid, 0) == 0 || errno == EPERM); }

namespace texts {
CORVANE_TEXT(kProcessOutput, "platform.process_output",
             " Ieșirea procesului: {}", " Process output: {}", " Output del processo: {}", " Salida del proceso: {}");
}  // namespace texts

std::string process_output_suffix(ProcessOutput& output) {
  std::string text;
  {
    auto guard = output.mu.lock();
    if (!guard) return {};
    text = std::string(util::trim(output.text));
  }
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.empty()) return {};
  const std::size_t first = lines.size() > 6 ? lines.size() - 6 : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += " | ";
    joined += lines[i];
  }
  return i18n::tr(texts::kProcessOutput, util::truncate_with_ellipsis(joined, 400));
}

}  // namespace corvane::platform
