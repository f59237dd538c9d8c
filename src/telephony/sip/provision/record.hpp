#pragma once
// How the provisioning flows record a resource: the "set" runs on the
// blocking pool and the flow's account follows the save. After a creation
// a failed save deletes the new resource at once (best effort, logged), so
// that no run leaves at Twilio something the account does not know of.
#include <functional>
#include <memory>
#include <string>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony::provision {

using AccountSet = std::function<Result<sip::SipAccount>(db::DbLock&, const sip::SipAccount&)>;

twilio::Async<Status> account_record(runtime::Runtime& rt, std::shared_ptr<db::DbLock> db, sip::SipAccount& account,
                                     AccountSet set);

// account_record for a resource just created at `url`.
twilio::Async<Status> account_record_created(runtime::Runtime& rt, std::shared_ptr<db::DbLock> db,
                                             sip::SipAccount& account, AccountSet set, twilio::TwilioClient client,
                                             std::string url, const i18n::Text& label);

// Deletes a resource nothing recorded; a failure is only logged.
twilio::Async<void> drop_unrecorded(twilio::TwilioClient client, std::string url, const i18n::Text& label);

}  // namespace corvane::telephony::provision
