// SIP, SIPS and tel URIs: what is read, what is refused and with which
// sentence, and the text written back; name-addr and header parameters.
#include <gtest/gtest.h>

#include "telephony/sip/stack/uri.hpp"

namespace corvane::sip::stack {
namespace {

// Runs tables of addresses through the parser and compares either the text written back or the
// refusal sentence. The parser returns a variant, a SipUri or an error string, and the later tests
// build on the parsed form. Equality is checked on pairs of parsed URIs, in both orders. The last
// test works on raw header values instead, where the question is which parameters belong to the
// URI and which to the header.
TEST(SipUriParse, Table) {
  struct Case {
    std::string in;
    std::string want;  // the text written back, or "error: …"
    std::string host = "";
    // 0 stands for no port; it cannot hide a real one, because the parser refuses port 0.
    int port = 0;
  } cases[] = {
      {"sip:100@pbx.example.com", "sip:100@pbx.example.com", "pbx.example.com"},
      {"sip:pbx.example.com:5080;transport=tcp", "sip:pbx.example.com:5080;transport=tcp", "pbx.example.com", 5080},
      {"SIPS:100:secret@192.0.2.10:5061;lr", "sips:100:secret@192.0.2.10:5061;lr", "192.0.2.10", 5061},
      {"sip:+40721000000@carrier.example;user=phone", "sip:+40721000000@carrier.example;user=phone",
       "carrier.example"},
      {"sip:100@[2001:db8::1]:5060", "sip:100@[2001:db8::1]:5060", "2001:db8::1", 5060},
      {"sip:[::1]", "sip:[::1]", "::1"},
      {"tel:+40721000000;phone-context=example.com", "tel:+40721000000;phone-context=example.com"},
      {"sip:100@h?Subject=x", "sip:100@h?Subject=x", "h"},
      {"pbx.example.com", "error: the address has no scheme (sip:, sips: or tel:)"},
      {"http://x", "error: unsupported scheme “http”"},
      {"sip:", "error: the address has no host"},
      {"sip:@h", "error: the address has an empty user before “@”"},
      {"sip:100@h:0", "error: the port “0” is not a number from 1 to 65535"},
      {"sip:100@h:65536", "error: the port “65536” is not a number from 1 to 65535"},
      {"sip:100@h:50a", "error: the port “50a” is not a number from 1 to 65535"},
      {"sip:100@[2001:db8::1", "error: the IPv6 address has no closing “]”"},
      {"sip:100@[zz]", "error: the IPv6 address is not valid"},
      {"sip:100@[::1]x", "error: unexpected text after the IPv6 address"},
      {"sip:100@pbx example", "error: the address contains a space or an angle bracket"},
      {"sip:100@pb/x", "error: the host “pb/x” is not a domain name or an IP address"},
      {"tel:", "error: the tel address has no number"},
  };
  for (const auto& c : cases) {
    auto r = sip_uri_parse(c.in);
    if (auto* e = std::get_if<std::string>(&r)) {
      EXPECT_EQ("error: " + *e, c.want) << c.in;
      // A refused address has no fields to compare. A row that should fail but parses is caught
      // below, as its text cannot match the error sentence.
      continue;
    }
    const auto& u = std::get<SipUri>(r);
    // The text can differ from the input: the scheme comes back in lower case (SIPS: as sips:). An
    // IPv6 host is stored without brackets and gets them again here.
    EXPECT_EQ(u.text(), c.want) << c.in;
    // A tel URI carries a number and no host, so its rows leave host and port unset.
    if (u.scheme != "tel") {
      EXPECT_EQ(u.host, c.host) << c.in;
      EXPECT_EQ(u.port.value_or(0), c.port) << c.in;
    }
  }
  auto u = std::get<SipUri>(sip_uri_parse("sip:100@h;transport=TLS;lr"));
  // Parameter names match in any case, while the value keeps the case it was written in. A
  // parameter without a value reads as an empty string, which differs from an absent one.
  EXPECT_EQ(u.param("Transport"), "TLS");
  EXPECT_EQ(u.param("lr"), "");
  EXPECT_FALSE(u.has_param("maddr"));
  EXPECT_EQ(sip_host_port("2001:db8::1", 5060), "[2001:db8::1]:5060");
  EXPECT_EQ(sip_host_port("127.0.0.1", 5070), "127.0.0.1:5070");
}

// RFC 3261 §19.1.4, as a registrar's bindings are matched to our contact.
TEST(SipUriEqual, Table) {
  // Host and transport value ignore case, the user does not, and %61 equals the letter a. An
  // explicit 5060 is not the same as no port. A parameter on one side alone is ignored (alias, ob)
  // unless it is transport, user or maddr; one present on both sides must agree, so x=1 and x=2
  // differ.
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"sip:100@127.0.0.1:5099", "sip:100@127.0.0.1:5099", true},
      {"sip:100@PBX.Example.com:5099", "sip:100@pbx.example.com:5099", true},
      {"sip:%61lice@h", "sip:alice@h", true},
      {"sip:[::1]:5060", "sip:[0:0:0:0:0:0:0:1]:5060", true},
      {"sip:100@h:5099;transport=TCP", "sip:100@h:5099;transport=tcp", true},
      {"sip:100@h:5099;transport=tcp;alias=h~5099~2", "sip:100@h:5099;transport=tcp", true},
      {"sip:100@h;ob;x=1", "sip:100@h;x=1", true},
      {"sip:Alice@h", "sip:alice@h", false},
      {"sip:100@h:5060", "sip:100@h", false},
      {"sip:100@h:5099", "sip:100@h:5098", false},
      {"sip:100@h:5099", "sip:101@h:5099", false},
      {"sip:100@h:5099;transport=tcp", "sip:100@h:5099", false},
      {"sip:100@h:5099;transport=tcp", "sip:100@h:5099;transport=udp", false},
      {"sip:100@h;user=phone", "sip:100@h", false},
      {"sip:100@h;maddr=192.0.2.1", "sip:100@h", false},
      {"sip:100@h;x=1", "sip:100@h;x=2", false},
      {"sips:100@h:5061", "sip:100@h:5061", false},
      {"sip:100@h?Subject=a", "sip:100@h", false},
      {"sip:100:pw@h", "sip:100@h", false},
  };
  for (const Case& c : cases) {
    auto a = std::get<SipUri>(sip_uri_parse(c.a));
    auto b = std::get<SipUri>(sip_uri_parse(c.b));
    EXPECT_EQ(sip_uri_equal(a, b), c.equal) << c.a << " vs " << c.b;
    // Swapped, because a parameter present on one side alone must give the same answer from either
    // side.
    EXPECT_EQ(sip_uri_equal(b, a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(SipNameAddr, UriAndParameters) {
  EXPECT_EQ(sip_name_addr_uri("\"Ana\" <sip:a@h;user=phone>;tag=9"), "sip:a@h;user=phone");
  // Without angle brackets the URI ends at the first semicolon, so tag belongs to the header.
  EXPECT_EQ(sip_name_addr_uri(" sip:a@h ;tag=9"), "sip:a@h");
  EXPECT_EQ(sip_header_param("\"Ana\" <sip:a@h;user=phone>;tag=9", "tag"), "9");
  // A parameter inside the brackets is the URI's and is not found as a header parameter.
  EXPECT_EQ(sip_header_param("<sip:a@h;tag=inside>", "tag"), std::nullopt);
  EXPECT_EQ(sip_header_param("sip:a@h;TAG = x ; lr", "tag"), "x");
  const std::string via = "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=6000;received=203.0.113.7";
  EXPECT_EQ(sip_header_param(via, "received"), "203.0.113.7");
  EXPECT_EQ(sip_header_param(via, "rport"), "6000");
  // A bare rport gives an empty string, not nullopt, so a caller can tell it was present.
  EXPECT_EQ(sip_header_param("SIP/2.0/UDP h;rport;branch=z9hG4bK1", "rport"), "");
  EXPECT_EQ(sip_header_param("<sip:a@h>;expires=\"60\"", "expires"), "60");
}

}  // namespace
}  // namespace corvane::sip::stack
