/*
 * Points imported numbers at the application's login and that login's forwarding at a fallback
 * number, and can undo both. Before the first change, the carrier's present value is read and
 * stored through `CarrierStore`; later runs find that copy and leave it alone, and the undo ends
 * by removing it. Plain SIP logins and PBX extensions take separate branches, chosen by
 * `zadarma_login_extension`.
 */
#include "telephony/zadarma/routing.hpp"

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "models/results/text_helpers.hpp"
#include "telephony/zadarma/rules.hpp"

namespace corvane::zadarma {

namespace {

constexpr std::string_view kLog = "telephony/zadarma";
constexpr std::string_view kSidPrefix = "zadarma:";

// Compares with the record as passed in, so a status that already fits costs no write.
Status status_from_agent(db::DbLock& db, const NumberRecord& number) {
  const NumberStatus wanted = number.agent_id ? NumberStatus::active : NumberStatus::unassigned;
  if (number.status == wanted) return {};
  return db::db_number_set_status_c(db, number.id, wanted);
}

std::string text_or(const json::Value& object, std::string_view key, std::string_view fallback) {
  return zadarma_field_text(object, key).value_or(std::string(fallback));
}

}  // namespace

// `zadarma:4930` gives `4930`; a sid without the prefix comes back unchanged.
std::string zadarma_carrier_number(std::string_view sid) {
  if (sid.starts_with(kSidPrefix)) sid.remove_prefix(kSidPrefix.size());
  return std::string(sid);
}

Result<std::optional<SavedRedirection>> db_zadarma_prev_redirection_get(db::DbLock& db) {
  return db::with_db(db, [](db::Connection& c) {
    return db::settings_get_private<SavedRedirection>(c, db::keys::kZadarmaPrevRedirection);
  });
}

Status db_zadarma_prev_redirection_set(db::DbLock& db, const SavedRedirection& saved) {
  return db::with_db(
      db, [&](db::Connection& c) { return db::settings_set_private(c, db::keys::kZadarmaPrevRedirection, saved); });
}

Status db_zadarma_prev_redirection_delete(db::DbLock& db) {
  return db::db_setting_remove(db, db::keys::kZadarmaPrevRedirection);
}

Async<Status> zadarma_number_attach(CarrierStore store, ZadarmaClient client, NumberRecord number, std::string login) {
  if (!zadarma_login_extension(login)) {
    const std::string carrier_number = zadarma_carrier_number(number.sid);
    auto find = zadarma_direct_number_find(client, carrier_number);
    auto direct = co_await std::move(find);
    if (!direct) co_return std::move(direct).error();
    if (direct->sip != login) {
      const std::string key = db::keys::zadarma_prev_sip_key(number.sid);
      auto kept = co_await store.run([key](db::DbLock& db) { return db::db_setting_get_provision_state(db, key); });
      // Kept from the first routing only. A number found on 111 and routed to 222 stores 111;
      // connecting later as 333 finds 222 at the carrier, but the stored 111 stays and is what a
      // restore uses.
      if (!kept || !kept.value()) {
        // Saved before the route changes: afterwards the carrier reports the new login and the old
        // id can't be read from it. If saving fails, the route is left as it was.
        Status saved = co_await store.run(
            [key, prev = direct->sip](db::DbLock& db) { return db::db_setting_set_provision_state(db, key, prev); });
        if (!saved) co_return saved;
      }
      auto route = zadarma_set_sip_id(std::move(client), carrier_number, login);
      Status routed = co_await std::move(route);
      if (!routed) co_return routed;
    }
  }
  co_return co_await store.run([number](db::DbLock& db) { return status_from_agent(db, number); });
}

Async<Status> zadarma_number_restore(CarrierStore store, ZadarmaClient client, NumberRecord number,
                                     std::optional<std::string> current_login) {
  const std::string key = db::keys::zadarma_prev_sip_key(number.sid);
  auto kept = co_await store.run([key](db::DbLock& db) { return db::db_setting_get_provision_state(db, key); });
  std::optional<std::string> previous;
  // The entry can exist without a text in it, hence the nested optionals. Null or empty means
  // there is no SIP id to route back to, and only the entry is removed.
  if (kept && kept.value() && kept.value()->has_value() && !kept.value()->value().empty()) {
    previous = kept.value()->value();
  }
  // Without a current login, a saved id is put back whatever it is; with one, an equal id would
  // send the number to the application again, so no request is made.
  if (previous && (!current_login || *previous != *current_login)) {
    auto route = zadarma_set_sip_id(std::move(client), zadarma_carrier_number(number.sid), *previous);
    Status routed = co_await std::move(route);
    // Any error but `not_found` returns before the removal below, so the saved id is still there
    // for another try.
    if (!routed && !routed.error().is(codes::not_found)) co_return routed;
  }
  co_return co_await store.run([key](db::DbLock& db) { return db::db_setting_remove_provision(db, key); });
}

Async<Status> zadarma_redirection_restore(CarrierStore store, ZadarmaClient client, SavedRedirection saved) {
  Status done;
  if (auto extension = zadarma_login_extension(saved.sip_id)) {
    const auto& pbx = saved.pbx_prev;
    // Only a forwarding that was on, had a destination and did not go to voicemail is set again;
    // anything else, a missing record included, ends with forwarding off.
    if (pbx && pbx->status == "on" && !pbx->destination.empty() && pbx->kind != "voicemail") {
      auto set = zadarma_pbx_redirection_set(client, *extension, pbx->kind, pbx->destination, pbx->condition);
      done = co_await std::move(set);
    } else {
      auto off = zadarma_pbx_redirection_off(client, *extension);
      done = co_await std::move(off);
    }
  } else {
    const auto& prev = saved.prev;
    if (prev && prev->destination == "phone" && !prev->destination_value.empty()) {
      auto target = zadarma_sip_redirection_to_phone(client, saved.sip_id, prev->destination_value, prev->condition);
      done = co_await std::move(target);
      if (done) {
        // The old number is in place before the switch is touched. A forwarding saved as off gets
        // its number back but stays off.
        auto status = zadarma_sip_redirection_status(client, saved.sip_id, prev->status == "on");
        done = co_await std::move(status);
      }
    } else {
      // Only a phone destination with a number is put back, so any other one that was on is logged
      // before being switched off.
      if (prev && prev->status == "on") {
        log::warn(kLog,
                  "zadarma: redirecționarea de dinainte a login-ului (spre {}) nu se poate reface prin API; rămâne oprită",
                  log::outside_text(prev->destination));
      }
      auto off = zadarma_sip_redirection_status(client, saved.sip_id, false);
      done = co_await std::move(off);
    }
  }
  if (!done) co_return done;
  co_return co_await store.run([](db::DbLock& db) { return db_zadarma_prev_redirection_delete(db); });
}

Async<Status> zadarma_redirection_align(CarrierStore store, ZadarmaClient client,
                                        std::optional<std::string> excluded_number_id, std::string login) {
  auto stored = co_await store.run([](db::DbLock& db) { return db::db_numbers_zadarma(db); });
  if (!stored) co_return std::move(stored).error();
  std::optional<std::string> fallback;
  // The first non-empty fallback in the order the store returns wins, since the login has one
  // forwarding for all its numbers.
  for (const auto& n : stored.value()) {
    if (excluded_number_id && n.id == *excluded_number_id) continue;
    if (n.fallback_number && !n.fallback_number->empty()) {
      fallback = n.fallback_number;
      break;
    }
  }
  auto read = co_await store.run([](db::DbLock& db) { return db_zadarma_prev_redirection_get(db); });
  std::optional<SavedRedirection> saved = read ? std::move(read).value() : std::nullopt;
  if (!fallback) {
    if (!saved) co_return Status{};
    co_return co_await zadarma_redirection_restore(store, std::move(client), std::move(*saved));
  }
  if (auto extension = zadarma_login_extension(login)) {
    // Read only when nothing is saved yet: once the application has set its forwarding, the
    // carrier would report that one, and saving it would lose the user's own.
    if (!saved) {
      auto get = zadarma_request(client, Method::get, "/v1/pbx/redirection/", {{"pbx_number", *extension}},
                                 texts::kLabelPbxExtension);
      auto answer = co_await std::move(get);
      if (!answer) co_return std::move(answer).error();
      PbxRedirection current{text_or(answer.value(), "current_status", "off"), text_or(answer.value(), "type", ""),
                             text_or(answer.value(), "destination", ""),
                             text_or(answer.value(), "condition", "noanswer")};
      // Refused before anything is stored or sent, because the restore doesn't set voicemail
      // again. Voicemail that is configured but off passes.
      if (current.status == "on" && current.kind == "voicemail") co_return zadarma_voicemail_conflict_error();
      SavedRedirection record{login, std::nullopt, std::move(current)};
      Status written = co_await store.run([record](db::DbLock& db) { return db_zadarma_prev_redirection_set(db, record); });
      if (!written) co_return written;
    }
    co_return co_await zadarma_pbx_redirection_set(std::move(client), *extension, "phone", *fallback, "noanswer");
  }
  if (!saved) {
    auto get = zadarma_request(client, Method::get, "/v1/sip/redirection/", {{"id", login}}, texts::kLabelSipLogin);
    auto answer = co_await std::move(get);
    if (!answer) co_return std::move(answer).error();
    std::optional<Redirection> previous;
    if (const json::Value* info = json::member(answer.value(), "info"); info && info->is_array()) {
      for (const auto& element : *info) {
        if (zadarma_field_text(element, "sip_id") != login) continue;
        previous = Redirection{text_or(element, "status", "off"), text_or(element, "condition", "always"),
                               text_or(element, "destination", ""), text_or(element, "destination_value", "")};
        break;
      }
    }
    // Stored even when no element matched the login: the record then marks the forwarding as taken
    // over, and a restore switches it off.
    SavedRedirection record{login, std::move(previous), std::nullopt};
    Status written = co_await store.run([record](db::DbLock& db) { return db_zadarma_prev_redirection_set(db, record); });
    if (!written) co_return written;
  }
  // Target first, then the switch, so forwarding isn't turned on towards an older destination. If
  // the switch fails, the next run repeats both requests and skips the read, as the record is
  // already stored.
  auto target = zadarma_sip_redirection_to_phone(client, login, *fallback, "unavailable");
  Status set = co_await std::move(target);
  if (!set) co_return set;
  co_return co_await zadarma_sip_redirection_status(std::move(client), login, true);
}

}  // namespace corvane::zadarma
