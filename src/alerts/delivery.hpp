#pragma once
// Sending one alert text over SMS and Telegram at the same time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "base/result.hpp"

namespace corvane {
struct AppState;
namespace runtime {
class Runtime;
}
}  // namespace corvane

namespace corvane::alerts {

enum class AlertChannel : std::uint8_t { sms = 0, telegram = 1 };

// What one channel reports after a send: a sentence for the owner (the
// confirmation, or the reason of the failure) and whether it went out.
struct ChannelReport {
  std::string text;
  AlertChannel channel = AlertChannel::sms;
  bool ok = false;
  friend bool operator==(const ChannelReport&, const ChannelReport&) = default;
};

// One channel's send of the given text. A channel that is not set up is
// passed as std::nullopt and gives no report.
using ChannelSend = std::function<boost::asio::awaitable<ChannelReport>(std::string text)>;

struct DeliveryReports {
  std::optional<ChannelReport> sms;
  std::optional<ChannelReport> telegram;
};

// Runs both sends inside the calling task so that they overlap while each
// waits for its network answer; returns when both have finished. Never fails
// as a whole: a send that throws becomes a failed report of its channel.
boost::asio::awaitable<DeliveryReports> alerts_send_both(std::string text,
                                                         std::optional<ChannelSend> sms,
                                                         std::optional<ChannelSend> telegram);

// The reports that exist, SMS first.
std::vector<ChannelReport> alert_reports_list(DeliveryReports reports);

// Logs each report with the prefix "alerte: " (info when sent, warn when not).
void alert_reports_log(const std::vector<ChannelReport>& reports);

// The test alert: refused with invalid_input when no channel is set up,
// otherwise the list of reports of sending the test text.
boost::asio::awaitable<Result<std::vector<ChannelReport>>> alerts_test_send(
    std::optional<ChannelSend> sms, std::optional<ChannelSend> telegram);

// One alert text on its way: both channels to the current targets (the
// settings' alert phone, the bound chat), then one log line per result.
// The alert core starts it detached; nothing reads its outcome.
boost::asio::awaitable<void> alert_deliver_task(std::string text, std::shared_ptr<AppState> state,
                                                runtime::Runtime& rt);

extern const i18n::Text kAlertTestText;
extern const i18n::Text kAlertNoChannel;

}  // namespace corvane::alerts
