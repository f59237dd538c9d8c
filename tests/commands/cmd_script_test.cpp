// The script mode of corvane-cmd: commands, answers' texts in later lines,
// event waits with their cursor, and the stop at the first failure.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvane-cmd/script.hpp"

namespace corvane::cmdtool {
namespace {

using namespace std::chrono_literals;

// Each run gets a new runner, but the event log, the calls and the printed lines belong to the
// fixture and add up over several runs.
struct Fixture {
  EventLog events;
  std::vector<std::string> calls;    // "name args" of every command run
  std::vector<std::string> printed;  // every output line
  // Commands answer null unless a test replaces this function.
  std::function<Result<std::string>(std::string_view, std::string_view)> answer =
      [](std::string_view, std::string_view) -> Result<std::string> { return std::string("null"); };

  // With the default limit of zero, a wait succeeds only on an event that is already in the log;
  // otherwise it fails with a timeout.
  int run(const std::string& script, std::chrono::milliseconds limit = 0ms) {
    ScriptIo io;
    io.run = [this](std::string_view name, std::string_view args) {
      // Recorded as the runner hands it over, so names in the arguments are already replaced by
      // their values.
      calls.push_back(std::string(name) + " " + std::string(args));
      return answer(name, args);
    };
    io.print = [this](std::string_view line) { printed.emplace_back(line); };
    ScriptRunner runner(events, io, limit);
    std::istringstream in(script);
    return runner.run(in);
  }
};

TEST(CmdScript, AnswersFeedLaterLinesAndTheFirstFailureStops) {
  Fixture f;
  f.answer = [](std::string_view name, std::string_view) -> Result<std::string> {
    // The session id contains a quote. It has to be escaped again when it is put into a later
    // line, or that line would no longer be valid JSON.
    if (name == "test_chat_start") return std::string(R"({"session_id":"s\"1","call_id":"c1","n":3})");
    if (name == "broken_thing") return app_error_new("not_found", "Testul nu există.");
    return std::string("null");
  };
  // The script mixes the forms a line may take: a comment, an empty line, spaces at both ends, and
  // a command without arguments, which receives an empty object.
  const int status = f.run(
      "# a comment, then a blank line\n"
      "\n"
      "test_chat_start {\"request\":{\"agent_id\":\"a\"}}\n"
      "  test_chat_send {\"session_id\":\"${session_id}\",\"text\":\"${call_id} x\"}  \n"
      "active_calls\n"
      "broken_thing {}\n"
      "never_run\n");
  // The failing fourth command ends the script with status 1, so never_run is missing from the
  // calls.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(f.calls, (std::vector<std::string>{
                         "test_chat_start {\"request\":{\"agent_id\":\"a\"}}",
                         "test_chat_send {\"session_id\":\"s\\\"1\",\"text\":\"c1 x\"}",
                         "active_calls {}",
                         "broken_thing {}",
                     }));
  // One line for each command that ran; the failure is printed as an object with its code and
  // message.
  EXPECT_EQ(f.printed, (std::vector<std::string>{
                           R"({"session_id":"s\"1","call_id":"c1","n":3})",
                           "null",
                           "null",
                           R"({"code":"not_found","message":"Testul nu există."})",
                       }));
}

TEST(CmdScript, AnUnknownNameFailsBeforeTheCommandRuns) {
  Fixture f;
  // No earlier answer has supplied n, so the line is refused. The call list stays empty and the
  // error is the only output.
  EXPECT_EQ(f.run("test_stop {\"session_id\":\"${n}\"}\n"), 1);
  EXPECT_TRUE(f.calls.empty());
  ASSERT_EQ(f.printed.size(), 1u);
  EXPECT_NE(f.printed[0].find("\"code\":\"invalid_input\""), std::string::npos);
}

TEST(CmdScript, WaitTakesEventsAfterTheLastOneTakenWithMembersCompared) {
  Fixture f;
  // The first wait takes the third of these four events and the second wait takes the fourth. The
  // first agent turn also has the right role, but it lies before the event already taken.
  f.events.push("call:turn", R"({"call_id":"c","turn":{"role":"agent","text":"Bună"}})");
  f.events.push("data:changed", R"({"entity":"calls","id":"c"})");
  f.events.push("call:turn", R"({"call_id":"c","turn":{"role":"caller","text":"Salut"}})");
  f.events.push("call:turn", R"({"call_id":"c","turn":{"role":"agent","text":"Da"}})");
  // The caller turn, skipping the earlier agent turn; then the next agent
  // turn lies after it.
  EXPECT_EQ(f.run("wait call:turn {\"turn\":{\"role\":\"caller\"}}\n"
                  "wait call:turn {\"turn\":{\"role\":\"agent\",\"text\":\"Da\"}}\n"),
            0);
  // data:changed was passed over by the first wait: it is not taken again.
  EXPECT_EQ(f.run("wait data:changed\n"), 1);
  EXPECT_NE(f.printed.back().find("\"code\":\"timeout\""), std::string::npos);
  // Both successful waits printed nothing, so the timeout is the only line after two runs.
  EXPECT_TRUE(f.printed.size() == 1);
}

// A pattern matches when each of its members is found in the payload, nested objects included.
// Numbers compare by value, so 1.0 matches 1, while arrays must be equal from end to end.
TEST(CmdScript, PatternsTable) {
  const json::Value payload = json::parse(R"({"a":1,"b":{"c":[1,2],"d":"x"},"e":null})").value();
  struct Case {
    const char* pattern;
    bool matches;
  } cases[] = {
      {"{}", true},
      {R"({"a":1})", true},
      {R"({"a":1.0})", true},
      {R"({"a":2})", false},
      {R"({"b":{"d":"x"}})", true},
      {R"({"b":{"c":[1]}})", false},  // arrays compare whole
      {R"({"b":{"c":[1,2]}})", true},
      {R"({"e":null})", true},
      {R"({"f":null})", false},       // an absent member is not null
      {R"({"b":"x"})", false},
      {R"("x")", false},
  };
  for (const auto& c : cases) {
    // The pattern is added to the message because the cases share this one line.
    EXPECT_EQ(json_contains(payload, json::parse(c.pattern).value()), c.matches) << c.pattern;
  }
}

TEST(CmdScript, WaitReceivesAnEventEmittedWhileItWaits) {
  Fixture f;
  // The event may reach the log before or after the wait line begins; the script has to succeed
  // either way.
  f.answer = [&f](std::string_view, std::string_view) -> Result<std::string> {
    // The event leaves from another thread after the command has answered.
    std::thread([&f] { f.events.push("call:ended", R"({"call_id":"c","status":"hangup"})"); }).detach();
    return std::string("null");
  };
  // The 30 seconds are an upper limit that gives a loaded machine time to start the thread.
  EXPECT_EQ(f.run("test_stop {\"session_id\":\"s\"}\nwait call:ended {\"status\":\"hangup\"}\n", 30s), 0);
}

TEST(CmdScript, MalformedWaitLinesFail) {
  // The first line lacks the event's name and the second has a pattern that is not JSON. Both must
  // answer invalid_input and not the timeout that a wait without events would give.
  for (const char* line : {"wait\n", "wait call:ended {nope\n"}) {
    Fixture f;
    EXPECT_EQ(f.run(line), 1) << line;
    ASSERT_EQ(f.printed.size(), 1u);
    EXPECT_NE(f.printed[0].find("invalid_input"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace corvane::cmdtool
