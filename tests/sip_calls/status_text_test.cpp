// What a registrar's own words become on the Numbers & SIP page: sipp refuses
// the stored connection's REGISTER with a reason phrase that holds ESC and a
// right-to-left override; the connection list shows the refusal with those
// escaped as the log writes them, the rest of the phrase as it came.
#include "call_world.hpp"
#include "common/command_answers.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::sip::calls_test {
namespace {

TEST(SipStatusText, ARegistrarsReasonPhraseIsListedEscaped) {
  CallWorld w;
  testing::TempFolder dir("sipp-reason");
  // ESC c: sipp reads "[" as its own keywords.
  const std::string scenario = (dir.path / "reg_reason.xml").string();
  std::ofstream(scenario) << sipp_scenario(
      "<recv request=\"REGISTER\"/>\n<send><![CDATA[\n\nSIP/2.0 403 Forbidden\x1b" "c FORGED-SIPREASON \xe2\x80\xae"
      "nosaerp\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n"
      "[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n");
  peers::Sipp registrar(scenario, peers::free_port(), 1);
  SipConfig config = w.account.config;
  config.port = registrar.port();
  ASSERT_TRUE(db_sip_account_update(*w.state->db, w.account.id, w.account.label, true, config));
  ASSERT_TRUE(secret_set(w.state->vault, sip_password_key(w.account.id), "parola"));
  ASSERT_TRUE(w.rt.block_on(sip_account_apply(w.app, w.rt, w.account.id)));

  njson status;
  EXPECT_TRUE(CallWorld::eventually([&] {
    const njson list = testing::command_answer(w.app, "sip_account_list", njson::object());
    status = list.at(0)["status"];
    return status["state"] == "error";
  })) << status.dump();
  EXPECT_EQ(status["status_code"], 403);
  const std::string error = status["error"].get<std::string>();
  EXPECT_EQ(error.rfind("403 Forbidden\\x1bc FORGED-SIPREASON \\u{202e}nosaerp: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  EXPECT_EQ(error.find("\xe2\x80\xae"), std::string::npos) << error;
  auto rc = registrar.wait();
  ASSERT_TRUE(rc) << "sipp still running";
  EXPECT_EQ(*rc, 0) << registrar.errors();
  EXPECT_TRUE(sip_registry(*w.state).ua_stop_all(std::chrono::milliseconds(3000)));
}

}  // namespace
}  // namespace corvane::sip::calls_test
