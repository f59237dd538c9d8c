#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "i18n/text.hpp"
#include "platform/descriptor_limit.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane::platform {

namespace texts {
CORVANE_TEXT(kChildFolder, "platform.child_folder",
             "Dosarul de lucru {} nu poate fi folosit: {}", "The working folder {} can't be used: {}",
             "La cartella di lavoro {} non può essere usata: {}", "La carpeta de trabajo {} no se puede usar: {}");
CORVANE_TEXT(kChildSetup, "platform.child_setup",
             "Procesul copil nu a putut fi pregătit ({}): {}", "The child process couldn't be prepared ({}): {}",
             "Il processo figlio non ha potuto essere preparato ({}): {}",
             "No se ha podido preparar el proceso hijo ({}): {}");
}  // namespace texts

namespace {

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

// What the child does between vfork and exec, all of it worked out by the
// parent beforehand: until it execs, the child runs on our memory, so it
// only makes system calls. A step that fails is written to `report` (its
// number and errno) before the child exits; exec closes `report`, so the
// parent reading its end at once learns which.
enum class ChildStep : int { group = 1, parent_death, input, output, folder, program, limit };

struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // none: ours
  int input = -1;             // -1: /dev/null
  int output = -1;
  int errors = -1;
  int report = -1;
  pid_t parent = 0;
  rlim_t open_limit = 0;  // ours: the descriptors the child may hold are below it
  bool limit_reset = false;
  rlimit limit{};
};

struct StepReport {
  int step = 0;
  int error = 0;
};

void step_report(const ChildPlan& plan, ChildStep step, int error) {
  const StepReport r{int(step), error};
  (void)!::write(plan.report, &r, sizeof r);
}

[[noreturn]] void step_failed(const ChildPlan& plan, ChildStep step) {
  step_report(plan, step, errno);
  ::_exit(127);
}

// `from` onto `to`, without close-on-exec.
bool move_to(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// Closes every descriptor from 3 up but `keep`, with nothing but system
// calls (the child runs on our memory). close_range may be refused in any
// way: a kernel before it (ENOSYS), a sandbox that answers the calls it
// doesn't know with EPERM. Then the kernel's own list of the child's open
// descriptors says which; without /proc, each one below `open_limit` (ours,
// not yet lowered to the child's) by hand.
void close_from_3_but(int keep, rlim_t open_limit) {
  auto close_range = [](unsigned first, unsigned last) {
    return first > last || ::syscall(SYS_close_range, first, last, 0) == 0;
  };
  const unsigned k = unsigned(keep);
  if (close_range(3, k - 1) && close_range(k + 1, ~0U)) return;
  // Opened here, not before the fork: the child's table is a copy, and
  // /proc/self is the child only once it runs.
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(dirent64) char entries[4096];
    bool listed = true;
    for (;;) {
      const ssize_t n = ::getdents64(dir, entries, sizeof entries);
      if (n <= 0) {
        listed = n == 0;
        break;
      }
      // The listing goes by number: closing those already read moves none.
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(entries + at);
        at += e->d_reclen;
        int fd = 0;
        const char* c = e->d_name;
        for (; *c >= '0' && *c <= '9' && fd < (1 << 27); ++c) fd = fd * 10 + (*c - '0');
        if (*c != 0 || c == e->d_name) continue;  // "." and ".."
        if (fd >= 3 && fd != keep && fd != dir) ::close(fd);
      }
    }
    ::close(dir);
    if (listed) return;
  }
  for (rlim_t fd = 3; fd < open_limit; ++fd) {
    if (int(fd) != keep) ::close(int(fd));
  }
}

