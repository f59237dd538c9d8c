// After-call records: the history line and its derived values, the run
// detail, the history query with its cursor and paging, and the summary.
#include <gtest/gtest.h>

#include <cmath>

#include "models/after_call/run_rules.hpp"
#include "record_cases.hpp"

namespace corvane::after_call {
namespace {

using corvane::testing::expect_round_trip;
using corvane::testing::expect_value_reads;

StepFact step(std::uint32_t idx, std::string tool, std::optional<std::string> server, StepStatus st) {
  return StepFact{idx, std::move(tool), std::move(server), st};
}

// An error or interrupted status fails the run whatever its steps say. For a done run, a failed or
// unknown step counts unless a step with a higher idx succeeded with the same tool and the same
// server. With failed, succeeded, failed at idx 0, 1 and 2, the success clears step 0 but not step
// 2, so the run fails.
TEST(AfterCallRules, FailedTable) {
  using S = StepStatus;
  // The server is part of the match: a success on other does not clear a failure on srv. Two
  // absent servers count as the same one, while absent and srv do not.
  const std::optional<std::string> srv = "srv";
  const std::optional<std::string> other = "other";
  struct Case {
    const char* what;
    RunStatus status;
    std::vector<StepFact> steps;
    bool failed;
  } cases[] = {
      {"done, no steps", RunStatus::done, {}, false},
      {"error", RunStatus::error, {}, true},
      {"interrupted", RunStatus::interrupted, {step(0, "a", srv, S::succeeded)}, true},
      {"failed then succeeded", RunStatus::done, {step(0, "a", srv, S::failed), step(1, "a", srv, S::succeeded)}, false},
      {"succeeded then failed", RunStatus::done, {step(0, "a", srv, S::succeeded), step(1, "a", srv, S::failed)}, true},
      {"unknown then succeeded", RunStatus::done, {step(0, "a", srv, S::unknown), step(1, "a", srv, S::succeeded)}, false},
      {"unknown alone", RunStatus::done, {step(0, "a", srv, S::unknown)}, true},
      {"retry on another server", RunStatus::done, {step(0, "a", srv, S::failed), step(1, "a", other, S::succeeded)}, true},
      {"retry of another tool", RunStatus::done, {step(0, "a", srv, S::failed), step(1, "b", srv, S::succeeded)}, true},
      {"both servers absent", RunStatus::done, {step(0, "a", std::nullopt, S::failed), step(1, "a", std::nullopt, S::succeeded)}, false},
      {"absent vs present server", RunStatus::done, {step(0, "a", std::nullopt, S::failed), step(1, "a", srv, S::succeeded)}, true},
      {"later retry fails again", RunStatus::done,
       {step(0, "a", srv, S::failed), step(1, "a", srv, S::succeeded), step(2, "a", srv, S::failed)}, true},
      {"order by idx, not by list", RunStatus::done, {step(3, "a", srv, S::succeeded), step(1, "a", srv, S::failed)}, false},
      {"refused and dry are not failures", RunStatus::done, {step(0, "a", srv, S::refused), step(1, "b", srv, S::dry)}, false},
      {"running step", RunStatus::running, {step(0, "a", srv, S::running)}, false},
      {"skipped", RunStatus::skipped, {}, false},
  };
  // The row's text goes into the failure message, since all rows share this one check and its
  // line.
  for (const auto& c : cases) EXPECT_EQ(after_call_run_failed(c.status, c.steps), c.failed) << c.what;
}

// Refused steps do not count as tools called, but dry ones do: a refused step followed by a dry
// one gives 1. The acted and no_action filters are checked with the same two step lists.
TEST(AfterCallRules, ToolsCalledAndFilters) {
  using S = StepStatus;
  std::vector<StepFact> refused_only = {step(0, "a", std::nullopt, S::refused)};
  std::vector<StepFact> acted = {step(0, "a", std::nullopt, S::refused), step(1, "b", std::nullopt, S::dry)};
  EXPECT_EQ(after_call_tools_called(refused_only), 0u);
  EXPECT_EQ(after_call_tools_called(acted), 1u);
  // For a done run, acted and no_action are opposites, decided by whether any tool was called. A
  // skipped run is kept by no_action even with the acted list, and an errored run is not kept by
  // it even when its one step was refused. The failed filter agrees with the failure rule above:
  // error is kept, while refused and dry steps do not make a done run fail.
  struct Case {
    HistoryFilter f;
    RunStatus status;
    // Points at one of the two lists declared above, which outlive the table. The loop
    // dereferences it, so a new row must not leave it null.
    const std::vector<StepFact>* steps;
    bool keeps;
  } cases[] = {
      {HistoryFilter::all, RunStatus::pending, &refused_only, true},
      {HistoryFilter::acted, RunStatus::done, &refused_only, false},
      {HistoryFilter::acted, RunStatus::done, &acted, true},
      {HistoryFilter::no_action, RunStatus::done, &refused_only, true},
      {HistoryFilter::no_action, RunStatus::done, &acted, false},
      {HistoryFilter::no_action, RunStatus::skipped, &acted, true},
      {HistoryFilter::no_action, RunStatus::error, &refused_only, false},
      {HistoryFilter::failed, RunStatus::error, &refused_only, true},
      {HistoryFilter::failed, RunStatus::done, &acted, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after_call_filter_keeps(c.f, c.status, *c.steps), c.keeps)
        << json::enum_text(c.f) << " " << json::enum_text(c.status);
  }
}

// Limits are held between 1 and 200, so 0 becomes 1 and the largest 32-bit value becomes 200. The
// caller is the other party: the first number on an inbound call and the second on an outbound
// one.
TEST(AfterCallRules, LimitClampAndCaller) {
  struct {
    std::uint32_t in, out;
  } cases[] = {{0, 1}, {1, 1}, {50, 50}, {200, 200}, {201, 200}, {1000, 200}, {4294967295u, 200}};
  for (auto c : cases) EXPECT_EQ(after_call_limit_clamp(c.in), c.out) << c.in;
  EXPECT_EQ(after_call_caller(CallDirection::outbound, "+401", "+402"), "+402");
  EXPECT_EQ(after_call_caller(CallDirection::inbound, "+401", "+402"), "+401");
}

// Sets just the three values that a cursor is made of. Everything else keeps its default, so
// paging tests depend on order alone.
AfterCallHistoryItem item(std::int64_t at, std::string call, std::uint32_t run) {
  AfterCallHistoryItem i;
  i.created_at = at;
  i.call_id = std::move(call);
  i.run = run;
  return i;
}

// Rows run from the newest created_at down, with ties broken by call_id and then run, both
// descending. At limit 2 the walk takes three passes: c2/1 and c9/2, then c9/1 and c1/1, then
// c5/1. The first page ends between two rows that share both time and call_id, so a cursor without
// run could not tell them apart.
TEST(AfterCallPaging, CursorWalkVisitsEveryRunOnce) {
  // Runs in history order; two share a created_at.
  std::vector<AfterCallHistoryItem> all = {item(300, "c2", 1), item(200, "c9", 2), item(200, "c9", 1),
                                           item(200, "c1", 1), item(100, "c5", 1)};
  std::vector<std::string> seen;
  std::optional<AfterCallCursor> after;
  // Ten passes are more than the five rows need. If the cursor stopped advancing, the walk would
  // still end and the comparison after it would fail instead of the test hanging.
  for (int guard = 0; guard < 10; ++guard) {
    std::vector<AfterCallHistoryItem> fetched;
    for (const auto& i : all) {
      // The comparison is strict, so the row the cursor names is left out. Were it included, the
      // last row of each page would appear again on the next.
      if (after && !after_call_comes_after(i.created_at, i.call_id, i.run, *after)) continue;
      if (fetched.size() < 3) fetched.push_back(i);  // limit 2, plus one
    }
    // The third row is how the page learns that more follow; it is cut from items and sets next.
    // The total is passed in separately because the fetched rows cannot show it.
    auto page = after_call_page(fetched, 2, all.size());
    EXPECT_EQ(page.total, all.size());
    for (const auto& i : page.items) seen.push_back(i.call_id + "/" + std::to_string(i.run));
    if (!page.next) break;
    // The cursor names the last row shown, not the extra one. Since the next fetch starts strictly
    // after the cursor, naming the extra row would lose it.
    EXPECT_EQ(*page.next, after_call_cursor_of(page.items.back()));
    after = page.next;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"c2/1", "c9/2", "c9/1", "c1/1", "c5/1"}));

