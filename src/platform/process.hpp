#pragma once
// Child processes of the application (the tunnel program, local tool
// servers, the PDF helper): started with vfork and exec, as posix_spawn
// starts them, never through a shell nor any program between, in a process
// group of their own, with standard output and error on two pipes, standard
// input on /dev/null or on a third pipe, no other descriptor of ours, and
// only PATH, HOME and LANG in their environment unless the caller hands a
// whole one. Before it execs, the child sets its parent-death signal
// (SIGKILL; tied to the thread that spawns, so spawn from a long-lived
// thread, the blocking pool's) and the soft descriptor limit this process
// was started with (the raise of descriptor_limit_raise is ours alone); it
// keeps the file-creation mask this process was started with. Dropping the
// handle kills the whole group and reaps the child.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "runtime/poison_mutex.hpp"

namespace corvane::platform {

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  // "NAME=value" entries; none: PATH, HOME and LANG of this process.
  std::optional<std::vector<std::string>> env;
  // The child's working folder; none: this process's.
  std::optional<std::filesystem::path> cwd;
  bool stdin_pipe = false;  // else standard input reads /dev/null
};

// How a reaped child ended: its exit code, none when a signal ended it.
struct ChildExit {
  std::optional<int> code;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // A program that is missing or lacks the execute right fails here, not as
  // the child's exit: the system's error text (`io`), and `error_number`,
  // when given, receives the errno behind it. Any other failure (the working
  // folder, the pipes) names what failed, `error_number` then 0.
  static Result<ChildProcess> spawn(const ChildSpec& spec, int* error_number = nullptr);

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // A descriptor that becomes readable when the child has ended (pidfd).
  int exit_fd() const { return pidfd_; }
  // The read ends of the pipes; the caller owns what it takes (-1 after).
  int take_stdout();
  int take_stderr();
  int take_stdin();  // -1 unless spawned with stdin_pipe

  // SIGKILL to the whole group (nothing once reaped). May be called while
  // another thread reaps.
  void kill_group();
  // Reaps the child when it has ended, without waiting.
  std::optional<ChildExit> try_reap();
  std::optional<ChildExit> exit_status() const;

 private:
  static constexpr int kRunning = -2;  // not reaped yet
  static constexpr int kSignalled = -1;
  void release();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  int in_ = -1;
  std::atomic<int> exit_{kRunning};  // kRunning, kSignalled or the exit code
};

// The helper program `name` in the running program's folder when it is
// there (an installed layout), else `fallback` (the build's own copy).
std::filesystem::path program_beside_self(std::string_view name, const std::filesystem::path& fallback);

// True while any process of the group `pgid` exists.
bool process_group_alive(pid_t pgid);

// What a child wrote on its standard error, gathered by a reader task and
// shared with the code that reports the child's failure.
struct ProcessOutput {
  PoisonMutex mu;
  std::string text;  // guarded by mu
};

// At most `n` lines from the end of `text`, in their order, each without
// its line break (LF, or CRLF).
std::vector<std::string_view> last_lines_collect(std::string_view text, std::size_t n);

// What a child wrote on its standard error, gathered by a reader task: the
// last `kProcessOutputKeep` characters, decoded as UTF-8 (invalid sequences
// become U+FFFD). Pieces are dropped while the lock is broken.
inline constexpr std::size_t kProcessOutputKeep = 4096;
void process_output_append(ProcessOutput& output, std::string_view bytes);

// The end of a child's output to put after an error message: " Process
// output: {}" with its last 6 lines (trimmed, CR before LF dropped) joined
// by " | " and cut to 400 characters; empty when there is nothing to show
// or the buffer's lock is broken.
std::string process_output_suffix(ProcessOutput& output);

}  // namespace corvane::platform
