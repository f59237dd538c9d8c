#pragma once
// The connection test: a one-shot user agent of its own registers once with
// the server (again after a 423 with a larger Min-Expires, three attempts at
// most), removes the registration at once and reports the outcome. It
// touches no stored state, no status and no running user agent.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "json/record.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

namespace texts {
extern const i18n::Text kTestRegistered;
extern const i18n::Text kTestNoAnswer;
extern const i18n::Text kTestIncomplete;
extern const i18n::Text kTestNoStack;
}  // namespace texts

struct SipTestResult {
  bool ok = false;
  std::optional<std::uint16_t> status_code;
  std::string message;
  std::optional<std::uint32_t> expires_s;
  std::optional<std::string> public_addr;
  std::uint64_t elapsed_ms = 0;
  friend bool operator==(const SipTestResult&, const SipTestResult&) = default;
};
CORVANE_JSON_RECORD(SipTestResult);

// The failure form: not registered, the message, nothing from the server,
// and the whole milliseconds since `start` on the clock.
SipTestResult sip_test_failure_result(const runtime::Clock& clock, runtime::TimePoint start, std::string message);

// Time limits of the test.
struct SipTestLimits {
  runtime::Duration register_answer = std::chrono::seconds(20);
  runtime::Duration unregister = std::chrono::seconds(5);
};

// `env` gives the runtime, the clock, the timers and the test CA; its event
// sink and dialog task are not used.
boost::asio::awaitable<SipTestResult> sip_account_test_run(SipUaAccount account, SipUaEnv env,
                                                           SipTestLimits limits = {});

}  // namespace corvane::sip
