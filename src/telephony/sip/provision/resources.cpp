/*
 * Each setter passes a small lambda to sip_account_resources_edit, which copies the caller's
 * account, edits the Twilio resources in the copy and writes it out through sip_account_save. The
 * edit starts from the account passed in, not from a fresh read of the row. A flow of several
 * steps must therefore hand the account returned by one call to the next, since a stale one would
 * write older resources back.
 */
#include "telephony/sip/provision/resources.hpp"

namespace corvane::telephony::provision {

Result<SipAccount> sip_account_save(db::DbLock& db, const SipAccount& account) {
  return sip::db_sip_account_update(db, account.id, account.label, account.enabled, account.config);
}

Result<SipAccount> sip_account_resources_edit(db::DbLock& db, const SipAccount& account,
                                              const std::function<void(TwilioSipResources&)>& edit) {
  SipAccount next = account;
  // An account without the member starts from an empty record, so the first edit creates it. The
  // caller's account keeps its values whether or not the save succeeds.
  TwilioSipResources r = next.config.twilio.value_or(TwilioSipResources{});
  edit(r);
  next.config.twilio = std::move(r);
  return sip_account_save(db, next);
}

Result<SipAccount> sip_account_set_credential_list(db::DbLock& db, const SipAccount& account, std::string sid) {
  return sip_account_resources_edit(db, account, [&](TwilioSipResources& r) {
    // `sid` is captured by reference and moved out, which relies on the edit running once, before
    // this function returns; a second run would store a moved-from string.
    r.credential_list_sid = std::move(sid);
    r.credential_sid.reset();
  });
}

Result<SipAccount> sip_account_set_credential(db::DbLock& db, const SipAccount& account, std::string sid) {
  return sip_account_resources_edit(db, account, [&](TwilioSipResources& r) { r.credential_sid = std::move(sid); });
}

Result<SipAccount> sip_account_set_domain(db::DbLock& db, const SipAccount& account, std::string sid,
                                          std::string domain_name) {
  return sip_account_resources_edit(db, account, [&](TwilioSipResources& r) {
    r.domain_sid = std::move(sid);
    r.domain_name = std::move(domain_name);
    // Without a mapping, twilio_sip_complete_required refuses the account until
    // sip_account_set_mapping has run, even though the build and function domain stay recorded.
    r.registration_mapping_sid.reset();
    r.code_hash.reset();
  });
}

// For the recorded domain under another name: its sid, the mapping and the digest stay. A
// different sid needs sip_account_set_domain.
Result<SipAccount> sip_account_set_domain_name(db::DbLock& db, const SipAccount& account, std::string domain_name) {
  return sip_account_resources_edit(db, account,
                                    [&](TwilioSipResources& r) { r.domain_name = std::move(domain_name); });
}

Result<SipAccount> sip_account_set_mapping(db::DbLock& db, const SipAccount& account, std::string sid) {
  return sip_account_resources_edit(db, account,
                                    [&](TwilioSipResources& r) { r.registration_mapping_sid = std::move(sid); });
}

Result<SipAccount> sip_account_set_service(db::DbLock& db, const SipAccount& account, std::string sid,
                                           std::string unique_name) {
  return sip_account_resources_edit(db, account, [&](TwilioSipResources& r) {
    r.service_sid = std::move(sid);
    r.service_unique_name = std::move(unique_name);
    // Recording a service wipes these five, so it has to come before the environment, function and
    // build are recorded.
    r.environment_sid.reset();
    r.function_sid.reset();
    r.build_sid.reset();
    r.function_domain.reset();
    r.code_hash.reset();
  });
}

Result<SipAccount> sip_account_set_environment(db::DbLock& db, const SipAccount& account, std::string sid,
                                               std::string function_domain) {
  return sip_account_resources_edit(db, account, [&](TwilioSipResources& r) {
    r.environment_sid = std::move(sid);
    r.function_domain = std::move(function_domain);
  });
}

Result<SipAccount> sip_account_set_function(db::DbLock& db, const SipAccount& account, std::string sid) {
  return sip_account_resources_edit(db, account, [&](TwilioSipResources& r) { r.function_sid = std::move(sid); });
}

Result<SipAccount> sip_account_set_build(db::DbLock& db, const SipAccount& account, std::string sid,
                                         std::string code_hash) {
  return sip_account_resources_edit(db, account, [&](TwilioSipResources& r) {
    // Sid and digest go into one save, so a failure can't leave the digest of one build beside the
    // sid of another.
    r.build_sid = std::move(sid);
    r.code_hash = std::move(code_hash);
  });
}

}  // namespace corvane::telephony::provision
