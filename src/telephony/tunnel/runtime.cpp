#include "telephony/tunnel/runtime.hpp"

#include <cmath>

#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/public_url.hpp"

namespace corvane::telephony {

namespace {

constexpr std::string_view kGithubApiBase = "https://api.github.com";

std::uint64_t launch_token(runtime::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 1;
  const auto ms = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  return ms < 2 ? 1 : ms;
}

bool progress_equal(const std::optional<float>& a, const std::optional<float>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

void publish_url_detached(const TunnelHost& host, std::optional<std::string> url) {
  if (!host.public_url_changed || !host.rt) return;
  host.rt->spawn(host.public_url_changed(std::move(url))).detach();
}

}  // namespace

bool tunnel_state_equal(const TunnelState& a, const TunnelState& b) {
  return a.state == b.state && a.url == b.url && a.error == b.error &&
         progress_equal(a.download_progress, b.download_progress);
}

std::shared_ptr<TunnelRuntime> tunnel_runtime_of(AppState& state) {
  return state.telephony.tunnel.get_or_init([] { return std::make_shared<TunnelRuntime>(); });
}

TunnelState tunnel_launch(const std::shared_ptr<TunnelRuntime>& rt, const TunnelHost& host) {
  std::uint64_t token = 0;
  TunnelState shown;
  {
    std::lock_guard lock(rt->mu);
    if (rt->started_at != 0) return rt->state;
    token = launch_token(host.rt ? host.rt->clock() : runtime::system_clock());
    rt->started_at = token;
    rt->state = TunnelState{TunnelPhase::starting, std::nullopt, std::nullopt, std::nullopt};
    shown = rt->state;
  }
  if (host.status_changed) host.status_changed(shown);
  if (host.rt) {
    auto body = host.task ? host.task(rt, host, token) : tunnel_task(rt, host, token);
    host.rt->spawn(std::move(body)).detach();
  } else {
    log::error(kTunnelModule, "tunel: nu există un runtime pe care să pornească");
    std::lock_guard lock(rt->mu);
    if (rt->started_at == token) rt->started_at = 0;
  }
  return tunnel_snapshot(*rt);
}

TunnelState tunnel_kill(const std::shared_ptr<TunnelRuntime>& rt, const TunnelHost& host) {
  std::uint64_t old = 0;
  TunnelState stopped;
  {
    std::lock_guard lock(rt->mu);
    old = std::exchange(rt->started_at, 0);
    rt->state = stopped;
  }
  rt->kill_signal.increment();
  if (old != 0) {
    if (host.status_changed) host.status_changed(stopped);
    publish_url_detached(host, std::nullopt);
  }
  return stopped;
}

TunnelState tunnel_snapshot(TunnelRuntime& rt) {
  TunnelState shown;
  {
    std::lock_guard lock(rt.mu);
    shown = rt.state;
  }
  i18n::phrase_reword(shown.error, shown.error_phrase);
  return shown;
}

bool tunnel_is_running(TunnelRuntime& rt) {
  std::lock_guard lock(rt.mu);
  return rt.started_at != 0;
}

bool tunnel_is_current(TunnelRuntime& rt, std::uint64_t token) {
  std::lock_guard lock(rt.mu);
  return rt.started_at == token;
}

void tunnel_set_state(TunnelRuntime& rt, std::uint64_t token, const TunnelHost& host, TunnelState next) {
  {
    std::lock_guard lock(rt.mu);
    if (rt.started_at != token) return;
    if (tunnel_state_equal(rt.state, next)) return;
    rt.state = next;
  }
  if (host.status_changed) host.status_changed(next);
}

namespace {

boost::asio::awaitable<void> fail_with(TunnelRuntime& rt, std::uint64_t token, const TunnelHost& host,
                                       std::string text, std::optional<i18n::Phrase> words) {
  // A task that lost the runtime leaves the state and the stored address
  // to its successor.
  if (!tunnel_is_current(rt, token)) co_return;
  tunnel_set_state(rt, token, host,
                   TunnelState{TunnelPhase::error, std::nullopt, std::nullopt, std::move(text), std::move(words)});
  if (host.public_url_changed) co_await host.public_url_changed(std::nullopt);
  std::lock_guard lock(rt.mu);
  if (rt.started_at == token) rt.started_at = 0;
}

}  // namespace

boost::asio::awaitable<void> tunnel_fail(TunnelRuntime& rt, std::uint64_t token, const TunnelHost& host,
                                         std::string text) {
  return fail_with(rt, token, host, std::move(text), std::nullopt);
}

boost::asio::awaitable<void> tunnel_fail(TunnelRuntime& rt, std::uint64_t token, const TunnelHost& host,
                                         i18n::Phrase words) {
  std::string text = i18n::phrase_text(words);
  return fail_with(rt, token, host, std::move(text), std::move(words));
}

TunnelHost tunnel_host_new(const App& app) {
  TunnelHost host;
  std::shared_ptr<AppState> state = app.state;
  host.status_changed = [app](const TunnelState& s) { events_emit_tunnel_status(app, s); };
  host.public_url_changed = [app](std::optional<std::string> url) {
    return tunnel_host_public_url_changed(app, std::move(url));
  };
  host.server_port = [state] { return app_state_settings(*state).server_port; };
  host.http_client = [state] { return state->providers ? state->providers->http() : provider_http_client_new(); };
  host.bin_dir = [state] { return state->dirs.bin; };
  host.release_base = [state] {
    if (state->providers) {
      const BaseOverrides bases = state->providers->base_overrides();
      if (auto it = bases.find(std::string(kGithubBaseKey)); it != bases.end()) return it->second;
    }
    return std::string(kGithubApiBase);
  };
  host.program_hash_get = [state]() -> std::optional<std::string> {
    auto got = db::with_db(*state->db, [](db::Connection& c) {
      return db::settings_get_private<std::string>(c, db::keys::kTunnelCloudflaredSha256);
    });
    if (!got) {
      log::warn(kTunnelModule, "tunel: suma cloudflared nu poate fi citită: {}", got.error().text());
      return std::nullopt;
    }
    return *got;
  };
  host.program_hash_set = [state](const std::string& hash) {
    auto stored = db::with_db(*state->db, [&](db::Connection& c) {
      return db::settings_set_private<std::string>(c, db::keys::kTunnelCloudflaredSha256, hash);
    });
    if (!stored) log::warn(kTunnelModule, "tunel: suma cloudflared nu poate fi salvată: {}", stored.error().text());
  };
  host.rt = app.runtime;
  return host;
}

}  // namespace corvane::telephony
