/*
 * Carries a connection from its stored row to a running user agent. An apply holds the registry's
 * apply lock, stops the old agent, reads the row and then the password in blocking jobs, and hands
 * the spawned agent to the registry. A password that cannot be read leaves a failure record there
 * instead, and the retry loop takes its due ids and its sleep from those records. With
 * `auto_answer` off, agents are paused rather than stopped and nothing new starts.
 */
#include "telephony/sip/mod/apply.hpp"

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/account_texts.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/sip/ua/dialog_events.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

namespace {

void status_send(const App& app, const std::string& id, SipRegStatus status) {
  events_send(events_sink(app), events_envelope_sip_status(SipStatusEvent{id, std::move(status)}));
}

// Returns a dummy 0 because `sip_within<int>` needs a value. A join that throws a `system_error`
// counts as ended, so a failed task cannot break the stop that waits for it.
asio::awaitable<int> join_op(runtime::JoinHandle<void> task) {
  try {
    auto joined = task.join();
    co_await std::move(joined);
  } catch (const boost::system::system_error&) {
  }
  co_return 0;
}

// The bounded result is dropped: the caller goes on in the same way whether the task ended or
// `limit` passed.
asio::awaitable<void> wait_ended(runtime::Runtime& rt, runtime::JoinHandle<void> task, runtime::Duration limit) {
  auto bounded = sip_within<int>(rt.io(), rt.clock(), limit, join_op(std::move(task)));
  co_await std::move(bounded);
}

}  // namespace

SipUaEnv sip_ua_env(const App& app, runtime::Runtime& rt) {
  SipUaEnv env;
  env.io = &rt.io();
  env.rt = &rt;
  env.clock = &rt.clock();
  env.events = events_sink(app);
  env.app = app.state;
  env.dialog_task = [](stack::SipDialogStateReceiver rx, std::shared_ptr<SipUaShared> ua,
                       std::shared_ptr<stack::SipDialogLayer> dialogs) {
    return sip_invite_handle(std::move(rx), std::move(ua), std::move(dialogs));
  };
  return env;
}

// `app` and `id` are taken by value because the coroutine can suspend after the caller's arguments
// are gone. `rt` is a reference and must outlive the wait.
asio::awaitable<void> sip_ua_stop_wait(App app, runtime::Runtime& rt, std::string id, runtime::Duration limit) {
  // Removal and cancel happen here, before any waiting, so lookups during the wait no longer find
  // this agent. Without a handle the coroutine ends at once.
  auto task = sip_registry(*app.state).ua_stop(id);
  if (task) co_await wait_ended(rt, std::move(*task), limit);
}

// Success means the stored wish was carried out, even when that leaves no agent running. Only an
// unreadable row or password gives an error.
asio::awaitable<Status> sip_account_apply(App app, runtime::Runtime& rt, std::string id) {
  SipUaRegistry& registry = sip_registry(*app.state);
  auto locking = registry.apply_lock().lock();
  // The guard lives until the coroutine returns, so two applies can never both stop and spawn the
  // same id. The lock is shared by all connections, so one slow stop delays the others too.
  runtime::AsyncMutex::Guard guard = co_await std::move(locking);
  const std::shared_ptr<AppState> state = app.state;

  // 2. Calls switched off: a running user agent pauses, none starts.
  const Settings settings = app_state_settings(*state);
  if (!settings.auto_answer) {
    // Without its record the retry task has nothing left to try for this id.
    registry.failure_clear(id);
    if (auto ua = registry.ua_get(id)) {
      // The flag is set before the wake, so the woken agent finds it already changed.
      ua->paused.store(true);
      ua->wake.notify_one();
    } else {
      status_send(app, id, SipRegStatus{});
    }
    co_return Status{};
  }

  // 3. A paused user agent still carrying calls resumes when nothing changed.
  if (auto ua = registry.ua_get(id); ua && ua->paused.load() && sip_status_snapshot(*ua).active_calls > 0) {
    auto read = rt.spawn_blocking([state, id] { return db_sip_account_get(*state->db, id); });
    auto stored = co_await std::move(read);
    // A failed read, a disabled row or a changed config falls through to the full stop below,
    // which then reads the row again.
    if (stored && stored->enabled && stored->config == ua->account.config) {
      ua->paused.store(false);
      ua->wake.notify_one();
      co_return Status{};
    }
  }

  // 4. The old user agent goes.
  co_await sip_ua_stop_wait(app, rt, id);

  // 5-6. The stored connection.
  auto read = rt.spawn_blocking([state, id] { return db_sip_account_get(*state->db, id); });
  auto stored = co_await std::move(read);
  if (!stored) {
    registry.failure_clear(id);
    co_return std::move(stored).error();
  }
  const SipAccount account = std::move(stored).value();
  // An enabled row with no server cannot register, so it is handled like a disabled one and is no
  // start failure.
  if (!account.enabled || account.config.server.empty()) {
    registry.failure_clear(id);
    status_send(app, id, SipRegStatus{});
    co_return Status{};
  }

  // 7. The password, then the new user agent.
  auto secret = rt.spawn_blocking([state, id] { return secret_get(state->vault, sip_password_key(id)); });
  auto password = co_await std::move(secret);
  if (!password) {
    const AppError error = password.error();
    // The returned copy carries the attempt count and retry time just stored. Recording also wakes
    // the retry task, which may be in a much longer sleep.
    const SipStartFailure f = registry.failure_record(id, error);
    log::warn(kSipModule, "sip[{}]: nu a pornit: {}", account.label, error.text());
    status_send(app, id, sip_start_error_text(f.message, f.vault_error, f.retrying, registry.clock()));
    co_return error;
  }
  registry.failure_clear(id);
  SipUaAccount ua;
  ua.id = account.id;
  ua.label = account.label;
  ua.config = account.config;
  // A read that succeeds but finds no password gives an empty one; only a failed read takes the
  // failure path above.
  ua.password = password->value_or("");
  ua.kind = account.kind;
  registry.ua_insert(id, sip_ua_spawn(sip_ua_env(app, rt), std::move(ua)));
  co_return Status{};
}

