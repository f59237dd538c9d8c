#pragma once
// Taking a Twilio number into the application, moving a Twilio number
// between its two routes, and giving any number back at its carrier before
// it is deleted. The commands hold the database lock only inside each store
// call, never across a carrier request.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "models/numbers/number_record.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

namespace texts {
extern const i18n::Text kRouteOnlyTwilio;
extern const i18n::Text kReleaseTwilio;
extern const i18n::Text kReleaseTelnyx;
extern const i18n::Text kReleaseZadarma;
}  // namespace texts

// The label a Twilio friendly name gives: itself, trimmed, when it holds a
// letter (ASCII, or an alphabetic character from U+00AA on); else empty.
std::string twilio_number_label(std::string_view friendly_name);

// number_import: the number stored with its earlier configuration kept, then
// pointed at the application (the Twilio SIP connection when it is complete
// and enabled, else the public address when there is one). A failed webhook
// or SIP move leaves the number stored with status `error`.
boost::asio::awaitable<Result<numbers::NumberRecord>> number_import(App app, runtime::Runtime& rt, std::string sid);

// number_set_route: a Twilio number onto the SIP route (the Twilio SIP
// connection must be complete) or back onto the stream route (the public
// address, or the configuration it had before); the number as stored.
boost::asio::awaitable<Result<numbers::NumberRecord>> number_set_route(App app, runtime::Runtime& rt, std::string id,
                                                                       NumberRoute route);

// number_remove: the number given back at its carrier, then deleted with
// what was kept of its earlier configuration. A carrier that refuses stops
// the removal (its code kept, its message inside "… The number wasn't
// removed."); a carrier that is not connected does not.
boost::asio::awaitable<Status> number_remove(App app, runtime::Runtime& rt, std::string id);

}  // namespace corvane::telephony
