// call_get, call_reveal_number, call_caller_history and call_caller_info as
// the interface calls them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "call_commands/fixture.hpp"
#include "json/value.hpp"

namespace corvane::testing {
namespace {

using CallDetailCommand = CallCommandsTest;

// Stores calls and turns through the shared fixture, runs a command with its arguments as JSON
// text, and compares the answer either as exact text or parsed. Errors come back through the same
// run() as an object with code and message, so both outcomes are read alike. The tests go from a
// call's own detail, through number masking, to its caller's history and its rank among that
// caller's calls. Calls with the same number belong to one caller; a call without a number stands
// alone.
TEST_F(CallDetailCommand, ALiveCallIsNotRunnableAndHasNoRun) {
  add_call({.id = "live1", .started_at = 5, .status = "live"});
  // Inserted in reverse, so the order in the answer can't come from the order of insertion.
  add_turn("live1", 1, "Alo?", "caller");
  add_turn("live1", 0, "Bună ziua!", "agent");
  const json::Value d = parse(run("call_get", R"({"id":"live1"})"));
  EXPECT_EQ(d["call"]["id"], "live1");
  EXPECT_EQ(d["call"]["status"], "live");
  EXPECT_EQ(d["after_call_runnable"], false);
  EXPECT_TRUE(d["after_call"].is_null());
  ASSERT_EQ(d["turns"].size(), 2u);
  EXPECT_EQ(d["turns"][0]["text"], "Bună ziua!");  // by at_ms, then idx
  EXPECT_EQ(d["turns"][1]["role"], "caller");
}

TEST_F(CallDetailCommand, MaskedDetailKeepsTurnsAndRevealGivesTheStoredNumber) {
  add_call({.id = "m1", .started_at = 5, .from = "+40722000111", .to = "+40213001122"});
  add_turn("m1", 0, "Numărul meu e +40722000111");
  // Switched on after the insert: masking changes what is answered, not what is stored.
  // +40722000111 keeps its prefix, the next three digits and the last three, giving "+40 722 ***
  // 111", while the same number inside a turn's text stays whole.
  set_mask_numbers(true);
  const json::Value d = parse(run("call_get", R"({"id":"m1"})"));
  EXPECT_EQ(d["call"]["from_number"], "+40 722 *** 111");
  EXPECT_EQ(d["call"]["to_number"], "+40 213 *** 122");
  EXPECT_EQ(d["turns"][0]["text"], "Numărul meu e +40722000111");
  EXPECT_EQ(run("call_reveal_number", R"({"id":"m1"})"), R"("+40722000111")");

  add_call({.id = "anon", .started_at = 6, .from = std::nullopt});
  // A known call without a number answers null, unlike an unknown id, which is an error.
  EXPECT_EQ(run("call_reveal_number", R"({"id":"anon"})"), "null");
}

TEST_F(CallDetailCommand, UnknownIdsAreNotFound) {
  const std::string missing = R"({"code":"not_found","message":"The call doesn't exist."})";
  EXPECT_EQ(run("call_get", R"({"id":"zzzzzzzz"})"), missing);
  EXPECT_EQ(run("call_reveal_number", R"({"id":"zzzzzzzz"})"), missing);
  EXPECT_EQ(run("call_caller_history", R"({"call_id":"zzzzzzzz"})"), missing);
  // The language is set without naming an app state, so it is put back to En for tests that
  // compare English messages.
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(parse(run("call_get", R"({"id":"x"})"))["message"], "La chiamata non esiste.");
  ui_language_set(UiLanguage::En);
}

// Two calls without a number are not taken for one caller: "other" is left out of the totals. The
// name comes from the extracted client_name field, with its outer spaces trimmed.
TEST_F(CallDetailCommand, HistoryOfACallWithoutCallerKeyIsThatCall) {
  add_call({.id = "anon", .started_at = 7, .source = "sip", .from = std::nullopt,
            .extracted = R"([{"key":"client_name","label":"Client","value":"  Ion  "}])"});
  add_call({.id = "other", .started_at = 8, .from = std::nullopt});
  const json::Value h = parse(run("call_caller_history", R"({"call_id":"anon"})"));
  EXPECT_EQ(h["grouped"], false);
  EXPECT_EQ(h["calls_total"], 1);
  EXPECT_EQ(h["first_at"], 7);
  EXPECT_EQ(h["last_at"], 7);
  EXPECT_EQ(h["source"], "sip");
  EXPECT_EQ(h["name"], "Ion");
  EXPECT_TRUE(h["number"].is_null());
  EXPECT_EQ(ids_of(h["calls"]["items"]), (std::vector<std::string>{"anon"}));
  EXPECT_EQ(h["calls"]["total"], 1);
  // The call itself filtered out: an empty page.
  const json::Value none = parse(run("call_caller_history", R"({"call_id":"anon","filter":{"source":"twilio"}})"));
  EXPECT_EQ(none["calls"]["total"], 0);
  // calls_total ignores the filter, while the total inside calls follows it.
  EXPECT_EQ(none["calls_total"], 1);
}

TEST_F(CallDetailCommand, HistoryOfACallerWithAFilterThatExcludesEveryCall) {
  add_call({.id = "h1", .started_at = 100, .from = "+40722000111"});
  add_call({.id = "h2", .started_at = 300, .from = "+40722000111", .to = "+40213001122"});
  add_call({.id = "x", .started_at = 200, .from = "+40733000222"});
  set_mask_numbers(true);
  const json::Value h =
      parse(run("call_caller_history", R"({"call_id":"h1","filter":{"tests":"only"},"page":null})"));
  // The filter empties the page but not the summary, which still covers h1 and h2: 2 calls, from
  // 100 to 300. x has another number and stays out.
  EXPECT_EQ(h["calls"], parse(R"({"items":[],"total":0,"page":1,"page_size":50})"));
  EXPECT_EQ(h["grouped"], true);
  EXPECT_EQ(h["calls_total"], 2);
  EXPECT_EQ(h["first_at"], 100);
  EXPECT_EQ(h["last_at"], 300);
  EXPECT_EQ(h["number"], "+40 722 *** 111");
  const json::Value all = parse(run("call_caller_history", R"({"call_id":"h1","filter":null})"));
  EXPECT_EQ(ids_of(all["calls"]["items"]), (std::vector<std::string>{"h2", "h1"}));
  EXPECT_EQ(all["calls"]["items"][0]["to_number"], "+40 213 *** 122");
}

TEST_F(CallDetailCommand, HistoryPagesOf50ByDefaultAndAtMost200) {
  // Makes c001 to c260 for one caller, with started_at equal to the number, so c260 is the newest
  // and c001 the oldest.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 260) "
       "INSERT INTO calls (id, agent_name, source, direction, from_number, status, started_at, extracted) "
       "SELECT printf('c%03d', i), 'Ana', 'twilio', 'inbound', '+40722000111', 'resolved', i, '[]' FROM n");
  auto page = [&](const std::string& args) { return parse(run("call_caller_history", args))["calls"]; };
  const json::Value first = page(R"({"call_id":"c001","filter":{"page":3,"page_size":2}})");
  EXPECT_EQ(first["page"], 1);  // the filter's own paging is not used
  EXPECT_EQ(first["page_size"], 50);
  EXPECT_EQ(first["items"].size(), 50u);
  EXPECT_EQ(first["items"][0]["id"], "c260");
  EXPECT_EQ(first["total"], 260);
  // A page size outside 1 to 200 is pulled to the nearest bound: 500 becomes 200 and, further
  // down, 0 becomes 1.
  const json::Value big = page(R"({"call_id":"c001","page_size":500})");
  EXPECT_EQ(big["page_size"], 200);
  EXPECT_EQ(big["items"].size(), 200u);
  // 260 calls less the 200 on page 1 leave 60, so index 59 holds the oldest call.
  const json::Value last = page(R"({"call_id":"c001","page":2,"page_size":200})");
  EXPECT_EQ(last["items"].size(), 60u);
  EXPECT_EQ(last["items"][59]["id"], "c001");
  EXPECT_EQ(page(R"({"call_id":"c001","page_size":0})")["page_size"], 1);
  // A negative page is refused, not clamped. The page helper keeps just the calls member and would
  // lose the code, so the command is run directly.
  EXPECT_EQ(parse(run("call_caller_history", R"({"call_id":"c001","page":-1})"))["code"], "invalid_input");
}

// Ranks go by started_at, then id: a and b at 100 get 1 and 2, c at 400 gets 3. previous_at is the
// start of the call ranked just before, so b gets 100, equal to its own start. anon began at 50,
// yet a keeps first place.
TEST_F(CallDetailCommand, CallerInfoRanksTheCallsOfOneCaller) {
  add_call({.id = "b", .started_at = 100, .from = "+40722000111"});
  add_call({.id = "a", .started_at = 100, .from = "+40722000111"});  // same instant: by id
  add_call({.id = "c", .started_at = 400, .from = "+40722000111"});
  add_call({.id = "anon", .started_at = 50, .from = std::nullopt});
  // Five ids give four answers: an id with no call is dropped without an error.
  const json::Value items = parse(run("call_caller_info", R"({"ids":["c","a","b","anon","missing"]})"));
  ASSERT_EQ(items.size(), 4u);
  // Keyed by id, so the comparisons don't depend on the order of the answer.
  std::map<std::string, json::Value> by_id;
  for (const auto& i : items) by_id[i["call_id"]] = i;
  EXPECT_EQ(by_id["a"], parse(R"({"call_id":"a","grouped":true,"seq":1,"total":3,"previous_at":null})"));
  EXPECT_EQ(by_id["b"], parse(R"({"call_id":"b","grouped":true,"seq":2,"total":3,"previous_at":100})"));
  EXPECT_EQ(by_id["c"], parse(R"({"call_id":"c","grouped":true,"seq":3,"total":3,"previous_at":100})"));
  // Without a caller key the call counts as its caller's only call.
  EXPECT_EQ(by_id["anon"], parse(R"({"call_id":"anon","grouped":false,"seq":1,"total":1,"previous_at":null})"));
  EXPECT_EQ(run("call_caller_info", R"({"ids":[]})"), "[]");
  EXPECT_EQ(parse(run("call_caller_info", R"({"ids":"a"})"))["code"], "invalid_input");
}

}  // namespace
}  // namespace corvane::testing
