#include "telephony/public_url.hpp"

#include <algorithm>
#include <chrono>

#include "db/access.hpp"
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/helpers.hpp"
#include "telephony/rest/numbers.hpp"
#include "util/mask.hpp"

namespace corvane::telephony {

namespace {

constexpr auto kReuseWholeSeconds = 4;

bool filled(const std::optional<std::string>& text) { return text && !text->empty(); }

std::vector<numbers::NumberRecord> stream_twilio_numbers(std::vector<numbers::NumberRecord> all) {
  std::vector<numbers::NumberRecord> kept;
  for (auto& n : all) {
    if (n.provider == NumberProvider::twilio && n.route == NumberRoute::stream) kept.push_back(std::move(n));
  }
  return kept;
}

void spawn_sync(const App& app, bool force) {
  if (!app.runtime || !app.state) {
    log::debug("telephony", "telefonie: sincronizarea adresei publice nu are unde rula");
    return;
  }
  app.runtime->spawn(
      [](App app, bool force) -> boost::asio::awaitable<void> {
        auto op = public_url_sync(std::move(app), force);
        (void)co_await std::move(op);
      }(app, force),
      runtime::SpawnOptions{runtime::current_language_override()})
      .detach();
}

}  // namespace

std::optional<std::string> public_base_url_from_settings(db::DbLock& db, const Settings& settings) {
  if (filled(settings.public_url)) return settings.public_url;
  auto tunnel = db::db_twilio_tunnel_url_get(db);
  if (tunnel && filled(tunnel.value())) return tunnel.value();
  return std::nullopt;
}

PublicBase public_base_url(AppState& state) {
  const Settings settings = app_state_settings(state);
  if (settings.public_url) return PublicBase{settings.public_url, PublicUrlSource::manual};
  auto url = public_base_url_from_settings(*state.db, settings);
  if (url) return PublicBase{std::move(url), PublicUrlSource::tunnel};
  return PublicBase{};
}

boost::asio::awaitable<std::vector<NumberSyncResult>> twilio_numbers_repoint(runtime::Runtime& rt,
                                                                             std::shared_ptr<db::DbLock> db,
                                                                             SecretVault vault, HttpClient http,
                                                                             std::string address) {
  auto list = rt.spawn_blocking([&db] { return db::db_numbers_list(*db); });
  auto stored = co_await std::move(list);
  if (!stored) co_return std::vector<NumberSyncResult>();
  std::vector<numbers::NumberRecord> kept = stream_twilio_numbers(std::move(stored).value());
  if (kept.empty()) co_return std::vector<NumberSyncResult>();

  auto load = rt.spawn_blocking([&db, &vault, &http] { return twilio::twilio_client_from_store(*db, vault, http); });
  auto client = co_await std::move(load);
  if (!client) co_return twilio_numbers_page_map(kept, client.error().message);
  if (!client.value()) co_return twilio_not_connected_page(kept);

  const twilio::VoiceConfig config = twilio::twilio_voice_webhook(address);
  std::vector<NumberSyncResult> rows;
  rows.reserve(kept.size());
  for (const auto& number : kept) {
    auto save = twilio::twilio_number_save_prev_voice(**client, rt, db, number.sid);
    co_await std::move(save);
    auto post = twilio::twilio_number_set_webhooks(**client, number.sid, config);
    auto written = co_await std::move(post);
    const NumberStatus status = !written                 ? NumberStatus::error
                                : number.agent_id ? NumberStatus::active
                                                  : NumberStatus::unassigned;
    if (status != number.status) {
      auto set = rt.spawn_blocking([&db, &number, status] { return db::db_number_set_status(*db, number.id, status); });
      (void)co_await std::move(set);  // a failed status write is passed over
    }
    if (written) {
      rows.push_back(NumberSyncResult{number.id, number.e164, true, std::nullopt});
    } else {
      log::warn("telephony", "twilio: webhook-ul pentru {} nu a fost actualizat: {}", log::outside_text(phone_mask(number.e164)),
                log::outside_text(written.error().text()));
      rows.push_back(NumberSyncResult{number.id, number.e164, false, written.error().message});
    }
  }
  co_return rows;
}

boost::asio::awaitable<PublicUrlStatus> public_url_sync(App app, bool force) {
  if (!app.runtime || !app.state) co_return PublicUrlStatus{};
  runtime::Runtime& rt = *app.runtime;
  std::shared_ptr<AppState> state = app.state;
  auto base_op = rt.spawn_blocking([&state] { return public_base_url(*state); });
  PublicBase base = co_await std::move(base_op);
  PublicUrlStatus status{base.url, base.source, {}};
  if (!base.url || !app_state_settings(*state).auto_answer) co_return status;

  TelephonyShared& shared = state->telephony;
  auto lock_op = shared.sync_mu.lock();
  runtime::AsyncMutex::Guard guard = co_await std::move(lock_op);
  const SyncCache& cache = shared.sync;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(rt.clock().now() - cache.at).count();
  const bool reuse = !force && cache.url == base.url && elapsed <= kReuseWholeSeconds;
  if (reuse) {
    status.synced = cache.results;
    co_return status;
  }
  auto repoint = twilio_numbers_repoint(rt, state->db, state->vault, state->providers->http(), *base.url);
  status.synced = co_await std::move(repoint);
  shared.sync = SyncCache{base.url, rt.clock().now(), status.synced};
  guard.unlock();
  const auto ok = std::count_if(status.synced.begin(), status.synced.end(), [](const auto& r) { return r.ok; });
  if (!status.synced.empty()) {
    log::info("telephony", "twilio: {} din {} numere îndreptate spre {}", ok, status.synced.size(), *base.url);
  }
  if (!status.synced.empty()) events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
  co_return status;
}

void public_url_sync_task(const App& app, bool force) { spawn_sync(app, force); }
void public_url_sync_forced_task(const App& app) { spawn_sync(app, true); }

boost::asio::awaitable<void> tunnel_host_public_url_changed(App app, std::optional<std::string> address) {
  if (!app.runtime || !app.state) co_return;
  std::shared_ptr<AppState> state = app.state;
  auto store = app.runtime->spawn_blocking([&state, &address] {
    return address ? db::db_twilio_tunnel_url_store(*state->db, address) : db::db_twilio_tunnel_url_clear(*state->db);
  });
  Status stored = co_await std::move(store);
  if (!stored) log::warn("telephony", "tunel: {}", stored.error().text());
  if (address && !app_state_settings(*state).public_url) public_url_sync_forced_task(app);
}

bool setting_get_bool(db::DbLock& db, std::string_view key) {
  auto value = db::db_setting_get_bool(db, key);
  return value && value.value().value_or(false);
}

void setting_set_bool(db::DbLock& db, std::string_view key, bool value) {
  Status stored = db::db_setting_flag_set(db, key, value);
  if (!stored) log::warn("telephony", "telefonie: {}", stored.error().text());
}

namespace {

// At start-up, with "Take calls" on and a manual address, the numbers are
// pointed at it.
const bool kTelephonyHooks = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.webhooks_repoint = [](const startup::StartupContext& ctx) { public_url_sync_task(ctx.app, false); };
});

}  // namespace

}  // namespace corvane::telephony
