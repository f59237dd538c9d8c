#include "telephony/tunnel/task.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/private_files.hpp"
#include "db/bundle_helpers.hpp"
#include "base/app_error.hpp"
#include "base/log.hpp"
#include "base/path_inside.hpp"
#include "platform/process.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "telephony/tunnel/download.hpp"
#include "telephony/tunnel/output.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane::telephony {

namespace texts {
CORVANE_TEXT(kConfigWriteFailed, "telephony.tunnel.config_write", "Nu am putut scrie configurația cloudflared: {}",
             "Couldn't write the cloudflared configuration: {}",
             "Impossibile scrivere la configurazione di cloudflared: {}",
             "No se ha podido escribir la configuración de cloudflared: {}");
CORVANE_TEXT(kStartFailed, "telephony.tunnel.start_failed", "cloudflared nu a putut porni: {}.",
             "cloudflared couldn't start: {}.", "cloudflared non si è avviato: {}.",
             "cloudflared no se ha podido iniciar: {}.");
CORVANE_TEXT(kNoAddressError, "telephony.tunnel.no_address_error", "cloudflared nu a primit o adresă: {}.",
             "cloudflared didn't get an address: {}.", "cloudflared non ha ricevuto un indirizzo: {}.",
             "cloudflared no ha recibido una dirección: {}.");
CORVANE_TEXT(kNoAddress60, "telephony.tunnel.no_address_60",
             "cloudflared nu a primit o adresă în 60 de secunde (verifică internetul).",
             "cloudflared didn't get an address within 60 seconds (check your internet connection).",
             "cloudflared non ha ricevuto un indirizzo entro 60 secondi (controlla la connessione a internet).",
             "cloudflared no ha recibido una dirección en 60 segundos (comprueba la conexión a internet).");
CORVANE_TEXT(kNotConnected60, "telephony.tunnel.not_connected_60",
             "Tunelul nu s-a conectat la rețeaua Cloudflare în 60 de secunde.",
             "The tunnel didn't connect to the Cloudflare network within 60 seconds.",
             "Il tunnel non si è collegato alla rete Cloudflare entro 60 secondi.",
             "El túnel no se ha conectado a la red de Cloudflare en 60 segundos.");
CORVANE_TEXT(kRestarting, "telephony.tunnel.restarting", "{} Repornesc în {} s…", "{} Restarting in {} s…",
             "{} Riavvio tra {} s…", "{} Reiniciando en {} s…");
CORVANE_TEXT(kGaveUp, "telephony.tunnel.gave_up", "cloudflared s-a oprit de {} ori: {}", "cloudflared stopped {} times: {}",
             "cloudflared si è fermato {} volte: {}", "cloudflared se ha detenido {} veces: {}");
}  // namespace texts

namespace {

namespace asio = boost::asio;
using runtime::Duration;

constexpr auto kAddressLimit = std::chrono::seconds(60);
constexpr auto kTeardownLimit = std::chrono::seconds(5);
constexpr auto kStableRun = std::chrono::seconds(60);
constexpr int kGiveUpAfter = 4;
constexpr std::size_t kPipeBuffer = 8192;
constexpr std::string_view kRegistered = "Registered tunnel connection";

// What the run loop waits for, from every side at once.
struct RunEvent {
  enum class Kind { line, pipe_end, exited, killed } kind = Kind::line;
  std::string text;
  platform::ChildExit exit;
};
using EventTx = runtime::Sender<RunEvent>;

struct Failed {
  i18n::Phrase words;
  bool connected = false;
};
enum class Outcome { stop, relaunch, failed };

// Reads the pipe to its end (the program must never block on a full pipe,
// even once nobody reads the lines any more).
asio::awaitable<void> tunnel_pipe_reader(int fd, EventTx tx) {
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
  LineSplitter split;
  std::vector<std::string> lines;
  std::vector<char> buf(kPipeBuffer);
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      split.feed(std::string_view(buf.data(), n), lines);
      for (auto& l : lines) tx.try_send(RunEvent{RunEvent::Kind::line, std::move(l), {}});
      lines.clear();
    }
    if (ec) break;
  }
  if (auto last = split.finish()) tx.try_send(RunEvent{RunEvent::Kind::line, std::move(*last), {}});
  tx.try_send(RunEvent{RunEvent::Kind::pipe_end, {}, {}});
}

