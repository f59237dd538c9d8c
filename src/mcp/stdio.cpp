/*
 * Connects to a local MCP server by running it as a child process and exchanging one JSON-RPC
 * message per line over its pipes. mcp_connect_stdio resolves the command, prepares folder and
 * environment, and has start_child spawn the process, which yields a session over a StdioChannel
 * plus a collector task that fills the stderr buffer. A handshake then decides the outcome:
 * success hands the session to the connection, failure kills the child and turns the error and the
 * collected stderr into a user-facing message. Blocking file system and spawn work goes through
 * spawn_blocking. The channel's writer task shares only the queue and the request register with
 * the channel.
 */
#include "mcp/stdio.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "i18n/text.hpp"
#include "base/app_error.hpp"
#include "mcp/errors.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

extern char** environ;

namespace corvane {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::size_t kStderrPiece = 2048;
// A read size, not a message limit: a longer line is put together in buf_ over several reads.
constexpr std::size_t kStdoutPiece = 64 * 1024;
// Time for a failed child's last output to reach the buffer.
constexpr auto kLastOutputWait = std::chrono::milliseconds(150);

namespace stdio_texts {
CORVANE_TEXT(kNotOnComputer, "mcp.stdio.not_on_computer",
             "Comanda „{}” nu a fost găsită pe acest calculator. Instaleaz-o sau scrie calea completă.",
             "The command “{}” wasn't found on this computer. Install it or enter the full path.",
             "Il comando «{}» non è stato trovato su questo computer. Installalo o scrivi il percorso completo.",
             "No se ha encontrado el comando «{}» en este ordenador. Instálalo o escribe la ruta completa.");
CORVANE_TEXT(kNoWorkingFolder, "mcp.stdio.no_working_folder", "Directorul de lucru „{}” nu există.",
             "The working directory “{}” doesn't exist.", "La cartella di lavoro «{}» non esiste.",
             "La carpeta de trabajo «{}» no existe.");
CORVANE_TEXT(kNotFoundAtStart, "mcp.stdio.not_found_at_start", "Comanda „{}” nu a fost găsită.",
             "The command “{}” wasn't found.", "Il comando «{}» non è stato trovato.",
             "No se ha encontrado el comando «{}».");
CORVANE_TEXT(kCannotRun, "mcp.stdio.cannot_run", "„{}” nu poate fi executat (fără drept de execuție).",
             "“{}” can't be run (no execute permission).",
             "«{}» non può essere eseguito (manca il permesso di esecuzione).",
             "«{}» no se puede ejecutar (falta el permiso de ejecución).");
// The placeholders are filled in order, command first and system error text second, so a new
// translation must keep that order.
CORVANE_TEXT(kDidNotStart, "mcp.stdio.did_not_start", "Procesul „{}” nu a pornit: {}",
             "The process “{}” didn't start: {}", "Il processo «{}» non è partito: {}",
             "El proceso «{}» no se ha iniciado: {}");
// The last placeholder sits right after the full stop because the output suffix brings its own
// leading space, or is empty.
CORVANE_TEXT(kNoAnswer, "mcp.stdio.no_answer", "Procesul „{}” nu a răspuns ca server MCP în {} s.{}",
             "The process “{}” didn't respond as an MCP server within {} s.{}",
             "Il processo «{}» non ha risposto come server MCP entro {} s.{}",
             "El proceso «{}» no ha respondido como servidor MCP en {} s.{}");
CORVANE_TEXT(kNoMcp, "mcp.stdio.no_mcp", "Procesul „{}” nu vorbește MCP: {}.{}",
             "The process “{}” doesn't speak MCP: {}.{}", "Il processo «{}» non parla MCP: {}.{}",
             "El proceso «{}» no habla MCP: {}.{}");
CORVANE_TEXT(kStopped, "mcp.stdio.stopped", "Procesul „{}” s-a oprit înainte de conectare.{}",
             "The process “{}” stopped before connecting.{}",
             "Il processo «{}» si è fermato prima della connessione.{}",
             "El proceso «{}» se ha detenido antes de la conexión.{}");
}  // namespace stdio_texts

// One message for the child's standard input, with its request's id.
struct StdinLine {
  std::string text;
  // Set for requests only; the writer uses it to mark the request as going out just before its
  // bytes are written.
  std::optional<std::int64_t> id;
};

// The child's pipes as a message channel: one message per line on its
// standard output; what we send goes through a writer task so that writes
// never interleave, and closing means closing its standard input.
class StdioChannel final : public MessageChannel {
 public:
  // child_ is declared before out_, so it is already set when out_ takes the stdout descriptor
  // from it; the constructor's parameter has been moved from by then. Reordering the members would
  // break this.
  StdioChannel(runtime::Runtime& rt, std::shared_ptr<platform::ChildProcess> child)
      : child_(std::move(child)), out_(rt.executor(), child_->take_stdout()) {
    auto [tx, rx] = runtime::unbounded_channel<StdinLine>();
    tx_ = std::move(tx);
    // The detached writer owns its receiver and the stdin descriptor and shares requests_, and
    // holds no pointer to the channel, so it can go on writing queued lines after the channel is
    // destroyed.
    rt.spawn(writer(std::move(rx), asio::posix::stream_descriptor(rt.executor(), child_->take_stdin()), requests_))
        .detach();
  }

