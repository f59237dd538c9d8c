#pragma once
// Testing and saving a SIP connection from the Numbers & SIP page. A user's
// own (generic) connection is taken as entered; the Twilio connection keeps
// what the provisioning set and takes only the user's media and timing
// choices; the Telnyx and Zadarma connections are the carriers' commands'
// to change. A password is given only when it is not blank and not the
// masked form the page shows; otherwise the stored one stays.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "models/sip/sip_config.hpp"
#include "models/sip/sip_status.hpp"
#include "telephony/sip/ua/test_run.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::sip {

namespace texts {
extern const i18n::Text kPasswordMissing;
}  // namespace texts

// One registration with the settings to test; nothing is stored, started
// or emitted.
boost::asio::awaitable<Result<SipTestResult>> sip_account_test(App app, runtime::Runtime& rt,
                                                              std::optional<std::string> id, SipAccountInput input);
// Creates (no id) or updates the connection, stores a new password, applies
// the connection and announces the change. Not all or nothing: a failure
// after the row is written leaves what was written.
boost::asio::awaitable<Result<SipAccountSummary>> sip_account_save(App app, runtime::Runtime& rt,
                                                                  std::optional<std::string> id,
                                                                  SipAccountInput input);

}  // namespace corvane::sip