// Sends `exited` once the child has ended (its pidfd turns readable).
asio::awaitable<void> exit_watcher(int pidfd, std::shared_ptr<platform::ChildProcess> child, EventTx tx) {
  asio::posix::stream_descriptor fd(co_await asio::this_coro::executor, ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0));
  for (;;) {
    auto [ec] = co_await fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (auto e = child->try_reap()) {
      tx.try_send(RunEvent{RunEvent::Kind::exited, {}, *e});
      co_return;
    }
    if (ec) co_return;
  }
}

struct Task {
  std::shared_ptr<TunnelRuntime> rt;
  TunnelHost host;
  std::uint64_t token = 0;
  runtime::Runtime& run_on;
  std::filesystem::path bin;
  std::filesystem::path program;
  std::filesystem::path config;

  runtime::Clock& clock() { return run_on.clock(); }
  bool current() { return tunnel_is_current(*rt, token); }

  void set(TunnelPhase phase, std::optional<std::string> url = std::nullopt, std::optional<float> progress = std::nullopt,
           std::optional<i18n::Phrase> error = std::nullopt) {
    std::optional<std::string> text;
    if (error) text = i18n::phrase_text(*error);
    tunnel_set_state(*rt, token, host, TunnelState{phase, std::move(url), progress, std::move(text), std::move(error)});
  }

  // Only the owner touches the stored address: a task that lost the
  // runtime must not clear its successor's.
  asio::awaitable<void> publish(std::optional<std::string> url) {
    if (host.public_url_changed && current()) co_await host.public_url_changed(std::move(url));
  }

  asio::awaitable<std::optional<std::string>> stored_hash() {
    if (!host.program_hash_get) co_return std::nullopt;
    co_return co_await run_on.spawn_blocking([this] { return host.program_hash_get(); });
  }

  // Waits until the clock reaches `at` or the kill signal moves past `seen`;
  // true when the signal moved.
  asio::awaitable<bool> wait_or_kill(std::uint64_t seen, runtime::TimePoint at) {
    auto [tx, rx] = runtime::unbounded_channel<int>();
    const std::uint64_t id = rt->kill_signal.on_change(seen, [tx = tx]() mutable { tx.try_send(1); });
    auto got = co_await rx.recv_until(clock(), at);
    if (id) rt->kill_signal.remove(id);
    co_return got.has_item();
  }

  asio::awaitable<Status> obtain();
  asio::awaitable<Result<std::string>> download(const DownloadPlan& plan, const std::filesystem::path& part);
  asio::awaitable<std::variant<Outcome, Failed>> run_once(std::uint16_t port, std::uint64_t seen);
  asio::awaitable<void> body();
};

asio::awaitable<Result<std::string>> Task::download(const DownloadPlan& plan, const std::filesystem::path& part) {
  using Item = std::variant<Result<std::string>, std::monostate>;
  auto [tx, rx] = runtime::unbounded_channel<Item>();
  auto progress = [this](float f) { set(TunnelPhase::downloading, std::nullopt, f); };
  const HttpClient http = host.http_client ? host.http_client() : provider_http_client_new();
  const AssetUrlPolicy policy = asset_url_policy(host.release_base ? host.release_base() : std::string(kGithubReleasesApi));
  auto job = [](runtime::Runtime& rt, HttpClient http, std::string url, AssetUrlPolicy policy, std::filesystem::path part,
                std::function<void(float)> progress, runtime::Sender<Item> tx) -> asio::awaitable<void> {
    auto r = co_await asset_download(rt, http, std::move(url), policy, std::move(part), std::move(progress));
    tx.try_send(Item(std::move(r)));
  };
  auto handle = run_on.spawn(job(run_on, http, plan.url, policy, part, progress, tx));
  for (;;) {
    // A port change also moves the signal: only the loss of the runtime stops the download.
    const std::uint64_t seen = rt->kill_signal.value();
    if (!current()) break;
    const std::uint64_t id = rt->kill_signal.on_change(seen, [tx = tx]() mutable { tx.try_send(Item(std::monostate{})); });
    auto got = co_await rx.recv();
    if (id) rt->kill_signal.remove(id);
    if (got && got->index() == 0) co_return std::move(std::get<0>(*got));
  }
  handle.abort();
  try {
    co_await handle.join();
  } catch (const boost::system::system_error&) {
  }
  co_return app_error_new(codes::internal, "descărcare oprită");
}