  // Two rows at limit 2 fill the page with no extra row, so there is no next cursor and no empty
  // page at the end.
  auto exact = after_call_page({item(1, "a", 1), item(0, "b", 1)}, 2, 2);
  EXPECT_EQ(exact.items.size(), 2u);
  EXPECT_FALSE(exact.next);
  // Limit 0 is raised to 1 here as well. The second row then becomes the extra one, and the cursor
  // names row a.
  auto one = after_call_page({item(1, "a", 1), item(0, "b", 1)}, 0, 2);
  EXPECT_EQ(one.items.size(), 1u);
  ASSERT_TRUE(one.next);
  EXPECT_EQ(json::to_text(one.next), R"({"created_at":1,"call_id":"a","run":1})");
  auto empty = after_call_page({}, 20, 0);
  EXPECT_EQ(json::to_text(empty), R"({"items":[],"next":null,"total":0})");
}

// Gives every written key a value other than its default, so a field lost in a round trip shows up
// as a difference. A new field needs a non-default value here too. The values need not agree with
// each other: this skipped run has three tools called.
AfterCallHistoryItem full_item() {
  AfterCallHistoryItem i;
  i.call_id = "call-1";
  i.run = 2;
  i.status = RunStatus::skipped;
  i.skip_reason = SkipReason::privacy;
  i.dry = true;
  i.created_at = 1765970000000;
  i.duration_ms = 1200;
  i.provider = "openai";
  i.model = "gpt-4.1-mini";
  i.cost_usd = 0.0125;
  i.caller = "+40722000111";
  i.call_source = CallSource::test_voice;
  i.call_started_at = 1765969990000;
  i.call_duration_ms = 61000;
  i.outcome = "Omis: agentul nu păstrează date personale.";
  i.tools_called = 3;
  i.failed = true;
  i.warnings = {"Serverul «crm» nu răspunde."};
  return i;
}

