/*
 * Sends one text over up to two channels and turns each outcome, thrown exceptions included, into
 * a report. A real alert enters through alert_deliver_task, which looks up the targets and builds
 * the sends itself, while the test alert receives its sends ready made. Both paths meet in
 * alerts_send_both, which owns the send functions until they have finished. The reports are then
 * put in a list, to be logged for a real alert or returned for a test.
 */
#include "alerts/delivery.hpp"

#include <exception>
#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "alerts/commands.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane::alerts {

CORVANE_TEXT(kAlertTestText, "alerts.test_text",
             "Corvane: alertă de probă. Așa vei afla dacă apelurile dau eroare.",
             "Corvane: test alert. This is how you'll find out if calls are failing.",
             "Corvane: avviso di prova. Così saprai se le chiamate danno errore.",
             "Corvane: aviso de prueba. Así sabrás si las llamadas dan error.");
CORVANE_TEXT(kAlertNoChannel, "alerts.no_channel",
             "Completează numărul tău de telefon sau conectează Telegram, apoi încearcă din nou.",
             "Fill in your phone number or connect Telegram, then try again.",
             "Inserisci il tuo numero di telefono o collega Telegram, poi riprova.",
             "Introduce tu número de teléfono o conecta Telegram y vuelve a intentarlo.");

namespace {

using boost::asio::awaitable;

// Keeps one channel's failure inside its own report so the other send goes on.
awaitable<ChannelReport> guarded(const ChannelSend& send, std::string text, AlertChannel channel) {
  // Stays empty on success, which returns from inside the try. The send is held by reference, so
  // the caller must keep it alive until this coroutine ends; alerts_send_both does so in its own
  // frame.
  std::string reason;
  try {
    co_return co_await send(std::move(text));
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "?";
  }
  // Only reports made here get the prefix, for example "SMS: " followed by the exception's text; a
  // report returned by the send passes unchanged.
  std::string prefix = channel == AlertChannel::sms ? "SMS: " : "Telegram: ";
  co_return ChannelReport{prefix + reason, channel, false};
}

}  // namespace

awaitable<DeliveryReports> alerts_send_both(std::string text, std::optional<ChannelSend> sms,
                                            std::optional<ChannelSend> telegram) {
  using namespace boost::asio::experimental::awaitable_operators;
  // With neither channel given, this goes back with both sides empty and nothing is sent.
  DeliveryReports out;
  // Two sends each need their own copy of the text; a single one can take it by move.
  if (sms && telegram) {
    // Both sends advance in this task; neither is cancelled by the other
    // because `guarded` never lets an exception out.
    auto [s, t] = co_await (guarded(*sms, text, AlertChannel::sms) &&
                            guarded(*telegram, text, AlertChannel::telegram));
    out.sms = std::move(s);
    out.telegram = std::move(t);
  } else if (sms) {
    out.sms = co_await guarded(*sms, std::move(text), AlertChannel::sms);
  } else if (telegram) {
    out.telegram = co_await guarded(*telegram, std::move(text), AlertChannel::telegram);
  }
  co_return out;
}

std::vector<ChannelReport> alert_reports_list(DeliveryReports reports) {
  std::vector<ChannelReport> out;
  if (reports.sms) out.push_back(std::move(*reports.sms));
  if (reports.telegram) out.push_back(std::move(*reports.telegram));
  return out;
}

void alert_reports_log(const std::vector<ChannelReport>& reports) {
  for (const auto& r : reports) {
    if (r.ok) {
      log::info("alerts", "alerte: {}", r.text);
    } else {
      log::warn("alerts", "alerte: {}", r.text);
    }
  }
}

awaitable<Result<std::vector<ChannelReport>>> alerts_test_send(std::optional<ChannelSend> sms,
                                                               std::optional<ChannelSend> telegram) {
  // Refused before anything goes out. Past this point the result is a list, even when both
  // channels failed.
  if (!sms && !telegram) {
    co_return app_error_invalid_input(i18n::tr(kAlertNoChannel));
  }
  auto reports = co_await alerts_send_both(i18n::tr(kAlertTestText), std::move(sms), std::move(telegram));
  co_return alert_reports_list(std::move(reports));
}

awaitable<void> alert_deliver_task(std::string text, std::shared_ptr<AppState> state, runtime::Runtime& rt) {
  // Targets are read when the delivery starts, not when the alert was raised. If the last one was
  // removed in between, both sends are none, the list is empty and nothing is logged.
  AlertTargets targets = co_await rt.spawn_blocking([state] { return alert_targets_read(*state); });
  ChannelSends sends = alert_channel_sends(std::move(targets), state, rt);
  auto reports = co_await alerts_send_both(std::move(text), std::move(sends.sms), std::move(sends.telegram));
  alert_reports_log(alert_reports_list(std::move(reports)));
}

}  // namespace corvane::alerts