asio::awaitable<Status> Task::obtain() {
  auto prepared = co_await run_on.spawn_blocking([this]() -> Status {
    std::error_code ec;
    ec = private_folders_create(bin);
    if (ec) return app_error_from_io(ec);
    std::filesystem::permissions(bin, std::filesystem::perms::owner_all, ec);
    if (ec) return app_error_from_io(ec);
    return {};
  });
  if (!prepared) co_return prepared;
  const auto stored = co_await stored_hash();
  const bool present = co_await run_on.spawn_blocking([&] { return program_present(program, stored); });
  if (present) co_return Status{};

  const HttpClient http = host.http_client ? host.http_client() : provider_http_client_new();
  const std::string base = host.release_base ? host.release_base() : std::string(kGithubReleasesApi);
  auto plan = co_await release_plan_fetch(http, base, tunnel_asset_name());
  if (!plan) co_return plan.error();
  log::info(kTunnelModule, "tunel: descarc {}", plan->url);
  set(TunnelPhase::downloading, std::nullopt, 0.0f);
  const std::filesystem::path part = bin / fmt::format("{}.{}.part", tunnel_asset_name(), token);
  auto remove_part = [this, part]() -> asio::awaitable<void> {
    co_await run_on.spawn_blocking([&] {
      std::error_code ec;
      std::filesystem::remove(part, ec);
    });
  };
  auto digest = co_await download(*plan, part);
  if (!digest || *digest != plan->sha256 || !current()) {
    co_await remove_part();
    if (!digest) co_return digest.error();
    if (!current()) co_return Status{};  // the top of the launch loop ends the task
    co_return db::network_error(i18n::tr(texts::kChecksumMismatch));
  }
  auto installed = co_await run_on.spawn_blocking([&]() -> Status {
    std::error_code ec;
    // Runnable by its user alone, as everything in the data folder.
    std::filesystem::permissions(part, std::filesystem::perms::owner_all, ec);
    if (!ec) std::filesystem::rename(part, program, ec);
    if (ec) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      return app_error_from_io(ec);
    }
    if (host.program_hash_set) host.program_hash_set(plan->sha256);
    return {};
  });
  if (!installed) co_return installed;
  set(TunnelPhase::downloading, std::nullopt, 1.0f);
  log::info(kTunnelModule, "tunel: cloudflared instalat în {}", program.string());
  co_return Status{};
}

