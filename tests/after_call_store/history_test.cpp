// The history page (paging, total, search, filters), the single item, the
// run detail and the agent summary, on a real database file.
#include <gtest/gtest.h>

#include <set>

#include "db/calls.hpp"
#include "db/row_query.hpp"
#include "engine/after_call/history.hpp"
#include "i18n/language.hpp"
#include "journal.hpp"
#include "models/after_call/run_rules.hpp"

namespace corvane::engine::testing {
namespace {

using after_call::AfterCallHistoryQuery;

class History : public JournalTest {
 protected:
  // On an error the failure is recorded and an empty page returned, so the test goes on without
  // dereferencing a failed result.
  after_call::AfterCallHistoryPage page(AfterCallHistoryQuery q) {
    auto p = after_call_history_page(conn(), q);
    EXPECT_TRUE(p) << p.error().text();
    return p ? *p : after_call::AfterCallHistoryPage{};
  }
  // Run numbers start again for each call, so a key needs both parts, as in "c1/2". Page order is
  // kept.
  static std::vector<std::string> keys(const after_call::AfterCallHistoryPage& p) {
    std::vector<std::string> out;
    for (const auto& i : p.items) out.push_back(i.call_id + "/" + std::to_string(i.run));
    return out;
  }
};

TEST_F(History, LimitIsClampedAndTheCursorWalksEqualTimes) {
  for (int i = 0; i < 5; ++i) add_call({.id = "c" + std::to_string(i), .started_at = i});
  // Three runs share one time: the call id and run break the tie.
  add_run("c0", 1, "done", 2000);
  add_run("c1", 1, "done", 2000);
  add_run("c1", 2, "done", 2000);
  add_run("c2", 1, "done", 1000);
  add_run("c3", 1, "done", 3000);
  // Belongs to another agent, so it may appear neither in the total nor in the walk.
  add_run("c4", 1, "done", 500, "other-agent");

  auto one = page({.agent_id = "a1", .limit = 0});
  // A limit of 0 is raised to 1, while the total still counts all 5 runs of the agent.
  EXPECT_EQ(one.items.size(), 1u);
  EXPECT_EQ(one.total, 5u);
  for (int i = 0; i < 250; ++i) add_call({.id = "m" + std::to_string(i), .started_at = 10});
  for (int i = 0; i < 250; ++i) add_run("m" + std::to_string(i), 1, "done", 10);
  auto big = page({.agent_id = "a1", .limit = 500});
  // A limit of 500 is cut to 200. The total is the 5 runs from above plus these 250, and the 55
  // left over are why a next cursor must exist.
  EXPECT_EQ(big.items.size(), 200u);
  EXPECT_EQ(big.total, 255u);
  ASSERT_TRUE(big.next);
  // Deleting the calls takes their runs along, which brings the total back to 5 for the walk.
  exec("DELETE FROM calls WHERE id LIKE 'm%'");

  std::vector<std::string> walked;
  AfterCallHistoryQuery q{.agent_id = "a1", .limit = 2};
  // With 2 per page the walk takes three pages: c3/1 and c1/2, then c1/1 and c0/1, then c2/1. The
  // bound of 5 stops the loop if a cursor never ends.
  for (int pages = 0; pages < 5; ++pages) {
    auto p = page(q);
    EXPECT_EQ(p.total, 5u);  // the cursor never changes the total
    for (auto& k : keys(p)) walked.push_back(k);
    if (!p.next) break;
    // The cursor is built from the last item shown. The first page ends inside the group at time
    // 2000, so a cursor holding the time alone would repeat or lose runs there.
    EXPECT_EQ(*p.next, after_call::after_call_cursor_of(p.items.back()));
    q.after = p.next;
  }
  // Newest first, and within equal times the call id and then the run number also go downwards.
  EXPECT_EQ(walked, (std::vector<std::string>{"c3/1", "c1/2", "c1/1", "c0/1", "c2/1"}));
  // A page that ends exactly at the last run has no next.
  auto all = page({.agent_id = "a1", .limit = 5});
  EXPECT_EQ(all.items.size(), 5u);
  EXPECT_FALSE(all.next);
}

TEST_F(History, SearchTrimsLowersAndComparesNumbersAsStored) {
  add_call({.id = "c1", .started_at = 1, .from = "+40 722 000 111"});
  add_call({.id = "c2", .started_at = 2, .from = "+40722999888"});
  add_call({.id = "c3", .started_at = 3, .from = "+40733111222"});
  add_run("c1", 1, "done");
  add_run("c2", 1, "done");
  add_run("c3", 1, "done");
  // Each run gets its word in a different place: c1 in the answer, c2 in the model, c3 in a step's
  // tool name. A hit therefore shows which field was searched.
  exec("UPDATE after_call_runs SET answer = 'Appointment Booked for Friday' WHERE call_id = 'c1'");
  exec("UPDATE after_call_runs SET model = 'GPT-X' WHERE call_id = 'c2'");
  add_step("c3", 1, 0, "CalendarCreate", "refused");
  auto search = [&](std::string s) { return keys(page({.agent_id = "a1", .search = s, .limit = 50})); };
  EXPECT_EQ(search("  BOOKED "), std::vector<std::string>{"c1/1"});
  EXPECT_EQ(search("gpt-x"), std::vector<std::string>{"c2/1"});
  // The step was refused, yet its tool name is still found.
  EXPECT_EQ(search("calendarcreate"), std::vector<std::string>{"c3/1"});
  EXPECT_EQ(search("C2"), std::vector<std::string>{"c2/1"});  // the call id
  // Only the outer spaces of a search are trimmed. The inner ones stay and match the number as it
  // was stored.
  EXPECT_EQ(search("+40 722 000"), std::vector<std::string>{"c1/1"});
  EXPECT_TRUE(search("+40722000").empty());  // typed otherwise than stored
  // The total follows the search and does not count all 3 runs.
  EXPECT_EQ(page({.agent_id = "a1", .search = "booked", .limit = 50}).total, 1u);
  // A search of blanks alone is the same as no search.
  EXPECT_EQ(search("   ").size(), 3u);
}

// Checks two implementations against each other: the filters of the history page, and the run
// rules applied to the same runs held in memory. Changing one without the other fails here.
TEST_F(History, FiltersAgreeWithTheRunRules) {
  struct RunCase {
    std::string status;
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> steps;  // tool, status, server
  };
  // A case's position is its call id, so the fifth entry is c4. Inserting a case in the middle
  // shifts the ids named at the end of this test.
  const std::vector<RunCase> cases = {
      {"done", {}},
      {"skipped", {}},
      {"done", {{"a", "refused", std::nullopt}}},
      {"done", {{"a", "dry", std::nullopt}}},
      {"done", {{"a", "failed", "s1"}, {"a", "succeeded", "s1"}}},
      {"done", {{"a", "failed", "s1"}, {"a", "succeeded", "s2"}}},
      {"done", {{"a", "failed", std::nullopt}, {"a", "succeeded", std::nullopt}}},
      {"done", {{"a", "unknown", std::nullopt}}},
      {"done", {{"a", "succeeded", std::nullopt}, {"a", "failed", std::nullopt}}},
      {"error", {}},
      {"interrupted", {{"a", "succeeded", std::nullopt}}},
      {"running", {{"a", "running", std::nullopt}}},
      {"pending", {}},
  };
  std::vector<std::pair<RunStatus, std::vector<after_call::StepFact>>> facts;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "c" + std::to_string(i);
    add_call({.id = id, .started_at = static_cast<std::int64_t>(i)});
    add_run(id, 1, cases[i].status, 1000 + static_cast<std::int64_t>(i));
    std::vector<after_call::StepFact> f;
    for (std::size_t s = 0; s < cases[i].steps.size(); ++s) {
      const auto& [tool, status, server] = cases[i].steps[s];
      add_step(id, 1, static_cast<int>(s), tool, status, server);
      // The same step goes into the database and into the facts. The status is dereferenced
      // unchecked, so each word in the table must be a valid StepStatus.
      f.push_back({static_cast<std::uint32_t>(s), tool, server, *json::enum_parse<StepStatus>(status)});
    }
    facts.emplace_back(*json::enum_parse<RunStatus>(cases[i].status), std::move(f));
  }
  for (HistoryFilter filter : {HistoryFilter::all, HistoryFilter::acted, HistoryFilter::no_action,
                               HistoryFilter::failed}) {
    // Sets are compared because order is not the point here. The total is checked too, so it has
    // to follow the filter.
    std::set<std::string> expected;
    for (std::size_t i = 0; i < facts.size(); ++i)
      if (after_call::after_call_filter_keeps(filter, facts[i].first, facts[i].second))
        expected.insert("c" + std::to_string(i) + "/1");
    auto p = page({.agent_id = "a1", .filter = filter, .limit = 100});
    auto got = keys(p);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected) << json::enum_text(filter);
    EXPECT_EQ(p.total, expected.size());
    for (const auto& item : p.items) {
      // Dropping the leading "c" gives back the case index: "c12" becomes 12.
      const std::size_t i = std::stoul(item.call_id.substr(1));
      EXPECT_EQ(item.failed, after_call::after_call_run_failed(facts[i].first, facts[i].second)) << item.call_id;
      EXPECT_EQ(item.tools_called, after_call::after_call_tools_called(facts[i].second)) << item.call_id;
    }
  }
  // The spec's own examples among them.
  auto failed = keys(page({.agent_id = "a1", .filter = HistoryFilter::failed, .limit = 100}));
  // In c4 the tool failed and then succeeded on the same server, so the later success makes up for
  // the failure. These direct checks hold even if both implementations were wrong in the same way.
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "c4/1"), 0);
  // The only step of c7 ended as unknown, which counts as a failure.
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "c7/1"), 1);
  auto acted = keys(page({.agent_id = "a1", .filter = HistoryFilter::acted, .limit = 100}));
  // The only step of c3 was dry, and a dry step still counts as having acted.
  EXPECT_EQ(std::count(acted.begin(), acted.end(), "c3/1"), 1);
}