// Absent values are written as null and empty lists as [], so a reader finds the same keys in the
// same order for every item.
TEST(AfterCallItem, WritesEveryKey) {
  AfterCallHistoryItem i;
  i.call_id = "c";
  i.run = 1;
  // JSON has no NaN, so the cost is written as null, the same as an absent one.
  i.cost_usd = std::nan("");
  EXPECT_EQ(json::to_text(i),
            R"({"call_id":"c","run":1,"status":"pending","skip_reason":null,"dry":false,"created_at":0,)"
            R"("duration_ms":null,"provider":null,"model":null,"cost_usd":null,"caller":null,)"
            R"("call_source":"twilio","call_started_at":0,"call_duration_ms":null,"outcome":"",)"
            R"("tools_called":0,"failed":false,"warnings":[]})");
  // The same rule is checked again through the value tree, apart from the direct text route above.
  EXPECT_EQ(json::dump(json::to_value(i)).find(R"("cost_usd":null)") != std::string::npos, true);
  expect_round_trip(full_item());
  for (auto st : {RunStatus::pending, RunStatus::running, RunStatus::done, RunStatus::error,
                  RunStatus::interrupted, RunStatus::skipped}) {
    auto back = json::read_text<RunStatus>(json::to_text(st));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), st);
  }
}

