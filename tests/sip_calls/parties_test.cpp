// Who called which number: the parties of an INVITE for each kind of
// connection, the forwarded-from number from Diversion and History-Info,
// and the log text of a number.
#include <gtest/gtest.h>

#include "db/numbers_rules.hpp"
#include "telephony/sip/call/parties.hpp"

namespace corvane::sip {
namespace {

// Only the method, request URI and headers are set. The default URI has the user part 100, so a
// test that must rule the URI out as a source passes its own.
stack::SipMessage invite(std::vector<stack::SipHeader> headers, std::string uri = "sip:100@pbx.example") {
  stack::SipMessage m;
  m.method = "INVITE";
  m.uri = std::move(uri);
  m.headers = std::move(headers);
  return m;
}

// CA followed by 32 hex digits, in lower and upper case, so the form check has to accept both.
const std::string kSid = "CA0123456789abcdef0123456789ABCDEF";

// On this kind of connection the X-Corvane headers win over To and From, and their values are
// percent-decoded: %2B40212345678 becomes +40212345678.
TEST(SipParties, TwilioHeadersDecodedAndCheckedFirst) {
  SipConfig c;
  auto p = sip_call_parties_read(
      SipAccountKind::twilio, c,
      invite({{"To", "<sip:corvane@x.sip.twilio.com>"}, {"From", "<sip:+40711111111@x>;tag=1"},
              {"X-Corvane-To", "%2B40212345678"}, {"X-Corvane-From", "AnonYmous"},
              {"X-Corvane-ParentSid", kSid}, {"X-Corvane-ForwardedFrom", "  "}}));
  EXPECT_EQ(p.dialled, "+40212345678");
  EXPECT_EQ(p.caller, std::nullopt);  // withheld, even though From has a number
  EXPECT_EQ(p.parent_sid, kSid);
  // A header holding only blanks counts as no number.
  EXPECT_EQ(p.forwarded_from, std::nullopt);
  // An empty X-Corvane-To falls back to To.
  p = sip_call_parties_read(SipAccountKind::twilio, c,
                            invite({{"To", "<sip:+40219999999@x>"}, {"X-Corvane-To", ""}, {"X-Corvane-ForwardedFrom", "%2B4072"}}));
  EXPECT_EQ(p.dialled, "+40219999999");
  EXPECT_EQ(p.forwarded_from, "+4072");
}

// The sid is decoded first and then has to fit the form as a whole. %43 is C, so the last case is
// kept, while a valid sid with a path after it is refused rather than cut to its valid part.
TEST(SipParties, ParentSidKeptOnlyInACallSidsForm) {
  SipConfig c;
  struct Case {
    std::string value;
    bool kept;
  };
  for (const auto& [value, kept] : std::vector<Case>{{kSid, true}, {"CAxyz", false},
                                                      {kSid + "/../Accounts", false}, {"%43" + kSid.substr(1), true}}) {
    auto p = sip_call_parties_read(SipAccountKind::twilio, c, invite({{"X-Corvane-ParentSid", value}}));
    EXPECT_EQ(p.parent_sid.has_value(), kept) << value;
    auto g = sip_call_parties_read(SipAccountKind::generic, c, invite({{"X-Corvane-ParentSid", value}}));
    EXPECT_EQ(g.parent_sid.has_value(), kept) << value;
  }
}

TEST(SipParties, GenericDialledNumberByItsSource) {
  SipConfig c;
  c.did_source = DidSource::request_uri;
  // A request URI without a user part gives no number, and the number in To is not used in its
  // place.
  EXPECT_EQ(sip_call_parties_read(SipAccountKind::generic, c, invite({{"To", "<sip:+4021@pbx>"}}, "sip:pbx.example"))
                .dialled,
            std::nullopt);
  c.did_source = DidSource::diversion;
  // Of several Diversion entries in one header the first one counts.
  EXPECT_EQ(sip_call_parties_read(SipAccountKind::generic, c,
                                  invite({{"Diversion", "<sip:+40311@pbx>;reason=unconditional, <sip:+40322@pbx>"}}))
                .dialled,
            "+40311");
  c.did_source = DidSource::header;
  c.did_header = "X-Called";
  // Blanks around the value are dropped and %33 decodes to 3, so 0213%33 reads as 02133.
  EXPECT_EQ(sip_call_parties_read(SipAccountKind::zadarma, c, invite({{"X-Called", " 0213%33 "}})).dialled, "02133");
  // A configured header that is there but empty gives an empty string, not nullopt.
  EXPECT_EQ(sip_call_parties_read(SipAccountKind::zadarma, c, invite({{"X-Called", ""}})).dialled, "");
  c.did_source = DidSource::to;
  auto p = sip_call_parties_read(SipAccountKind::generic, c,
                                 invite({{"To", "\"Front\" <sip:+40212345678@pbx;user=phone>;tag=9"},
                                         {"From", "<sip:201@pbx>;tag=2"},
                                         {"P-Asserted-Identity", "<tel:+40733000111;phone-context=x>"}}));
  EXPECT_EQ(p.dialled, "+40212345678");
  // P-Asserted-Identity goes before From, whose 201 is passed over; the tel URI's parameters are
  // cut off.
  EXPECT_EQ(p.caller, "+40733000111");
}

TEST(SipParties, TelnyxTakesTheFirstHeaderWithANumber) {
  SipConfig c;
  auto p = sip_call_parties_read(SipAccountKind::telnyx, c,
                                 invite({{"To", "<sip:reception@sip.telnyx.com>"},
                                         {"P-Called-Party-ID", "<sip:+40312345678@sip.telnyx.com>"},
                                         {"X-Corvane-ParentSid", kSid}}));
  EXPECT_EQ(p.dialled, "+40312345678");
  // A well-formed sid is ignored for this kind, unlike for twilio and generic.
  EXPECT_EQ(p.parent_sid, std::nullopt);
  p = sip_call_parties_read(SipAccountKind::telnyx, c, invite({{"To", "<sip:reception@x>"}}, "sip:front@x"));
  // With no number in any header the user part of To is taken, not the request URI's front.
  EXPECT_EQ(p.dialled, "reception");
}

TEST(SipParties, ForwardedFromDiversionThenHistoryInfo) {
  const std::optional<std::string> dialled = "+40212345678";
  auto h = [](std::vector<stack::SipHeader> v) { return v; };
  // 0212345678 is the dialled +40212345678 in national form, so that entry is skipped and the next
  // one is the forwarder.
  EXPECT_EQ(sip_forwarded_from(h({{"Diversion", "<sip:0212345678@p>, <sip:+40733111222@p>"}}), dialled), "+40733111222");
  // Diversion names only the dialled number here, so the search goes on to History-Info.
  EXPECT_EQ(sip_forwarded_from(h({{"Diversion", "<sip:+40212345678@p>"},
                                  {"History-Info", "<sip:+40744000111@p>;index=1, <sip:+40212345678@p>;index=1.1"}}),
                               dialled),
            "+40744000111");
  // A lone History-Info entry shows no forwarding, even when it differs from the dialled number.
  EXPECT_EQ(sip_forwarded_from(h({{"History-Info", "<sip:+40744000111@p>;index=1"}}), dialled), std::nullopt);
  EXPECT_EQ(sip_forwarded_from(h({{"History-Info", "<sip:+40212345678@p>, <sip:+40212345678@p>"}}), dialled),
            std::nullopt);
  // With no dialled number to compare against, the entry skipped above is accepted.
  EXPECT_EQ(sip_forwarded_from(h({{"Diversion", "<sip:+40212345678@p>"}}), std::nullopt), "+40212345678");
}

TEST(SipParties, NumbersAndLogTexts) {
  EXPECT_FALSE(db::numbers_match("*", "#"));
  // Numbers written with and without a prefix match on their last digits: eight in common are
  // enough here, the seven of the next case are not.
  EXPECT_TRUE(db::numbers_match("21234567", "4021234567"));
  EXPECT_FALSE(db::numbers_match("1234567", "91234567"));
  EXPECT_EQ(sip_number_log_text(std::nullopt), "?");
  EXPECT_EQ(sip_number_log_text("  "), "?");
  EXPECT_EQ(sip_number_log_text("reception"), "reception");
  EXPECT_EQ(sip_number_log_text(" 100 "), "100");
  // Checks only that a full number is not logged as it stands, not which form it takes.
  EXPECT_NE(sip_number_log_text("+40212345678"), "+40212345678");
  // A peer's text stays on the log line it was written into.
  EXPECT_EQ(sip_number_log_text("100\r\nINFO fals\x1b[2J"), "100\\r\\nINFO fals\\x1b[2J");
  EXPECT_EQ(sip_caller_filter_hidden("Restricted"), std::nullopt);
  EXPECT_EQ(sip_caller_filter_hidden("201"), "201");
}

}  // namespace
}  // namespace corvane::sip
