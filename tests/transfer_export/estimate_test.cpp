// What the estimate counts.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "transfer_export/scenario.hpp"

namespace corvane::transfer_test {
namespace {

std::string estimate(World& w) {
  auto e = transfer::bundle_estimate(*w.state->db, w.state->vault, w.dirs());
  return e ? json::to_text(*e) : e.error().to_json();
}

TEST(BundleEstimate, EmptyFolder) {
  World w;
  // A vault that has held nothing yet has no key list to read.
  EXPECT_NE(estimate(w).find(R"("secrets":null)"), std::string::npos);
  w.secret("k", "v");
  ASSERT_TRUE(secret_delete(w.state->vault, "k"));
  EXPECT_EQ(estimate(w),
            R"({"agents":0,"mcp_servers":0,"numbers":0,"sip_accounts":0,"documents":0,"documents_bytes":0,)"
            R"("calls":0,"recordings":0,"recordings_bytes":0,"secrets":0,"twilio_connected":false,)"
            R"("chatgpt_connected":false,"local_models":[]})");
}

TEST(BundleEstimate, ChunksFilesTwilioAndTheChatgptKeys) {
  World w;
  Scenario s;
  s.fill(w);
  w.exec("INSERT INTO chunks (doc_id, idx, text, embedding) VALUES ('doc2', 0, 'șase', x'00010203');"
         "INSERT INTO settings (key, value) VALUES ('twilio.account_sid', '\"\"');");
  auto e = transfer::bundle_estimate(*w.state->db, w.state->vault, w.dirs());
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->documents_bytes, 1234u + 4u + 4u);  // characters of the text, bytes of the embedding
  EXPECT_EQ(e->calls, 1u);
  EXPECT_EQ(e->recordings, 2u);  // the live call's recording counts too
  EXPECT_FALSE(e->twilio_connected);
  EXPECT_EQ(e->secrets, 3u);
  EXPECT_TRUE(e->chatgpt_connected);
  w.exec("UPDATE settings SET value = '\"AC1\"' WHERE key = 'twilio.account_sid';");
  EXPECT_TRUE(transfer::bundle_estimate(*w.state->db, w.state->vault, w.dirs())->twilio_connected);
}

}  // namespace
}  // namespace corvane::transfer_test
