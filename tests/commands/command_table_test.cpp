// The command table: names, argument reading with the shell's texts,
// dispatch as a task of its own, and update_later.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/commands/command_table.hpp"
#include "models/results/update_later.hpp"
#include "app/events.hpp"
#include "events/recording_shell.hpp"
#include "models/results/updater_status.hpp"

namespace corvane::commands {
namespace {

// If the file cannot be opened the list comes back empty, and the comparison with the table's
// names fails. A blank line in the middle would count as an empty name.
std::vector<std::string> golden_names() {
  std::ifstream in(CORVANE_COMMANDS_GOLDEN);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(CommandTable, HoldsTheNamesOfTheGoldenFileInOrder) {
  std::vector<std::string> names;
  for (const auto& spec : command_specs()) names.emplace_back(spec.name);
  // The count is stated apart from the golden file, so adding or removing a command means changing
  // the table, the file and this number.
  EXPECT_EQ(names.size(), 156u);
  EXPECT_EQ(names, golden_names());
  // A set drops duplicates, so an equal size proves that each name occurs once.
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (const auto& n : names) {
    EXPECT_GE(n.size(), 8u) << n;
    EXPECT_LE(n.size(), 26u) << n;
    // Finds the first character outside the allowed set; npos means there is none.
    EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << n;
  }
}

// A handler put in place for one test and taken out again.
struct ScopedHandler {
  std::string name;
  Handler previous;
  // Replacing returns the handler that was there, which is kept for the destructor.
  ScopedHandler(std::string n, Handler h) : name(std::move(n)) { previous = command_replace_for_tests(name, std::move(h)); }
  // The handlers are not tied to an App, so without this a test's body would stay in place for the
  // tests that run after it.
  ~ScopedHandler() { command_replace_for_tests(name, previous); }
};

// Registration is what wraps a typed function with the reading of its arguments, and it refuses a
// name that is already taken. So the current handler is lifted out, the new one registered, and
// the two swapped back. The table ends as it began, and ScopedHandler then saves the original
// handler, not the test's.
template <class F>
Handler typed(std::string_view name, F fn) {
  // Registered under the name, then taken back out as a plain handler.
  Handler before = command_replace_for_tests(name, nullptr);
  // Fails when the function's arguments do not fit those the table lists for the name.
  EXPECT_TRUE(command_register(name, fn));
  Handler made = command_replace_for_tests(name, before);
  return made;
}

TEST(CommandDispatch, NamesOutsideTheTableAreNotFound) {
  App app;
  // Names must match exactly: another case, a space at either end, a missing underscore and the
  // empty name are all refused.
  for (const char* name : {"Call_get", "call_get ", " call_get", "callget", "no_such_command", "agent", ""}) {
    shell::CommandCall call;
    call.name = name;
    // Dispatch only reports false for an unknown name; the error text comes from command_run.
    EXPECT_FALSE(command_dispatch(app, call)) << name;
    auto r = command_run(app, name, "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, std::string("Command ") + name + " not found");
  }
}

TEST(CommandDispatch, TheShellHandlerAnswersAnUnknownNameWithTheShellText) {
  App app;
  auto handler = command_shell_handler(app);
  // Stays empty until the callback runs, so the test can tell a missing answer from a failed one.
  std::optional<Result<std::string>> answer;
  handler(shell::CommandCall{"Call_get", "{}", [&](Result<std::string> r) { answer.emplace(std::move(r)); }});
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error().message, "Command Call_get not found");
}

TEST(CommandDispatch, ArgumentsAreReadByKeyWithTheShellTexts) {
  App app;
  ScopedHandler get("call_get", typed("call_get", [](const App&, std::string id) -> Result<std::string> {
                      return "got " + id;
                    }));
  auto missing = command_run(app, "call_get", "{}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "invalid args `id` for command `call_get`: command call_get missing required key id");

  // Keys the command does not know are ignored. The returned text comes back as JSON, hence the
  // quotes in the expected value.
  auto extra = command_run(app, "call_get", R"({"id":"c-1","unused":[1,2]})");
  ASSERT_TRUE(extra.ok()) << extra.error().message;
  EXPECT_EQ(extra.value(), R"("got c-1")");

  // Keys are case-sensitive: Id does not stand in for id, so the required argument counts as
  // missing.
  auto camel = command_run(app, "call_get", R"({"Id":"c-1"})");
  EXPECT_FALSE(camel.ok());
}

TEST(CommandDispatch, TheFirstFailingArgumentInTableOrderIsReported) {
  App app;
  // Counts runs of the body, to show that it is not entered while any argument fails to read.
  int ran = 0;
  ScopedHandler h("call_caller_history",
                  typed("call_caller_history",
                        [&](const App&, std::string call_id, json::Value filter, std::uint32_t page,
                            std::uint32_t page_size) -> Result<json::Value> {
                          ++ran;
                          return json::Value::array({call_id, filter, page, page_size});
                        }));
  auto bad_page = command_run(app, "call_caller_history",
                              R"({"call_id":"c","filter":{},"page":"two","page_size":10})");
  ASSERT_FALSE(bad_page.ok());
  // Searching backwards from position 0 tests for a prefix. What follows it is the reader's own
  // wording, which is left open.
  EXPECT_EQ(bad_page.error().message.rfind("invalid args `page` for command `call_caller_history`: ", 0), 0u)
      << bad_page.error().message;
  // Three arguments are wrong here: call_id is a number, page is a string and page_size is
  // missing. call_id comes first in the table, so it alone is reported.
  auto two_bad = command_run(app, "call_caller_history", R"({"call_id":5,"filter":{},"page":"x"})");
  ASSERT_FALSE(two_bad.ok());
  EXPECT_EQ(two_bad.error().message.rfind("invalid args `call_id`", 0), 0u);
  EXPECT_EQ(ran, 0);
  // A null filter is a valid JSON value for an argument of type json::Value, and it reaches the
  // body as null.
  auto fine = command_run(app, "call_caller_history", R"({"call_id":"c","filter":null,"page":1,"page_size":10})");
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(fine.value(), R"(["c",null,1,10])");
}

TEST(CommandDispatch, OptionalArgumentsMayBeLeftOut) {
  App app;
  // A one-argument command, its own body set aside for the test's.
  ScopedHandler h("doc_version_content",
                  typed("doc_version_content", [](const App&, std::optional<std::string> version_id) -> Result<bool> {
                    return version_id.has_value();
                  }));
  // A missing key and an explicit null both arrive as an empty optional; only a real string gives
  // true.
  EXPECT_EQ(command_run(app, "doc_version_content", "{}").value(), "false");
  EXPECT_EQ(command_run(app, "doc_version_content", R"({"version_id":null})").value(), "false");
  EXPECT_EQ(command_run(app, "doc_version_content", R"({"version_id":"x"})").value(), "true");
}

TEST(CommandDispatch, ACommandWithoutOwnerAnswersAClearError) {
  App app;
  // Its body set aside, as for a command whose owner has not registered one.
  ScopedHandler none("doc_list", nullptr);
  ASSERT_FALSE(command_has_handler("doc_list"));
  auto r = command_run(app, "doc_list", "{}");
  ASSERT_FALSE(r.ok());
  // The name is in the table, so the answer is coming_soon with the command's name, and not the
  // text for an unknown command.
  EXPECT_EQ(r.error().code, "coming_soon");
  EXPECT_NE(r.error().message.find("doc_list"), std::string::npos);
}

TEST(CommandDispatch, RegistrationChecksTheTable) {
  // Registration reports a refusal by returning false, here because the table has no such name.
  EXPECT_FALSE(command_register("not_in_the_table", [](const App&) -> Result<bool> { return true; }));
  // call_get reads one argument; a body with none does not fit.
  EXPECT_FALSE(command_register("call_get", [](const App&) -> Result<bool> { return true; }));
  EXPECT_TRUE(command_has_handler("update_later"));
  // update_later already has a handler, and a second registration must not replace it.
  EXPECT_FALSE(command_register_raw("update_later", [](const App&, const Args&) -> Result<std::string> { return std::string("1"); }));
}

TEST(CommandDispatch, EachCallRunsAsItsOwnTaskAndAFailingBodyReachesOnlyItsCall) {
  App app;
  std::vector<std::thread> threads;
  std::mutex mu;
  // Stands in for the runtime: each job gets a thread of its own, kept so that it can be joined.
  // The lock guards the list.
  app.spawn = [&](std::function<void()> job) {
    std::lock_guard lock(mu);
    threads.emplace_back(std::move(job));
  };
  ScopedHandler h("call_get", typed("call_get", [](const App&, std::string id) -> Result<std::string> {
                    // The exception must stay within its task and become an internal error for
                    // that call, while the next call is answered as usual.
                    if (id == "boom") throw std::runtime_error("boom");
                    return id;
                  }));
  auto bad = command_run(app, "call_get", R"({"id":"boom"})");
  auto good = command_run(app, "call_get", R"({"id":"ok"})");
  // Joined before the first ASSERT, because a failed ASSERT leaves the function at once, and
  // destroying a thread that is still joinable ends the process.
  for (auto& t : threads) t.join();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "internal");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), R"("ok")");
}

TEST(CommandDispatch, CommandsWithoutArgumentsAnswerWhateverObjectTheyGet) {
  App app;
  // Without arguments to read, the text is not examined, so even an array or invalid JSON gets the
  // normal answer.
  for (const char* args : {"{}", R"({"x":1})", "[1]", "not json"}) {
    auto r = command_run(app, "settings_timezone_info", args);
    ASSERT_TRUE(r.ok()) << args;
    EXPECT_EQ(r.value().rfind("{\"system\":", 0), 0u);
  }
}

// The first three fields are the status before the command, the last three the status expected
// after it.
struct UpdateLaterCase {
  updates::UpdatePhase phase;
  std::uint32_t active_calls;
  bool install_requested;
  updates::UpdatePhase want_phase;
  std::uint32_t want_calls;
  bool want_requested;
};

TEST(UpdateLater, FollowsItsTable) {
  using P = updates::UpdatePhase;
  // Waiting for calls turns into ready with the count cleared from 2 to 0. An install under way
  // keeps everything, its request included. The other phases keep their phase and count and only
  // lose the request.
  const UpdateLaterCase cases[] = {
      {P::waiting_for_calls, 2, true, P::ready, 0, false},
      {P::installing, 1, true, P::installing, 1, true},
      {P::available, 0, true, P::available, 0, false},
      {P::ready, 0, true, P::ready, 0, false},
      {P::error, 3, false, P::error, 3, false},
  };
  for (const auto& c : cases) {
    // Declared before the App, which holds a pointer to it, so that it is destroyed after the App.
    testing::RecordingShell shell;
    App app;
    app.events->set_shell(&shell);
    app.updates = std::make_shared<updates::Updates>();
    app.updates->status.phase = c.phase;
    app.updates->status.active_calls = c.active_calls;
    app.updates->status.install_requested = c.install_requested;
    auto r = command_run(app, "update_later", "{}");
    ASSERT_TRUE(r.ok());
    const auto& st = app.updates->status;
    EXPECT_EQ(st.phase, c.want_phase);
    EXPECT_EQ(st.active_calls, c.want_calls);
    EXPECT_EQ(st.install_requested, c.want_requested);
    // The answer is the status after the change, not the one the command found.
    EXPECT_EQ(r.value(), json::to_text(st));
    auto ev = shell.events();
    // One event goes out in every case, even when nothing changed, and it carries the same text as
    // the answer.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "update:status");
    EXPECT_EQ(ev[0].second, r.value());
  }
}

}  // namespace
}  // namespace corvane::commands

#include "app/commands/runtime_spawner.hpp"
#include "runtime/runtime.hpp"

namespace corvane::commands {
namespace {

TEST(CommandDispatch, CallsRunAsRuntimeTasksOffTheCallingThread) {
  // Declared before the App, whose spawner is built on it, so that the runtime outlives the
  // spawner.
  runtime::Runtime rt(runtime::RuntimeOptions{1, 2});
  App app;
  app.spawn = runtime_task_spawner(rt);
  // Written by the body on its own thread and read only once command_run has returned with that
  // body's answer.
  std::thread::id body_thread;
  ScopedHandler h("call_get", typed("call_get", [&](const App&, std::string id) -> Result<std::string> {
                    body_thread = std::this_thread::get_id();
                    return id;
                  }));
  auto r = command_run(app, "call_get", R"({"id":"x"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), R"("x")");
  // An equal id would mean that the body ran directly on the caller's thread and not as a task of
  // the runtime.
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace corvane::commands