Status sip_account_apply_blocking(const App& app, const std::string& id) {
  if (!app.runtime) return app_error_new(codes::internal, "no runtime");
  return app.runtime->block_on(sip_account_apply(app, *app.runtime, id));
}

asio::awaitable<void> telephony_sip_start(App app, runtime::Runtime& rt) {
  const Settings settings = app_state_settings(*app.state);
  if (!settings.auto_answer) {
    sip_registry(*app.state).ua_pause_all();
    co_return;
  }
  const std::shared_ptr<AppState> state = app.state;
  auto list = rt.spawn_blocking([state] { return db_sip_accounts_list(*state->db); });
  auto accounts = co_await std::move(list);
  if (!accounts) co_return;
  // Connections are applied one after another. A failed one does not end the loop.
  for (const auto& a : accounts.value()) {
    if (!a.enabled) continue;
    auto applied = sip_account_apply(app, rt, a.id);
    (void)co_await std::move(applied);
  }
}

void sip_ua_stop_all_exit(const App& app) {
  if (app.state && app.state->sip_uas) app.state->sip_uas->ua_stop_all(kSipUaStopAllWait);
}

// With 40 ms left, or a time already past, the result is 50 ms; 2,000 ms stays as it is; 400,000
// ms is cut to 300,000.
runtime::Duration sip_retry_sleep(std::optional<std::int64_t> earliest, std::int64_t now_ms) {
  if (!earliest) return std::chrono::seconds(3600);
  const std::int64_t left = *earliest - now_ms;
  return std::chrono::milliseconds(std::min<std::int64_t>(left >= 51 ? left : 50, 300000));
}

asio::awaitable<runtime::Duration> sip_retry_round(App app, runtime::Runtime& rt) {
  SipUaRegistry& registry = sip_registry(*app.state);
  // Both values are a snapshot from before the retries. A failure recorded during this round is
  // missing from `earliest`, but its notification ends the following sleep early.
  const auto [due, earliest] = registry.failures_due(sip_wall_ms(registry.clock()));
  for (const auto& id : due) {
    if (!sip_retry_possible(registry, app.state->vault, id)) {
      // The record stays, so its message can still be shown, but without a time `failures_due`
      // skips it until a new failure is recorded.
      registry.failure_edit(id, [](SipStartFailure& f) { f.next_retry_at.reset(); });
      continue;
    }
    registry.failure_edit(id, [](SipStartFailure& f) { f.retrying = true; });
    SipRegStatus registering;
    registering.state = SipRegState::registering;
    registering.since = sip_wall_ms(registry.clock());
    status_send(app, id, registering);
    auto applied = sip_account_apply(app, rt, id);
    Status r = co_await std::move(applied);
    // A failed start has already replaced the record with an unmarked one, and a successful start
    // has removed it. A record the apply left untouched would otherwise stay marked and be skipped
    // in later rounds.
    registry.failure_edit(id, [](SipStartFailure& f) { f.retrying = false; });
    if (r) {
      log::info(kSipModule, "sip: contul {} a pornit la reîncercare", id);
    } else {
      log::warn(kSipModule, "sip: reîncercarea contului {} a eșuat: {}", id, r.error().text());
    }
  }
  co_return sip_retry_sleep(earliest, sip_wall_ms(registry.clock()));
}

asio::awaitable<void> sip_account_retry_task(App app, runtime::Runtime& rt) {
  SipUaRegistry& registry = sip_registry(*app.state);
  // Nobody cancels this token, so only the deadline or a changed failure table is meant to end the
  // wait.
  runtime::CancelToken never;
  for (;;) {
    auto round = sip_retry_round(app, rt);
    const runtime::Duration sleep = co_await std::move(round);
    // With no retry pending the sleep is an hour, yet a first failure is due after 10 s. Waiting
    // on the notification as well keeps that retry on time.
    auto waited = sip_wait_first(rt.io(), rt.clock(), never, &registry.failures_changed(), rt.clock().now() + sleep);
    co_await std::move(waited);
  }
}

}  // namespace corvane::sip
