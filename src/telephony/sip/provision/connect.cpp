#include "telephony/sip/provision/connect.hpp"

#include <fmt/ranges.h>

#include "db/numbers.hpp"
#include "runtime/runtime.hpp"
#include "telephony/helpers.hpp"
#include "telephony/sip/provision/function.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/sip/provision/password.hpp"
#include "telephony/sip/provision/record.hpp"
#include "telephony/sip/provision/resources.hpp"
#include "telephony/sip/provision/routing.hpp"
#include "telephony/twilio_sip.hpp"

namespace corvane::telephony::provision {

namespace texts {
// clang-format off
CORVANE_TEXT(kLabelLocalAccount, "provision.connect.local_account",
             "Contul SIP local", "Local SIP account", "Account SIP locale", "Cuenta SIP local");
CORVANE_TEXT(kLabelDomainStep, "provision.connect.domain_step",
             "Domeniul SIP cu înregistrare", "SIP domain with registration", "Dominio SIP con registrazione",
             "Dominio SIP con registro");
CORVANE_TEXT(kVerifiedNamed, "provision.connect.verified_named",
             "„{}” verificat", "“{}” verified", "«{}» verificato", "«{}» verificada");
CORVANE_TEXT(kVerified, "provision.connect.verified", "verificat", "verified", "verificato", "verificada");
CORVANE_TEXT(kListReused, "provision.connect.list_reused",
             "refolosită ({})", "reused ({})", "riutilizzato ({})", "reutilizada ({})");
CORVANE_TEXT(kListCreated, "provision.connect.list_created",
             "creată ({})", "created ({})", "creato ({})", "creada ({})");
CORVANE_TEXT(kPasswordUpdated, "provision.connect.password_updated",
             "utilizatorul „{}”, parolă actualizată", "user “{}”, password updated",
             "utente «{}», password aggiornata", "usuario «{}», contraseña actualizada");
CORVANE_TEXT(kUserCreated, "provision.connect.user_created",
             "utilizatorul „{}” creat", "user “{}” created", "utente «{}» creato", "usuario «{}» creado");
CORVANE_TEXT(kDomainReused, "provision.connect.domain_reused",
             "refolosit ({})", "reused ({})", "riutilizzato ({})", "reutilizado ({})");
CORVANE_TEXT(kDomainCreated, "provision.connect.domain_created",
             "creat ({})", "created ({})", "creato ({})", "creado ({})");
CORVANE_TEXT(kDomainNotCreated, "provision.connect.domain_not_created",
             "domeniul SIP nu a putut fi creat", "the SIP domain couldn't be created",
             "impossibile creare il dominio SIP", "no se ha podido crear el dominio SIP");
CORVANE_TEXT(kMapped, "provision.connect.mapped",
             "lista e mapată pentru înregistrare", "the list is mapped for registration",
             "l'elenco è mappato per la registrazione", "la lista está asignada para el registro");
// clang-format on
}  // namespace texts

namespace {

using twilio::Async;
using Form = std::vector<std::pair<std::string, std::string>>;
using sip::ProvisionStep;

constexpr std::size_t kPasswordMinLength = 12;
constexpr int kDomainAttempts = 3;

std::string account_url(const twilio::TwilioServerlessClient& c, std::string_view path) {
  return twilio::twilio_account_url(c.rest, path);
}
std::string seg(const std::string& sid) { return twilio::twilio_path_segment(sid); }

TwilioSipResources resources(const SipAccount& a) { return twilio_sip_resources_of(a); }

// One run: the steps so far, the account as last saved and what it needs.
struct Run {
  runtime::Runtime& rt;
  twilio::TwilioServerlessClient client;
  std::vector<ProvisionStep> steps;
  SipAccount account;

