// Classifying failures, the short forms of addresses and command lines,
// and closing a session within its bound.
#include "mcp/errors.hpp"

#include <gtest/gtest.h>

#include <string>

#include "i18n/language.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "mcp/session.hpp"
#include "mcp_protocol/mcp_world.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"
#include "util/text_cut.hpp"

namespace corvane {
namespace {

// Every text handed to the classifiers goes through a transport error, so such a case can be told
// apart only by its message and causes, the address and the auth flag.
McpError failure(std::string message, std::vector<std::string> causes = {}) {
  return mcp_transport_error(std::move(message), std::move(causes));
}

TEST(McpErrorClassify, RulesInOrder) {
  struct Case {
    std::string text;
    std::string address;
    bool auth;
    std::string code;
    std::string message;
  };
  // The order of the rules matters where a text fits more than one. The first row holds both "HTTP
  // 401" and "timed out" and must come out as unauthorized, so the refusal is tested before the
  // timeout. The second row has a text that says nothing, and the auth flag alone decides. The
  // last row matches no special rule and falls through to the general sentence, which quotes the
  // text.
  const std::vector<Case> cases = {
      {"HTTP 401 and the request timed out", "", false, "unauthorized",
       "Serverul MCP a refuzat autentificarea (HTTP 401)"},
      {"nothing", "", true, "unauthorized", "Serverul MCP a refuzat autentificarea"},
      {"Forbidden", "", false, "unauthorized", "Serverul MCP a refuzat accesul (HTTP 403)"},
      {"dns error: failed to lookup address", "", false, "network", "Nu am găsit serverul „” (DNS)."},
      {"error sending request for url (http://127.0.0.1:3000/mcp): Connection refused", "http://127.0.0.1:3000/mcp",
       false, "network", "Conexiune refuzată la 127.0.0.1:3000: serverul nu rulează sau portul e greșit."},
      {"invalid peer certificate", "https://h.test/mcp", false, "network",
       "Certificatul TLS al serverului h.test nu este valid."},
      {"deadline: timeout", "http://127.0.0.1/mcp", false, "timeout", "Serverul MCP 127.0.0.1 nu a răspuns la timp."},
      {"HTTP 404 Not Found", "http://h.test:8080/x", false, "provider",
       "Adresa nu există pe serverul h.test:8080 (HTTP 404)."},
      {"HTTP 405", "http://h.test/x", false, "provider",
       "Serverul h.test nu acceptă MCP la această adresă (HTTP 405)."},
      {"connection reset by peer", "http://h.test/x", false, "network", "Conexiunea cu h.test s-a întrerupt."},
      {"JSON-RPC error -32603: boom", "", false, "provider",
       "Conectarea la serverul MCP a eșuat: JSON-RPC error -32603: boom"},
  };
  for (const auto& c : cases) {
    const AppError e = mcp_error_classify(failure(c.text), c.address, c.auth);
    EXPECT_EQ(e.code, c.code) << c.text;
    // `rfind` from position 0 yields 0 only for a prefix, so a message may go on after the
    // expected sentence.
    EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << c.text << " -> " << e.message;
  }
}

TEST(McpErrorClassify, DescriptionAndDetail) {
  McpError slow;
  // The text "no answer" holds no word for a timeout, so the code must come from the kind.
  slow.kind = McpError::Kind::timeout;
  slow.message = "no answer";
  // The description says Timeout; the sentence names the server's host.
  const AppError late = mcp_request_error_classify(slow, "http://10.0.0.1:9/mcp", false);
  EXPECT_EQ(late.code, "timeout");
  EXPECT_EQ(late.message, "Serverul MCP 10.0.0.1:9 nu a răspuns la timp.");

  const std::string address = "http://10.0.0.1:9/mcp";
  // The address stands at both ends. The first must be shortened to its label, while the second
  // lies behind 900 letters, far past the cut at 300, so the expected detail leaves it out.
  std::string text = "failed at " + address + " " + std::string(900, 'x') + " again " + address;
  const AppError e = mcp_connect_error_classify(failure(text), address, false);
  EXPECT_EQ(e.code, "provider");
  const std::string detail = e.message.substr(std::string("Conectarea la serverul MCP a eșuat: ").size());
  EXPECT_EQ(detail, util::truncate_with_ellipsis("failed at 10.0.0.1:9 " + std::string(900, 'x'), 300));

  // Set after the Romanian checks, since from here to the end of the test messages are expected in
  // English.
  LanguageOverride en(1);
  EXPECT_EQ(mcp_request_error_classify(failure("HTTP 405"), address, false).message,
            "The server 10.0.0.1:9 doesn't accept MCP at this address (HTTP 405).");
}

TEST(McpErrorText, CausesNotRepeated) {
  // "broken pipe" is already part of the message and is skipped; "os error 32" is new and is
  // appended.
  EXPECT_EQ(error_with_sources_text(failure("send failed: broken pipe", {"broken pipe", "os error 32"})),
            "send failed: broken pipe: os error 32");
}

TEST(McpAddressLabel, HostAndExplicitPort) {
  // A port is shown when the address spells it out, but 443 on https is the default and is
  // dropped. Text that is no URL comes back unchanged.
  EXPECT_EQ(mcp_server_address_label("http://127.0.0.1:3000/sse"), "127.0.0.1:3000");
  EXPECT_EQ(mcp_server_address_label("http://127.0.0.1/sse"), "127.0.0.1");
  EXPECT_EQ(mcp_server_address_label("https://h.test:443/mcp"), "h.test");
  EXPECT_EQ(mcp_server_address_label("not a url"), "not a url");
}

TEST(McpCommandLine, QuotesEmptyAndSpacedParts) {
  // The command is trimmed, and an empty argument is shown as a quoted pair so it stays visible. A
  // tab calls for quotes just as a space does.
  EXPECT_EQ(command_line_text(" npx ", {"-y", "my server", ""}), "npx -y \"my server\" \"\"");
  EXPECT_EQ(command_line_text("my tool", {"a\tb"}), "\"my tool\" \"a\tb\"");
}

TEST(McpSessionClose, AServerThatQuitsClosesAtOnce) {
  runtime::Runtime rt;
  testing::PeerFiles files;
  auto conn = rt.block_on(mcp_connect(rt, testing::peer_config(files, "legacy"), std::chrono::seconds(60), {}));
  ASSERT_TRUE(conn) << conn.error().message;
  // Read before the close, because the connection is moved away there.
  const pid_t group = conn->child_group;
  log::Capture cap;
  rt.block_on(mcp_session_close(std::move(conn).value()));
  EXPECT_EQ(cap.count(log::Level::warn, "corvane_lib::mcp::errors"), 0u);
  EXPECT_TRUE(testing::group_gone(group));
}

TEST(McpSessionClose, AHangingServerIsDroppedAfterThreeSeconds) {
  // The clock must outlive the runtime that holds its address, hence it is declared first.
  runtime::ManualClock clock;
  runtime::Runtime rt(runtime::RuntimeOptions{2, 2, &clock});
  testing::PeerFiles files;
  auto conn = rt.block_on(
      mcp_connect(rt, testing::peer_config(files, "legacy", {{"linger", true}}), std::chrono::seconds(60), {}));
  ASSERT_TRUE(conn) << conn.error().message;
  const pid_t group = conn->child_group;
  log::Capture cap;
  auto closing = rt.spawn(mcp_session_close(std::move(conn).value()));
  // The close must have set its timer before time moves. Otherwise the three seconds would be
  // counted from the later time and the steps below would miss the limit.
  ASSERT_TRUE(clock.wait_pending(1));
  // At 2999 ms the group must still be alive; one more millisecond reaches 3000, and the drop
  // leaves exactly one warning.
  clock.advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(platform::process_group_alive(group));
  clock.advance(std::chrono::milliseconds(1));
  closing.wait();
  EXPECT_EQ(cap.count(log::Level::warn, "corvane_lib::mcp::errors"), 1u);
  EXPECT_TRUE(testing::group_gone(group));
}

}  // namespace
}  // namespace corvane
