// The alert commands: the status of the two channels, the Telegram bot and
// its chat, the Web2SMS account, and the test alert on both channels.
#include "alerts/commands.hpp"

#include "alerts/sms.hpp"
#include "alerts/telegram.hpp"
#include "alerts/telegram_connect.hpp"
#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "util/text.hpp"

namespace corvane::alerts {

namespace texts {
// clang-format off
CORVANE_TEXT(kWeb2SmsSenderMissing, "alerts.web2sms.sender_missing",
             "Completează expeditorul (numele aprobat în contul Web2SMS).",
             "Fill in the sender (the name approved in your Web2SMS account).",
             "Compila il mittente (il nome approvato nell'account Web2SMS).",
             "Rellena el remitente (el nombre aprobado en la cuenta de Web2SMS).");
// Refusal for a blank API key field while the vault gives no stored key to keep.
CORVANE_TEXT(kWeb2SmsApiKeyMissing, "alerts.web2sms.api_key_missing",
             "Completează cheia API Web2SMS.", "Fill in the Web2SMS API key.",
             "Compila la chiave API Web2SMS.", "Rellena la clave API de Web2SMS.");
CORVANE_TEXT(kWeb2SmsSecretMissing, "alerts.web2sms.secret_missing",
             "Completează cheia secretă Web2SMS.", "Fill in the Web2SMS secret key.",
             "Compila la chiave segreta Web2SMS.", "Rellena la clave secreta de Web2SMS.");
// clang-format on
}  // namespace texts

namespace {

// Folds a failed read and an absent value into the same std::nullopt and drops the error, so use
// it only where an unreadable value may pass for a missing one.
template <class T>
std::optional<T> or_none(Result<std::optional<T>> r) {
  return r ? std::move(r).value() : std::nullopt;
}

// A value made only of spaces, such as "  ", counts as blank.
bool non_blank(const std::optional<std::string>& v) { return v && !util::trim(*v).empty(); }

}  // namespace

// Collects the raw facts from the database and the vault and leaves their interpretation to
// alerts_status_build. Each part is read on its own, so one unreadable value does not hide the
// others.
AlertsStatus alerts_status_read(AppState& state) {
  AlertsStored stored;
  auto sender = or_none(db::db_setting_get_string(*state.db, db::keys::kAlertsWeb2smsSender));
  // A blank sender is left unset, which also skips the secret's lookup further down.
  if (non_blank(sender)) stored.web2sms_sender = std::move(sender);
  stored.web2sms_api_key = or_none(secret_get(state.vault, kWeb2SmsApiKeySecret));
  // Only the token's presence goes into the status, not the token itself.
  stored.telegram_token = or_none(secret_get(state.vault, kTelegramTokenSecret)).has_value();
  stored.telegram_bot = or_none(db::db_setting_get_string(*state.db, db::keys::kAlertsTelegramBot));
  stored.telegram_chat = or_none(db::db_setting_get_telegram(*state.db, db::keys::kAlertsTelegramChat));
  // The secret is looked up only once the key and the sender are both there; for a half-filled
  // account the field is left as it was constructed.
  if (stored.web2sms_api_key && stored.web2sms_sender) {
    stored.web2sms_secret = or_none(secret_get(state.vault, kWeb2SmsSecretSecret)).has_value();
  }
  return alerts_status_build(stored);
}

// Reads the targets afresh on each call and keeps nothing, so a delivery follows the settings as
// they are when it starts.
AlertTargets alert_targets_read(AppState& state) {
  AlertTargets targets;
  targets.phone = app_state_settings(state).alert_phone;
  // A phone of spaces only becomes no phone, so callers can test the optional alone; any other
  // value is passed on untrimmed.
  if (targets.phone && util::trim(*targets.phone).empty()) targets.phone.reset();
  targets.chat = or_none(db::db_setting_get_telegram(*state.db, db::keys::kAlertsTelegramChat));
  return targets;
}

// alert_raise asks this before it touches the throttle, so a problem met without a target leaves
// no entry that would silence it once a target is set.
bool alerts_has_target(AppState& state) {
  const AlertTargets targets = alert_targets_read(state);
  return targets.phone || targets.chat;
}

namespace {

// Free coroutines taking their arguments by value: the sends' lambdas only
// start them, so nothing the frames use lives in a lambda object.
boost::asio::awaitable<ChannelReport> sms_report(std::string phone, std::string text, std::shared_ptr<AppState> state,
                                                 runtime::Runtime& rt) {
  auto report = co_await sms_send_alert(std::move(phone), std::move(text), std::move(state), rt);
  // When the send gives no report of its own, a failed one with an empty text takes its place, so
  // the caller gets a report for the channel either way.
  co_return std::move(report).value_or(ChannelReport{{}, AlertChannel::sms, false});
}

boost::asio::awaitable<ChannelReport> telegram_report(TelegramChat chat, std::string text,
                                                      std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  auto report = co_await telegram_send_message(std::move(chat), std::move(text), std::move(state), rt);
  co_return std::move(report).value_or(ChannelReport{{}, AlertChannel::telegram, false});
}

}  // namespace

// Builds the sends without starting anything; the work begins when a returned function is called
// and its awaitable awaited. Each function shares ownership of the state but holds the runtime by
// reference, so the runtime must outlive both the functions and the sends they start.
ChannelSends alert_channel_sends(AlertTargets targets, std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  ChannelSends sends;
  if (targets.phone) {
    // The phone and the state are copied into the coroutine's own parameters at each call, so the
    // function may be called again, or destroyed while a send is still waiting.
    sends.sms = [phone = *targets.phone, state, &rt](std::string text) {
      return sms_report(phone, std::move(text), state, rt);
    };
  }
  if (targets.chat) {
    sends.telegram = [chat = *targets.chat, state, &rt](std::string text) {
      return telegram_report(chat, std::move(text), state, rt);
    };
  }
  return sends;
}

namespace {

template <class T>
using Async = boost::asio::awaitable<T>;
using commands::AsyncCommandRegistration;

// Moves the blocking reads of the status to the pool. The commands that change something end here
// too, so their answer is read back after the change and not assembled from the input.
Async<AlertsStatus> status_of(std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  co_return co_await rt.spawn_blocking([state] { return alerts_status_read(*state); });
}

Async<Result<AlertsStatus>> alerts_status(App app, runtime::Runtime& rt) {
  co_return co_await status_of(app.state, rt);
}

Async<Result<AlertsStatus>> alerts_telegram_connect(App app, runtime::Runtime& rt, std::optional<std::string> token) {
  auto connected = co_await telegram_connect(std::move(token), app.state, rt);
  // A failed connection answers with its error and no status.
  if (!connected) co_return std::move(connected).error();
  co_return co_await status_of(app.state, rt);
}

Async<Result<AlertsStatus>> alerts_telegram_disconnect(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  // Vault and database are changed one after the other, not as one transaction: when the database
  // step fails, the token is already gone and the command answers with the error.
  Status removed = co_await rt.spawn_blocking([state]() -> Status {
    CV_CHECK(secret_delete(state->vault, kTelegramTokenSecret));
    return db::db_telegram_remove(*state->db);
  });
  if (!removed) co_return std::move(removed).error();
  co_return co_await status_of(state, rt);
}

// A given key (trimmed) is stored; a blank one keeps what the vault holds,
// and without a stored key the field must be filled in. A key sent back in
// the masked form the status shows stands for the stored one.
Status web2sms_secret_keep_or_set(AppState& state, std::string_view name, std::string_view given,
                                  const i18n::Text& missing) {
  const std::string value(util::trim(given));
  // Read before the blank test because both paths need it: a blank field to know whether there is
  // a key to keep, a filled one to recognise the masked form.
  auto stored = secret_get(state.vault, name);
  if (value.empty()) {
    // An unreadable vault counts as no stored key here, so a blank field is refused instead of
    // being accepted on a guess.
    if (!stored || !stored.value()) return app_error_invalid_input(i18n::tr(missing));
    return Status();
  }
  // Only the API key is compared with its stored value; the secret key is stored as typed, after
  // trimming.
  const std::string to_store = name == kWeb2SmsApiKeySecret
                                   ? web2sms_api_key_to_store(value, stored ? stored.value() : std::nullopt)
                                   : value;
  auto set = secret_set(state.vault, name, to_store);
  if (!set) return std::move(set).error();
  return Status();
}

Async<Result<AlertsStatus>> alerts_web2sms_set(App app, runtime::Runtime& rt, Web2SmsInput input) {
  std::shared_ptr<AppState> state = app.state;
  const std::string sender(util::trim(input.sender));
  // Checked before any write, so a sender such as "  " leaves the stored keys untouched.
  if (sender.empty()) co_return app_error_invalid_input(i18n::tr(texts::kWeb2SmsSenderMissing));
  // The lambda runs on a pool thread and owns copies of all it uses. The sender is written last,
  // after both keys have been handled.
  Status saved = co_await rt.spawn_blocking([state, sender, input]() -> Status {
    CV_CHECK(web2sms_secret_keep_or_set(*state, kWeb2SmsApiKeySecret, input.api_key, texts::kWeb2SmsApiKeyMissing));
    CV_CHECK(web2sms_secret_keep_or_set(*state, kWeb2SmsSecretSecret, input.secret_key, texts::kWeb2SmsSecretMissing));
    return db::db_web2sms_sender_set(*state->db, sender);
  });
  if (!saved) co_return std::move(saved).error();
  co_return co_await status_of(state, rt);
}

Async<Result<AlertsStatus>> alerts_web2sms_remove(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  Status removed = co_await rt.spawn_blocking([state]() -> Status {
    CV_CHECK(secret_delete(state->vault, kWeb2SmsApiKeySecret));
    CV_CHECK(secret_delete(state->vault, kWeb2SmsSecretSecret));
    return db::db_web2sms_sender_remove(*state->db);
  });
  if (!removed) co_return std::move(removed).error();
  co_return co_await status_of(state, rt);
}

// Takes the same targets and sends as a real delivery, so the test follows the path a real alert
// takes. A channel that fails is not an error of the command: it comes back as an item with ok
// false, and the command itself fails only when alerts_test_send refuses to start.
Async<Result<std::vector<AlertTestResult>>> alerts_test(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  AlertTargets targets = co_await rt.spawn_blocking([state] { return alert_targets_read(*state); });
  ChannelSends sends = alert_channel_sends(std::move(targets), state, rt);
  auto sent = co_await alerts_test_send(std::move(sends.sms), std::move(sends.telegram));
  if (!sent) co_return std::move(sent).error();
  std::vector<AlertTestResult> out;
  for (auto& r : sent.value()) {
    // The core's channel type is translated to the one of the command's answer; whatever is not
    // SMS becomes Telegram, so a third channel would need its own case here.
    out.push_back(AlertTestResult{r.channel == AlertChannel::sms ? AlertTestChannel::sms : AlertTestChannel::telegram,
                                  r.ok, std::move(r.text)});
  }
  co_return out;
}

// Each object pairs a command name with its coroutine when it is constructed, during static
// initialization; nothing else in this file refers to them.
const AsyncCommandRegistration reg_status{"alerts_status", alerts_status};
const AsyncCommandRegistration reg_connect{"alerts_telegram_connect", alerts_telegram_connect};
const AsyncCommandRegistration reg_disconnect{"alerts_telegram_disconnect", alerts_telegram_disconnect};
const AsyncCommandRegistration reg_web2sms_set{"alerts_web2sms_set", alerts_web2sms_set};
const AsyncCommandRegistration reg_web2sms_remove{"alerts_web2sms_remove", alerts_web2sms_remove};
const AsyncCommandRegistration reg_test{"alerts_test", alerts_test};

}  // namespace
}  // namespace corvane::alerts