  void fail(std::string_view key, const i18n::Text& label, const AppError& e) {
    provision_step_push(steps, key, i18n::pick(label), e);
  }
  void ok(std::string_view key, const i18n::Text& label, std::string detail) {
    provision_step_ok(steps, key, i18n::pick(label), std::move(detail));
  }
};

// The credential list: the recorded one while Twilio has it, else a new one.
Async<Result<std::string>> credential_list_stage(Run& run) {
  const auto& label = provision::texts::kLabelCredentialList;
  if (auto sid = resources(run.account).credential_list_sid) {
    const std::string url = account_url(run.client, "/SIP/CredentialLists/" + seg(*sid) + ".json");
    auto check = twilio_resource_exists(run.client.rest, url, label);
    auto exists = co_await std::move(check);
    if (!exists) co_return std::move(exists).error();
    if (exists.value()) co_return i18n::tr(texts::kListReused, *sid);
  }
  auto post = twilio::twilio_post_form_json(run.client.rest, account_url(run.client, "/SIP/CredentialLists.json"),
                                            Form{{"FriendlyName", "Corvane"}}, label);
  auto made = co_await std::move(post);
  if (!made) co_return std::move(made).error();
  auto sid = twilio_sid_of(made.value());
  if (!sid) co_return std::move(sid).error();
  auto save = account_record_created(
      run.rt, run.client.db, run.account,
      [sid = sid.value()](db::DbLock& d, const SipAccount& a) { return sip_account_set_credential_list(d, a, sid); },
      run.client.rest, account_url(run.client, "/SIP/CredentialLists/" + seg(sid.value()) + ".json"), label);
  Status saved = co_await std::move(save);
  if (!saved) co_return std::move(saved).error();
  co_return i18n::tr(texts::kListCreated, sid.value());
}

// The stored password when it is long enough, else a new one stored first.
Async<Result<std::string>> password_ensure(Run& run) {
  auto ensure = run.rt.spawn_blocking([vault = run.client.vault, key = sip::sip_password_key(run.account.id)]()
                                          -> Result<std::string> {
    CV_TRY(stored, secret_get(vault, key));
    if (stored && stored->size() >= kPasswordMinLength) return std::move(*stored);
    std::string fresh = sip::sip_password_generate();
    CV_TRY(set, secret_set(vault, key, fresh));
    (void)set;
    return fresh;
  });
  co_return co_await std::move(ensure);
}

// The one credential of the list, its password sent again when it exists.
Async<Result<std::string>> credential_stage(Run& run) {
  const auto& label = provision::texts::kLabelSipCredential;
  const TwilioSipResources r = resources(run.account);
  if (!r.credential_list_sid) co_return app_error_new(codes::internal, "lista de credențiale lipsește");
  auto pw = password_ensure(run);
  auto password = co_await std::move(pw);
  if (!password) co_return std::move(password).error();
  const std::string list = "/SIP/CredentialLists/" + seg(*r.credential_list_sid) + "/Credentials";
  if (r.credential_sid) {
    auto post = twilio::twilio_post_form_json(run.client.rest,
                                              account_url(run.client, list + "/" + seg(*r.credential_sid) + ".json"),
                                              Form{{"Password", password.value()}}, label);
    auto updated = co_await std::move(post);
    if (updated) co_return i18n::tr(texts::kPasswordUpdated, kSipUser);
    if (!updated.error().is(codes::not_found)) co_return std::move(updated).error();
  }
  auto post = twilio::twilio_post_form_json(run.client.rest, account_url(run.client, list + ".json"),
                                            Form{{"Username", std::string(kSipUser)}, {"Password", password.value()}},
                                            label);
  auto made = co_await std::move(post);
  if (!made) co_return std::move(made).error();
  auto sid = twilio_sid_of(made.value());
  if (!sid) co_return std::move(sid).error();
  auto save = account_record_created(
      run.rt, run.client.db, run.account,
      [sid = sid.value()](db::DbLock& d, const SipAccount& a) { return sip_account_set_credential(d, a, sid); },
      run.client.rest, account_url(run.client, list + "/" + seg(sid.value()) + ".json"), label);
  Status saved = co_await std::move(save);
  if (!saved) co_return std::move(saved).error();
  co_return i18n::tr(texts::kUserCreated, kSipUser);
}

// The SIP domain with registration: the recorded one switched on again
// while Twilio has it, else a new one under a fresh name (a taken name,
// Twilio's 21232, is tried again twice).
Async<Result<std::string>> domain_stage(Run& run) {
  const auto& label = provision::texts::kLabelSipDomain;
  const TwilioSipResources r = resources(run.account);
  if (r.domain_sid) {
    auto post = twilio::twilio_post_form_json(run.client.rest,
                                              account_url(run.client, "/SIP/Domains/" + seg(*r.domain_sid) + ".json"),
                                              Form{{"SipRegistration", "true"}}, label);
    auto updated = co_await std::move(post);
    if (updated) {
      std::string name = json_text_member(updated.value(), "domain_name").value_or(r.domain_name.value_or(""));
      auto save = account_record(run.rt, run.client.db, run.account, [name](db::DbLock& d, const SipAccount& a) {
        return sip_account_set_domain_name(d, a, name);
      });
      Status saved = co_await std::move(save);
      if (!saved) co_return std::move(saved).error();
      co_return i18n::tr(texts::kDomainReused, name);
    }
    if (!updated.error().is(codes::not_found)) co_return std::move(updated).error();
  }
  std::optional<AppError> last;
  for (int attempt = 0; attempt < kDomainAttempts; ++attempt) {
    const std::string name = "corvane-" + short_random_suffix() + std::string(kSipDomainSuffix);
    auto post = twilio::twilio_post_form_json(
        run.client.rest, account_url(run.client, "/SIP/Domains.json"),
        Form{{"DomainName", name}, {"FriendlyName", "Corvane"}, {"SipRegistration", "true"}}, label);
    auto made = co_await std::move(post);
    if (!made) {
      if (made.error().message.find("21232") == std::string::npos) co_return std::move(made).error();
      last = std::move(made).error();
      continue;
    }
    auto sid = twilio_sid_of(made.value());
    if (!sid) co_return std::move(sid).error();
    std::string domain = json_text_member(made.value(), "domain_name").value_or(name);
    auto save = account_record_created(
        run.rt, run.client.db, run.account,
        [sid = sid.value(), domain](db::DbLock& d, const SipAccount& a) {
          return sip_account_set_domain(d, a, sid, domain);
        },
        run.client.rest, account_url(run.client, "/SIP/Domains/" + seg(sid.value()) + ".json"), label);
    Status saved = co_await std::move(save);
    if (!saved) co_return std::move(saved).error();
    co_return i18n::tr(texts::kDomainCreated, domain);
  }
  if (last) co_return std::move(*last);
  co_return app_error_with_message(codes::internal, i18n::tr(texts::kDomainNotCreated));
}

// The list's registration mapping on the domain: found in the domain's
// mappings, else made.
Async<Result<std::string>> mapping_stage(Run& run) {
  const auto& label = provision::texts::kLabelRegistrationMapping;
  const TwilioSipResources r = resources(run.account);
  if (!r.domain_sid) co_return app_error_new(codes::internal, "domeniul lipsește");
  if (!r.credential_list_sid) co_return app_error_new(codes::internal, "lista lipsește");
  const std::string mappings =
      "/SIP/Domains/" + seg(*r.domain_sid) + "/Auth/Registrations/CredentialListMappings";
  auto get = twilio::twilio_get_json(run.client.rest, account_url(run.client, mappings + ".json"), label);
  auto listed = co_await std::move(get);
  if (!listed) co_return std::move(listed).error();
  const json::Value* items = nullptr;
  for (std::string_view member : {"contents", "credential_list_mappings"}) {
    if (items) break;
    if (listed->is_object()) {
      auto it = listed->find(member);
      if (it != listed->end() && it->is_array()) items = &*it;
    }
  }
  std::optional<std::string> mapping;
  if (items) {
    for (const auto& item : *items) {
      if (json_text_member(item, "sid") == r.credential_list_sid) {
        mapping = *r.credential_list_sid;
        break;
      }
    }
  }
  bool created = false;
  if (!mapping) {
    auto post = twilio::twilio_post_form_json(run.client.rest, account_url(run.client, mappings + ".json"),
                                              Form{{"CredentialListSid", *r.credential_list_sid}}, label);
    auto made = co_await std::move(post);
    if (!made) co_return std::move(made).error();
    auto sid = twilio_sid_of(made.value());
    if (!sid) co_return std::move(sid).error();
    mapping = sid.value();
    created = true;
  }
  auto set = [sid = *mapping](db::DbLock& d, const SipAccount& a) { return sip_account_set_mapping(d, a, sid); };
  auto save = created ? account_record_created(run.rt, run.client.db, run.account, set, run.client.rest,
                                               account_url(run.client, mappings + "/" + seg(*mapping) + ".json"), label)
                      : account_record(run.rt, run.client.db, run.account, set);
  Status saved = co_await std::move(save);
  if (!saved) co_return std::move(saved).error();
  co_return i18n::tr(texts::kMapped);
}

// The account pointed at the domain, enabled, with TLS checked.
Async<Status> server_stage(Run& run) {
  const TwilioSipResources r = resources(run.account);
  const std::string edge = run.account.config.twilio_edge.value_or("dublin");
  SipServer s = twilio_sip_server_for(r.domain_name.value_or(""), edge, run.account.config.transport);
  run.account.config.server = std::move(s.server);
  run.account.config.outbound_proxy = std::move(s.outbound_proxy);
  run.account.config.tls_verify = true;
  run.account.enabled = true;
  co_return co_await account_record(run.rt, run.client.db, run.account,
                                    [](db::DbLock& d, const SipAccount& a) { return sip_account_save(d, a); });
}

// The chosen numbers onto the SIP route, one after another; a number
// Twilio refuses does not stop the others, a number that cannot be read
// stops the loop.
Async<Result<std::string>> numbers_stage(Run& run, const std::vector<std::string>& ids) {
  const TwilioSipResources r = resources(run.account);
  if (!r.function_domain) co_return app_error_new(codes::internal, "funcția nu e publicată");
  std::uint64_t moved = 0;
  std::vector<std::string> failures;
  for (const auto& id : ids) {
    auto read = run.rt.spawn_blocking([db = run.client.db, id] { return db::db_number_get_locked(*db, id); });
    auto number = co_await std::move(read);
    if (!number) co_return std::move(number).error();
    const std::string e164 = number->e164;
    auto point = twilio_number_point_to_app(run.client.rest, run.rt, run.client.db, std::move(number).value(),
                                            *r.function_domain, run.account.id);
    Status pointed = co_await std::move(point);
    if (pointed) {
      ++moved;
    } else {
      failures.push_back(e164 + ": " + pointed.error().message);
    }
  }
  if (!failures.empty()) {
    co_return app_error_with_message(codes::provider, fmt::format("{}", fmt::join(failures, "; ")));
  }
  co_return numbers_count_text(moved, NumbersForm::sip);
}

}  // namespace

Async<TwilioSipConnectResult> twilio_sip_connect_run(runtime::Runtime& rt, twilio::TwilioServerlessClient client,
                                                     sip::TwilioSipRequest request) {
  Run run{rt, client, {}, {}};
  auto done = [&run](bool with_account) {
    TwilioSipConnectResult out;
    out.report.ok = provision_steps_all_ok(run.steps);
    out.report.steps = std::move(run.steps);
    if (with_account) out.account = std::move(run.account);
    return out;
  };

  auto fetch = twilio::twilio_account_fetch(client.rest);
  auto name = co_await std::move(fetch);
  if (!name) {
    run.fail("account", twilio::texts::kLabelAccount, name.error());
    co_return done(false);
  }
  run.ok("account", twilio::texts::kLabelAccount,
         name->empty() ? i18n::tr(texts::kVerified) : i18n::tr(texts::kVerifiedNamed, name.value()));

  auto prepare = rt.spawn_blocking([db = client.db, request] { return twilio_sip_account_prepare(*db, request); });
  auto prepared = co_await std::move(prepare);
  if (!prepared) {
    run.fail("account", texts::kLabelLocalAccount, prepared.error());
    co_return done(false);
  }
  run.account = std::move(prepared).value();

  struct Stage {
    std::string_view key;
    const i18n::Text& label;
    Async<Result<std::string>> (*body)(Run&);
  };
  const Stage stages[] = {
      {"credential_list", provision::texts::kLabelCredentialList, credential_list_stage},
      {"credential", provision::texts::kLabelSipCredential, credential_stage},
      {"domain", texts::kLabelDomainStep, domain_stage},
      {"mapping", provision::texts::kLabelRegistrationMapping, mapping_stage},
  };
  for (const auto& stage : stages) {
    auto op = stage.body(run);
    auto detail = co_await std::move(op);
    if (!detail) {
      run.fail(stage.key, stage.label, detail.error());
      co_return done(true);
    }
    run.ok(stage.key, stage.label, std::move(detail).value());
  }

  auto deploy = twilio_function_deploy(rt, client, run.account);
  auto published = co_await std::move(deploy);
  if (!published) {
    run.fail("function", provision::texts::kLabelFunctionStep, published.error());
    co_return done(true);
  }
  run.ok("function", provision::texts::kLabelFunctionStep, std::move(published).value());

  auto point = server_stage(run);
  Status pointed = co_await std::move(point);
  if (!pointed) {
    run.fail("register", provision::texts::kLabelRegistration, pointed.error());
    co_return done(true);
  }

  auto move = numbers_stage(run, request.number_ids);
  auto moved = co_await std::move(move);
  if (!moved) {
    run.fail("numbers", provision::texts::kLabelNumbers, moved.error());
  } else {
    run.ok("numbers", provision::texts::kLabelNumbers, std::move(moved).value());
  }
  co_return done(true);
}

}  // namespace corvane::telephony::provision
