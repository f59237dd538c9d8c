#include "telephony/sip/provision/disconnect.hpp"

#include <fmt/ranges.h>

#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/sip_control.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/helpers.hpp"
#include "telephony/public_url.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/provision/function.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/sip/provision/resources.hpp"
#include "telephony/sip/provision/routing.hpp"
#include "telephony/twilio_sip.hpp"

namespace corvane::telephony::provision {

namespace texts {
// clang-format off
CORVANE_TEXT(kNeedsTwilioAccount, "provision.disconnect.needs_account",
             " Resursele SIP din Twilio pot fi șterse doar cu contul conectat.",
             " The SIP resources in Twilio can only be deleted while the account is connected.",
             " Le risorse SIP in Twilio si possono eliminare solo con l'account collegato.",
             " Los recursos SIP en Twilio solo se pueden eliminar con la cuenta conectada.");
CORVANE_TEXT(kLabelSipConnection, "provision.disconnect.sip_connection",
             "Conexiunea SIP", "SIP connection", "Connessione SIP", "Conexión SIP");
CORVANE_TEXT(kNothingToDelete, "provision.disconnect.nothing",
             "nu există nimic de șters", "nothing to delete", "niente da eliminare", "no hay nada que eliminar");
CORVANE_TEXT(kDeletedF, "provision.disconnect.deleted_f", "ștearsă", "deleted", "eliminata", "eliminada");
CORVANE_TEXT(kDeletedM, "provision.disconnect.deleted_m", "șters", "deleted", "eliminato", "eliminado");
CORVANE_TEXT(kDeletedList, "provision.disconnect.deleted_list", "ștearsă", "deleted", "eliminato", "eliminado");
// clang-format on
}  // namespace texts

namespace {

using twilio::Async;
using sip::ProvisionStep;

// One deletion: when it runs, its address, its step and what it clears.
struct Deletion {
  std::string_view key;
  const i18n::Text& step_label;
  const i18n::Text& request_label;
  const i18n::Text& done;
  std::optional<std::string> url;  // none: not run
  void (*clear)(TwilioSipResources&);
};

std::string seg(const std::optional<std::string>& sid) { return twilio::twilio_path_segment(sid.value_or("")); }

std::vector<Deletion> deletions(const twilio::TwilioServerlessClient& c, const TwilioSipResources& r) {
  auto account = [&](const std::string& path) { return twilio::twilio_account_url(c.rest, path); };
  std::vector<Deletion> out;
  out.push_back({"function", texts::kLabelTwilioFunction, texts::kLabelService, texts::kDeletedF,
                 r.service_sid ? std::optional(c.serverless_base + "/v1/Services/" + seg(r.service_sid))
                               : std::nullopt,
                 [](TwilioSipResources& x) {
                   x.service_sid.reset();
                   x.environment_sid.reset();
                   x.function_sid.reset();
                   x.build_sid.reset();
                   x.function_domain.reset();
                   x.code_hash.reset();
                 }});
  out.push_back({"mapping", texts::kLabelRegistrationMapping, texts::kLabelRegistrationMapping, texts::kDeletedF,
                 r.domain_sid && r.registration_mapping_sid
                     ? std::optional(account("/SIP/Domains/" + seg(r.domain_sid) +
                                             "/Auth/Registrations/CredentialListMappings/" +
                                             seg(r.registration_mapping_sid) + ".json"))
                     : std::nullopt,
                 [](TwilioSipResources& x) { x.registration_mapping_sid.reset(); }});
  out.push_back({"domain", texts::kLabelSipDomain, texts::kLabelSipDomain, texts::kDeletedM,
                 r.domain_sid ? std::optional(account("/SIP/Domains/" + seg(r.domain_sid) + ".json")) : std::nullopt,
                 [](TwilioSipResources& x) {
                   x.domain_sid.reset();
                   x.domain_name.reset();
                 }});
  out.push_back({"credential_list", texts::kLabelCredentialList, texts::kLabelCredentialList, texts::kDeletedList,
                 r.credential_list_sid
                     ? std::optional(account("/SIP/CredentialLists/" + seg(r.credential_list_sid) + ".json"))
                     : std::nullopt,
                 [](TwilioSipResources& x) {
                   x.credential_list_sid.reset();
                   x.credential_sid.reset();
                 }});
  return out;
}

// The numbers of the account back on the stream route; the failures, one
// line each.
Async<std::vector<std::string>> numbers_back(runtime::Runtime& rt, const twilio::TwilioServerlessClient& client,
                                             const SipAccount& account, std::optional<std::string> public_base,
                                             std::size_t& count) {
  auto read = rt.spawn_blocking([db = client.db, id = account.id] { return db::db_numbers_of_sip_account(*db, id); });
  auto listed = co_await std::move(read);
  std::vector<numbers::NumberRecord> numbers;
  if (listed) numbers = std::move(listed).value();  // a failed read counts as no numbers
  count = numbers.size();
  std::vector<std::string> failures;
  for (auto& number : numbers) {
    const std::string e164 = number.e164;
    auto back = twilio_number_point_to_stream(client.rest, rt, client.db, std::move(number), public_base);
    Status moved = co_await std::move(back);
    if (!moved) failures.push_back(e164 + ": " + moved.error().message);
  }
  co_return failures;
}

Async<Result<sip::ProvisionReport>> disconnect_locked(App app, runtime::Runtime& rt) {
  const std::shared_ptr<AppState> state = app.state;
  auto first = rt.spawn_blocking([state] { return sip::db_sip_account_twilio(*state->db); });
  auto found = co_await std::move(first);
  if (!found) co_return std::move(found).error();
  if (found.value()) {
    const std::string id = found.value()->id;
    sip::sip_registry(*state).failure_clear(id);
    auto stop = sip_control_stop(app, rt, id);
    co_await std::move(stop);
    state->carrier_change_notify.notify_one();
  }

  auto load = rt.spawn_blocking([state] {
    return twilio::twilio_serverless_client_load(state->db, state->vault, state->providers->http());
  });
  auto loaded = co_await std::move(load);
  if (!loaded) {
    co_return app_error_with_message(codes::missing_key, loaded.error().message + i18n::tr(texts::kNeedsTwilioAccount));
  }
  const twilio::TwilioServerlessClient client = std::move(loaded).value();
  auto base_read = rt.spawn_blocking([state] { return public_base_url(*state).url; });
  const std::optional<std::string> public_base = co_await std::move(base_read);

  std::vector<ProvisionStep> steps;
  auto again = rt.spawn_blocking([state] { return sip::db_sip_account_twilio(*state->db); });
  auto current = co_await std::move(again);
  if (!current || !current.value()) {
    provision_step_ok(steps, "account", i18n::pick(texts::kLabelSipConnection), i18n::tr(texts::kNothingToDelete));
    co_return sip::ProvisionReport{true, std::move(steps)};
  }
  SipAccount account = std::move(*current.value());

  std::size_t count = 0;
  auto back = numbers_back(rt, client, account, public_base, count);
  const std::vector<std::string> failures = co_await std::move(back);
  bool all_ok = failures.empty();
  if (all_ok) {
    provision_step_ok(steps, "numbers", i18n::pick(texts::kLabelNumbers),
                      numbers_count_text(count, NumbersForm::tunnel));
  } else {
    steps.push_back(ProvisionStep{"numbers", std::string(i18n::pick(texts::kLabelNumbers)), false,
                                  fmt::format("{}", fmt::join(failures, "; "))});
  }

  for (const Deletion& d : deletions(client, twilio_sip_resources_of(account))) {
    if (!d.url) continue;
    auto del = twilio::twilio_delete(client.rest, *d.url, d.request_label);
    Status deleted = co_await std::move(del);
    if (!deleted) {
      all_ok = false;
      provision_step_push(steps, d.key, i18n::pick(d.step_label), deleted.error());
      continue;
    }
    auto clear = rt.spawn_blocking([state, account, clear = d.clear] {
      return sip_account_resources_edit(*state->db, account, clear);
    });
    auto cleared = co_await std::move(clear);
    if (cleared) {
      account = std::move(cleared).value();
    } else {
      // The save failed: the copy still forgets the resource, so that the
      // disable below does not write it back.
      TwilioSipResources r = twilio_sip_resources_of(account);
      d.clear(r);
      account.config.twilio = std::move(r);
    }
    provision_step_ok(steps, d.key, i18n::pick(d.step_label), i18n::tr(d.done));
  }

  if (all_ok) {
    auto remove = rt.spawn_blocking([state, id = account.id]() -> Status {
      (void)secret_delete(state->vault, sip::sip_password_key(id));
      return sip::db_sip_account_delete(*state->db, id);
    });
    Status removed = co_await std::move(remove);
    if (removed) {
      provision_step_ok(steps, "account", i18n::pick(texts::kLabelAppSipConnection), i18n::tr(texts::kDeletedF));
    } else {
      provision_step_push(steps, "account", i18n::pick(texts::kLabelAppSipConnection), removed.error());
    }
  } else {
    account.enabled = false;
    auto disable = rt.spawn_blocking([state, account] { return sip_account_save(*state->db, account); });
    (void)co_await std::move(disable);
  }
  const bool ok = provision_steps_all_ok(steps);
  co_return sip::ProvisionReport{ok, std::move(steps)};
}

}  // namespace

Async<Result<sip::ProvisionReport>> twilio_sip_disconnect_run(App app, runtime::Runtime& rt) {
  auto guard = co_await app.state->provision_lock.lock();
  auto run = disconnect_locked(app, rt);
  auto report = co_await std::move(run);
  if (!report) co_return report;
  app.state->twilio_sip_last_report.set(report.value());
  events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
  co_return report;
}

}  // namespace corvane::telephony::provision
