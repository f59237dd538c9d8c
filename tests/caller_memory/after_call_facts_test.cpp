// The facts of a finished call for the after-call agent: transcript lines,
// outcome, end reason and the earlier calls caller memory showed.
#include <gtest/gtest.h>

#include "db/calls.hpp"
#include "engine/memory/after_call_facts.hpp"
#include "i18n/language.hpp"
#include "store_calls/fixture.hpp"

namespace corvane::engine {
namespace {

// Call id "C" and index 0 are the same for every turn built here, so a test tells turns apart by
// role, text, time and meta alone. at_ms counts from the start of the call.
CallTurn turn(TurnRole role, std::string text, std::int64_t at_ms, TurnMeta meta = {}) {
  return CallTurn{"C", 0, role, std::move(text), at_ms, std::move(meta)};
}

// Five turns go in and four lines come out: the memorie_apelant turn is left out, since its result
// is a list of call ids and not something said or done in the call.
TEST(TranscriptLines, EachKindOfTurn) {
  TurnMeta interrupted;
  interrupted.interrupted = true;
  TurnMeta tool;
  tool.tool_name = "cauta_localitate";
  tool.tool_args = R"({"localitate":"<Brasov>"})";
  tool.tool_result = std::string(1300, 'r');
  tool.tool_ok = false;
  TurnMeta memory;
  memory.tool_name = "memorie_apelant";
  memory.tool_result = R"(["X"])";
  const std::vector<std::string> lines = after_call_transcript_lines({
      turn(TurnRole::agent, "Bună ziua", 3'725'000, interrupted),
      turn(TurnRole::caller, "Am <b>tag</b>", -40),
      turn(TurnRole::tool, "text propriu", 61'999),
      turn(TurnRole::tool, "ignored", 62'000, tool),
      turn(TurnRole::tool, "Context din 1 apel", 0, memory),
  });
  ASSERT_EQ(lines.size(), 4u);
  // Minutes run on past an hour: 3'725'000 ms is 3725 s, so 62:05. The turn at -40 ms is held at
  // 00:00, and 61'999 ms is cut, not rounded, to 01:01.
  EXPECT_EQ(lines[0], "[62:05] Agent (întrerupt de client): Bună ziua");
  EXPECT_EQ(lines[1], "[00:00] Client: Am ‹b›tag‹/b›");
  // Without any meta the tool name falls back to "instrument", a missing tool_ok reads as success,
  // the arguments stay empty (hence the two spaces) and the turn's own text stands in for the
  // result.
  EXPECT_EQ(lines[2], "[01:01] Instrument instrument (reușit) cu  → text propriu");
  // With a tool_result present the turn's text "ignored" is not used. Of the 1300 characters 1200
  // are kept, and the ellipsis comes on top of them.
  EXPECT_EQ(lines[3], "[01:02] Instrument cauta_localitate (eșuat) cu {\"localitate\":\"‹Brasov›\"} → " +
                          std::string(1200, 'r') + "…");
}

class Facts : public db::testing::StoreTest {};

TEST_F(Facts, FieldsAndMemoryLines) {
  add_call({.id = "E1", .started_at = 1'767'225'600'000, .summary = "Cere <ofertă>",
            .extracted = R"([{"key":"nume","label":"Nume","value":"Ion"},{"key":"oras","label":"Oraș","value":"Cluj"}])"});
  add_call({.id = "E2", .started_at = 1'767'312'000'000});
  add_call({.id = "C", .started_at = 1'767'400'000'000});
  auto call = db::calls_get_by_id(conn(), "C");
  ASSERT_TRUE(call);
  // The edits below stay in this copy and are not written back, so the expected facts show that
  // the record passed in is what counts, not the stored row.
  CallRecord c = call.value();
  c.duration_ms = 61'999;
  c.outcome = CallOutcome::partial;
  // A reason of blanks only counts as none: the outcome is then the bare word, without brackets
  // after it.
  c.outcome_reason = "   ";
  c.end_reason = CallEndReason{EndReasonKind::agent_hangup, std::nullopt};
  TurnMeta memory;
  memory.tool_name = "memorie_apelant";
  memory.tool_result = R"(["E1","GONE","E2"])";
  TurnMeta broken = memory;
  // An object instead of an array of ids adds no earlier calls and does not make the whole result
  // fail.
  broken.tool_result = R"({"E1":1})";
  AfterCallFacts f = caller_history_lines(conn(), c, {turn(TurnRole::tool, "h", 0, memory), turn(TurnRole::tool, "h", 0, broken),
                                                      turn(TurnRole::caller, "Alo", 1000)});
  EXPECT_EQ(f.duration_s, 61u);
  EXPECT_EQ(f.id, "C");
  EXPECT_EQ(f.status, "resolved");
  EXPECT_EQ(f.end_reason, "agentul a închis (inchide_apelul)");
  EXPECT_EQ(f.outcome, "parțial");
  EXPECT_EQ(f.transcript, std::vector<std::string>{"[00:01] Client: Alo"});
  // GONE has no row and is skipped, while the order of the id list is kept. E2 has neither summary
  // nor fields and still gets a line.
  EXPECT_EQ(f.memory, "- apelul E1 (2026-01-01 00:00): Cere ‹ofertă› [Nume: Ion; Oraș: Cluj]\n"
                      "- apelul E2 (2026-01-02 00:00): fără rezumat");

  c.outcome = CallOutcome::not_achieved;
  c.outcome_reason = "a închis";
  c.end_reason = CallEndReason{EndReasonKind::error, "timeout"};
  memory.tool_result = R"(["GONE"])";
  f = caller_history_lines(conn(), c, {turn(TurnRole::tool, "h", 0, memory)});
  EXPECT_EQ(f.outcome, "nereușit (a închis)");
  EXPECT_EQ(f.end_reason, "eroare: timeout");
  // When none of the listed calls exists any more, memory is absent, not an empty string.
  EXPECT_EQ(f.memory, std::nullopt);
  EXPECT_TRUE(f.transcript.empty());
}

// The limit counts characters, not bytes: "abcdeă" is 7 bytes but 6 characters, one over the limit
// of 5.
TEST(TextTruncateLocalized, NoteWithTotalAndLimit) {
  EXPECT_EQ(text_truncate_localized("abcde", 5), "abcde");
  EXPECT_EQ(text_truncate_localized("abcdeă", 5), "abcde… (trunchiat: 6 caractere în total, păstrate 5)");
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(text_truncate_localized("abcdeă", 5), "abcde… (truncated: 6 characters in total, 5 kept)");
  // The language is shared by the whole process; left on English, it would change the texts that
  // later tests in the same run expect.
  ui_language_set(UiLanguage::Ro);
}

}  // namespace
}  // namespace corvane::engine
