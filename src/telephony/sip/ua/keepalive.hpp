#pragma once
// The registrar keep-alive: one OPTIONS to the registrar over the user
// agent's own endpoint. Any final answer (200, 404, 405, …) shows that the
// registrar is there; no final answer within the limit is "timeout".
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "telephony/sip/stack/endpoint.hpp"
#include "telephony/sip/stack/uri.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

// None on success, else why it failed (for the log only). The source of
// the answer joins `answered_by` when given.
boost::asio::awaitable<std::optional<std::string>> sip_keepalive_ping(std::shared_ptr<stack::SipEndpoint> endpoint,
                                                                      stack::SipUri registrar, std::string username,
                                                                      runtime::Duration limit = std::chrono::seconds(10),
                                                                      SipTrustedSources* answered_by = nullptr);

}  // namespace corvane::sip
