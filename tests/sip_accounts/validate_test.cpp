// Validation of a SIP connection before it is saved or tested: the refused
// inputs with their messages, and the normal form of accepted ones.
#include <gtest/gtest.h>

#include <functional>

#include "i18n/language.hpp"
#include "telephony/sip/validate.hpp"

namespace corvane::sip {
namespace {

// Passes connection settings to sip_account_input_validate and checks either the error or the
// normalised config that comes back. Each test starts from base(), a config that is accepted for a
// generic connection, and changes only the fields it is about, so a different result can be traced
// to that change. outcome() turns both kinds of result into one string for the table of refusals,
// while the other tests read the returned fields. Messages are compared in English under the
// fixture's language 1, except in the last test, which switches language for each case.
SipConfig base() {
  SipConfig c;
  c.server = "pbx.example.com";
  c.username = "100";
  return c;
}

// Accepted input comes back as the config's JSON, so when a refusal was expected the failure
// output shows what was let through.
std::string outcome(SipAccountKind kind, std::string_view label, const SipConfig& c) {
  auto r = sip_account_input_validate(kind, label, c);
  return r ? json::to_text(*r) : r.error().code + ": " + r.error().message;
}

class SipValidate : public ::testing::Test {
 protected:
  void SetUp() override { ui_language_set(1); }
  // Puts the language back to 0, so the choice made in SetUp does not carry over into later tests.
  void TearDown() override { ui_language_set(0); }
};

// The first case breaks label, server and user together and expects the label's message, which
// fixes that the label is checked before the other two.
TEST_F(SipValidate, RefusedInputsNameTheFirstFailingRule) {
  const std::string name = "invalid_input: Give the connection a name (e.g. “Office Asterisk”).";
  const std::string server =
      "invalid_input: The SIP server is a domain name or an IP address (e.g. 192.168.1.20 or pbx.example.com).";
  const std::string user = "invalid_input: The SIP user (extension) is required, with no spaces or “@”.";
  const std::string expiry = "invalid_input: Registration expiry must be between 60 and 7200 seconds.";
  // "scheme only" shares the server message with "empty" because nothing is left of "sip:" once
  // the prefix is gone. A blank header name is refused here together with DidSource::header, the
  // source that reads it. 7201 is one past the upper limit.
  struct Case {
    const char* what;
    std::string label;
    std::function<void(SipConfig&)> change;
    std::string error;
  } cases[] = {
      {"blank label, all else wrong too", "   ", [](SipConfig& c) { c.server = ""; c.username = ""; }, name},
      {"ip trunk", "Birou", [](SipConfig& c) { c.mode = SipMode::ip_trunk; },
       "coming_soon: IP-based trunks (no registration) are coming soon: they need a public IP."},
      {"web address", "Birou", [](SipConfig& c) { c.server = "https://x.example/"; }, server},
      {"at sign", "Birou", [](SipConfig& c) { c.server = "100@pbx.example.com"; }, server},
      {"space", "Birou", [](SipConfig& c) { c.server = "pbx example.com"; }, server},
      {"semicolon", "Birou", [](SipConfig& c) { c.server = "pbx.example.com;transport=tcp"; }, server},
      {"empty", "Birou", [](SipConfig& c) { c.server = "  "; }, server},
      {"scheme only", "Birou", [](SipConfig& c) { c.server = "sip:"; }, server},
      {"user empty", "Birou", [](SipConfig& c) { c.username = "  "; }, user},
      {"user with @", "Birou", [](SipConfig& c) { c.username = "100@pbx"; }, user},
      {"user with space", "Birou", [](SipConfig& c) { c.username = "10 0"; }, user},
      {"user with colon", "Birou", [](SipConfig& c) { c.username = "100:pw"; }, user},
      {"header source without header", "Birou",
       [](SipConfig& c) { c.did_source = DidSource::header; c.did_header = "   "; },
       "invalid_input: Enter the name of the header the called number is read from."},
      {"expiry 30", "Birou", [](SipConfig& c) { c.register_expires = 30; }, expiry},
      {"expiry 7201", "Birou", [](SipConfig& c) { c.register_expires = 7201; }, expiry},
      {"no codecs", "Birou", [](SipConfig& c) { c.codecs.clear(); },
       "invalid_input: Choose at least one codec (G.722, PCMU or PCMA)."},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's change from leaking into the next.
    SipConfig config = base();
    c.change(config);
    // The kind has to be generic here: for the carriers an expiry of 30 is raised to their minimum
    // and not refused, as ExpiryByKind shows.
    EXPECT_EQ(outcome(SipAccountKind::generic, c.label, config), c.error) << c.what;
  }
}

// Blanks and repeated sip: or sips: prefixes are removed, then a numeric port after the host is
// split off. " sip:pbx.example.com:5080 " becomes pbx.example.com with port 5080.
TEST_F(SipValidate, ServerAndPortNormalForm) {
  struct Case {
    std::string server;
    // A port given here wins over one in the server text, which is cut off all the same: 5060
    // beats the 5080 in the second case.
    std::optional<std::uint16_t> port;
    // The several colons of 2001:db8::1 belong to the address, so its last "1" is not taken for a
    // port. A tail that is empty or not a number, as in ":abc", stays in the server text.
    std::string want_server;
    // None means that no port is set. Port 0 ends up so from either source, and so does 99999,
    // which is cut from the text but does not fit 16 bits.
    std::optional<std::uint16_t> want_port;
  } cases[] = {
      {" sip:pbx.example.com:5080 ", std::nullopt, "pbx.example.com", 5080},
      {"sip:pbx.example.com:5080", 5060, "pbx.example.com", 5060},
      {"sips:192.168.1.20", 5061, "192.168.1.20", 5061},
      {"sips:sips:sip:192.168.1.20", std::nullopt, "192.168.1.20", std::nullopt},
      {"2001:db8::1", std::nullopt, "2001:db8::1", std::nullopt},
      {"pbx.example.com:99999", std::nullopt, "pbx.example.com", std::nullopt},
      {"pbx.example.com:abc", std::nullopt, "pbx.example.com:abc", std::nullopt},
      {"pbx.example.com:", std::nullopt, "pbx.example.com:", std::nullopt},
      {"pbx.example.com", 0, "pbx.example.com", std::nullopt},
      {"pbx.example.com:0", std::nullopt, "pbx.example.com", std::nullopt},
      {"SIP:pbx.example.com", std::nullopt, "SIP:pbx.example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    SipConfig config = base();
    config.server = c.server;
    config.port = c.port;
    auto r = sip_account_input_validate(SipAccountKind::generic, "Birou", config);
    // Must stop the test on a refusal, since the lines below read the value of the result.
    ASSERT_TRUE(r.ok()) << c.server << ": " << r.error().message;
    EXPECT_EQ(r->server, c.want_server) << c.server;
    EXPECT_EQ(r->port, c.want_port) << c.server;
  }
}

// A generic connection is refused when out of range, while carriers are moved to the nearest
// limit. Telnyx and Zadarma turn 30 into 60, Twilio turns it into 600, and all three turn 7200
// into 3600.
TEST_F(SipValidate, ExpiryByKind) {
  using K = SipAccountKind;
  struct Case {
    K kind;
    std::uint32_t expires;
    std::optional<std::uint32_t> want;  // none: refused
  } cases[] = {
      {K::generic, 30, std::nullopt}, {K::telnyx, 30, 60},     {K::zadarma, 30, 60},     {K::twilio, 30, 600},
      {K::generic, 7200, 7200},       {K::telnyx, 7200, 3600}, {K::zadarma, 7200, 3600}, {K::twilio, 7200, 3600},
      {K::generic, 60, 60},           {K::twilio, 900, 900},   {K::telnyx, 600, 600},
  };
  for (const auto& c : cases) {
    SipConfig config = base();
    config.register_expires = c.expires;
    auto r = sip_account_input_validate(c.kind, "Birou", config);
    if (!c.want) {
      EXPECT_FALSE(r.ok()) << c.expires;
      // A refused case has no config to compare.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->register_expires, *c.want) << json::enum_text(c.kind) << " " << c.expires;
  }
}

TEST_F(SipValidate, OtherFieldsNormalised) {
  SipConfig c = base();
  c.username = "  100 ";
  // An optional field holding only blanks becomes none, not an empty string.
  c.auth_username = "  ";
  c.realm = " corvane.test ";
  // The proxy loses repeated prefixes just as the server does.
  c.outbound_proxy = " sip:sip:proxy.example.com ";
  c.did_source = DidSource::header;
  c.did_header = " X-Called ";
  // Zero is not refused and does not stay zero: it is raised to the minimum of 10 seconds. Zero
  // calls likewise become 1.
  c.keepalive_interval_s = 0;
  c.codecs = {Codec::pcmu, Codec::pcmu, Codec::g722};
  c.max_calls = 0;
  auto r = sip_account_input_validate(SipAccountKind::generic, "Birou", c);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->username, "100");
  EXPECT_EQ(r->auth_username, std::nullopt);
  EXPECT_EQ(r->realm, "corvane.test");
  EXPECT_EQ(r->outbound_proxy, "proxy.example.com");
  EXPECT_EQ(r->did_header, "X-Called");
  EXPECT_EQ(r->keepalive_interval_s, 10u);
  // Duplicates are dropped while the order of first appearance is kept.
  EXPECT_EQ(r->codecs, (std::vector<Codec>{Codec::pcmu, Codec::g722}));
  EXPECT_EQ(r->max_calls, 1u);

  // Values past the upper limits are lowered without an error: 1000 seconds to 300, 100 calls to
  // 32. The last row shows that the limits 10 and 32 themselves pass unchanged.
  struct Bound {
    std::uint32_t keepalive, want_keepalive, calls, want_calls;
  } bounds[] = {{1000, 300, 100, 32}, {25, 25, 5, 5}, {10, 10, 32, 32}};
  for (const auto& b : bounds) {
    SipConfig d = base();
    d.keepalive_interval_s = b.keepalive;
    d.max_calls = b.calls;
    auto v = sip_account_input_validate(SipAccountKind::generic, "Birou", d);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->keepalive_interval_s, b.want_keepalive);
    EXPECT_EQ(v->max_calls, b.want_calls);
  }
}

TEST_F(SipValidate, MessagesFollowTheInterfaceLanguage) {
  SipConfig c = base();
  c.server = "https://x.example/";
  // 9 stands for a number with no language of its own here; it gets the same text as 0.
  const std::pair<std::uint8_t, std::string> cases[] = {
      {0, "Serverul SIP e un nume de domeniu sau o adresă IP (ex. 192.168.1.20 sau pbx.example.com)."},
      {2, "Il server SIP è un nome di dominio o un indirizzo IP (es. 192.168.1.20 o pbx.example.com)."},
      {3, "El servidor SIP es un nombre de dominio o una dirección IP (p. ej. 192.168.1.20 o pbx.example.com)."},
      {9, "Serverul SIP e un nume de domeniu sau o adresă IP (ex. 192.168.1.20 sau pbx.example.com)."},
  };
  for (const auto& [lang, text] : cases) {
    // The override lasts for one pass of the loop, so the validation and the comparison both have
    // to happen inside it.
    LanguageOverride o(lang);
    auto r = sip_account_input_validate(SipAccountKind::generic, "Birou", c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, text);
  }
}

}  // namespace
}  // namespace corvane::sip
