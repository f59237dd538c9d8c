/*
 * Saves the account on a blocking thread and keeps the caller's copy in step with what was stored.
 * For a resource just created at Twilio, the save is paired with a deletion that is tried when the
 * save fails.
 */
#include "telephony/sip/provision/record.hpp"

#include "base/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane::telephony::provision {

twilio::Async<Status> account_record(runtime::Runtime& rt, std::shared_ptr<db::DbLock> db, sip::SipAccount& account,
                                     AccountSet set) {
  // The worker gets its own copy of the account; the caller's is replaced after success, so a
  // failed save leaves it unchanged.
  auto save = rt.spawn_blocking([db, snapshot = account, set = std::move(set)] { return set(*db, snapshot); });
  auto saved = co_await std::move(save);
  if (!saved) co_return std::move(saved).error();
  account = std::move(saved).value();
  co_return Status{};
}

twilio::Async<void> drop_unrecorded(twilio::TwilioClient client, std::string url, const i18n::Text& label) {
  auto del = twilio::twilio_delete(std::move(client), std::move(url), label);
  auto deleted = co_await std::move(del);
  if (!deleted) log::warn("provision", "{}: resursa nesalvată n-a putut fi ștearsă: {}", i18n::pick(label),
                          deleted.error().message);
}

twilio::Async<Status> account_record_created(runtime::Runtime& rt, std::shared_ptr<db::DbLock> db,
                                             sip::SipAccount& account, AccountSet set, twilio::TwilioClient client,
                                             std::string url, const i18n::Text& label) {
  auto save = account_record(rt, std::move(db), account, std::move(set));
  Status saved = co_await std::move(save);
  if (saved) co_return saved;
  log::warn("provision", "{}: salvarea a eșuat, resursa nouă se șterge", i18n::pick(label));
  auto drop = drop_unrecorded(std::move(client), std::move(url), label);
  co_await std::move(drop);
  // The save's own error is returned; a failed deletion is merely logged and does not hide it.
  co_return saved;
}

}  // namespace corvane::telephony::provision