asio::awaitable<std::variant<Outcome, Failed>> Task::run_once(std::uint16_t port, std::uint64_t seen) {
  platform::ChildSpec spec{program,
                           {"tunnel", "--no-autoupdate", "--config", config.string(), "--url",
                            fmt::format("http://127.0.0.1:{}", port)}};
  auto spawned = co_await run_on.spawn_blocking([&]() -> Result<platform::ChildProcess> {
    if (::access(program.c_str(), X_OK) != 0) return app_error_from_io(std::error_code(errno, std::generic_category()));
    return platform::ChildProcess::spawn(spec);
  });
  if (!spawned) co_return Failed{i18n::phrase(texts::kStartFailed, spawned.error().message), false};
  auto child = std::make_shared<platform::ChildProcess>(std::move(spawned).value());
  rt->child_running.store(true);
  rt->child_pid.store(child->pid());

  auto [tx, rx] = runtime::unbounded_channel<RunEvent>();
  std::vector<runtime::JoinHandle<void>> helpers;
  helpers.push_back(run_on.spawn(tunnel_pipe_reader(child->take_stdout(), tx)));
  helpers.push_back(run_on.spawn(tunnel_pipe_reader(child->take_stderr(), tx)));
  helpers.push_back(run_on.spawn(exit_watcher(child->exit_fd(), child, tx)));
  const std::uint64_t kill_id =
      rt->kill_signal.on_change(seen, [tx = tx]() mutable { tx.try_send(RunEvent{RunEvent::Kind::killed, {}, {}}); });
  tx.close();

  const auto run_start = clock().now();
  const auto address_deadline = run_start + kAddressLimit;
  std::optional<std::string> url;
  bool connected = false;
  std::string last_error;
  int pipes_open = 2;
  std::optional<platform::ChildExit> exited;

  // Waits for the child's exit until `until` (none: no limit).
  auto await_exit = [&](std::optional<runtime::TimePoint> until) -> asio::awaitable<void> {
    while (!exited) {
      runtime::Received<RunEvent> got;
      if (until) {
        got = co_await rx.recv_until(clock(), *until);
      } else {
        auto item = co_await rx.recv();
        got = item ? runtime::Received<RunEvent>{runtime::RecvStatus::item, std::move(item)}
                   : runtime::Received<RunEvent>{runtime::RecvStatus::ended, std::nullopt};
      }
      if (!got.has_item()) break;
      if (got.item->kind == RunEvent::Kind::exited) exited = got.item->exit;
    }
  };

  std::variant<Outcome, Failed> outcome = Outcome::stop;
  for (bool done = false; !done;) {
    runtime::Received<RunEvent> got;
    if (!connected) {
      got = co_await rx.recv_until(clock(), address_deadline);
    } else {
      auto item = co_await rx.recv();
      got = item ? runtime::Received<RunEvent>{runtime::RecvStatus::item, std::move(item)}
                 : runtime::Received<RunEvent>{runtime::RecvStatus::ended, std::nullopt};
    }
    if (got.status == runtime::RecvStatus::timed_out) {
      i18n::Phrase message = url                 ? i18n::phrase(texts::kNotConnected60)
                             : !last_error.empty() ? i18n::phrase(texts::kNoAddressError, last_error)
                                                   : i18n::phrase(texts::kNoAddress60);
      child->kill_group();
      co_await await_exit(clock().now() + kTeardownLimit);
      outcome = Failed{std::move(message), false};
      break;
    }
    if (!got.has_item()) break;
    RunEvent& ev = *got.item;
    switch (ev.kind) {
      case RunEvent::Kind::line: {
        if (auto err = tunnel_error_line(ev.text)) last_error = std::move(*err);
        if (!url) url = quick_tunnel_url_find(ev.text);
        if (!connected && url && ev.text.find(kRegistered) != std::string::npos) {
          connected = true;
          log::info(kTunnelModule, "tunel: rulează la {}", *url);
          set(TunnelPhase::running, *url);
          co_await publish(*url);
        }
        break;
      }
      case RunEvent::Kind::exited:
        exited = ev.exit;
        break;
      case RunEvent::Kind::pipe_end:
        if (--pipes_open == 0) {
          co_await await_exit(std::nullopt);
          outcome = Failed{cloudflared_exit_phrase(exited ? exited->code : std::nullopt, last_error), connected};
          done = true;
        }
        break;
      case RunEvent::Kind::killed:
        child->kill_group();
        co_await await_exit(clock().now() + kTeardownLimit);
        outcome = current() ? Outcome::relaunch : Outcome::stop;
        done = true;
        break;
    }
  }
  if (auto* f = std::get_if<Failed>(&outcome); f && f->connected && clock().now() - run_start <= kStableRun) {
    // Only a connected run that lasted more than a minute resets the count.
    f->connected = false;
  }
  // Tear-down: a last bounded wait, then the handle goes (killing what is left).
  if (!exited) co_await await_exit(clock().now() + kTeardownLimit);
  if (kill_id) rt->kill_signal.remove(kill_id);
  helpers.clear();
  child.reset();
  rt->child_pid.store(0);
  rt->child_running.store(false);
  co_return outcome;
}

