#include "telephony/sip/stack/registration.hpp"

#include <cstdio>

#include "telephony/sip/stack/digest.hpp"
#include "telephony/sip/stack/uri.hpp"
#include "util/random.hpp"

namespace corvane::sip::stack {

namespace asio = boost::asio;

namespace {

std::vector<std::string> contact_entries(const SipMessage& m) {
  std::vector<std::string> out;
  for (std::string_view v : m.headers_named("Contact")) {
    int angle = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= v.size(); ++i) {
      if (i < v.size() && v[i] == '<') ++angle;
      if (i < v.size() && v[i] == '>' && angle) --angle;
      if (i == v.size() || (v[i] == ',' && !angle)) {
        std::string_view e = v.substr(start, i - start);
        while (!e.empty() && e.front() == ' ') e.remove_prefix(1);
        if (!e.empty()) out.emplace_back(e);
        start = i + 1;
      }
    }
  }
  return out;
}

}  // namespace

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
    // The binding of our contact, else the first one, else the Expires header.
    std::optional<std::uint32_t> granted;
    for (const std::string& e : contact_entries(r)) {
      std::string uri(sip_name_addr_uri(e));
      if (!out.contact || uri == contact_) out.contact = uri;
      if (auto ex = sip_header_param(e, "expires")) {
        if (auto v = sip_parse_u32(*ex); v && (uri == contact_ || !granted)) granted = v;
      }
    }
    if (!granted) {
      if (auto h = r.header("Expires")) granted = sip_parse_u32(*h);
    }
    out.granted = granted.value_or(0);
  }
  co_return out;
}

}  // namespace corvane::sip::stack
