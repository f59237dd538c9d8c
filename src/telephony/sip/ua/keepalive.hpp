#pragma once
// The registrar keep-alive: one OPTIONS to the registrar over the user
// agent's own endpoint. Any final answer (200, 404, 405, …) shows that the
// registrar is there; no final answer within the limit is "timeout". The
// answer's top Via may say where the server saw us (received/rport).
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "telephony/sip/stack/endpoint.hpp"
#include "telephony/sip/stack/uri.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

struct SipKeepaliveOutcome {
  std::optional<std::string> failure;  // none: answered; else why not (for the log only)
  std::optional<stack::SipSeenAs> seen_as;  // where the answer says the server saw us
};

// One ping. The source of the answer joins `answered_by` when given.
boost::asio::awaitable<SipKeepaliveOutcome> sip_keepalive_ping(std::shared_ptr<stack::SipEndpoint> endpoint,
                                                                      stack::SipUri registrar, std::string username,
                                                                      runtime::Duration limit = std::chrono::seconds(10),
                                                                      SipTrustedSources* answered_by = nullptr);

}  // namespace corvane::sip