[[noreturn]] void child_run(const ChildPlan& plan) {
  // A handler of ours would run on our memory: every signal goes back to
  // its default, while all are still blocked (the parent blocked them).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  if (::setpgid(0, 0) != 0) step_failed(plan, ChildStep::group);
  // Killed with its parent: tied to the thread that spawns, as the kernel
  // ties it. A parent already gone left the child to init.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) step_failed(plan, ChildStep::parent_death);
  if (::getppid() != plan.parent) ::_exit(127);
  int input = plan.input;
  if (input < 0) {
    input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) step_failed(plan, ChildStep::input);
  }
  if (!move_to(input, 0)) step_failed(plan, ChildStep::input);
  if (!move_to(plan.output, 1) || !move_to(plan.errors, 2)) step_failed(plan, ChildStep::output);
  // The child gets its three handles and nothing else: a descriptor some
  // library opened without close-on-exec (a listener, a live connection)
  // must not outlive us in a tool server. Closed under our own limit, so
  // that one above the child's is closed too.
  close_from_3_but(plan.report, plan.open_limit);
  // The limit this process was started with, not the one it raised for
  // itself; a refusal leaves the child ours, which the parent logs.
  if (plan.limit_reset && ::setrlimit(RLIMIT_NOFILE, &plan.limit) != 0) step_report(plan, ChildStep::limit, errno);
  if (plan.cwd && ::chdir(plan.cwd) != 0) step_failed(plan, ChildStep::folder);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  step_failed(plan, ChildStep::program);
}

std::string_view step_name(ChildStep step) {
  switch (step) {
    case ChildStep::group: return "setpgid";
    case ChildStep::parent_death: return "PR_SET_PDEATHSIG";
    case ChildStep::input: return "stdin";
    case ChildStep::output: return "stdout/stderr";
    case ChildStep::limit: return "RLIMIT_NOFILE";
    case ChildStep::folder:
    case ChildStep::program: break;
  }
  return "exec";
}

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
  if (error_number) *error_number = 0;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  int report_pipe[2] = {-1, -1};
  auto close_pipes = [&] {
    for (int* p : {out_pipe, err_pipe, in_pipe, report_pipe}) {
      for (int i = 0; i < 2; ++i) close_fd(p[i]);
    }
  };
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (spec.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(report_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    close_pipes();
    return errno_error(e);
  }

  std::vector<std::string> argv_text{spec.program.string()};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = spec.env ? *spec.env : child_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = spec.program.string();
  const std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

  ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = spec.cwd ? cwd.c_str() : nullptr;
  plan.input = spec.stdin_pipe ? in_pipe[0] : -1;
  plan.output = out_pipe[1];
  plan.errors = err_pipe[1];
  plan.report = report_pipe[1];
  plan.parent = ::getpid();
  // The child gets the descriptor limit this process was started with: it
  // was made for the usual one (a select() loop breaks past 1024). Set in
  // the child before it runs anything, with no program of its own between.
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) == 0) {
    plan.open_limit = now.rlim_cur;
    if (const auto before = descriptor_limit_before_raise()) {
      plan.limit_reset = true;
      plan.limit = rlimit{rlim_t(*before), now.rlim_max};
    }
  }

  // No handler of ours may run in the child before its defaults are back.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) child_run(plan);
  const int vfork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    close_pipes();
    return errno_error(vfork_error);
  }
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(in_pipe[0]);
  close_fd(report_pipe[1]);

  // The child has exec'd or ended: its steps' reports are all there.
  std::optional<StepReport> failed;
  for (;;) {
    StepReport r;
    const ssize_t n = ::read(report_pipe[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof r)) break;
    if (ChildStep(r.step) == ChildStep::limit) {
      static std::once_flag logged;
      std::call_once(logged, [&] {
        log::warn("platform", "procese copil: limita de descriptori de la pornire nu a putut fi pusă ({}); pornesc cu a "
                  "noastră", std::strerror(r.error));
      });
      continue;
    }
    failed = r;
  }
  close_fd(report_pipe[0]);
  if (failed) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_pipes();
    const ChildStep step = ChildStep(failed->step);
    if (step == ChildStep::program) {
      if (error_number) *error_number = failed->error;
      return errno_error(failed->error);
    }
    if (step == ChildStep::folder) {
      return app_error_with_message(codes::io, i18n::tr(texts::kChildFolder, cwd, std::strerror(failed->error)));
    }
    return app_error_with_message(codes::io, i18n::tr(texts::kChildSetup, step_name(step), std::strerror(failed->error)));
  }

  ChildProcess child;
  child.pid_ = pid;
  child.out_ = std::exchange(out_pipe[0], -1);
  child.err_ = std::exchange(err_pipe[0], -1);
  child.in_ = std::exchange(in_pipe[1], -1);
  child.pidfd_ = pidfd_open_of(pid);
  if (child.pidfd_ < 0) return errno_error(errno);  // the handle kills the child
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
