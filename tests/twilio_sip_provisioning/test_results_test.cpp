// The failure results of the MCP server test and the SIP account test, and
// the summary of a child process's output put after an error.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "json/record.hpp"
#include "models/agent/mcp_records.hpp"
#include "platform/process.hpp"
#include "runtime/clock.hpp"
#include "telephony/sip/ua/test_run.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Checks the failure records of two connection tests and the short summary made from a child
// process's output. Elapsed time comes from a start and an end the test fixes itself, so the exact
// count of milliseconds is known. The summary tests fill a ProcessOutput by hand and compare the
// whole suffix, whose label follows the current UI language.
TEST(ConnectionTestResults, FailureFormsCountWholeMillisecondsAndWriteEveryKey) {
  const auto start = std::chrono::steady_clock::time_point(100s);
  // 1234999us is one microsecond short of 1235 ms, so rounding to nearest instead of cutting down
  // would give 1235.
  const McpTestResult mcp = mcp_test_failure_result(start, start + 1234999us, "no server", "network");
  EXPECT_EQ(json::to_text(mcp),
            R"({"ok":false,"error":"no server","error_code":"network","tools":[],"server_name":null,)"
            R"("protocol":null,"transport_used":null,"elapsed_ms":1234})");

  runtime::ManualClock clock;
  const auto began = clock.now();
  clock.advance(2500ms + 700us);
  const sip::SipTestResult s = sip::sip_test_failure_result(clock, began, "bad server");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.message, "bad server");
  EXPECT_FALSE(s.status_code || s.expires_s || s.public_addr);
  EXPECT_EQ(s.elapsed_ms, 2500u);
}

TEST(ProcessOutputSuffix, LastSixLinesJoinedAndCut) {
  ui_language_set(UiLanguage::En);
  struct Case {
    std::string text, want;
  };
  // One character over the limit: the cut keeps 400 and adds an ellipsis, while the case of
  // exactly 400 stays whole.
  const std::string long_line(401 - 0, 'x');
  // Blank output gives no label at all. Outer white space and carriage returns go, but an empty
  // line between two others keeps its place.
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {" \n\t \r\n", ""},
           {"1\n2\n3\n4\n5\n6\n7\n", " Process output: 2 | 3 | 4 | 5 | 6 | 7"},
           {"  error: no\r\nsecond\r\n", " Process output: error: no | second"},
           {"a\n\nb", " Process output: a |  | b"},
           {long_line, " Process output: " + std::string(400, 'x') + "…"},
           {std::string(400, 'y'), " Process output: " + std::string(400, 'y')},
       }) {
    platform::ProcessOutput out;
    out.text = c.text;
    EXPECT_EQ(platform::process_output_suffix(out), c.want) << c.text;
  }
  ui_language_set(UiLanguage::It);
  platform::ProcessOutput one;
  one.text = "boom";
  EXPECT_EQ(platform::process_output_suffix(one), " Output del processo: boom");
  ui_language_set(UiLanguage::Ro);
}

TEST(ProcessOutputSuffix, ABrokenLockShowsNothing) {
  platform::ProcessOutput out;
  out.text = "something";
  try {
    // The throw unwinds through the guard while it holds the lock. The text is set, yet the
    // summary must come back empty.
    auto guard = out.mu.lock();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(platform::process_output_suffix(out), "");
}

}  // namespace
}  // namespace corvane
