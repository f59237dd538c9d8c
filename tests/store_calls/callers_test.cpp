// Callers: names from extracted fields, caller groups and a caller's history.
#include "db/callers.hpp"
#include "db/calls_list.hpp"
#include "fixture.hpp"

namespace corvane::db::testing {
namespace {

// Checks how a caller gets a name, how calls are gathered under one caller and what a caller's
// history shows. The first test works on extracted fields alone; the others use five stored calls,
// three of one caller and two without a usable number. Calls belong together by a key made from
// the number, so the ways of writing it don't matter. Most tests compare the count under a filter
// with the caller's full count, which the filter must leave alone.
TEST(ExtractedClientName, KeysLabelsTrimAndLength) {
  using F = std::vector<ExtractedField>;
  // The key marks the second field as the name, the phone field is passed over and the blanks
  // around the value are trimmed.
  EXPECT_EQ(extracted_client_name(F{{"phone", "Telefon", "0722"}, {"nume_client", "Client", "  Ana Pop  "}}),
            "Ana Pop");
  // The key says nothing here, so the label decides.
  EXPECT_EQ(extracted_client_name(F{{"x1", "Full name", "Ion"}}), "Ion");
  // A name field with a blank value doesn't end the search: the next one is taken, and its key
  // counts in capitals too.
  EXPECT_EQ(extracted_client_name(F{{"name", "", "   "}, {"NUME", "", "Maria"}}), "Maria");
  EXPECT_EQ(extracted_client_name(F{{"x", "Nume și prenume", "Ștefan"}}), "Ștefan");
  EXPECT_EQ(extracted_client_name(F{{"nume-si-prenume", "", "Ilie"}}), "Ilie");
  // The key ends in "nume" but is not accepted, so a part of a key is not enough.
  EXPECT_FALSE(extracted_client_name(F{{"prenume", "", "Ana"}}));
  std::string longer;
  // A hundred characters of two bytes each. The cut is made at 80 characters and not at a number
  // of bytes, so it can't split one.
  for (int i = 0; i < 100; ++i) longer += "ă";
  auto cut = extracted_client_name(F{{"name", "", longer}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 160u);  // 80 two-byte characters
}

// The three numbers of n1, n2 and n3 all give the key 40722000111. Only n1 holds a name, and n3,
// the newest, has a field that isn't one and an empty agent name. The tests count on these
// differences.
class CallersTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // One caller (three numbers written three ways), two anonymous calls.
    add_call({.id = "n1", .started_at = 1000, .from = "+40 722 000 111", .agent_name = "Ana",
              .extracted = R"([{"key":"nume","label":"Nume","value":"Ion Pop"}])", .duration = 10});
    add_call({.id = "n2", .started_at = 2000, .from = "0040722000111", .agent_name = "Maria", .recording = "r.wav",
              .duration = 5});
    add_call({.id = "n3", .started_at = 3000, .status = "error", .from = "0722 000 111", .agent_name = "",
              .extracted = R"([{"key":"motiv","label":"Motiv","value":"x"}])"});
    // Lies between n2 and n3 in time, so groups ordered by their last call put it after the
    // caller's group and before h2.
    add_call({.id = "h1", .started_at = 2500, .from = "anonymous", .agent_name = "Ana"});
    add_call({.id = "h2", .started_at = 500, .from = std::nullopt, .agent_name = "Ana"});
  }
};

TEST_F(CallersTest, NamesComeFromTheNewestCallThatHasOne) {
  // n3 and n2 have no name, so it comes from n1, the oldest. A key without calls is missing from
  // the result instead of having an empty name.
  auto names = caller_names_by_key(conn(), {"40722000111", "nobody"});
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 1u);
  EXPECT_EQ(names->at("40722000111"), "Ion Pop");
  EXPECT_TRUE(caller_names_by_key(conn(), {})->empty());
}