  void send(std::string message) override { queue(StdinLine{std::move(message), std::nullopt}); }
  void send_request(std::int64_t id, std::string message, runtime::TimePoint answer_by) override {
    (void)answer_by;
    // Registered before queueing: once the line is in the queue, the writer may report the id as
    // going out at any moment.
    requests_->expect(id);
    queue(StdinLine{std::move(message), id});
  }
  bool request_done(std::int64_t id) override { return requests_->done(id); }

  // Returns one line per call. If a read brings "a\nb\nc", the first two calls return "a" and "b"
  // without reading again, and "c" stays in buf_ until its line break or the end of the output
  // arrives.
  asio::awaitable<ChannelItem> receive() override {
    for (;;) {
      // The search starts where the previous one stopped, so a long line arriving in many pieces
      // isn't scanned from its start after each read.
      const auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        // What is left after the erase hasn't been searched yet and may already hold another full
        // line.
        scanned_ = 0;
        // Accepts servers that end their lines with CRLF.
        if (line.ends_with('\r')) line.pop_back();
        // Blank lines are skipped, not handed on as messages that would fail to parse.
        if (util::trim(line).empty()) continue;
        co_return ChannelItem{std::move(line), {}};
      }
      scanned_ = buf_.size();
      // Checked only when no line break was found, so it bounds an unfinished line. The rest of
      // such a line can't be told from a new message, so the child is ended and the channel
      // reports an error.
      if (buf_.size() > kMaxMessageBytes) {
        kill();
        co_return ChannelItem{std::nullopt, mcp_transport_error("a message larger than 8 MiB")};
      }
      // as_tuple returns the error as a value, so the end of the output is handled below as a
      // normal case and not as an exception.
      auto [ec, n] = co_await out_.async_read_some(asio::buffer(piece_), asio::as_tuple(asio::use_awaitable));
      buf_.append(piece_.data(), n);
      if (ec) {
        // The leftover text is returned first. The next call finds buf_ empty, reads again, meets
        // the end once more and then reports the closed transport.
        if (!util::trim(buf_).empty()) {
          // A last message without its line break.
          std::string line = std::move(buf_);
          // A moved-from string has an unspecified content, so it is cleared explicitly before
          // reuse.
          buf_.clear();
          scanned_ = 0;
          co_return ChannelItem{std::move(line), {}};
        }
        co_return ChannelItem{std::nullopt, mcp_transport_error(std::string(kMcpTransportClosed))};
      }
    }
  }

  void close() override {
    std::lock_guard lock(mu_);
    tx_.close();  // the writer closes the pipe once it has written the rest
  }

  // close() takes mu_ itself, so this must not be called with the lock held: std::mutex isn't
  // recursive.
  void kill() override {
    close();
    child_->kill_group();
  }

 private:
  // Adds the line break that ends a message. The text itself must not contain a raw one, or the
  // child would read it as two messages.
  void queue(StdinLine line) {
    line.text += '\n';
    std::lock_guard lock(mu_);
    tx_.try_send(std::move(line));
  }