asio::awaitable<void> Task::body() {
  bin = host.bin_dir ? host.bin_dir() : std::filesystem::path("bin");
  // The program that runs and its configuration stay inside the program
  // folder: a link there that leads elsewhere is neither replaced nor run.
  auto placed_program = path_inside(bin, kProgramFile);
  auto placed_config = path_inside(bin, kConfigFile);
  if (!placed_program || !placed_config) {
    const AppError& refused = placed_program ? placed_config.error() : placed_program.error();
    if (current()) {
      log::warn(kTunnelModule, "tunel: {}", refused.text());
      co_await tunnel_fail(*rt, token, host, refused.message);
    }
    co_return;
  }
  program = std::move(placed_program).value();
  config = std::move(placed_config).value();

  if (auto got = co_await obtain(); !got) {
    if (current()) {
      log::warn(kTunnelModule, "tunel: {}", got.error().text());
      co_await tunnel_fail(*rt, token, host, got.error().message);
    }
    co_return;
  }
  if (!current()) co_return;
  auto written = co_await run_on.spawn_blocking([this]() -> std::optional<std::string> {
    if (std::error_code ec = private_file_prepare(config)) return ec.message();
    std::ofstream out(config, std::ios::binary | std::ios::trunc);
    out << kConfigText;
    out.close();
    if (!out) return std::string(std::strerror(errno));
    return std::nullopt;
  });
  if (written) {
    co_await tunnel_fail(*rt, token, host, i18n::phrase(texts::kConfigWriteFailed, *written));
    co_return;
  }

  int fail_count = 0;
  for (;;) {
    if (!current()) co_return;
    const std::uint64_t seen = rt->kill_signal.value();
    set(TunnelPhase::starting);
    // Every start runs only the program whose hash was verified.
    const auto stored = co_await stored_hash();
    auto hash = co_await run_on.spawn_blocking([this] { return file_sha256_hex(program); });
    if (!stored || !hash || *hash != *stored) {
      log::warn(kTunnelModule, "tunel: suma SHA-256 a programului {} nu mai corespunde", program.string());
      co_await tunnel_fail(*rt, token, host, i18n::phrase(texts::kChecksumMismatch));
      co_return;
    }
    if (!current()) co_return;
    const std::uint16_t port = host.server_port ? host.server_port() : 8787;
    auto result = co_await run_once(port, seen);
    if (auto* o = std::get_if<Outcome>(&result)) {
      if (*o == Outcome::stop) co_return;
      continue;  // relaunch
    }
    Failed failed = std::get<Failed>(std::move(result));
    co_await publish(std::nullopt);
    if (failed.connected) fail_count = 0;
    ++fail_count;
    if (fail_count > kGiveUpAfter) {
      co_await tunnel_fail(*rt, token, host, i18n::phrase(texts::kGaveUp, fail_count, failed.words));
      co_return;
    }
    const int pause = 1 << fail_count;
    log::warn(kTunnelModule, "tunel: {}; repornesc în {}s", i18n::phrase_text(failed.words), pause);
    const std::uint64_t before_pause = rt->kill_signal.value();
    set(TunnelPhase::starting, std::nullopt, std::nullopt, i18n::phrase(texts::kRestarting, failed.words, pause));
    co_await wait_or_kill(before_pause, clock().now() + std::chrono::seconds(pause));
  }
}

}  // namespace

asio::awaitable<void> tunnel_task(std::shared_ptr<TunnelRuntime> rt, TunnelHost host, std::uint64_t token) {
  if (!host.rt) co_return;
  runtime::Runtime& run_on = *host.rt;
  Task task{std::move(rt), std::move(host), token, run_on, {}, {}, {}};
  co_await task.body();
}

}  // namespace corvane::telephony
