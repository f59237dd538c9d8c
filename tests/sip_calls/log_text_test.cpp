// What a caller's forged texts leave in the log file: sipp calls the running
// user agent with a From or P-Asserted-Identity (a tel: URI) whose user part
// decodes to CR, LF, ESC and a bidi control, with the same in its display
// name and User-Agent, and answers with such a reason phrase. Read back from
// the file, with the SIP debug traces on and off, every record is one line
// (a trace's lines indented below its heading) and holds no raw control or
// bidi character; the caller is on the line of the call it belongs to,
// escaped once, while the call history shows the caller's text as it came.
#include "call_world.hpp"
#include "common/command_answers.hpp"

#include <regex>

namespace corvane::sip::calls_test {
namespace {

// ESC c, ESC 7: sipp reads "[" as its own keywords.
const std::string kForged = "%0d%0a%1bc%e2%80%ae";
const std::string kRawForged = "\x1b" "c\xe2\x80\xae";

std::string forged_invite(const std::string& from_user, const std::string& extra) {
  return "<send retrans=\"500\"><![CDATA[\n\n"
         "INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "From: \"Ana" + kRawForged + "\" <sip:" + from_user + "@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "To: <sip:[service]@[remote_ip]:[remote_port]>\n"
         "Call-ID: [call_id]\nCSeq: 1 INVITE\n"
         "Contact: <sip:200@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
         "User-Agent: Ana's phone " + kRawForged + "\x1b" "7\n" + extra +
         "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sipp_pcmu() + "\n]]></send>\n";
}

// Answered; a response of its own with a forged reason phrase (belonging to
// no transaction of ours); then the caller's BYE.
std::string forged_call(const std::string& from_user, const std::string& extra = "") {
  const std::string stray =
      "<send><![CDATA[\n\nSIP/2.0 200 O" + kRawForged + "K\n[last_Via:]\n[last_From:]\n[last_To:]\n"
      "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n";
  return sipp_scenario(forged_invite(from_user, extra) + "<recv response=\"100\" optional=\"true\"/>\n" +
                       "<recv response=\"180\"/>\n<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() + stray +
                       "<pause milliseconds=\"100\"/>\n" + sipp_in_dialog("BYE", 2, "") + "<recv response=\"200\"/>\n");
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The raw control and bidi characters a log line must not hold.
bool raw_hidden(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x20 || b == 0x7f) return true;
    const std::string_view rest = line.substr(i);
    if (b == 0xc2 && rest.size() > 1 && static_cast<unsigned char>(rest[1]) >= 0x80 &&
        static_cast<unsigned char>(rest[1]) <= 0x9f) {
      return true;  // C1
    }
    for (std::string_view bidi : {"\u200e", "\u200f", "\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066",
                                  "\u2067", "\u2068", "\u2069", "\u2028", "\u2029", "\ufeff"}) {
      if (rest.starts_with(bidi)) return true;
    }
  }
  return false;
}

TEST(SipLogText, ForgedCallerTextsAreEscapedInTheLogFileWithTracesOnAndOff) {
  const std::regex record(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC\] \[\w+\] \[corvane_lib[\w:]*\] .*)");
  const std::string escaped_raw = "\\x1bc\\u{202e}";
  const std::string escaped = "\\r\\n" + escaped_raw;  // a user part percent-decoded
  struct Caller {
    std::string from_user;
    std::string extra;
  };
  const Caller callers[] = {
      {"1" + kForged + "2", ""},
      {"%2B40733000111", "P-Asserted-Identity: \"Ana" + kRawForged + "\" <tel:3" + kForged + "4;phone-context=x>\n"},
      {"Ana%09%e2%80%ae5", ""},
  };
  for (const bool traces : {false, true}) {
    SCOPED_TRACE(traces ? "debug traces on" : "debug traces off");
    CallWorld w;
    const std::filesystem::path file = w.folder.path / "logs" / "Corvane.log";
    log::LogConfig config;
    config.to_stdout = false;
    config.file = file;
    config.file_cap = 64u << 20;
    config.module_levels = {{std::string(log::kSipStackModule), traces ? log::Level::debug : log::Level::warn}};
    log::init(config);
    w.start();
    w.number("+40212345678");
    w.settings([](Settings& s) { s.mask_numbers = true; });
    for (const auto& caller : callers) {
      SippCall c(forged_call(caller.from_user, caller.extra), w.port(), "+40212345678");
      run_ok(c);
      EXPECT_TRUE(CallWorld::eventually([&] { return w.calls() == 0; }));
    }
    // The history shows the caller that sent no number to mask as it came:
    // a text with its tab and its right-to-left mark, not an escape.
    const njson page = testing::command_answer(w.app, "call_list", {{"filter", njson::object()}});
    std::size_t shown = 0;
    for (const njson& item : page["items"]) shown += item["from_number"] == "Ana\t\u202e5";
    EXPECT_EQ(shown, 1u) << page.dump();
    w.stop();
    const std::string text = read_all(file);
    log::init(log::LogConfig{});
    std::vector<std::string_view> handed_over;
    std::size_t user_agents = 0, reasons = 0;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t nl = text.find('\n', at);
      const std::string_view line(text.data() + at, (nl == std::string::npos ? text.size() : nl) - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      EXPECT_FALSE(raw_hidden(line)) << line;
      // A record of its own, or a line of a trace's message below it.
      EXPECT_TRUE(std::regex_match(line.begin(), line.end(), record) || (traces && line.starts_with("    "))) << line;
      if (line.find("→ agentul") != std::string_view::npos) handed_over.push_back(line);
      if (line.starts_with("    User-Agent: Ana's phone " + escaped_raw + "\\x1b7")) ++user_agents;
      if (line.starts_with("    SIP/2.0 200 O" + escaped_raw + "K")) ++reasons;
    }
    ASSERT_EQ(handed_over.size(), 3u) << text;
    EXPECT_NE(handed_over[0].find("apel 1" + escaped + "2 → agentul"), std::string_view::npos) << handed_over[0];
    EXPECT_NE(handed_over[1].find("apel 3" + escaped + "4 → agentul"), std::string_view::npos) << handed_over[1];
    EXPECT_NE(handed_over[2].find("apel Ana\\t\\u{202e}5 → agentul"), std::string_view::npos) << handed_over[2];
    // With the traces on, each INVITE's User-Agent (a retransmission's too)
    // and the stray reason phrase are in the file, escaped; with them off,
    // neither is logged.
    if (traces) {
      EXPECT_GE(user_agents, 2u);
      EXPECT_EQ(reasons, std::size(callers));
    } else {
      EXPECT_EQ(user_agents + reasons, 0u);
    }
  }
}

}  // namespace
}  // namespace corvane::sip::calls_test