TEST_F(CallersTest, GroupsByCallerInBothSortOrders) {
  auto recent = caller_groups_page(conn(), {}, CallerSort::recent);
  ASSERT_TRUE(recent) << recent.error().text();
  // `total` counts groups, the caller and the two single calls, while `calls` counts the calls
  // inside them.
  EXPECT_EQ(recent->total, 3u);
  EXPECT_EQ(recent->calls, 5u);
  ASSERT_EQ(recent->items.size(), 3u);
  const CallGroup& g = recent->items[0];
  EXPECT_EQ(g.last.id, "n3");
  EXPECT_EQ(g.calls, 3u);
  EXPECT_EQ(g.calls_total, 3u);
  EXPECT_TRUE(g.grouped);
  EXPECT_EQ(g.name, "Ion Pop");
  // Agents are listed from the newest call back: n3 has no name to give, then Maria from n2 and
  // Ana from n1.
  EXPECT_EQ(g.agents, (std::vector<std::string>{"Maria", "Ana"}));  // the empty name is dropped
  // The sum over the group: 10 from n1 and 5 from n2.
  EXPECT_EQ(g.duration_ms, 15);
  EXPECT_TRUE(g.has_recording);
  EXPECT_FALSE(g.live);
  EXPECT_EQ(recent->items[1].last.id, "h1");
  EXPECT_FALSE(recent->items[1].grouped);
  EXPECT_EQ(recent->items[1].calls_total, 1u);
  EXPECT_EQ(recent->items[1].agents, (std::vector<std::string>{"Ana"}));

  auto by_calls = caller_groups_page(conn(), {}, CallerSort::calls);
  ASSERT_TRUE(by_calls);
  EXPECT_EQ(by_calls->items[0].last.id, "n3");
  EXPECT_EQ(by_calls->items[1].last.id, "h1");  // equal counts: most recent first
  EXPECT_EQ(by_calls->items[2].last.id, "h2");

  CallFilter one;
  // Only n3 has this status, so the group shows one call under the filter and still three in
  // total.
  one.status = CallStatus::error;
  auto filtered = caller_groups_page(conn(), one, CallerSort::recent);
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->items.size(), 1u);
  EXPECT_EQ(filtered->items[0].calls, 1u);
  EXPECT_EQ(filtered->items[0].calls_total, 3u);

  CallFilter beyond;
  // Past the last page the items are empty but the total stays.
  beyond.page = 5;
  auto empty = caller_groups_page(conn(), beyond, CallerSort::recent);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->total, 3u);
}

TEST_F(CallersTest, GroupsAndHistoryOfATextSearch) {
  // Three calls hold the word, n1 and n2 of one caller and h2 on its own; h1 doesn't.
  add_turn("n1", 0, "Aș vrea o PROGRAMARE");
  add_turn("n2", 0, "programare mâine");
  add_turn("h2", 0, "o programare");
  add_turn("h1", 0, "altceva");
  CallFilter f;
  f.query = "Programare";
  auto p = caller_groups_page(conn(), f, CallerSort::calls);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->calls, 3u);
  EXPECT_EQ(p->total, 2u);
  ASSERT_EQ(p->items.size(), 2u);
  // The group's last call is its newest match, n2, and not n3, which is newer but doesn't match.
  EXPECT_EQ(p->items[0].last.id, "n2");
  EXPECT_EQ(p->items[0].calls, 2u);
  EXPECT_EQ(p->items[0].calls_total, 3u);
  EXPECT_EQ(p->items[0].agents, (std::vector<std::string>{"Maria", "Ana"}));
  EXPECT_EQ(p->items[1].last.id, "h2");
  // The caller's history under the same search: two of its three calls.
  auto h = caller_history_page(conn(), "n3", f, std::nullopt, std::nullopt);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->calls.total, 2u);
  ASSERT_EQ(h->calls.items.size(), 2u);
  EXPECT_EQ(h->calls.items[0].id, "n2");
  EXPECT_EQ(h->calls_total, 3u);
  f.query = "nimic de găsit";
  auto none = caller_groups_page(conn(), f, CallerSort::recent);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->items.empty());
  EXPECT_EQ(none->total, 0u);
  EXPECT_EQ(none->calls, 0u);
}