// Each row pairs an input with its outcome, either the JSON text written back after a successful
// read or the exact error message. Both helpers build a new tree from full_item, so an edit in one
// row cannot reach another.
TEST(AfterCallItem, Reads) {
  std::string base = json::to_text(full_item());
  auto without = [&](std::string_view key) {
    auto v = json::to_value(full_item());
    v.erase(std::string(key));
    return json::dump(v);
  };
  auto set = [&](std::string_view key, json::Value val) {
    auto v = json::to_value(full_item());
    v[std::string(key)] = std::move(val);
    return json::dump(v);
  };
  // A missing skip_reason and a null one both read as absent, so two rows share this expected
  // record. A missing warnings list is an error instead, and so is a null outcome.
  auto skip_none = full_item();
  skip_none.skip_reason.reset();
  expect_value_reads<AfterCallHistoryItem>({
      {base, base},
      {without("skip_reason"), json::to_text(skip_none)},
      {set("skip_reason", nullptr), json::to_text(skip_none)},
      {set("extra", "x"), base},
      {without("warnings"), "missing field `warnings`"},
      {set("warnings", json::Value::object()), "invalid type: map, expected a sequence"},
      {set("skip_reason", "busy"),
       "unknown variant `busy`, expected one of `disabled`, `no_instructions`, `privacy`, `silent`, `agent_missing`"},
      {set("status", "Done"),
       "unknown variant `Done`, expected one of `pending`, `running`, `done`, `error`, `interrupted`, `skipped`"},
      {set("outcome", nullptr), "invalid type: null, expected a string"},
      {set("tools_called", "3"), "invalid type: string \"3\", expected u32"},
      {set("run", -1), "invalid value: integer `-1`, expected u32"},
      {set("created_at", json::Value(18446744073709551615ull)),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {set("cost_usd", 3), json::to_text([] { auto i = full_item(); i.cost_usd = 3.0; return i; }())},
  });
}

// The two rounds and two steps fill different optional members: the first round has token counts
// and no error, the second an error and no counts. Both the present and the absent form thus pass
// through the round trip.
AfterCallRunDetail full_detail() {
  AfterCallRunDetail d;
  d.item = full_item();
  d.probe = false;
  d.answer = "Am trimis rezumatul în CRM.";
  d.error = std::nullopt;
  d.instructions = "Trimite rezumatul.";
  d.tools = {{"crm", "create_note", "Creates a note", R"({"type":"object"})"}};
  d.prompt_system = "sys";
  d.prompt_user = "user";
  d.rounds = {{0, 10, 20, "gândesc", std::string("r"), false, 100, 20, std::nullopt},
              {1, 30, std::nullopt, "", std::nullopt, true, std::nullopt, std::nullopt, std::string("timeout")}};
  d.steps = {{0, "crm", "create_note", "{}", StepStatus::failed, std::string("502"), 11, 12, 0u},
             {1, "crm", "create_note", R"({"a":1})", StepStatus::running, std::nullopt, 13, std::nullopt, std::nullopt}};
  d.limit_hit = RunLimit::time;
  d.input_tokens = 100;
  d.output_tokens = 20;
  d.started_at = 5;
  d.finished_at = 50;
  return d;
}

// Compares the objects as well as the text, since a field missed by both writer and reader would
// leave the two texts equal.
TEST(AfterCallDetail, RoundTripsUnchanged) {
  auto d = full_detail();
  expect_round_trip(d);
  auto back = json::read_value<AfterCallRunDetail>(json::to_value(d));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), d);

  // A run that has not started has just its item. The searched fragments show that lists are
  // written as [] and the rest as null, and the closing brace in the second one pins finished_at
  // as the last key.
  AfterCallRunDetail pending;
  pending.item = item(1, "c", 1);
  std::string text = json::to_text(pending);
  EXPECT_NE(text.find(R"("tools":[],"prompt_system":null,"prompt_user":null,"rounds":[],"steps":[],"limit_hit":null)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("started_at":null,"finished_at":null})"), std::string::npos);
}

TEST(AfterCallDetail, ReadFailures) {
  // Applies an edit to a new tree of full_detail and returns it as text, so rows can change nested
  // values without affecting one another.
  auto mutate = [](auto fn) {
    auto v = json::to_value(full_detail());
    fn(v);
    return json::dump(v);
  };
  // Optional members such as round, result and limit_hit may be missing and then read as absent.
  // Lists, flags and plain texts must be there, also inside nested rounds and tools.
  expect_value_reads<AfterCallRunDetail>({
      {mutate([](json::Value& v) { v["rounds"][0].erase("reasoning_hidden"); }), "missing field `reasoning_hidden`"},
      {mutate([](json::Value& v) { v["steps"][0].erase("round"); v["steps"][0].erase("result"); }),
       json::to_text([] { auto d = full_detail(); d.steps[0].round.reset(); d.steps[0].result.reset(); return d; }())},
      {mutate([](json::Value& v) { v.erase("steps"); }), "missing field `steps`"},
      {mutate([](json::Value& v) { v["steps"] = json::Value::object(); }), "invalid type: map, expected a sequence"},
      {mutate([](json::Value& v) { v["probe"] = "false"; }), "invalid type: string \"false\", expected a boolean"},
      {mutate([](json::Value& v) { v["rounds"][0]["text"] = nullptr; }), "invalid type: null, expected a string"},
      {mutate([](json::Value& v) { v["limit_hit"] = "steps"; }), "unknown variant `steps`, expected one of `rounds`, `tools`, `time`"},
      {mutate([](json::Value& v) { v["limit_hit"] = nullptr; }),
       json::to_text([] { auto d = full_detail(); d.limit_hit.reset(); return d; }())},
      {mutate([](json::Value& v) { v.erase("limit_hit"); }),
       json::to_text([] { auto d = full_detail(); d.limit_hit.reset(); return d; }())},
      {mutate([](json::Value& v) { v["steps"][0]["status"] = "ok"; }),
       "unknown variant `ok`, expected one of `running`, `succeeded`, `failed`, `refused`, `unknown`, `dry`"},
      {mutate([](json::Value& v) { v["tools"][0].erase("parameters"); }), "missing field `parameters`"},
  });
  // A step can also be read from an array, by position. Six elements end before started_at, so the
  // error gives the length found, 6, against the 9 expected. With all nine present, null in an
  // optional place reads as absent.
  expect_value_reads<AfterCallStep>({
      {R"([0,"crm","t","{}","dry",null])", "invalid length 6, expected struct AfterCallStep with 9 elements"},
      {R"([0,"crm","t","{}","dry",null,1,null,null])",
       R"({"idx":0,"server_name":"crm","tool":"t","args":"{}","status":"dry","result":null,"started_at":1,"finished_at":null,"round":null})"},
  });
}

