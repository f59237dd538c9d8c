#pragma once
// The dialog-event task of a user agent: the one receiver of its
// dialog-state channel. A new dialog starts its call task; a terminated one
// leaves `calls` (or, when its call was not there yet, `cancelled_calls`)
// and its call hears of it; requests inside a dialog go to the call's
// handlers and are answered here.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "telephony/sip/stack/dialog.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

boost::asio::awaitable<void> sip_invite_handle(stack::SipDialogStateReceiver states, std::shared_ptr<SipUaShared> ua,
                                               std::shared_ptr<stack::SipDialogLayer> dialogs);

}  // namespace corvane::sip
