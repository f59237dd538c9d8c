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
#include "platform/descriptor_limit.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane::platform {

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kPrlimit = "/usr/bin/prlimit";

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
      in_(std::exchange(o.in_, -1)),
      exit_(o.exit_.exchange(kRunning)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    in_ = std::exchange(o.in_, -1);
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
  close_fd(in_);
}

Result<ChildProcess> ChildProcess::spawn(const ChildSpec& spec, int* error_number) {
  auto fail = [error_number](int e) {
    if (error_number) *error_number = e;
    return errno_error(e);
  };
  // setpriv would report these only through its exit status.
  if (::access(spec.program.c_str(), X_OK) != 0) return fail(errno);
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  auto close_pipes = [&] {
    for (int* p : {out_pipe, err_pipe, in_pipe}) {
      for (int i = 0; i < 2; ++i) close_fd(p[i]);
    }
  };
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (spec.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    const int e = errno;
    close_pipes();
    return fail(e);
  }
  SpawnAttrs sa;
  if (spec.stdin_pipe) {
    posix_spawn_file_actions_adddup2(&sa.actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&sa.actions, spec.cwd->c_str());
  posix_spawn_file_actions_adddup2(&sa.actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&sa.actions, err_pipe[1], 2);
  // The child gets its three handles and nothing else: a descriptor some
  // library opened without close-on-exec (a listener, a live connection)
  // must not outlive us in a tool server.
  posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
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
  // The child gets the descriptor limit this process was started with, not
  // the one it raised for itself: util-linux's `prlimit` sets it and execs
  // setpriv in place (the umask it inherits is the starting one already).
  const char* first = kSetpriv;
  if (const auto before = descriptor_limit_before_raise()) {
    argv_text[0] = kSetpriv;
    argv_text.insert(argv_text.begin(), {"prlimit", "--nofile=" + std::to_string(*before) + ":", "--"});
    first = kPrlimit;
  }
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = spec.env ? *spec.env : child_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, first, &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) {
    close_pipes();
    return fail(rc);
  }
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(in_pipe[0]);
  ChildProcess child;
  child.pid_ = pid;
  child.out_ = std::exchange(out_pipe[0], -1);
  child.err_ = std::exchange(err_pipe[0], -1);
  child.in_ = std::exchange(in_pipe[1], -1);
  child.pidfd_ = pidfd_open_of(pid);
  if (child.pidfd_ < 0) return fail(errno);  // the handle kills the child
  return child;
}

int ChildProcess::take_stdout() { return std::exchange(out_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_, -1); }
int ChildProcess::take_stdin() { return std::exchange(in_, -1); }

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

std::filesystem::path program_beside_self(std::string_view name, const std::filesystem::path& fallback) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path beside = self.parent_path() / name;
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return fallback;
}

bool process_group_alive(pid_t pgid) { return pgid > 0 && (::kill(-pgid, 0) == 0 || errno == EPERM); }

namespace texts {
CORVANE_TEXT(kProcessOutput, "platform.process_output",
             " Ieșirea procesului: {}", " Process output: {}", " Output del processo: {}", " Salida del proceso: {}");
}  // namespace texts

std::vector<std::string_view> last_lines_collect(std::string_view text, std::size_t n) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  if (text.empty() || n == 0) return lines;
  // Walks back from the end so a long text costs only its last lines.
  std::size_t end = text.size();
  while (lines.size() < n) {
    const auto nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  return {lines.rbegin(), lines.rend()};
}

void process_output_append(ProcessOutput& output, std::string_view bytes) {
  auto guard = output.mu.lock();
  if (!guard) return;
  util::utf8_lossy_append(output.text, bytes);
  // Cut by characters: count back kProcessOutputKeep starts of a character.
  std::size_t chars = 0;
  std::size_t i = output.text.size();
  while (i > 0) {
    --i;
    if ((static_cast<unsigned char>(output.text[i]) & 0xC0) != 0x80 && ++chars == kProcessOutputKeep) break;
  }
  if (chars == kProcessOutputKeep && i > 0) output.text.erase(0, i);
}

std::string process_output_suffix(ProcessOutput& output) {
  std::string text;
  {
    auto guard = output.mu.lock();
    if (!guard) return {};
    text = std::string(util::trim(output.text));
  }
  const auto lines = last_lines_collect(text, 6);
  if (lines.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += " | ";
    joined += lines[i];
  }
  return i18n::tr(texts::kProcessOutput, util::truncate_with_ellipsis(joined, 400));
}

}  // namespace corvane::platform