// Reading keeps the query as sent: limits 0 and 1000 are not clamped and the spaces in " x " stay.
// A cursor may be an object or an array, so [5,"c",2] becomes created_at 5, call_id c, run 2. The
// limit 4294967296 is one past the largest u32 and is refused.
TEST(AfterCallQuery, Reads) {
  expect_value_reads<AfterCallHistoryQuery>({
      {R"({"agent_id":"a","filter":"acted","search":"","limit":20})",
       R"({"agent_id":"a","filter":"acted","search":"","after":null,"limit":20})"},
      {R"({"agent_id":"a","filter":"all","search":" x ","after":null,"limit":0})",
       R"({"agent_id":"a","filter":"all","search":" x ","after":null,"limit":0})"},
      {R"({"agent_id":"a","filter":"failed","search":"","after":[5,"c",2],"limit":1000})",
       R"({"agent_id":"a","filter":"failed","search":"","after":{"created_at":5,"call_id":"c","run":2},"limit":1000})"},
      {R"({"agent_id":"a","filter":"all","limit":20})", "missing field `search`"},
      {R"({"agent_id":"a","filter":"all","search":null,"limit":20})", "invalid type: null, expected a string"},
      {R"({"agent_id":"a","filter":"some","search":"","limit":20})",
       "unknown variant `some`, expected one of `all`, `acted`, `no_action`, `failed`"},
      {R"({"agent_id":"a","filter":"all","search":"","limit":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"agent_id":"a","filter":"all","search":"","after":{"created_at":5,"call_id":"c"},"limit":1})",
       "missing field `run`"},
      {R"({"agent_id":"a","filter":"all","search":"","after":{"created_at":5,"call_id":"c","run":-1},"limit":1})",
       "invalid value: integer `-1`, expected u32"},
  });
}

TEST(AfterCallSummaryAndEvent, Shapes) {
  EXPECT_EQ(json::to_text(AfterCallSummary{}), R"({"total":0,"last_at":null,"last_status":null,"last_failed":false})");
  EXPECT_EQ(json::to_text(AfterCallSummary{3, 7, RunStatus::error, true}),
            R"({"total":3,"last_at":7,"last_status":"error","last_failed":true})");
  // No agent is set, yet agent_id is still written, as null, and the item stays nested under its
  // own key.
  AfterCallProgress p;
  p.item = item(1, "c", 1);
  auto v = json::to_value(p);
  EXPECT_TRUE(v.at("agent_id").is_null());
  EXPECT_EQ(v.at("item").at("call_id"), "c");
}

// Stored text that cannot be read as the expected list gives an empty list, not an error: this
// covers an absent column, an object, a wrong element type and text that is not JSON. Callers
// therefore cannot tell an unreadable column from an empty one.
TEST(AfterCallColumns, WarningsAndTools) {
  EXPECT_EQ(after_call_warnings_from_column(std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(after_call_warnings_from_column(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(after_call_warnings_from_column(R"({"a":1})"), std::vector<std::string>{});
  EXPECT_EQ(after_call_warnings_from_column(R"([1])"), std::vector<std::string>{});
  EXPECT_EQ(after_call_warnings_from_column("not json"), std::vector<std::string>{});
  auto tools = after_call_tools_from_column(R"([{"server_name":"s","tool":"t","description":"d","parameters":"{}"}])");
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].tool, "t");
  EXPECT_TRUE(after_call_tools_from_column(R"([{"server_name":"s","server_name":"s"}])").empty());
  EXPECT_TRUE(after_call_tools_from_column(std::nullopt).empty());
}

}  // namespace
}  // namespace corvane::after_call