  // A request whose line began to be written may reach the child, which
  // may then act on it.
  static asio::awaitable<void> writer(runtime::Receiver<StdinLine> rx, asio::posix::stream_descriptor in,
                                      std::shared_ptr<McpRequestsGoingOut> requests) {
    for (;;) {
      auto item = co_await rx.recv();
      if (!item) break;
      // Marked before the write, because a write that fails halfway may still have delivered the
      // request.
      if (item->id) requests->going_out(*item->id);
      // async_write finishes only after the whole line or an error, and the next item is taken
      // after that, which keeps lines from mixing. The text lives in item, so the buffer stays
      // valid while the coroutine is suspended.
      auto [ec, n] = co_await asio::async_write(in, asio::buffer(item->text), asio::as_tuple(asio::use_awaitable));
      if (ec) break;  // the child is gone: its output's end tells the reader
    }
    boost::system::error_code ignored;
    in.close(ignored);
  }

  // Dropped last: killing the group and reaping the child.
  std::shared_ptr<platform::ChildProcess> child_;
  asio::posix::stream_descriptor out_;
  std::mutex mu_;
  runtime::Sender<StdinLine> tx_;  // guarded by mu_
  std::shared_ptr<McpRequestsGoingOut> requests_ = std::make_shared<McpRequestsGoingOut>();
  std::vector<char> piece_ = std::vector<char>(kStdoutPiece);
  std::string buf_;
  // The first scanned_ bytes of buf_ are known to hold no line break; reset to 0 whenever the
  // front of buf_ is removed.
  std::size_t scanned_ = 0;
};

// Changes the setting for the whole process, once. A write to a closed pipe then fails with an
// error code, which ends the writer's loop.
void ignore_sigpipe() {
  static std::once_flag once;
  // A child that quits must not take us with it when we write to its pipe.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool is_path_like(std::string_view command) { return command.find('/') != std::string_view::npos; }

// Uses the error_code overload, so a path that can't be examined counts as no file and doesn't
// throw. Execute permission isn't checked here; its lack shows up as EACCES when the child is
// started.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The application's environment, then PATH, then the configured pairs; a
// later name replaces an earlier one in place.
std::vector<std::string> child_environment(std::string_view path_value,
                                           const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> env;
  auto set = [&](std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (auto& e : env) {
      // The "=" right after the name must match too: setting PATH must not replace an entry such
      // as "PATHS=x". The size check comes first so that the index is valid.
      if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
        e = std::move(entry);
        return;
      }
    }
    env.push_back(std::move(entry));
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    // Skips entries with no "=" or with nothing before it, since they have no name to set.
    if (eq == std::string_view::npos || eq == 0) continue;
    set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  set("PATH", path_value);
  // Applied last, so a configured PATH is what the child sees, while the program itself was looked
  // up with path_value.
  for (const auto& [name, value] : pairs) set(name, value);
  return env;
}

// Ends the child of a connect that did not complete, also when the
// connecting task is cancelled midway.
struct KillUnlessKept {
  // Null means the connection was kept and there is nothing to end.
  std::shared_ptr<JsonRpcSession> session;
  ~KillUnlessKept() {
    if (session) session->kill();
  }
};

struct Started {
  std::shared_ptr<JsonRpcSession> session;
  pid_t pid = 0;
  std::shared_ptr<McpStderrBuffer> buffer;
  runtime::Receiver<int> collector_done;  // ends when the collector has read everything
};

// Closing the sender wakes whoever waits on collector_done; no value is ever sent.
asio::awaitable<void> collect_then_signal(int fd, std::shared_ptr<McpStderrBuffer> buffer, runtime::Sender<int> done) {
  co_await mcp_stderr_collector(fd, std::move(buffer));
  done.close();
}

// Spawns the child and wires up its three pipes. A failed spawn is sorted by its errno: missing
// program, no permission, or anything else with the system's own text.
asio::awaitable<Result<Started>> start_child(runtime::Runtime& rt, const platform::ChildSpec& spec,
                                             const std::string& command) {
  auto spawned = co_await rt.spawn_blocking([&spec]() -> std::pair<Result<platform::ChildProcess>, int> {
    int err = 0;
    auto r = platform::ChildProcess::spawn(spec, &err);
    return {std::move(r), err};
  });
  if (!spawned.first) {
    const int err = spawned.second;
    if (err == 0) co_return std::move(spawned.first).error();  // not the program: the error names what
    if (err == ENOENT)
      co_return app_error_with_message(codes::not_found, i18n::tr(stdio_texts::kNotFoundAtStart, command));
    if (err == EACCES || err == EPERM) {
      // Names the resolved file, not the command as typed, because that is the file whose
      // permissions matter.
      co_return app_error_with_message(codes::io, i18n::tr(stdio_texts::kCannotRun, spec.program.string()));
    }
    co_return app_error_with_message(codes::io, i18n::tr(stdio_texts::kDidNotStart, command, std::strerror(err)));
  }
  auto child = std::make_shared<platform::ChildProcess>(std::move(spawned.first).value());
  Started s;
  s.buffer = std::make_shared<McpStderrBuffer>();
  auto [done_tx, done_rx] = runtime::unbounded_channel<int>();
  s.collector_done = std::move(done_rx);
  // Reading stderr starts before the session does, so early output is kept and a talkative child
  // doesn't block on a full pipe.
  rt.spawn(collect_then_signal(child->take_stderr(), s.buffer, std::move(done_tx))).detach();
  // Has to be read before the next line, which moves child into the channel.
  s.pid = child->pid();
  s.session = JsonRpcSession::start(rt, std::make_unique<StdioChannel>(rt, std::move(child)));
  co_return std::move(s);
}

}  // namespace

