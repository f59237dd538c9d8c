#pragma once
// The frame the Telnyx and Zadarma disconnects share: the carrier
// provisioning lock held from the first step to the return; the carrier's
// SIP account read and, when there is one, its user agent stopped (waited
// for at most 4 s); the carrier's own steps; then, whatever they gave,
// `data:changed` for the numbers and one signal of the telephony change
// notification. A failed first read ends it before anything changes.
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "db/lock.hpp"
#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "models/sip/sip_status.hpp"
#include "telephony/sip/store.hpp"

namespace corvane {
struct AppState;
}
namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

// Reads the carrier's SIP account (`db_sip_account_telnyx`, …).
using CarrierAccountRead = std::function<Result<std::optional<sip::SipAccount>>(db::DbLock&)>;
// The carrier's steps after its user agent was stopped, under the lock.
using CarrierDisconnectSteps =
    std::function<boost::asio::awaitable<Result<sip::ProvisionReport>>(std::shared_ptr<AppState>, runtime::Runtime&)>;

boost::asio::awaitable<Result<sip::ProvisionReport>> carrier_disconnect(App app, runtime::Runtime& rt,
                                                                       CarrierAccountRead account_read,
                                                                       CarrierDisconnectSteps steps);

}  // namespace corvane::telephony
