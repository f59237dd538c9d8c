#pragma once
// The record of what the Twilio SIP connection made at Twilio, kept as the
// `twilio` member of the account's configuration. Each "set" saves the
// whole account (its label and enabled flag unchanged) right after Twilio
// confirmed a resource, and clears what the new resource makes stale: a new
// credential list has no credential yet, a new SIP domain no registration
// mapping and no deployed digest, a new service nothing deployed. Blocking.
#include <functional>
#include <string>

#include "db/lock.hpp"
#include "base/result.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::telephony::provision {

using sip::SipAccount;
using sip::TwilioSipResources;

// Changes the account's resources (an absent member reads as twelve absent
// fields) and saves the account; the saved account, or the database error
// with the stored row unchanged.
Result<SipAccount> sip_account_resources_edit(db::DbLock& db, const SipAccount& account,
                                              const std::function<void(TwilioSipResources&)>& edit);

Result<SipAccount> sip_account_set_credential_list(db::DbLock& db, const SipAccount& account, std::string sid);
Result<SipAccount> sip_account_set_credential(db::DbLock& db, const SipAccount& account, std::string sid);
Result<SipAccount> sip_account_set_domain(db::DbLock& db, const SipAccount& account, std::string sid,
                                          std::string domain_name);
Result<SipAccount> sip_account_set_domain_name(db::DbLock& db, const SipAccount& account, std::string domain_name);
Result<SipAccount> sip_account_set_mapping(db::DbLock& db, const SipAccount& account, std::string sid);
Result<SipAccount> sip_account_set_service(db::DbLock& db, const SipAccount& account, std::string sid,
                                           std::string unique_name);
Result<SipAccount> sip_account_set_environment(db::DbLock& db, const SipAccount& account, std::string sid,
                                               std::string function_domain);
Result<SipAccount> sip_account_set_function(db::DbLock& db, const SipAccount& account, std::string sid);
Result<SipAccount> sip_account_set_build(db::DbLock& db, const SipAccount& account, std::string sid,
                                         std::string code_hash);

// The whole account saved as it is (label, enabled flag, configuration).
Result<SipAccount> sip_account_save(db::DbLock& db, const SipAccount& account);

}  // namespace corvane::telephony::provision