TEST_F(History, ItemReadsTheOtherPartyAndTheOutcome) {
  add_call({.id = "in", .started_at = 5, .from = "+40722000111", .to = "+40213001122", .duration = 95400});
  add_call({.id = "out", .started_at = 6, .from = "+40213001122", .to = "+40733000222"});
  add_call({.id = "test", .started_at = 7, .source = "test_chat", .from = std::nullopt, .to = std::nullopt});
  // Direction decides which number is shown as the other party: `from` for the incoming call, `to`
  // for this one.
  exec("UPDATE calls SET direction = 'outbound' WHERE id = 'out'");
  add_run("in", 1, "done");
  add_run("out", 1, "running");
  add_run("test", 1, "skipped");
  // The stored error text of a skipped run is what the outcome line repeats after its prefix.
  exec("UPDATE after_call_runs SET skip_reason = 'silent', error = 'Nobody spoke.' WHERE call_id = 'test'");
  add_step("in", 1, 0, "search", "succeeded");
  // Rounds are stored from 0 but shown from 1, so round 0 reads as "pasul 1" in the outcome.
  add_round("out", 1, 0);
  exec("INSERT OR IGNORE INTO after_call_tool_lists (tools) VALUES ('[]')");
  // The list is looked up by its content, because the insert above may be ignored when an equal
  // list is already stored and its id is then not known here.
  exec("UPDATE after_call_runs SET warnings = '[\"w\"]', tool_list_id = (SELECT id FROM after_call_tool_lists WHERE tools = '[]') "
       "WHERE call_id = 'in'");
  auto in = after_call_history_item_get(conn(), "in", 1);
  // Two layers are checked: the read itself may fail, and a read that works may find no run.
  ASSERT_TRUE(in && *in) << (in ? "" : in.error().text());
  EXPECT_EQ((*in)->caller, "+40722000111");
  EXPECT_EQ((*in)->call_duration_ms, 95400);
  EXPECT_EQ((*in)->outcome, "A apelat search → reușit");
  EXPECT_EQ((*in)->warnings, std::vector<std::string>{"w"});
  auto out = after_call_history_item_get(conn(), "out", 1);
  ASSERT_TRUE(out && *out);
  EXPECT_EQ((*out)->caller, "+40733000222");
  EXPECT_EQ((*out)->outcome, "Modelul lucrează (pasul 1)…");
  auto test = after_call_history_item_get(conn(), "test", 1);
  ASSERT_TRUE(test && *test);
  EXPECT_FALSE((*test)->caller);
  EXPECT_EQ((*test)->call_source, CallSource::test_chat);
  EXPECT_EQ((*test)->skip_reason, SkipReason::silent);
  EXPECT_EQ((*test)->outcome, "Nu a rulat: Nobody spoke.");
  auto none = after_call_history_item_get(conn(), "in", 2);
  // Run 2 of this call does not exist. That is a successful read with an empty result, not an
  // error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(History, ABadSkipReasonFailsTheWholePage) {
  add_call({.id = "c1", .started_at = 1});
  add_call({.id = "c2", .started_at = 2});
  add_run("c1", 1, "skipped");
  add_run("c2", 1, "done");
  exec("UPDATE after_call_runs SET skip_reason = 'bored' WHERE call_id = 'c1'");
  // Called directly and not through page(), which would record the expected error as a test
  // failure.
  auto p = after_call_history_page(conn(), {.agent_id = "a1", .limit = 10});
  // The valid run c2 does not rescue the page: one unreadable row fails it whole, so a damaged row
  // is not silently dropped from the list.
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, "db");
}

