// Writing the call records: every key always present, declaration order in
// text, byte order in general values, and the round-trip property.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "i18n/language.hpp"
#include "models/call/call_detail.hpp"
#include "models/call/call_filter.hpp"
#include "models/call/call_lists.hpp"
#include "models/call/call_turn.hpp"
#include "models/call/live_call_snapshot.hpp"
#include "sample_calls.hpp"

namespace corvane {
namespace {

// The full text of a call with nothing but an id. The tests below splice it into pages, groups,
// details and snapshots, so a new or moved member of the call record is changed here once. It also
// pins the defaults: source `twilio`, direction `inbound` and status `live`.
constexpr std::string_view kEmptyCall =
    R"({"id":"c1","agent_id":null,"agent_name":"","source":"twilio","direction":"inbound","from_number":null,"to_number":null,"status":"live","mode":null,"engine":null,"started_at":0,"ended_at":null,"duration_ms":null,"cost_usd":null,"recording_path":null,"summary":null,"extracted":[],"error":null,"latency":null,"webhook_status":null,"trunk":null,"end_reason":null,"forwarded_from":null,"after_call_failed":false,"clock":null,"outcome":null,"outcome_reason":null})";

TEST(CallRecordWrite, EmptyCallWritesAll27KeysWithNulls) {
  CallRecord c;
  c.id = "c1";
  EXPECT_EQ(json::to_text(c), kEmptyCall);
  // The value form is counted separately, so a key dropped there cannot hide behind a correct
  // text.
  EXPECT_EQ(json::to_value(c).size(), 27u);
}

TEST(CallRecordWrite, CostThatIsNotFiniteIsNull) {
  // JSON has no notation for these three, so writing one as a number would make the whole record
  // unreadable. The result equals the text of a call with no cost at all, which means the
  // difference is lost once it is written.
  for (double cost : {std::nan(""), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()}) {
    CallRecord c;
    c.id = "c1";
    c.cost_usd = cost;
    EXPECT_EQ(json::to_text(c), kEmptyCall);
    EXPECT_TRUE(json::to_value(c)["cost_usd"].is_null());
  }
  // A whole cost keeps its decimal point, so it is still a floating point number when read again.
  CallRecord whole;
  whole.cost_usd = 2.0;
  EXPECT_NE(json::to_text(whole).find(R"("cost_usd":2.0,)"), std::string::npos);
}

TEST(CallRecordWrite, DirectionIsAlwaysAWord) {
  CallRecord c;
  // The default direction is already covered by the empty call, so this sets the other one.
  c.direction = CallDirection::outbound;
  EXPECT_NE(json::to_text(c).find(R"("direction":"outbound")"), std::string::npos);
}

TEST(CallRecordWrite, TextKeepsDeclarationOrderAndValueSortsKeys) {
  // A filled call is needed here, because the order of nested keys cannot be seen while the nested
  // records are null.
  CallRecord c = testing::finished_call(3);
  std::string text = json::to_text(c);
  EXPECT_TRUE(text.starts_with(R"({"id":"c0000003","agent_id":"agent-3","agent_name":"Recepție Brașov","source":"sip")"))
      << text;
  // The same record through the general value: `after_call_failed` now comes first and `id` is no
  // longer at the front. Code that compares stored text must therefore not mix the two forms.
  std::string value_text = json::dump(json::to_value(c));
  EXPECT_TRUE(value_text.starts_with(R"({"after_call_failed":false,"agent_id":"agent-3","agent_name")")) << value_text;
  // Same keys and values both ways.
  EXPECT_EQ(json::parse(text).value(), json::to_value(c));
  // Nested records sort their keys too in the value form.
  EXPECT_NE(value_text.find(R"("latency":{"llm_ms":910,"stt_ms":420,"switches":[{"at_ms":31000,"cause")"),
            std::string::npos)
      << value_text;
  EXPECT_NE(value_text.find(R"("webhook_status":{"at":)"), std::string::npos);
}

TEST(TurnWrite, EmptyMetaAndTurnShape) {
  EXPECT_EQ(json::to_text(TurnMeta{}),
            R"({"tool_name":null,"tool_args":null,"tool_result":null,"tool_ok":null,"interrupted":false,"stt_ms":null,"llm_ms":null,"tts_ms":null})");
  // The members are given by position: call id, index, role, text, time and meta.
  CallTurn t{"c1", 4, TurnRole::tool, "căutare", 1500, TurnMeta{}};
  t.meta.tool_name = "lookup";
  t.meta.tool_ok = true;
  EXPECT_EQ(json::to_text(t),
            R"({"call_id":"c1","idx":4,"role":"tool","text":"căutare","at_ms":1500,"meta":{"tool_name":"lookup","tool_args":null,"tool_result":null,"tool_ok":true,"interrupted":false,"stt_ms":null,"llm_ms":null,"tts_ms":null}})");
  // Sorting puts `interrupted` first, though it is fifth in the text form.
  EXPECT_EQ(json::dump(json::to_value(t.meta)),
            R"({"interrupted":false,"llm_ms":null,"stt_ms":null,"tool_args":null,"tool_name":"lookup","tool_ok":true,"tool_result":null,"tts_ms":null})");
}

TEST(CallListsWrite, EmptyPageAndFigures) {
  // An empty page still writes its list as `[]` and gives back the page number and size it was
  // given, even for page 3 of nothing.
  EXPECT_EQ(json::to_text(CallPage{{}, 0, 3, 25}), R"({"items":[],"total":0,"page":3,"page_size":25})");
  EXPECT_EQ(json::to_text(CallGroupPage{{}, 12, 40, 9, 25}),
            R"({"items":[],"total":12,"calls":40,"page":9,"page_size":25})");
  // Six counters are set by position. The single 3 shows that the fifth one is `live_skipped`;
  // with all zeros, two swapped members would go unnoticed.
  EXPECT_EQ(json::to_text(CallDeletePreview{0, 0, 0, 0, 3, 0}),
            R"({"calls":0,"tests":0,"recordings":0,"recording_bytes":0,"live_skipped":3,"people":0})");
  EXPECT_EQ(json::to_text(CallDeleteResult{5, 1, 0, 0}),
            R"({"deleted":5,"live_skipped":1,"recordings_removed":0,"bytes_freed":0})");
}

TEST(CallListsWrite, PageItemsAreWrittenAsCallRecords) {
  CallRecord c;
  c.id = "c1";
  // Two items show the comma between records and that each call in a page is written with its full
  // set of keys.
  CallPage page{{c, c}, 2, 1, 25};
  EXPECT_EQ(json::to_text(page), "{\"items\":[" + std::string(kEmptyCall) + "," + std::string(kEmptyCall) +
                                     "],\"total\":2,\"page\":1,\"page_size\":25}");
}

TEST(CallListsWrite, GroupAndHistory) {
  CallRecord c;
  c.id = "c1";
  // The five booleans in a row are has_recording, forwarded, after_call_failed, live and grouped.
  // Reordering them in the struct would still compile, and the one true value would then appear
  // under the wrong key.
  CallGroup g{c, 1, 1, std::nullopt, {"Ana", "Bogdan"}, 0, false, false, false, true, false};
  EXPECT_EQ(json::to_text(g), "{\"last\":" + std::string(kEmptyCall) +
                                  R"(,"calls":1,"calls_total":1,"name":null,"agents":["Ana","Bogdan"],"duration_ms":0,"has_recording":false,"forwarded":false,"after_call_failed":false,"live":true,"grouped":false})");
  // The history holds a page of its own, whose total of 0 is independent of the `calls_total` of 1
  // beside it.
  CallerHistory h{std::nullopt, CallSource::test_chat, "Ana", false, 1, 5, 5, CallPage{{}, 0, 1, 50}};
  EXPECT_EQ(json::to_text(h),
            R"({"number":null,"source":"test_chat","name":"Ana","grouped":false,"calls_total":1,"first_at":5,"last_at":5,"calls":{"items":[],"total":0,"page":1,"page_size":50}})");
}

TEST(CallDetailWrite, WithoutAfterCallRun) {
  CallRecord c;
  c.id = "c1";
  // With no run the `after_call` key stays and holds null, while the empty list of turns is `[]`.
  CallDetail d{c, {}, std::nullopt, true};
  EXPECT_EQ(json::to_text(d),
            "{\"call\":" + std::string(kEmptyCall) + R"(,"turns":[],"after_call":null,"after_call_runnable":true})");
}

TEST(CallDetailWrite, RunWithoutStoredToolListAndWithAStep) {
  CallRecord c;
  c.id = "c1";
  AfterCallRun run;
  run.call_id = "c1";
  run.run = 2;
  run.status = RunStatus::error;
  // `tools_offered` is null while no list was stored, whereas `steps` and `warnings` are plain
  // lists and start as `[]`.
  EXPECT_EQ(json::to_text(run),
            R"({"call_id":"c1","run":2,"status":"error","dry":false,"provider":null,"model":null,"answer":null,"error":null,"steps":[],"started_at":null,"finished_at":null,"duration_ms":null,"cost_usd":null,"input_tokens":null,"output_tokens":null,"tools_offered":null,"warnings":[]})");
  // An empty list that was stored is written as `[]`, distinct from the null above, so a reader
  // can tell "none offered" from "not recorded".
  run.tools_offered = std::vector<std::string>{};
  // A cost that is not a number becomes null in the run as it does in the call.
  run.cost_usd = std::nan("");
  after_call::AfterCallStep step;
  step.idx = 0;
  step.server_name = "crm";
  step.tool = "add_note";
  step.args = "{}";
  step.status = StepStatus::failed;
  step.started_at = 5;
  run.steps.push_back(step);
  CallTurn t{"c1", 0, TurnRole::caller, "Alo", 0, TurnMeta{}};
  CallDetail d{c, {t}, run, false};
  std::string text = json::to_text(d);
  EXPECT_NE(text.find(R"("turns":[{"call_id":"c1","idx":0,"role":"caller","text":"Alo","at_ms":0,"meta":{)"),
            std::string::npos)
      << text;
  // The step is compared with its own writer's text, so this checks where it is placed and not
  // what it looks like.
  EXPECT_NE(text.find(R"("steps":[)" + json::to_text(step) + "]"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cost_usd":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("tools_offered":[],"warnings":[]},"after_call_runnable":false})"), std::string::npos) << text;
}

TEST(LiveCallSnapshotWrite, Shape) {
  CallRecord c;
  c.id = "c1";
  // One of the two last texts is set and the other is not, which shows that they are not swapped.
  LiveCallSnapshot s{c, CallPhase::thinking, "Alo?", std::nullopt};
  EXPECT_EQ(json::to_text(s), "{\"call\":" + std::string(kEmptyCall) +
                                  R"(,"phase":"thinking","last_caller_text":"Alo?","last_agent_text":null})");
}

// Populated records survive write → read → write unchanged, and their text
// and value forms hold the same keys and values.
template <class T>
void expect_round_trip(const T& rec) {
  // The text is written first, because every check below compares against it. A record with a NaN
  // in it cannot pass: it is written as null and NaN does not equal anything, so callers must use
  // finite numbers.
  std::string text = json::to_text(rec);
  auto back = json::read_text<T>(text);
  // On failure this leaves the helper before `back` is dereferenced; the caller goes on with its
  // next record.
  ASSERT_TRUE(back.ok()) << back.error().message << "\n" << text;
  // Equality is checked on the record as well as on the text, since a member left out by both
  // writing and reading would give equal texts.
  EXPECT_TRUE(*back == rec) << text;
  EXPECT_EQ(json::to_text(*back), text);
  EXPECT_EQ(json::parse(text).value(), json::to_value(rec)) << text;
}

TEST(RoundTrip, PopulatedRecords) {
  // The nested records are dereferenced below without a check, so finished_call must fill them,
  // and at least one extracted field, for each of these numbers.
  for (int n : {0, 1, 3, 7, 99}) {
    CallRecord c = testing::finished_call(n);
    expect_round_trip(c);
    expect_round_trip(*c.latency);
    expect_round_trip(*c.clock);
    expect_round_trip(*c.webhook_status);
    expect_round_trip(*c.end_reason);
    expect_round_trip(c.extracted[0]);
    // The total of 1234 with two items shows that it is stored as given and not counted from the
    // list.
    CallPage page{{c, testing::finished_call(n + 1)}, 1234, 2, 2};
    expect_round_trip(page);
    expect_round_trip(CallGroup{c, 2, 9, "Ana", {"Recepție"}, 190000, true, true, false, false, true});
    expect_round_trip(LiveCallSnapshot{c, CallPhase::speaking, "Da", "Sigur"});
    AfterCallRun run{c.id, 3, RunStatus::done, true, "openai", "gpt", "Gata", std::nullopt, {}, 1, 2, 1,
                     0.25, 10, 20, std::vector<std::string>{"crm.add_note"}, {"lent"}};
    expect_round_trip(CallDetail{c, {CallTurn{c.id, 0, TurnRole::agent, "Bună", 5, TurnMeta{}}}, run, false});
  }
  // The largest unsigned 32-bit number and 0 sit next to each other: both must survive, and 0 must
  // not turn into null.
  TurnMeta m{"t", "{\"a\":1}", "ok", false, true, 1, 4294967295u, 0};
  expect_round_trip(m);
  // Quotes, a line break and accented letters check that escaping can be undone, and the time of
  // -1 that it is signed.
  expect_round_trip(CallTurn{"c1", 7, TurnRole::caller, "Bună ziua, ș ț ă î â \"quoted\" \n", -1, m});
  // All twelve members are set, with the signed 64-bit maximum, the unsigned 32-bit maximum and a
  // page of 0, which reading must leave alone.
  CallFilter f{"ana", "a1", CallStatus::hangup, CallOutcome::partial, EngineMode::local, CallSource::sip,
               -5, 9223372036854775807LL, TestsFilter::exclude, true, 0, 4294967295u};
  expect_round_trip(f);
  // One selection for each of the three alternatives, the last with a default filter inside.
  expect_round_trip(CallSelection{CallSelectionIds{{"a", "b"}}});
  expect_round_trip(CallSelection{CallSelectionFilter{f}});
  expect_round_trip(CallSelection{CallSelectionCallers{{"c1"}, CallFilter{}}});
}

// Every record of this module: its default value passes the same property,
// through the registry that `corvane-dev record` uses.
TEST(RoundTrip, DefaultsOfEveryRegisteredRecord) {
  // The names are listed by hand, so a newly registered record is not covered until its name is
  // added here.
  for (std::string_view name :
       {"CallLatency", "ExtractedField", "WebhookDelivery", "CallEndReason", "CallClock", "TurnMeta", "CallTurn",
        "CallRecord", "CallPage", "CallGroup", "CallGroupPage", "CallerHistory", "CallDeletePreview",
        "CallDeleteResult", "CallFilter", "CallSelection", "LiveCallSnapshot", "DataChanged", "DataEntity",
        "CallStartedEvent", "CallTurnEvent", "CallPartialEvent", "CallStateEvent", "CallEndedEvent",
        "CallLevelEvent", "CallAudioEvent", "AfterCallRun", "CallDetail"}) {
    SCOPED_TRACE(name);
    const json::RegisteredType* t = json::find_registered(name);
    ASSERT_NE(t, nullptr);
    // The default is taken as text and goes back through both readers: to text again, which must
    // match to the byte, and to a general value. That value must equal the registered default and
    // also a plain parse of the text, so the typed reader can neither add nor lose a key.
    std::string text = t->default_text();
    auto again = t->text_to_text(text);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(*again, text);
    auto as_value = t->text_to_value(text);
    ASSERT_TRUE(as_value.ok());
    EXPECT_EQ(*as_value, t->default_value());
    EXPECT_EQ(*as_value, json::parse(text).value());
  }
}

}  // namespace
}  // namespace corvane
