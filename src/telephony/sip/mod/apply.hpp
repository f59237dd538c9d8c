#pragma once
// Starting and stopping SIP connections: `sip_account_apply` brings one
// connection's user agent in line with what is stored (the only place that
// starts user agents), the telephony start applies every enabled
// connection, and the retry task tries again the connections whose
// password could not be read.
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::sip {

// How long one stop waits for its user agent, and all of them at exit.
inline constexpr auto kSipUaStopWait = std::chrono::seconds(4);
inline constexpr auto kSipUaStopAllWait = std::chrono::seconds(3);

// What the application's user agents run on: its runtime and clock, its
// events, its state and the dialog-event task of the call code.
SipUaEnv sip_ua_env(const App& app, runtime::Runtime& rt);

boost::asio::awaitable<Status> sip_account_apply(App app, runtime::Runtime& rt, std::string id);
// The same, waited for from a thread outside the runtime (start-up tasks).
Status sip_account_apply_blocking(const App& app, const std::string& id);

// Stops the connection's user agent and waits for it (at most `limit`).
boost::asio::awaitable<void> sip_ua_stop_wait(App app, runtime::Runtime& rt, std::string id,
                                              runtime::Duration limit = kSipUaStopWait);

// Calls are taken: every stored enabled connection applied (results
// ignored); calls are off: every running user agent paused.
boost::asio::awaitable<void> telephony_sip_start(App app, runtime::Runtime& rt);

// Stops every user agent at exit (3 s).
void sip_ua_stop_all_exit(const App& app);

// Sleeps until the earliest retry, retries the due connections, sleeps
// again; never returns.
boost::asio::awaitable<void> sip_account_retry_task(App app, runtime::Runtime& rt);

// One round of the retry task at `now_ms`; the sleep before the next round.
boost::asio::awaitable<runtime::Duration> sip_retry_round(App app, runtime::Runtime& rt);

// The sleep before the next round: `earliest` − now, at least 50 ms, at most
// 5 min; an hour without one.
runtime::Duration sip_retry_sleep(std::optional<std::int64_t> earliest, std::int64_t now_ms);

}  // namespace corvane::sip