TEST_F(History, DetailGathersTheRunAndFailsForADeletedCall) {
  add_call({.id = "c1", .started_at = 1});
  add_run("c1", 1, "done");
  // Tool lists live in a table of their own and the run refers to one by id, hence the fixed id 5
  // used below.
  exec("INSERT INTO after_call_tool_lists (id, tools) "
       "VALUES (5, '[{\"server_name\":\"Docs\",\"tool\":\"search\",\"description\":\"d\",\"parameters\":\"{}\"}]')");
  exec("UPDATE after_call_runs SET answer = 'a', instructions = 'i', prompt_system = 's', prompt_user = 'u', "
       "limit_hit = 'rounds', input_tokens = 3, output_tokens = 4, started_at = 10, finished_at = 20, "
       "tool_list_id = 5");
  add_step("c1", 1, 0, "search", "succeeded", std::nullopt, 0);
  add_round("c1", 1, 0, 450);
  auto d = after_call_run_detail_get(conn(), "c1", 1);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_FALSE(d->probe);
  EXPECT_EQ(d->answer, "a");
  EXPECT_EQ(d->instructions, "i");
  ASSERT_EQ(d->tools.size(), 1u);
  EXPECT_EQ(d->tools[0].tool, "search");
  EXPECT_EQ(d->limit_hit, RunLimit::rounds);
  EXPECT_EQ(d->input_tokens, 3u);
  EXPECT_EQ(d->finished_at, 20);
  EXPECT_EQ(d->rounds.size(), 1u);
  EXPECT_EQ(d->steps.size(), 1u);
  EXPECT_EQ(d->item.tools_called, 1u);

  exec("UPDATE after_call_runs SET limit_hit = 'patience'");
  // An unknown word in limit_hit fails the whole detail, unlike the broken tool list further down.
  EXPECT_FALSE(after_call_run_detail_get(conn(), "c1", 1));
  exec("INSERT INTO after_call_tool_lists (id, tools) VALUES (90, 'bad')");
  // The limit is cleared together with the new list id. Left as it was, its error would hide how
  // the broken list is handled.
  exec("UPDATE after_call_runs SET limit_hit = NULL, tool_list_id = 90");
  auto tolerant = after_call_run_detail_get(conn(), "c1", 1);
  ASSERT_TRUE(tolerant);
  // A tool list that cannot be parsed is shown as empty, so the rest of the run can still be read.
  EXPECT_TRUE(tolerant->tools.empty());

  // The run goes with its call, so the detail reports not_found and not a database error.
  exec("DELETE FROM calls WHERE id = 'c1'");
  // The message below is compared in English, so the override has to be in place before the read.
  LanguageOverride en(1);
  auto gone = after_call_run_detail_get(conn(), "c1", 1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "not_found");
  EXPECT_EQ(gone.error().message, "The run no longer exists (was the call deleted?).");
}

