/*
 * Sends one OPTIONS request and waits for its final response for at most `limit`. The status code
 * itself is not looked at: a response of any code is success, while an expired limit or an error
 * text becomes the outcome's `failure`.
 */
#include "telephony/sip/ua/keepalive.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

asio::awaitable<SipKeepaliveOutcome> sip_keepalive_ping(std::shared_ptr<stack::SipEndpoint> endpoint,
                                                               stack::SipUri registrar, std::string username,
                                                               runtime::Duration limit,
                                                               SipTrustedSources* answered_by) {
  // The From address is the registrar's URI with our user name; a password in that URI is dropped
  // so that it does not go out in the header.
  stack::SipUri from = registrar;
  from.user = std::move(username);
  from.password.reset();
  // Every ping is a transaction of its own, with a new Call-ID and CSeq 1.
  stack::SipMessage request = endpoint->make_request("OPTIONS", registrar.text(),
                                                     "<" + from.text() + ">;tag=" + stack::SipEndpoint::new_tag(),
                                                     "<" + registrar.text() + ">", 1);
  auto t = endpoint->send_request(std::move(request));
  auto waited = sip_within<std::variant<int, std::string>>(endpoint->io(), endpoint->clock(), limit,
                                                           sip_final_response_wait(t));
  auto got = co_await std::move(waited);
  if (!got) co_return SipKeepaliveOutcome{std::string("timeout"), std::nullopt};
  // The transaction's own error is preferred as the more exact reason; "timeout" or no error falls
  // through to the waiter's text.
  if (auto* err = std::get_if<std::string>(&*got)) {
    // A transport error is the transaction's own text.
    if (auto e = t->error(); e && *e != "timeout") co_return SipKeepaliveOutcome{*e, std::nullopt};
    co_return SipKeepaliveOutcome{*err, std::nullopt};
  }
  // Reached only after a final response, so a ping that failed adds no address to the trusted
  // sources.
  if (auto from = t->answered_from(); from && answered_by) answered_by->add_registrar(from->ip);
  co_return SipKeepaliveOutcome{std::nullopt, t->seen_as()};
}

}  // namespace corvane::sip
