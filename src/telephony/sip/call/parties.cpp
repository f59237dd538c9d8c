/*
 * Turns the headers of an INVITE into the dialled number, caller, parent call SID and forwarding
 * number. sip_call_parties_read picks the sources by connection kind and tries them in a fixed
 * order, where the first value present wins. The dialled number has to be settled before the
 * forwarding number, because sip_forwarded_from skips entries equal to it. Nothing is kept between
 * calls, and what can't be read ends up absent.
 */
#include "telephony/sip/call/parties.hpp"

#include "base/log_text.hpp"
#include "db/numbers_rules.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/sip/ua/headers.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::sip {

namespace {

std::optional<std::string> header_user(const stack::SipMessage& m, std::string_view name) {
  auto v = sip_header_value(m.headers, name);
  return v ? sip_uri_user(*v) : std::nullopt;
}

// For headers holding a bare percent-encoded value instead of a SIP URI. An empty header comes
// back as a present value, hence non_empty around most calls.
std::optional<std::string> decoded_header(const stack::SipMessage& m, std::string_view name) {
  auto v = sip_header_value(m.headers, name);
  if (!v) return std::nullopt;
  return sip_percent_decode(*v);
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

template <class... T>
std::optional<std::string> first_of(std::optional<std::string> a, T... rest) {
  // Tests presence, not content: an empty string would win over a later real number unless
  // non_empty has removed it.
  if (a) return a;
  if constexpr (sizeof...(rest) > 0) {
    return first_of(std::move(rest)...);
  } else {
    return std::nullopt;
  }
}

// At least 6 ASCII digits after the leading '+' signs.
bool telnyx_number(const std::optional<std::string>& v) {
  if (!v) return false;
  std::string_view s = *v;
  while (s.starts_with('+')) s.remove_prefix(1);
  std::size_t digits = 0;
  // Other characters are skipped, not refused: "0721-234" has seven digits and passes, while a
  // login such as "trunk01" has two and doesn't.
  for (char c : s) {
    if (c >= '0' && c <= '9') ++digits;
  }
  return digits >= 6;
}

// Every entry of every header of that name that has a user.
std::vector<std::string> entries(const std::vector<stack::SipHeader>& headers, std::string_view name) {
  std::vector<std::string> values;
  // One header may list several entries separated by commas, and the header itself may repeat;
  // both forms end in one list in message order.
  for (const auto& h : headers) {
    if (!stack::sip_iequals(h.name, name)) continue;
    for (auto& e : sip_header_list_split(h.value)) values.push_back(std::move(e));
  }
  return forwarded_numbers_collect(values);
}

bool is_dialled(const std::string& entry, const std::optional<std::string>& dialled) {
  // With no dialled number nothing is filtered, so the first Diversion entry is taken as it
  // stands.
  return dialled && db::numbers_match(entry, *dialled);
}

}  // namespace

std::optional<std::string> sip_caller_filter_hidden(std::optional<std::string> caller) {
  if (!caller) return caller;
  for (std::string_view hidden : {"unknown", "restricted", "anonymous"}) {
    if (stack::sip_iequals(*caller, hidden)) return std::nullopt;
  }
  return caller;
}

std::optional<std::string> sip_forwarded_from(const std::vector<stack::SipHeader>& headers,
                                              const std::optional<std::string>& dialled) {
  for (const auto& e : entries(headers, "Diversion")) {
    if (!is_dialled(e, dialled)) return e;
  }
  const auto history = entries(headers, "History-Info");
  // The last History-Info entry is the call's current target, so a single entry tells of no
  // forwarding.
  if (history.size() < 2) return std::nullopt;
  // The test lowers `i` before the body runs: with three entries the body sees 1, then 0, and with
  // two it sees only 0. The last entry is never looked at.
  for (std::size_t i = history.size() - 1; i-- > 0;) {
    if (!is_dialled(history[i], dialled)) return history[i];
  }
  return std::nullopt;
}

SipCallParties sip_call_parties_read(SipAccountKind kind, const SipConfig& config, const stack::SipMessage& invite) {
  SipCallParties p;
  const auto to = header_user(invite, "To");
  const auto from = header_user(invite, "From");
  const auto pai = header_user(invite, "P-Asserted-Identity");
  // Only a call SID's form is kept: the SID goes into Twilio request paths.
  auto parent = non_empty(decoded_header(invite, "X-Corvane-ParentSid"));
  if (parent && !twilio::twilio_call_sid_check(*parent)) parent.reset();

  if (kind == SipAccountKind::twilio) {
    p.dialled = first_of(non_empty(decoded_header(invite, "X-Corvane-To")), to);
    p.caller = first_of(non_empty(decoded_header(invite, "X-Corvane-From")), pai, from);
    // A blank value stays absent; any other is kept untrimmed.
    if (auto fwd = decoded_header(invite, "X-Corvane-ForwardedFrom"); fwd && !util::trim(*fwd).empty()) {
      p.forwarded_from = std::move(fwd);
    }
    p.parent_sid = parent;
  } else {
    // The Request-URI comes bare, so it is put in angle brackets to read like a header value.
    const auto ruri = sip_uri_user("<" + invite.uri + ">");
    if (kind == SipAccountKind::telnyx) {
      const auto called = header_user(invite, "P-Called-Party-ID");
      for (const auto* c : {&to, &called, &ruri}) {
        if (telnyx_number(*c)) {
          p.dialled = *c;
          break;
        }
      }
      // None of the three looked like a phone number, so even a short or textual To user is kept
      // for matching and for the log.
      if (!p.dialled) p.dialled = to;
    } else {
      switch (config.did_source) {
        case DidSource::to: p.dialled = first_of(to, ruri); break;
        case DidSource::request_uri: p.dialled = ruri; break;
        case DidSource::diversion: {
          std::optional<std::string> div;
          // Only the first Diversion entry counts. Without a comma `find` gives npos, and substr
          // then returns the whole value.
          if (auto v = sip_header_value(invite.headers, "Diversion")) div = sip_uri_user(v->substr(0, v->find(',')));
          p.dialled = first_of(div, to, ruri);
          break;
        }
        case DidSource::header: {
          std::optional<std::string> named;
          if (config.did_header) {
            if (auto v = sip_header_value(invite.headers, *config.did_header)) {
              named = sip_uri_user(*v);
              // The configured header may hold a plain number instead of a URI; then its trimmed,
              // decoded text is used.
              if (!named) named = sip_percent_decode(util::trim(*v));
            }
          }
          p.dialled = first_of(named, to, ruri);
          break;
        }
      }
      p.parent_sid = parent;
    }
    p.caller = first_of(pai, from);
    p.forwarded_from = sip_forwarded_from(invite.headers, p.dialled);
  }
  // Hiding is applied after the choice: an asserted identity of "anonymous" gives no caller even
  // if From carries a number.
  p.caller = sip_caller_filter_hidden(std::move(p.caller));
  return p;
}

std::string sip_number_log_text(const std::optional<std::string>& number) {
  if (!number) return "?";
  const std::string_view t = util::trim(*number);
  if (t.empty()) return "?";
  std::string_view digits = t;
  while (digits.starts_with('+')) digits.remove_prefix(1);
  // One character that isn't a digit makes the whole text a name, which is logged through
  // outside_text instead of the phone mask.
  for (char c : digits) {
    if (c < '0' || c > '9') return log::outside_text(t);
  }
  return phone_mask(t);
}

}  // namespace corvane::sip