TEST_F(History, SummaryOfTheLatestRun) {
  auto empty = after_call_agent_summary(conn(), "a1");
  ASSERT_TRUE(empty) << empty.error().text();
  // An agent without runs is not an error: the total is 0, with no last time, no last status and
  // no failure.
  EXPECT_EQ(*empty, (after_call::AfterCallSummary{0, std::nullopt, std::nullopt, false}));
  add_call({.id = "c1", .started_at = 1});
  add_call({.id = "c2", .started_at = 2});
  add_run("c1", 1, "done", 100);
  add_run("c2", 1, "interrupted", 200);
  // Call c2 now has runs of two agents. The summary goes by the agent of the run, so this one
  // counts for a2 only.
  add_run("c2", 2, "done", 50, "a2");
  auto s = after_call_agent_summary(conn(), "a1");
  ASSERT_TRUE(s);
  // The latest run is the one at 200. It was interrupted, and that counts as failed.
  EXPECT_EQ(*s, (after_call::AfterCallSummary{2, 200, RunStatus::interrupted, true}));
  // The db_ function is handed the lock and not a connection, so the fixture gives up its own
  // connection first.
  release();
  auto locked = db_after_call_agent_summary(lock(), "a2");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->total, 1u);
  EXPECT_FALSE(locked->last_failed);
}