// For example, "/usr/bin::/bin:/usr/bin" gives "/usr/bin:/bin": the first occurrence keeps its
// place, so the lookup order doesn't change.
std::string mcp_child_path() {
  const char* raw = std::getenv("PATH");
  if (!raw) return {};
  // These views point into the environment's own string, so PATH must not be modified until out
  // has been built.
  std::vector<std::string_view> kept;
  std::string_view rest(raw);
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && std::find(kept.begin(), kept.end(), entry) == kept.end()) kept.push_back(entry);
    // Tested after the entry was handled, so the last one, which has no ":" behind it, is
    // included.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  std::string out;
  for (auto e : kept) {
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

std::optional<fs::path> mcp_resolve_command(std::string_view command, std::string_view path_value) {
  if (command.empty()) return std::nullopt;
  // A command with a "/" is taken as it stands and never looked up in path_value.
  if (is_path_like(command)) {
    fs::path p{std::string(command)};
    if (is_file(p)) return p;
    return std::nullopt;
  }
  for (;;) {
    const auto colon = path_value.find(':');
    const std::string_view entry = path_value.substr(0, colon);
    // Empty entries, which shells read as the current folder, are skipped. With "/a:/b", "npx" is
    // tried as /a/npx and then /b/npx, and the first regular file wins.
    if (!entry.empty()) {
      fs::path candidate = fs::path(std::string(entry)) / std::string(command);
      if (is_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_value.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

asio::awaitable<void> mcp_stderr_collector(int fd, std::shared_ptr<McpStderrBuffer> buffer) {
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
  std::array<char, kStderrPiece> piece;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
    // The bytes are stored before the error is looked at, so nothing that was read is lost.
    // Leaving the loop destroys the descriptor, which closes fd.
    if (n > 0) platform::process_output_append(*buffer, std::string_view(piece.data(), n));
    if (ec) break;
  }
}

std::string mcp_process_output_suffix(McpStderrBuffer& buffer) { return platform::process_output_suffix(buffer); }

asio::awaitable<Result<McpConnection>> mcp_connect_stdio(runtime::Runtime& rt, std::chrono::seconds deadline,
                                                         McpResolvedConfig config, McpToolsChangedFn on_tools_changed,
                                                         McpEra known) {
  // Must come before the first write to a child's pipe.
  ignore_sigpipe();
  const std::string path_value = co_await rt.spawn_blocking([] { return mcp_child_path(); });
  const std::string command(util::trim(config.command));
  auto program = co_await rt.spawn_blocking([&] { return mcp_resolve_command(command, path_value); });
  if (!program) co_return app_error_with_message(codes::not_found, i18n::tr(stdio_texts::kNotOnComputer, command));

  platform::ChildSpec spec;
  // A blank folder counts as not set and falls through to HOME; a folder that was named but
  // doesn't exist is an error.
  if (config.cwd && !util::trim(*config.cwd).empty()) {
    const std::string folder(util::trim(*config.cwd));
    const bool exists = co_await rt.spawn_blocking([&] {
      std::error_code ec;
      return fs::is_directory(folder, ec);
    });
    if (!exists)
      co_return app_error_with_message(codes::invalid_input, i18n::tr(stdio_texts::kNoWorkingFolder, folder));
    spec.cwd = folder;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    // A home that does not exist (a service account's, a cleaned-up test's)
    // would fail the start as if the program were missing: the child starts
    // in our own working folder instead.
    fs::path folder(home);
    const bool exists = co_await rt.spawn_blocking([&] {
      std::error_code ec;
      return fs::is_directory(folder, ec);
    });
    if (exists) spec.cwd = std::move(folder);
  }
  // Made absolute first: a relative path means this process's folder, not the child's.
  std::error_code ec;
  spec.program = fs::absolute(*program, ec);
  if (ec) spec.program = *program;
  spec.args = config.args;
  spec.env = child_environment(path_value, config.env);
  spec.stdin_pipe = true;

  // Fixed once and shared by both attempts: with a deadline of 30 s and a first attempt that took
  // 4 s, the retry has 26 s left. Looking up the command and the folder isn't counted.
  const auto at = rt.clock().now() + deadline;
  auto started = co_await start_child(rt, spec, command);
  if (!started) co_return std::move(started).error();
  // From here on, any exit that doesn't reset the guard ends the child, including an early return
  // or a cancelled task.
  KillUnlessKept guard{started->session};
  auto outcome = co_await mcp_handshake(*started->session, at, McpProbe::discover_first, known);
  if (!outcome.result.ok() && outcome.closed_on_probe) {
    // An older server that quits on anything before `initialize`: once more,
    // with the older handshake alone.
    auto again = co_await start_child(rt, spec, command);
    // The guard still holds the first session here, so returning ends that child as well.
    if (!again) co_return std::move(again).error();
    // Has to happen before the assignment below, which replaces the only handle used here to reach
    // the first child; the guard is then pointed at the second.
    started->session->kill();
    started = std::move(again);
    guard.session = started->session;
    outcome = co_await mcp_handshake(*started->session, at, McpProbe::initialize_only);
  }
  Started& s = *started;
  if (outcome.result.ok()) {
    // Disarms the guard, as the session now belongs to the connection being built.
    guard.session.reset();
    auto conn = mcp_connection_new(s.session, *outcome.result.value, McpTransport::stdio, s.buffer,
                                   std::move(on_tools_changed));
    conn.child_group = s.pid;
    co_return std::move(conn);
  }
  const McpError& error = outcome.result.error;
  // An error of another kind that arrives after the deadline is reported as a timeout too.
  if (error.kind == McpError::Kind::timeout || rt.clock().now() >= at) {
    s.session->kill();
    co_return app_error_with_message(codes::timeout, i18n::tr(stdio_texts::kNoAnswer, command, deadline.count(),
                                                              mcp_process_output_suffix(*s.buffer)));
  }
  // The end of the child's output, or the pause, whichever comes first.
  (void)co_await s.collector_done.recv_until(rt.clock(), rt.clock().now() + kLastOutputWait);
  // Comes after the pause, so that the child's last error lines can still reach the buffer that
  // the suffix is made from.
  s.session->kill();
  const std::string text = error_with_sources_text(error);
  const std::string lower = util::ascii_lower(text);
  const std::string suffix = mcp_process_output_suffix(*s.buffer);
  // The case is chosen by words in the error text, so rewording those transport errors changes
  // which message the user sees.
  if (lower.find("closed") != std::string::npos || lower.find("broken pipe") != std::string::npos) {
    co_return app_error_with_message(codes::provider, i18n::tr(stdio_texts::kStopped, command, suffix));
  }
  co_return app_error_with_message(
      codes::provider, i18n::tr(stdio_texts::kNoMcp, command, util::truncate_with_ellipsis(text, 200), suffix));
}

}  // namespace corvane
