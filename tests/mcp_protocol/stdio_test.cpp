// Finding and starting a local server's program, and what its failures say.
#include "mcp/stdio.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "mcp/session.hpp"
#include "mcp_protocol/mcp_world.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

using testing::TempFolder;
using testing::write_program;
namespace fs = std::filesystem;

// Sets an environment variable for one test.
struct EnvSet {
  std::string name;
  std::optional<std::string> old;
  EnvSet(std::string n, const std::string& value) : name(std::move(n)) {
    // The old value is copied before the variable is set, since the pointer from `getenv` need not
    // stay valid after that.
    if (const char* v = std::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvSet() {
    // A variable that was not set before is removed again, which is not the same as leaving it
    // empty. Two of these for one name undo each other in reverse order.
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

Result<McpConnection> connect(const McpResolvedConfig& c, std::chrono::seconds limit = std::chrono::seconds(60)) {
  runtime::Runtime rt;
  return rt.block_on(mcp_connect(rt, c, limit, {}));
}

std::string failure(const McpResolvedConfig& c) {
  auto r = connect(c);
  // Differs from any "code: message" text, so an unexpected success fails the caller's comparison.
  if (r) return "connected";
  return r.error().code + ": " + r.error().message;
}

TEST(McpChildPath, DropsEmptyEntriesAndRepeats) {
  // The two empty entries go, and of a repeated folder the first place counts, which keeps the
  // search order: /a, /b, /c.
  EnvSet path("PATH", "/a::/b:/a:/c:/b:");
  EXPECT_EQ(mcp_child_path(), "/a:/b:/c");
}

TEST(McpResolveCommand, FolderOrderNameAloneAndPaths) {
  TempFolder a("mcp-a"), b("mcp-b");
  write_program(a.path / "tool", "#!/bin/sh\n");
  write_program(b.path / "tool", "#!/bin/sh\n");
  write_program(b.path / "tool.sh", "#!/bin/sh\n");
  fs::create_directory(b.path / "dir");
  const std::string path = a.path.string() + "::" + b.path.string();
  EXPECT_EQ(mcp_resolve_command("tool", path), a.path / "tool");        // the first folder wins
  EXPECT_EQ(mcp_resolve_command("tool.sh", path), b.path / "tool.sh");  // a name with its extension
  EXPECT_EQ(mcp_resolve_command("tool.exe", path), std::nullopt);       // no Windows suffixes
  EXPECT_EQ(mcp_resolve_command("dir", path), std::nullopt);            // a folder is no program
  // A command with a slash is taken as a path, so it is found even with an empty search path.
  EXPECT_EQ(mcp_resolve_command((b.path / "tool").string(), ""), b.path / "tool");
  EXPECT_EQ(mcp_resolve_command((b.path / "none").string(), path), std::nullopt);

  // A relative path of two parts is looked up from our own working folder only.
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back below. The checks between
  // use EXPECT, which goes on after a failure and so always reaches that line.
  fs::current_path(b.path);
  // The path comes back as it was given, neither made absolute nor simplified.
  EXPECT_EQ(mcp_resolve_command("dir/../tool", path), fs::path("dir/../tool"));
  EXPECT_EQ(mcp_resolve_command("nope/tool", a.path.string()), std::nullopt);
  fs::current_path(before);
}

TEST(McpConnectStdio, LookupAndWorkingFolderFailures) {
  TempFolder a("mcp-a");
  EnvSet path("PATH", a.path.string() + ":/usr/bin:/bin");
  EXPECT_EQ(failure(testing::stdio_config("  nu-exista-xyz  ")),
            "not_found: Comanda „nu-exista-xyz” nu a fost găsită pe acest calculator. Instaleaz-o sau scrie calea "
            "completă.");
  // Relative to the configured folder only: still the lookup message.
  fs::create_directory(a.path / "sub");
  write_program(a.path / "sub" / "srv", "#!/bin/sh\n");
  auto rel = testing::stdio_config("sub/srv");
  rel.cwd = a.path.string();
  // The first ten characters are exactly the code and its colon; the rest of the message is left
  // open.
  EXPECT_EQ(failure(rel).substr(0, 10), "not_found:");

  auto missing = testing::stdio_config("sh");
  missing.cwd = "  /nu/exista ";
  EXPECT_EQ(failure(missing), "invalid_input: Directorul de lucru „/nu/exista” nu există.");
  // A path that exists but is a file gets the same message as a missing folder.
  auto file = testing::stdio_config("sh");
  file.cwd = (a.path / "sub" / "srv").string();
  EXPECT_EQ(failure(file), "invalid_input: Directorul de lucru „" + (a.path / "sub" / "srv").string() + "” nu există.");

  // Mode 0644 has no execute bit. The file is there, so the answer is an `io` error naming the
  // missing right, not `not_found`.
  write_program(a.path / "noexec", "#!/bin/sh\n", 0644);
  const std::string p = (a.path / "noexec").string();
  EXPECT_EQ(failure(testing::stdio_config(p)), "io: „" + p + "” nu poate fi executat (fără drept de execuție).");
}

TEST(McpConnectStdio, ChildFolderAndEnvironment) {
  TempFolder home("mcp-home"), bin("mcp-bin");
  EnvSet h("HOME", home.path.string());
  EnvSet path("PATH", bin.path.string() + ":/usr/bin:/bin");
  // The program reports its folder, its PATH and MCP_X on stderr and then quits, so the error text
  // shows what the child was really given, one value between each pair of bars.
  write_program(bin.path / "where", "#!/bin/sh\npwd >&2\necho \"$PATH\" >&2\necho \"$MCP_X\" >&2\nexit 2\n");
  auto c = testing::stdio_config("where");
  // A working folder of blanks counts as none, and the child starts in the home folder.
  c.cwd = "   ";
  // Of two values for one name the last wins, so the child sees "two".
  c.env = {{"MCP_X", "one"}, {"MCP_X", "two"}};
  EXPECT_EQ(failure(c), "provider: Procesul „where” s-a oprit înainte de conectare. Ieșirea procesului: " +
                            home.path.string() + " | " + bin.path.string() + ":/usr/bin:/bin | two");
  // A configured PATH replaces the computed one for the child (the lookup used ours).
  c.env = {{"PATH", "/only/this"}};
  c.cwd = bin.path.string();
  EXPECT_EQ(failure(c), "provider: Procesul „where” s-a oprit înainte de conectare. Ieșirea procesului: " +
                            bin.path.string() + " | /only/this");
  // A home folder that does not exist: the child starts in our own folder
  // (not "the command wasn't found").
  EnvSet gone("HOME", (home.path / "gone").string());
  c.env = {{"MCP_X", "three"}};
  c.cwd.reset();
  EXPECT_EQ(failure(c), "provider: Procesul „where” s-a oprit înainte de conectare. Ieșirea procesului: " +
                            fs::current_path().string() + " | " + bin.path.string() + ":/usr/bin:/bin | three");
}

TEST(McpConnectStdio, UsageTextShowsItsLastSixLines) {
  TempFolder bin("mcp-bin");
  // The last six lines start at "-a", so the usage line falls away. Blank lines at the end are
  // dropped before counting, the one in the middle counts and shows as an empty part, and the
  // carriage return after "-e" is removed.
  write_program(bin.path / "usage",
                "#!/bin/sh\nprintf '\\n\\nusage: srv [options]\\n  -a\\n  -b\\n\\n  -c\\n  -d\\n  -e\\r\\n\\n\\n' >&2\n"
                "exit 64\n");
  EXPECT_EQ(failure(testing::stdio_config((bin.path / "usage").string())),
            "provider: Procesul „" + (bin.path / "usage").string() +
                "” s-a oprit înainte de conectare. Ieșirea procesului:   -a |   -b |  |   -c |   -d |   -e");
}

TEST(McpConnectStdio, OutputThatIsNoProtocol) {
  // `exec` turns the shell into the `sleep` itself, so the pattern below finds the child by its
  // unusual duration.
  const std::string got = failure(testing::stdio_config("sh", {"-c", "echo hello; exec sleep 5.317"}));
  EXPECT_EQ(got.rfind("provider: Procesul „sh” nu vorbește MCP: invalid JSON-RPC message: ", 0), 0u) << got;
  EXPECT_TRUE(testing::no_process_with("^sleep 5\\.317$"));
}

TEST(McpConnectStdio, SilenceTimesOutWithoutSuffix) {
  runtime::ManualClock clock;
  runtime::Runtime rt(runtime::RuntimeOptions{2, 2, &clock});
  testing::PeerFiles files;
  auto c = testing::peer_config(files, "dual", {{"silent", true}});
  auto task = rt.spawn(mcp_connect(rt, c, std::chrono::seconds(30), {}));
  // Both waits are needed before the clock moves: the timer must be set, and the peer must really
  // have received the discovery.
  ASSERT_TRUE(clock.wait_pending(1));
  ASSERT_TRUE(files.wait_received(1));
  clock.advance(std::chrono::seconds(10));  // no answer to the discovery: the older handshake
  // The three messages are the discovery, its cancellation and `initialize`.
  ASSERT_TRUE(files.wait_received(3));
  ASSERT_TRUE(clock.wait_pending(1));
  // 10 s went to the discovery, so 20 s more use up the 30 s. The limit covers the whole connect
  // and does not start again with the second handshake.
  clock.advance(std::chrono::seconds(20));
  auto r = task.wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "timeout");
  EXPECT_EQ(r.error().message, "Procesul „/usr/bin/python3” nu a răspuns ca server MCP în 30 s.");
  const auto got = files.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["method"], "server/discover");
  EXPECT_EQ(got[1]["method"], "notifications/cancelled");  // the discovery given up
  EXPECT_EQ(got[1]["params"]["requestId"], got[0]["id"]);
  EXPECT_EQ(got[2]["method"], "initialize");
  // The script lies in this test's own temporary folder, so its path picks out this child among
  // other Python processes.
  EXPECT_TRUE(testing::no_process_with("^/usr/bin/python3 .*" + files.script().string()));
}

TEST(McpConnectStdio, AnAbandonedConnectEndsTheChild) {
  runtime::ManualClock clock;
  runtime::Runtime rt(runtime::RuntimeOptions{2, 2, &clock});
  testing::PeerFiles files;
  auto task =
      rt.spawn(mcp_connect(rt, testing::peer_config(files, "dual", {{"silent", true}}), std::chrono::seconds(30), {}));
  ASSERT_TRUE(clock.wait_pending(1));
  // The child must be running and have read a message before the abort, or the test would not show
  // that a started child is ended.
  ASSERT_TRUE(files.wait_received(1));
  task.abort();
  // An aborted task has no result, and waiting for it throws instead.
  EXPECT_THROW(task.wait(), boost::system::system_error);
  EXPECT_TRUE(testing::no_process_with("^/usr/bin/python3 .*" + files.script().string()));
}

TEST(McpStderrBuffer, KeepsTheEndOfALongOutput) {
  McpStderrBuffer buffer;
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(99, char('a' + i % 26)) + "\n";  // 10,000 characters
  // Fed in pieces of 2048, so the 10,000 characters take five appends and the limit must hold
  // across them, not just within one.
  for (std::size_t at = 0; at < text.size(); at += 2048) platform::process_output_append(buffer, text.substr(at, 2048));
  EXPECT_EQ(buffer.text, text.substr(text.size() - 4096));
  const std::string suffix = mcp_process_output_suffix(buffer);
  EXPECT_EQ(suffix.rfind(" Ieșirea procesului: ", 0), 0u);
  const std::string shown = suffix.substr(std::string(" Ieșirea procesului: ").size());
  // The last six lines come to about 600 characters and are cut to 400. The ellipsis is added on
  // top, and its size is counted in bytes.
  EXPECT_EQ(shown.size(), 400u + std::string("…").size());
  EXPECT_TRUE(shown.ends_with("…"));

  // Characters, not bytes, and invalid bytes become U+FFFD.
  McpStderrBuffer wide;
  // 5000 letters, one invalid byte and "ă" make 5002 characters. The last 4096 are 4094 letters,
  // U+FFFD and "ă", which take 4099 bytes.
  platform::process_output_append(wide, std::string(5000, 'x') + "\xff" + "ă");
  EXPECT_TRUE(wide.text.ends_with("x\xEF\xBF\xBDă"));
  EXPECT_EQ(util::utf8_length(wide.text), 4096u);
}

TEST(McpStderrBuffer, LastLinesCollect) {
  using V = std::vector<std::string_view>;
  // A line break at the end starts no further line, and "\r" goes with its "\n". Empty lines
  // inside count, and asking for more lines than there are gives all of them.
  EXPECT_EQ(platform::last_lines_collect("a\nb\r\nc\n", 2), (V{"b", "c"}));
  EXPECT_EQ(platform::last_lines_collect("a\n\nb", 6), (V{"a", "", "b"}));
  EXPECT_EQ(platform::last_lines_collect("", 6), V{});
  EXPECT_EQ(platform::last_lines_collect("x\r\n", 6), V{"x"});
}

TEST(McpStderrBuffer, ChildThatWritesALotKeepsTheLast4096) {
  TempFolder bin("mcp-bin");
  // The 10,000 letters have no line break, so they are one line, and what is shown is its first
  // 400 kept characters with the ellipsis.
  write_program(bin.path / "loud", "#!/bin/sh\nhead -c 10000 /dev/zero | tr '\\0' 'z' >&2\nexit 1\n");
  const std::string got = failure(testing::stdio_config((bin.path / "loud").string()));
  EXPECT_TRUE(got.ends_with(std::string(400, 'z') + "…")) << got;
}

}  // namespace
}  // namespace corvane