TEST(PhoneForms, FormsAreLongestFirstWithoutRepeats) {
  // The text is trimmed, then reduced to digits, and a number starting with 40 also gets its
  // national form, so 40722123456 gives 0722123456. A number starting with 41 gets none. Five
  // digits are too few for any form, while six are enough.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {" +40 722 123 456 ", {"+40 722 123 456", "40722123456", "0722123456"}},
      {"0722123456", {"0722123456"}},
      {"12345", {}},
      {"123456", {"123456"}},
      {"41722123456", {"41722123456"}},
      {"+41722123456", {"+41722123456", "41722123456"}},
      {"anonymous", {}},
  };
  for (const auto& [text, forms] : cases) EXPECT_EQ(phone_number_text_forms(text), forms) << text;
}

TEST_F(History, NumberFormsMaskEveryWrittenFormOfTheCallsNumbers) {
  // The second number has only five digits and adds no form, so every expected entry comes from
  // the first.
  add_call({.id = "c1", .started_at = 1, .from = "+40 722 123 456", .to = "12345"});
  // The function that makes the forms is passed in, and each returned pair carries a form as its
  // first part.
  auto pairs = db::calls_numbers_by_id(conn(), "c1", phone_number_text_forms);
  ASSERT_TRUE(pairs) << pairs.error().text();
  std::vector<std::string> forms;
  for (const auto& p : *pairs) forms.push_back(p.first);
  EXPECT_EQ(forms, (std::vector<std::string>{"+40 722 123 456", "40722123456", "0722123456"}));
}

TEST(ColumnWords, EnumsReadBackOrFail) {
  EXPECT_EQ(*skip_reason_from_column("privacy"), SkipReason::privacy);
  // Words must match exactly: a capital letter is enough to fail, with the same "db" code as any
  // unreadable column.
  EXPECT_EQ(skip_reason_from_column("Privacy").error().code, "db");
  EXPECT_EQ(*run_limit_from_column("time"), RunLimit::time);
  EXPECT_FALSE(run_limit_from_column(""));
  // Valid JSON is not enough, since an array cannot be read as an agent.
  EXPECT_FALSE(agent_input_from_json_text("[1]"));
  // Text written from an agent must read back. The run row depends on this for its stored copy.
  auto agent = agent_input_from_json_text(json::to_text(AgentInput{.name = "Ana"}));
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->name, "Ana");
}

}  // namespace
}  // namespace corvane::engine::testing
