// The local record of the Twilio SIP connection: the edge check, the row
// created with its defaults, the five fields a later call changes, and the
// resources and function domain read from it.
#include <gtest/gtest.h>

#include "telephony/twilio_sip.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {
namespace {

using namespace corvane::telephony;

// Only edge and transport matter to most callers here; the third member is left at its default.
sip::TwilioSipRequest request(std::string edge, SipTransport transport = SipTransport::tls) {
  return sip::TwilioSipRequest{std::move(edge), transport, {}};
}

TEST(TwilioSipPrepare, EdgesAreCheckedAfterNormalising) {
  World w;
  ui_language_set(UiLanguage::En);
  struct Case {
    std::string edge, message;
  };
  // The message quotes the edge after trimming and lower-casing: " Sao Paulo " becomes "sao
  // paulo". The inner space stays, so the name is still unknown. An empty edge gets the same
  // error, not a default.
  for (const Case& c : std::vector<Case>{{" Sao Paulo ", "Unknown Twilio edge: “sao paulo”."},
                                         {"", "Unknown Twilio edge: “”."},
                                         {"mars", "Unknown Twilio edge: “mars”."}}) {
    auto r = twilio_sip_account_prepare(*w.state->db, request(c.edge));
    ASSERT_FALSE(r.ok()) << c.edge;
    EXPECT_EQ(r.error().code, "invalid_input");
    EXPECT_EQ(r.error().message, c.message);
  }
  // Checked before the valid edges are tried, because those calls create the row that a refused
  // edge must not.
  auto none = sip::db_sip_account_twilio(*w.state->db);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  for (auto edge : twilio_edges()) EXPECT_TRUE(twilio_sip_account_prepare(*w.state->db, request(std::string(edge))).ok());
}

TEST(TwilioSipPrepare, FirstCallCreatesALaterCallKeepsWhatItDoesNotSet) {
  World w;
  auto first = twilio_sip_account_prepare(*w.state->db, request("  Frankfurt ", SipTransport::tls));
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->kind, SipAccountKind::twilio);
  EXPECT_EQ(first->label, "Twilio");
  EXPECT_TRUE(first->enabled);
  // The expected configuration is the default plus the two requested values, so comparing it whole
  // catches a change to any other field.
  sip::SipConfig want = twilio_sip_default_config();
  want.twilio_edge = "frankfurt";
  want.transport = SipTransport::tls;
  EXPECT_EQ(first->config, want);
  EXPECT_EQ(json::to_text(first->config.codecs), R"(["pcmu","pcma"])");
  EXPECT_EQ(first->config.transfer_mode, TransferMode::rest_twilio);
  EXPECT_EQ(json::to_text(*first->config.twilio), json::to_text(sip::TwilioSipResources{}));

  // The user changed the expiry, the provisioning filled some resources and
  // the account was switched off; the user name and port were edited too.
  sip::SipConfig changed = first->config;
  // The edits fall into two groups. The expiry and the provisioned resources must survive the next
  // call; the user name, port and transfer mode must be reset by it.
  changed.register_expires = 1200;
  changed.username = "other";
  changed.port = 5070;
  changed.transfer_mode = TransferMode::refer;
  changed.twilio->domain_name = "corvane-x.sip.twilio.com";
  changed.twilio->build_sid = "ZB1";
  // The false switches the account off, so the next call has to enable it again.
  ASSERT_TRUE(sip::db_sip_account_update(*w.state->db, first->id, first->label, false, changed).ok());

  auto second = twilio_sip_account_prepare(*w.state->db, request("dublin", SipTransport::udp));
  ASSERT_TRUE(second.ok());
  // The same id, together with the single row counted at the end, shows that the row was updated
  // in place and not added beside the first.
  EXPECT_EQ(second->id, first->id);
  EXPECT_TRUE(second->enabled);
  EXPECT_EQ(second->config.register_expires, 1200u);
  EXPECT_EQ(second->config.twilio->domain_name, "corvane-x.sip.twilio.com");
  EXPECT_EQ(second->config.twilio->build_sid, "ZB1");
  EXPECT_EQ(second->config.twilio_edge, "dublin");
  EXPECT_EQ(second->config.transport, SipTransport::udp);
  // The user name, port and transfer mode return to their fixed values; with the edge and
  // transport from the request, these are the five fields a later call sets.
  EXPECT_EQ(second->config.username, "corvane");
  EXPECT_FALSE(second->config.port);
  EXPECT_EQ(second->config.transfer_mode, TransferMode::rest_twilio);
  auto all = sip::db_sip_accounts_list(*w.state->db);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 1u);
}

TEST(TwilioSipResources, NullResourcesAndTheCompleteConnection) {
  sip::SipAccount account;
  account.kind = SipAccountKind::twilio;
  // An account without resources reads as an empty set, so callers need no separate null case.
  EXPECT_EQ(twilio_sip_resources_of(account), sip::TwilioSipResources{});
  EXPECT_FALSE(twilio_sip_function_domain(account));
  sip::TwilioSipResources r;
  r.domain_sid = "SD1";
  r.registration_mapping_sid = "CL1";
  r.function_domain = "corvane-1234.twil.io";
  account.config.twilio = r;
  // The domain name alone is not enough: it is withheld until a build SID is recorded too, and
  // adding ZB1 is the only change that makes it available.
  EXPECT_FALSE(twilio_sip_function_domain(account));  // no build yet
  account.config.twilio->build_sid = "ZB1";
  EXPECT_EQ(twilio_sip_function_domain(account), "corvane-1234.twil.io");
}

}  // namespace
}  // namespace corvane::twilio_test
