/*
 * Moves a number between connections by alternating single carrier requests with single database
 * accesses. Two settings per number carry the state between calls: the connection it had before,
 * and a flag for forwarding switched on from here. The order of the steps protects that state: the
 * old connection is saved before the move, and the flag changes only after the carrier has agreed.
 * Attaching ends by running the forwarding sync, and restoring reads both settings before they are
 * forgotten.
 */
#include "telephony/telnyx/attach.hpp"

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "runtime/runtime.hpp"
#include "telephony/telnyx/calls.hpp"
#include "util/mask.hpp"

namespace corvane::telnyx {

namespace {

constexpr std::string_view kLog = "telephony/telnyx";

// The function runs on another thread while the coroutine is suspended, so the lambdas passed in
// hold copies of what they need.
template <class F>
auto on_db(const TelnyxStore& store, F f) {
  return store.run(std::move(f));
}

}  // namespace

Async<Status> telnyx_failover_sync(TelnyxStore store, TelnyxClient client, NumberRecord number) {
  const std::string key = db::keys::telnyx_failover_key(number.sid);
  if (number.fallback_number && !number.fallback_number->empty()) {
    auto update = telnyx_number_voice_update(std::move(client), number.sid, *number.fallback_number);
    Status sent = co_await std::move(update);
    // Leaving here keeps the flag as it was, so a refused request does not record forwarding as
    // switched on.
    if (!sent) co_return sent;
    co_return co_await on_db(store, [key](db::DbLock& db) { return db::db_setting_flag_on(db, key); });
  }
  auto flag = co_await on_db(store, [key](db::DbLock& db) { return db::db_setting_get_bool(db, key); });
  // An unreadable flag is treated like an absent one: nothing is sent, and forwarding set up
  // directly at the carrier stays as it is.
  if (!flag || !flag.value() || !*flag.value()) co_return Status{};
  auto update = telnyx_number_voice_update(std::move(client), number.sid, std::nullopt);
  Status sent = co_await std::move(update);
  // The flag survives a failed switch-off, so the next sync tries again.
  if (!sent) co_return sent;
  co_return co_await on_db(store, [key](db::DbLock& db) { return db::db_setting_remove(db, key); });
}

Async<Status> telnyx_number_attach(TelnyxStore store, TelnyxClient client, NumberRecord number,
                                   std::string connection_id) {
  auto get = telnyx_number_get(client, number.sid);
  auto at_carrier = co_await std::move(get);
  if (!at_carrier) co_return std::move(at_carrier).error();
  // A number already on the wanted connection is neither moved nor remembered; otherwise the
  // application's own connection could be stored as the previous one.
  if (at_carrier->connection_id != connection_id) {
    const std::string key = db::keys::telnyx_prev_connection_key(number.sid);
    auto kept = co_await on_db(store, [key](db::DbLock& db) { return db::db_setting_get_provision_state(db, key); });
    // An entry that holds no connection still counts as present, so "had none before" is not
    // overwritten by a later attachment.
    if (!kept || !kept.value()) {
      std::optional<std::string> previous = at_carrier->connection_id;
      Status saved = co_await on_db(
          store, [key, previous](db::DbLock& db) { return db::db_setting_set_provision_state(db, key, previous); });
      // Without the saved connection the move could not be undone, so it is not started.
      if (!saved) co_return saved;
    }
    auto move = telnyx_number_set_connection(client, number.sid, connection_id);
    Status moved = co_await std::move(move);
    if (!moved) co_return moved;
  }
  if (number.e164.size() >= 2 && number.e164.starts_with("+1")) {
    auto hd = telnyx_number_hd_voice(client, number.sid);
    Status on = co_await std::move(hd);
    if (!on) log::info(kLog, "telnyx: HD voice nu a putut fi pornit pe {}: {}", log::outside_text(phone_mask(number.e164)), on.error().text());
  }
  auto sync = telnyx_failover_sync(store, std::move(client), number);
  Status synced = co_await std::move(sync);
  if (!synced) co_return synced;
  // The status comes last, after the carrier steps that must succeed. It is compared with the
  // record passed in, not with a fresh read.
  const NumberStatus wanted = number.agent_id ? NumberStatus::active : NumberStatus::unassigned;
  if (number.status == wanted) co_return Status{};
  co_return co_await on_db(
      store, [id = number.id, wanted](db::DbLock& db) { return db::db_number_set_status_c(db, id, wanted); });
}

Async<Status> telnyx_number_restore(TelnyxStore store, TelnyxClient client, NumberRecord number,
                                    std::optional<std::string> app_connection_id) {
  const std::string key = db::keys::telnyx_prev_connection_key(number.sid);
  auto kept = co_await on_db(store, [key](db::DbLock& db) { return db::db_setting_get_provision_state(db, key); });
  std::optional<std::string> previous;
  if (kept && kept.value() && kept.value()->has_value() && !kept.value()->value().empty()) {
    previous = kept.value()->value();
  }
  // Going back to the application's own connection would undo nothing, so the number is left
  // without one instead.
  if (previous && previous == app_connection_id) previous.reset();

  bool gone = false;
  auto move = telnyx_number_set_connection(client, number.sid, previous);
  Status moved = co_await std::move(move);
  if (!moved) {
    // The carrier no longer has the number, so the forwarding step is skipped and only the local
    // memories are cleared.
    if (!moved.error().is(codes::not_found)) co_return moved;
    gone = true;
  }
  if (!gone) {
    const std::string failover = db::keys::telnyx_failover_key(number.sid);
    auto flag = co_await on_db(store, [failover](db::DbLock& db) { return db::db_setting_get_bool(db, failover); });
    if (flag && flag.value() && *flag.value()) {
      auto update = telnyx_number_voice_update(std::move(client), number.sid, std::nullopt);
      Status off = co_await std::move(update);
      // The number can also disappear between the two requests, which is no reason to keep the
      // memories.
      if (!off && !off.error().is(codes::not_found)) co_return off;
    }
  }
  co_return co_await on_db(store, [sid = number.sid](db::DbLock& db) { return db::db_telnyx_number_forget(db, sid); });
}

}  // namespace corvane::telnyx
