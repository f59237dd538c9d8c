#pragma once
// The hourly health watch: two minutes after start and then every hour
// (from the start of one run to the start of the next) it tests the key of
// every cloud provider an active agent relies on, checks the connected
// carrier accounts (repairing their numbers once an account works again)
// and reads their balances, raising Health and Balance alerts. A carrier
// check that failed is tried again after a growing delay, never past the
// next run.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "base/result.hpp"
#include "runtime/clock.hpp"
#include "telephony/rest/client.hpp"

namespace corvane {
struct AppState;
namespace runtime {
class Runtime;
}
}  // namespace corvane

namespace corvane::alerts {

inline constexpr auto kHealthFirstRun = std::chrono::seconds(120);
inline constexpr auto kHealthPeriod = std::chrono::seconds(3600);
inline constexpr double kLowBalance = 5.0;

// 60 s × 2^min(n, 4), at most 900 s: 60, 120, 240, 480, 900, 900, …
runtime::Duration health_retry_delay(std::uint32_t n);
// "{:.2f} {}": the balance with two decimals and the currency.
std::string balance_amount_text(double balance, std::string_view currency);

struct TwilioBalance {
  double balance = 0;
  std::string currency;  // "USD" when the answer names none
};
// GET {base}/2010-04-01/Accounts/{sid}/Balance.json; label "Account balance".
boost::asio::awaitable<Result<TwilioBalance>> twilio_balance_read(twilio::TwilioClient client);
// The balance answer read: "balance" a decimal text (trimmed) or a number.
Result<TwilioBalance> twilio_balance_parse(std::string_view body);

// The carrier accounts' probes, number repairs, balances and their alerts;
// true when a probe failed (the watch then tries again).
boost::asio::awaitable<bool> carrier_check(std::shared_ptr<AppState> state, runtime::Runtime& rt);
// One run: the provider tests (only when alerts have a target) with the
// Health prune, then carrier_check; its result.
boost::asio::awaitable<bool> health_run_once(std::shared_ptr<AppState> state, runtime::Runtime& rt);
// The schedule on `clock`: the first run 120 s after the start, then one
// run every hour from the start of the last; after a run asking for it,
// `retry_check` again after health_retry_delay(n) for n = 0, 1, … as long as
// it would start before the next run.
using HealthStep = std::function<boost::asio::awaitable<bool>()>;
boost::asio::awaitable<void> health_schedule(runtime::Clock& clock, HealthStep run, HealthStep retry_check);
// health_schedule with health_run_once and carrier_check, for ever.
boost::asio::awaitable<void> health_watch_task(std::shared_ptr<AppState> state, runtime::Runtime& rt);

namespace texts {
extern const i18n::Text kLabelBalance;
extern const i18n::Text kTwilioNoBalance;
}  // namespace texts

}  // namespace corvane::alerts
