#include "telephony/sip/stack/registration.hpp"

#include <algorithm>

#include "telephony/sip/stack/uri.hpp"

namespace corvane::sip::stack {

namespace asio = boost::asio;

SipRegistration::SipRegistration(std::shared_ptr<SipEndpoint> endpoint, const SipUri& registrar,
                                 SipCredentials credentials, std::shared_ptr<SipRegistrationState> state)
    : endpoint_(std::move(endpoint)),
      registrar_uri_(registrar.text()),
      credentials_(std::move(credentials)),
      state_(state ? std::move(state) : std::make_shared<SipRegistrationState>()) {
  SipUri aor = registrar;
  aor.user = credentials_.username;
  aor.password.reset();
  aor_ = aor.text();
}

void SipRegistration::set_contact(std::string uri) {
  std::lock_guard lock(state_->mu);
  contact_ = std::move(uri);
}

std::string SipRegistration::contact() const {
  std::lock_guard lock(state_->mu);
  return contact_;
}

std::string SipRegistration::call_id() const {
  std::lock_guard lock(state_->mu);
  return state_->call_id;
}

std::uint32_t SipRegistration::cseq() const {
  std::lock_guard lock(state_->mu);
  return state_->cseq;
}

std::variant<SipMessage, std::string> SipRegistration::build(std::uint32_t expires) {
  std::lock_guard lock(state_->mu);
  SipRegistrationState& st = *state_;
  SipMessage m = endpoint_->make_request("REGISTER", registrar_uri_, "<" + aor_ + ">;tag=" + st.from_tag,
                                         "<" + aor_ + ">", ++st.cseq, st.call_id);
  if (!contact_.empty()) m.add_header("Contact", "<" + contact_ + ">");
  if (!st.bound.empty() && st.bound != contact_) m.add_header("Contact", "<" + st.bound + ">;expires=0");
  m.add_header("Expires", std::to_string(expires));
  // The nonces of the last challenges are used again, their counts stepped:
  // a refresh then needs no new challenge.
  for (SipChallenge& c : st.challenges) {
    auto answer = sip_challenge_answer(c, credentials_, "REGISTER", registrar_uri_);
    if (auto* err = std::get_if<std::string>(&answer)) return *err;
    m.headers.push_back(std::move(std::get<SipHeader>(answer)));
  }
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
      // Where the registrar saw us comes from its own answer to this
      // REGISTER, never from whatever else reached the endpoint.
      if (auto seen = t->seen_as()) {
        out.seen_host = std::move(seen->first);
        out.seen_port = seen->second;
      }
      out.response = std::move(*answer);
      co_return out;
    }
  }
}

asio::awaitable<SipRegisterOutcome> SipRegistration::register_once(std::uint32_t expires) {
  SipRegisterOutcome out;
  // Each kind of challenge (a proxy's, the registrar's) is answered once per
  // REGISTER; one whose nonce was only stale (the password was right) once
  // more. Whatever else comes is the final answer.
  int answered[2] = {0, 0};
  for (int round = 0; round < 5; ++round) {
    auto built = build(expires);
    if (auto* err = std::get_if<std::string>(&built)) {
      out = {};
      out.error = *err;
      co_return out;
    }
    out = co_await send_one(std::move(std::get<SipMessage>(built)));
    if (!out.response) co_return out;
    auto challenge = sip_challenge_of(*out.response, credentials_);
    if (!challenge) break;
    state_->realms->add(challenge->digest.realm);
    std::lock_guard lock(state_->mu);
    auto& kept = state_->challenges;
    const bool proxy = challenge->proxy;
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const SipChallenge& c) { return c.proxy == proxy; }),
               kept.end());
    int& n = answered[proxy ? 1 : 0];
    if (n >= (challenge->digest.stale ? 2 : 1)) break;  // refused: the next REGISTER starts without it
    ++n;
    kept.push_back(std::move(*challenge));
  }
  if (!out.response) co_return out;
  const SipMessage& r = *out.response;
  if (r.status >= 200 && r.status < 300) {
    const std::string own_contact = contact();
    {
      std::lock_guard lock(state_->mu);
      state_->bound = expires > 0 ? own_contact : std::string();
    }
    // Our binding is the one whose URI equals our contact, or our contact at
    // the address the registrar saw us from; another device's binding is
    // never taken for ours.
    std::vector<SipUri> ours;
    if (auto own = sip_uri_parse(own_contact); auto* u = std::get_if<SipUri>(&own)) {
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
