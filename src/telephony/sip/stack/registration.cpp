#include "telephony/sip/stack/registration.hpp"

#include <algorithm>
#include <cstdio>

#include "telephony/sip/stack/digest.hpp"
#include "telephony/sip/stack/uri.hpp"
#include "util/random.hpp"

namespace corvane::sip::stack {

namespace asio = boost::asio;

SipRegistration::SipRegistration(std::shared_ptr<SipEndpoint> endpoint, const SipUri& registrar,
                                 SipRegisterCredentials credentials)
    : endpoint_(std::move(endpoint)),
      registrar_uri_(registrar.text()),
      credentials_(std::move(credentials)),
      call_id_(SipEndpoint::new_call_id()),
      from_tag_(SipEndpoint::new_tag()) {
  SipUri aor = registrar;
  aor.user = credentials_.username;
  aor.password.reset();
  aor_ = aor.text();
}

SipMessage SipRegistration::build(std::uint32_t expires) {
  SipMessage m = endpoint_->make_request("REGISTER", registrar_uri_, "<" + aor_ + ">;tag=" + from_tag_,
                                         "<" + aor_ + ">", ++cseq_, call_id_);
  if (!contact_.empty()) m.add_header("Contact", "<" + contact_ + ">");
  m.add_header("Expires", std::to_string(expires));
  return m;
}

asio::awaitable<SipRegisterOutcome> SipRegistration::send_one(SipMessage request) {
  SipRegisterOutcome out;
  auto t = endpoint_->send_request(std::move(request));
  for (;;) {
    auto answer = co_await t->next();
    if (!answer) {
      out.error = t->error().value_or("the transaction ended without an answer");
      co_return out;
    }
    if (answer->status >= 200) {
      out.source = t->answered_from();
      out.response = std::move(*answer);
      co_return out;
    }
  }
}

asio::awaitable<SipRegisterOutcome> SipRegistration::register_once(std::uint32_t expires) {
  SipRegisterOutcome out = co_await send_one(build(expires));
  if (out.response && (out.response->status == 401 || out.response->status == 407)) {
    const bool proxy = out.response->status == 407;
    auto challenge = digest_challenge_choose(out.response->headers_named(proxy ? "Proxy-Authenticate"
                                                                              : "WWW-Authenticate"));
    if (challenge && (!credentials_.realm || credentials_.realm->empty() || *credentials_.realm == challenge->realm)) {
      const std::string user = credentials_.auth_username && !credentials_.auth_username->empty()
                                   ? *credentials_.auth_username
                                   : credentials_.username;
      char nc[9];
      std::snprintf(nc, sizeof nc, "%08x", ++nonce_count_);
      auto random = random_bytes(16);
      if (!random) {
        out.response.reset();
        out.error = random.error().message;
        co_return out;
      }
      static constexpr char kHex[] = "0123456789abcdef";
      std::string cnonce;
      for (std::uint8_t b : *random) {
        cnonce += kHex[b >> 4];
        cnonce += kHex[b & 15];
      }
      SipMessage again = build(expires);
      again.add_header(proxy ? "Proxy-Authorization" : "Authorization",
                       digest_authorization(*challenge, {user, credentials_.password}, "REGISTER", registrar_uri_,
                                            cnonce, nc));
      out = co_await send_one(std::move(again));
    }
  }
  if (!out.response) co_return out;
  const SipMessage& r = *out.response;
  if (auto seen = endpoint_->seen_as()) {
    out.seen_host = seen->first;
    out.seen_port = seen->second;
  }
  if (r.status >= 200 && r.status < 300) {
    // Our binding is the one whose URI equals our contact, or our contact at
    // the address the registrar saw us from; another device's binding is
    // never taken for ours.
    std::vector<SipUri> ours;
    if (auto own = sip_uri_parse(contact_); auto* u = std::get_if<SipUri>(&own)) {
      ours.push_back(*u);
      if (out.seen_host) {
        SipUri seen = *u;
        seen.host = *out.seen_host;
        if (out.seen_port) seen.port = out.seen_port;
        ours.push_back(std::move(seen));
      }
    }
    // The expiry of our binding, else of the first one, else the Expires header.
    std::optional<std::uint32_t> granted;
    for (std::string_view value : r.headers_named("Contact")) {
      for (const std::string& e : sip_header_list_split(value)) {
        std::string uri(sip_name_addr_uri(e));
        auto parsed = sip_uri_parse(uri);
        const auto* u = std::get_if<SipUri>(&parsed);
        const bool mine = !out.contact && u &&
                          std::any_of(ours.begin(), ours.end(), [&](const SipUri& o) { return sip_uri_equal(o, *u); });
        std::optional<std::uint32_t> ex;
        if (auto p = sip_header_param(e, "expires")) ex = sip_parse_u32(*p);
        if (mine) out.contact = uri;
        if (ex && (mine || !granted)) granted = ex;
      }
    }
    out.contact_listed = out.contact.has_value();
    if (!granted) {
      if (auto h = r.header("Expires")) granted = sip_parse_u32(*h);
    }
    out.granted = granted.value_or(0);
  }
  co_return out;
}

}  // namespace corvane::sip::stack