TEST_F(CallersTest, ASearchFindsTheCallerByTheNameTheHistoryShows) {
  // Another caller whose fields can't be read, and one whose name field
  // holds a number: neither stops the search.
  add_call({.id = "b1", .started_at = 4000, .from = "+40 733 000 222", .extracted = "[{broken"});
  add_call({.id = "b2", .started_at = 4100, .from = "+40 744 000 333", .extracted = R"([{"key":"name","label":"","value":7}])"});
  for (const char* query : {"Ion Pop", "ion pop", "  Pop "}) {
    CallFilter f;
    f.query = query;
    auto p = calls_list_page(conn(), f);
    ASSERT_TRUE(p) << p.error().text();
    std::vector<std::string> ids;
    for (const auto& c : p->items) ids.push_back(c.id);
    // every call of the caller, the two without the name included
    EXPECT_EQ(ids, (std::vector<std::string>{"n3", "n2", "n1"})) << query;
  }
  // a name stored with escapes, as another JSON writer may keep it, is found
  // by what it reads
  add_call({.id = "e1", .started_at = 4200, .from = "+40 755 000 444",
            .extracted = R"([{"key":"nume","label":"Nume","value":"\u0218tefan \"Fane\""}])"});
  for (const char* query : {"stefan", "Ștefan \"Fane"}) {
    CallFilter f;
    f.query = query;
    auto p = calls_list_page(conn(), f);
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_EQ(p->items.size(), 1u) << query;
    EXPECT_EQ(p->items[0].id, "e1") << query;
  }
  // a name field told by its label, folded as the history folds it
  add_call({.id = "r1", .started_at = 4300, .from = "+40 766 000 555",
            .extracted = R"([{"key":"x","label":"Nume și prenume","value":"Radu Ene"}])"});
  // Has no fields of its own and is found through r1, which has the same number.
  add_call({.id = "r2", .started_at = 4400, .from = "+40 766 000 555"});
  {
    CallFilter f;
    f.query = "Radu Ene";
    auto p = calls_list_page(conn(), f);
    ASSERT_TRUE(p) << p.error().text();
    std::vector<std::string> ids;
    for (const auto& c : p->items) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"r2", "r1"}));
  }
  // a field that isn't a name finds only its own call's text, as before
  CallFilter motive;
  // The word is the key and the label of a field in n3, whose value is "x". Keys and labels are
  // not searched, so nothing is found.
  motive.query = "motiv";
  auto none = calls_list_page(conn(), motive);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->items.empty());
}

TEST_F(CallersTest, HistoryOfACallerAndOfAnAnonymousCall) {
  // Opened from the oldest call, yet the list starts with the newest, and the number is shown as
  // the newest call, n3, wrote it.
  auto h = caller_history_page(conn(), "n1", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_TRUE(h->grouped);
  EXPECT_EQ(h->calls_total, 3u);
  EXPECT_EQ(h->first_at, 1000);
  EXPECT_EQ(h->last_at, 3000);
  EXPECT_EQ(h->number, "0722 000 111");
  EXPECT_EQ(h->name, "Ion Pop");
  EXPECT_EQ(h->calls.page_size, 50u);
  EXPECT_EQ(h->calls.total, 3u);
  ASSERT_EQ(h->calls.items.size(), 3u);
  EXPECT_EQ(h->calls.items[0].id, "n3");

  CallFilter err;
  err.status = CallStatus::error;
  // The last argument is the page size: 0 is raised to 1, and 1000 further down is cut to 200.
  auto f = caller_history_page(conn(), "n1", err, std::nullopt, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->calls.total, 1u);
  EXPECT_EQ(f->calls.page_size, 1u);
  EXPECT_EQ(f->calls_total, 3u);

  // h2 has no number either, but calls without one are not put together, so the history holds h1
  // alone and shows its text "anonymous" unchanged.
  auto anon = caller_history_page(conn(), "h1", std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(anon);
  EXPECT_FALSE(anon->grouped);
  EXPECT_EQ(anon->calls_total, 1u);
  EXPECT_EQ(anon->first_at, 2500);
  EXPECT_EQ(anon->number, "anonymous");
  EXPECT_EQ(anon->calls.page_size, 200u);
  ASSERT_EQ(anon->calls.items.size(), 1u);

  auto missing = caller_history_page(conn(), "zz", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
}

}  // namespace
}  // namespace corvane::db::testing
