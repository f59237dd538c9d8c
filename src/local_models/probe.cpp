/*
 * Tries a model folder in a separate program, so that a model which crashes or hangs its engine
 * doesn't take this process with it. A run starts the program, reads its pipes until it exits or
 * the time is up, and turns the exit into an outcome with a reason. Outcomes are remembered per
 * folder, good or bad, until forgotten or until the process ends. Folders whose marker doesn't say
 * "imported" are accepted without a run.
 */
#include "local_models/probe.hpp"

#include <poll.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "local_models/runtime.hpp"
#include "platform/process.hpp"

#ifndef CORVANE_MODEL_PROBE_PATH
#error "CORVANE_MODEL_PROBE_PATH must name the build's probe program"
#endif

namespace corvane::local_models {

namespace fs = std::filesystem;

fs::path model_probe_program() {
  return platform::program_beside_self(kModelProbeProgram, fs::path(CORVANE_MODEL_PROBE_PATH));
}

namespace {

constexpr std::size_t kKeptOutput = 2000;

// One read per call. End of file or a real error closes the descriptor and sets it to -1, which
// poll ignores from then on; an interrupted or empty read leaves it open.
void drain(int& fd, std::string& into) {
  if (fd < 0) return;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) {
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      ::close(fd);
      fd = -1;
    }
    return;
  }
  into.append(buf, std::size_t(n));
  // Keeps the tail, where the final error stands: 1500 bytes kept plus 1000 read drops the first
  // 500.
  if (into.size() > kKeptOutput) into.erase(0, into.size() - kKeptOutput);
}

std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  auto nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace

ProbeOutcome model_probe_run(std::string_view engine, const fs::path& folder, const fs::path& program,
                             std::chrono::milliseconds limit) {
  auto child = platform::ChildProcess::spawn({program, {std::string(engine), folder.string()}});
  if (!child) return {false, child.error().message};
  int out = child->take_stdout();
  int err = child->take_stderr();
  std::string said;
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<platform::ChildExit> exit;
  while (!(exit = child->try_reap())) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[3] = {{child->exit_fd(), POLLIN, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
    // Wakes at least once a second to try the reap again, even if no descriptor reports anything.
    int n = ::poll(fds, 3, int(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    std::string ignored;
    // Standard output is read and thrown away, so that the child can't block on a full pipe.
    if (fds[1].revents) drain(out, ignored);
    if (fds[2].revents) drain(err, said);
  }
  // The child may have written its last words just before it exited. The zero timeout takes what
  // is already waiting and doesn't wait for more.
  while (err >= 0) {
    pollfd p{err, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    drain(err, said);
  }
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  if (!exit) {
    child->kill_group();
    return {false, fmt::format("{} did not finish within {} s", kModelProbeProgram, limit.count() / 1000)};
  }
  // `code` is empty when a signal ended the child, so that case falls through to the failure
  // below.
  if (exit->code && *exit->code == 0) return {true, {}};
  std::string why = last_line(said);
  if (why.empty()) {
    why = exit->code ? fmt::format("{} exited with {}", kModelProbeProgram, *exit->code)
                     : fmt::format("{} was ended by a signal", kModelProbeProgram);
  }
  return {false, why};
}

namespace {
std::mutex& probes_mu() {
  static std::mutex mu;
  return mu;
}
std::map<fs::path, ProbeOutcome>& probes() {
  static std::map<fs::path, ProbeOutcome> done;
  return done;
}
}  // namespace

ProbeOutcome model_probe_once(std::string_view engine, const fs::path& folder) {
  // One probe at a time: a second caller for the same folder waits and
  // takes the first outcome.
  static std::mutex running;
  // Held for the whole run, so probes of different folders also wait for one another. The map has
  // its own lock, taken briefly, so forgetting a folder needn't wait for a running probe.
  std::lock_guard run(running);
  {
    std::lock_guard g(probes_mu());
    auto it = probes().find(folder);
    if (it != probes().end()) return it->second;
  }
  ProbeOutcome outcome = model_probe_run(engine, folder);
  if (!outcome.ok) log::warn("local_models", "modele locale: proba {} a eșuat: {}", folder.string(), outcome.detail);
  std::lock_guard g(probes_mu());
  // Failures are stored too: a folder that failed isn't tried again until model_probe_forget is
  // called for it.
  probes()[folder] = outcome;
  return outcome;
}

bool imported_folder_usable(std::string_view engine, const fs::path& folder) {
  auto marker = ready_marker_read(folder);
  // A folder without a readable marker also passes here; this function judges imported folders
  // only.
  if (!marker || !marker->imported) return true;
  return model_probe_once(engine, folder).ok;
}

void model_probe_forget(const fs::path& folder) {
  std::lock_guard g(probes_mu());
  probes().erase(folder);
}

}  // namespace corvane::local_models
