// What a registration outcome shows: refused REGISTERs, stack failures,
// other devices on the same user; and the connection's registrar URI and
// connect target.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "telephony/sip/ua/account.hpp"
#include "telephony/sip/ua/outcomes.hpp"

namespace corvane::sip {
namespace {

namespace ip = boost::asio::ip;

// Checks the texts and values derived from a registration: the message for a refused REGISTER or a
// stack error, the number of other devices among the returned contacts, and the registrar URI and
// connect target of a configuration. The functions under test are called directly with literal
// input, without any network. The text tests depend on the interface language, which they set with
// a local override before comparing; the other tests do not set it.
TEST(SipRegisterFailureText, ReasonRowsAndPhrase) {
  LanguageOverride en(1);
  struct Case {
    std::uint16_t code;
    std::string status_text;
    std::string want;
  } cases[] = {
      {401, "401 Unauthorized", "401 Unauthorized: the username or password wasn't accepted."},
      {407, "407 Proxy Authentication Required",
       "407 Proxy Authentication Required: the username or password wasn't accepted."},
      {403, "403 Forbidden",
       "403 Forbidden: the server rejects the account (wrong password or account not allowed to register)."},
      {404, "404 Not Found", "404 Not Found: the user doesn't exist on the server."},
      {423, "423 Interval Too Brief", "423 Interval Too Brief: the registration interval is too short."},
      {480, "480 Temporarily Unavailable", "480 Temporarily Unavailable: the server is unavailable right now."},
      {503, "503 Service Unavailable", "503 Service Unavailable: the server is unavailable right now."},
      {500, "500 Server Internal Error", "500 Server Internal Error: unexpected response from the server."},
      {488, "488 Not Acceptable Here", "488 Not Acceptable Here: unexpected response from the server."},
      {302, "302 Moved Temporarily", "302 Moved Temporarily: unexpected response from the server."},
      {403, "403403 Forbidden ", "403 Forbidden: the server rejects the account (wrong password or account not "
                                 "allowed to register)."},
      {403, " Nope", "403 Nope: the server rejects the account (wrong password or account not allowed to register)."},
      {404, "404", "404 : the user doesn't exist on the server."},
  };
  // The code comes from the number and the phrase from the text, with any code in front and outer
  // blanks removed: 403 with "403403 Forbidden " shows "403 Forbidden". With no phrase left, the
  // blank before the colon stays, as in "404 : ".
  for (const auto& c : cases) EXPECT_EQ(sip_register_failure_text(c.code, c.status_text), c.want) << c.status_text;
  // The English override is still alive here, so this also relies on the newest override being the
  // one in force.
  LanguageOverride ro(7);
  EXPECT_EQ(sip_register_failure_text(401, "401 Unauthorized"),
            "401 Unauthorized: utilizatorul sau parola nu sunt acceptate.");
}

TEST(SipErrorText, ResolutionTimeoutsAndTheRest) {
  using K = SipStackError::Kind;
  // The "DNS:" prefix and the detail stay the same in these four languages, so the detail must
  // already be in its final wording when it reaches this function.
  for (std::uint8_t lang : {0, 1, 2, 3}) {
    LanguageOverride o(lang);
    EXPECT_EQ(sip_error_text({K::resolve, "“x.invalid” couldn't be found"}), "DNS: “x.invalid” couldn't be found");
  }
  LanguageOverride en(1);
  EXPECT_EQ(sip_error_text({K::timeout, "transaction timeout"}), "The SIP server didn't respond (timeout).");
  // A transport error whose detail says "Timed Out", in whatever case, gets the same text as a
  // timeout, and the detail is dropped. Other transport errors keep theirs.
  EXPECT_EQ(sip_error_text({K::transport, "connect: Timed Out"}), "The SIP server didn't respond (timeout).");
  EXPECT_EQ(sip_error_text({K::transport, "Connection refused"}), "Connection to the server failed: Connection refused");
  LanguageOverride it(2);
  EXPECT_EQ(sip_error_text({K::other, "broken pipe"}), "Connessione al server non riuscita: broken pipe");
}

// Counts distinct hosts, not bindings: the two contacts at phone.example differ in case, port and
// transport but count as 1. One string may hold several contacts separated by commas. The star,
// blank entries and an empty host count as nothing.
TEST(SipOtherDevices, CountsForeignBindingsOnce) {
  const std::vector<ip::address> own = {ip::make_address("192.168.1.20"), ip::make_address("203.0.113.7")};
  struct Case {
    std::vector<std::string> contacts;
    std::uint32_t want;
  } cases[] = {
      {{}, 0},
      {{"<sip:100@192.168.1.20:5060>;expires=600"}, 0},
      {{"<sip:100@192.168.1.20:5060>;expires=600, <sip:100@192.168.1.33:5060>;expires=300"}, 1},
      {{"<sip:100@PHONE.example:5060>", "<sip:100@phone.example:5062;transport=tcp>"}, 1},
      {{"<sip:100@[2001:db8::5]:5060>"}, 1},
      {{"<sip:100@[::ffff:192.168.1.20]>"}, 1},  // an IPv6 form is not the IPv4 address
      {{"*", " , ", "sip:100@203.0.113.7:5070;expires=60"}, 0},
      {{"<sip:100@localhost>"}, 1},  // a name always counts
      {{"<sip:[]:5060>"}, 0},
      {{"sips:sip:198.51.100.1;transport=tls"}, 1},
  };
  for (const auto& c : cases) {
    // The first row has no contacts, so its first element must not be read for the failure text.
    EXPECT_EQ(sip_other_devices_count(c.contacts, own), c.want) << (c.contacts.empty() ? "" : c.contacts[0]);
  }
  // The same contact counts as 1 in the table; it drops to 0 once its IPv6 address is among the
  // device's own, so the brackets are removed before comparing.
  EXPECT_EQ(sip_other_devices_count({"<sip:100@[2001:db8::5]:5060>"}, {ip::make_address("2001:db8::5")}), 0u);
}

TEST(SipAccountAddresses, RegistrarUriAndTarget) {
  SipConfig c;
  c.server = "192.0.2.10";
  c.port = 5080;
  c.transport = SipTransport::tcp;
  EXPECT_EQ(sip_registrar_uri(c), "sip:192.0.2.10:5080;transport=tcp");
  // Without a port the URI leaves it out instead of writing a default, and UDP adds no transport
  // parameter. The default appears only in the connect target: 5061 for TLS, 5060 otherwise.
  c.port.reset();
  c.transport = SipTransport::udp;
  EXPECT_EQ(sip_registrar_uri(c), "sip:192.0.2.10");
  c.transport = SipTransport::tls;
  EXPECT_EQ(sip_registrar_uri(c), "sip:192.0.2.10;transport=tls");
  EXPECT_EQ(sip_connect_target(c), (SipTarget{"192.0.2.10", 5061}));

  struct Case {
    std::optional<std::string> proxy;
    SipTransport transport;
    SipTarget want;
  } cases[] = {
      {"192.0.2.10:5080", SipTransport::udp, {"192.0.2.10", 5080}},
      {"192.0.2.10", SipTransport::udp, {"192.0.2.10", 5060}},
      {"192.0.2.10", SipTransport::tls, {"192.0.2.10", 5061}},
      {"192.0.2.10:99999", SipTransport::udp, {"192.0.2.10", 5060}},
      {"192.0.2.10:", SipTransport::udp, {"192.0.2.10:", 5060}},
      {"proxy.example:x1", SipTransport::tcp, {"proxy.example:x1", 5060}},
      {std::nullopt, SipTransport::udp, {"pbx.example.com", 7000}},
  };
  for (const auto& k : cases) {
    SipConfig d;
    d.server = "pbx.example.com";
    d.port = 7000;
    d.outbound_proxy = k.proxy;
    d.transport = k.transport;
    EXPECT_EQ(sip_connect_target(d), k.want) << k.proxy.value_or("<none>");
  }
}

}  // namespace
}  // namespace corvane::sip
