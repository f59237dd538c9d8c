// Reading the call records from JSON text (database columns) and from general
// values (command arguments): accepted forms, defaults and exact refusals.
#include <gtest/gtest.h>

#include "models/call/call_clock.hpp"
#include "models/call/call_filter.hpp"
#include "models/call/call_turn.hpp"
#include "models/call/end_reason.hpp"
#include "models/call/extracted_field.hpp"
#include "models/call/latency.hpp"
#include "models/call/webhook_delivery.hpp"
#include "record_table.hpp"

namespace corvane {
namespace {

using testing::check_read;
using testing::From;
using testing::ReadCase;

// The text of a record in which nothing was measured. Several different inputs below must all be
// written back as exactly this, since writing fills in each absent key.
constexpr std::string_view kNoLatency = R"({"stt_ms":null,"llm_ms":null,"tts_ms":null,"switches":[]})";
// One complete engine stage, spliced into the larger inputs and outputs below so that both sides
// hold identical bytes.
constexpr std::string_view kStage = R"({"kind":"cloud","provider":"p","model":"m","voice":null})";

// In an object each key may be left out, but a null `switches` is refused, because absent and null
// are different things for a list. Keys match by exact case, so `STT_MS` is skipped as unknown and
// the result stays empty. A skipped value must still be well-formed JSON: `[1,}` fails under an
// unknown key.
TEST(CallLatencyRead, Table) {
  // The array form is stricter than the object. `[1,2,3]` is accepted because the list at the end
  // may be missing, while `[1,2]` fails although the third value could be null. The numbers are
  // unsigned 32-bit: 4294967295 is read and 4294967296 refused. 1e3 is refused too, since an
  // exponent makes it a floating point number even when its value is whole.
  const ReadCase cases[] = {
      {"CallLatency", "{}", kNoLatency, ""},
      {"CallLatency", " { } ", kNoLatency, ""},
      {"CallLatency", R"({"switches":null})", "", "invalid type: null, expected a sequence"},
      {"CallLatency", "[1,2,3]", R"({"stt_ms":1,"llm_ms":2,"tts_ms":3,"switches":[]})", ""},
      {"CallLatency", "[null,null,null]", kNoLatency, ""},
      {"CallLatency", "[1,2]", "", "invalid length 2, expected struct CallLatency with 4 elements at line 1 column 5"},
      {"CallLatency", "[]", "", "invalid length 0, expected struct CallLatency with 4 elements"},
      {"CallLatency", "[1,2,3,[],5]", "", "trailing characters at line 1 column 11"},
      {"CallLatency", R"({"stt_ms":-5})", "", "invalid value: integer `-5`, expected u32"},
      {"CallLatency", R"({"stt_ms":4294967296})", "", "invalid value: integer `4294967296`, expected u32"},
      {"CallLatency", R"({"stt_ms":4294967295})",
       R"({"stt_ms":4294967295,"llm_ms":null,"tts_ms":null,"switches":[]})", ""},
      {"CallLatency", R"({"llm_ms":1.5})", "", "invalid type: floating point `1.5`, expected u32"},
      {"CallLatency", R"({"llm_ms":1e3})", "", "invalid type: floating point"},
      {"CallLatency", R"({"stt_ms":1,"stt_ms":1})", "", "duplicate field `stt_ms` at line 1 column"},
      {"CallLatency", R"({"STT_MS":7,"other":{"deep":[1,{"x":null}]}})", kNoLatency, ""},
      {"CallLatency", R"({"other":[1,})", "", "expected value"},
      {"CallLatency", "5", "", "invalid type: integer `5`, expected struct CallLatency"},
      {"CallLatency", "{} x", "", "trailing characters at line 1 column 4"},
      {"CallLatency", "", "", "EOF while parsing a value"},
      // Full record, switches earliest first, written back unchanged.
      {"CallLatency",
       R"({"stt_ms":120,"llm_ms":800,"tts_ms":null,"switches":[{"stage":"llm","to":{"kind":"local","provider":"ollama","model":"q","voice":null},"cause":"HTTP 500","at_ms":2500,"ms":null},{"stage":"tts","to":{"kind":"cloud","provider":"rime","model":"mist","voice":"ana"},"cause":"timeout","at_ms":4000,"ms":90}]})",
       R"({"stt_ms":120,"llm_ms":800,"tts_ms":null,"switches":[{"stage":"llm","to":{"kind":"local","provider":"ollama","model":"q","voice":null},"cause":"HTTP 500","at_ms":2500,"ms":null},{"stage":"tts","to":{"kind":"cloud","provider":"rime","model":"mist","voice":"ana"},"cause":"timeout","at_ms":4000,"ms":90}]})",
       ""},
  };
  // The ASSERTs in check_read leave that function and not this loop, so one bad row does not hide
  // the results of the rows after it.
  for (const auto& c : cases) check_read(c);
}

// The stage records this call data is made of: rows for the rules the call's
// own descriptions give them.
TEST(CallEngineRecordsRead, Table) {
  // The expected text of the first row, in declaration order. The negative `at_ms` shows that this
  // offset is signed, unlike the latency figures.
  const std::string sw = std::string(R"({"stage":"stt","to":)") + std::string(kStage) +
                         R"(,"cause":"boom","at_ms":-3,"ms":null})";
  // The same switch with an unknown key in front, which reading drops without disturbing the
  // members after it.
  const std::string sw_extra = std::string(R"({"from":"old","stage":"stt","to":)") + std::string(kStage) +
                               R"(,"cause":"boom","at_ms":-3,"ms":null})";
  // An array one element short: all that is missing is the closing `ms`, and that is enough to
  // refuse it.
  const std::string sw4 = std::string(R"(["stt",)") + std::string(kStage) + R"(,"boom",1])";
  // Both `llm` and `tts` are missing, and the error names the first of them in declaration order.
  // The switch rows follow the same rule: with just `stage` given, `to` is reported and not
  // `cause`.
  const std::string snap_no_llm = std::string(R"({"stt":)") + std::string(kStage) + "}";
  // Here `llm` is left out, which is allowed for fallbacks, and the written text below shows it as
  // null in its own place between the other two.
  const std::string fallbacks_in = std::string(R"({"stt":null,"tts":)") + std::string(kStage) + "}";
  const std::string fallbacks_out = std::string(R"({"stt":null,"llm":null,"tts":)") + std::string(kStage) + "}";
  // A repeated key is refused even when both values are null, so the check is on the key having
  // been seen and not on a value having been stored.
  const std::string fallbacks_dup = R"({"stt":null,"stt":null})";
  // The two three-stage records differ on purpose in the rows: an empty array is refused for
  // EngineSnapshot, whose stages are required, and accepted for StageFallbacks, where each stage
  // defaults to null.
  const ReadCase cases[] = {
      {"StageSwitch", sw_extra, sw, ""},
      {"StageSwitch", sw4, "", "invalid length 4, expected struct StageSwitch with 5 elements"},
      {"StageSwitch", R"({"stage":"stt","cause":"x","at_ms":1})", "", "missing field `to`"},
      {"StageSwitch", R"({"stage":"stt"})", "", "missing field `to`"},
      {"EngineSnapshot", snap_no_llm, "", "missing field `llm`"},
      {"EngineSnapshot", "[]", "", "invalid length 0, expected struct EngineSnapshot with 3 elements"},
      {"StageFallbacks", fallbacks_in, fallbacks_out, ""},
      {"StageFallbacks", fallbacks_dup, "", "duplicate field `stt`"},
      {"StageFallbacks", "[]", R"({"stt":null,"llm":null,"tts":null})", ""},
  };
  for (const auto& c : cases) check_read(c);
}

// ExtractedField needs all three texts, and null does not stand in for one. WebhookDelivery needs
// `at` and `ok`; its other members become null when an object leaves them out.
TEST(ExtractedFieldAndWebhookRead, Table) {
  // An array gets no such defaults for WebhookDelivery: `[5,true,null,null]` is refused for want
  // of its fifth element, though that element may be null. The status code is unsigned 16-bit, so
  // 65535 is read and 70000 refused, while `at` takes the lowest signed 64-bit number. The boolean
  // does not accept 1 for true.
  const ReadCase cases[] = {
      {"ExtractedField", R"({"key":"name","value":"Ana"})", "", "missing field `label`"},
      {"ExtractedField", R"({"value":"Ana","confidence":0.9,"label":"Nume","key":"name"})",
       R"({"key":"name","label":"Nume","value":"Ana"})", ""},
      {"ExtractedField", R"(["name","Nume"])", "",
       "invalid length 2, expected struct ExtractedField with 3 elements"},
      {"ExtractedField", R"(["name","Nume","Ana"])", R"({"key":"name","label":"Nume","value":"Ana"})", ""},
      {"ExtractedField", R"({"key":"k","label":null,"value":"v"})", "", "invalid type: null, expected a string"},
      {"ExtractedField", R"({"key":"k","label":"l","value":"v","key":"k"})", "", "duplicate field `key`"},
      {"WebhookDelivery", R"({"at":5,"ok":true})",
       R"({"at":5,"ok":true,"status_code":null,"latency_ms":null,"error":null})", ""},
      {"WebhookDelivery", R"({"ok":true})", "", "missing field `at`"},
      {"WebhookDelivery", R"({"at":5})", "", "missing field `ok`"},
      {"WebhookDelivery", R"({"at":5,"ok":1})", "", "invalid type: integer `1`, expected a boolean"},
      {"WebhookDelivery", R"({"at":5,"ok":false,"status_code":70000})", "",
       "invalid value: integer `70000`, expected u16"},
      {"WebhookDelivery", R"({"at":-9223372036854775808,"ok":false,"status_code":65535,"latency_ms":0})",
       R"({"at":-9223372036854775808,"ok":false,"status_code":65535,"latency_ms":0,"error":null})", ""},
      {"WebhookDelivery", R"([5,true,null,null])", "",
       "invalid length 4, expected struct WebhookDelivery with 5 elements"},
      {"WebhookDelivery", R"([5,true,null,null,null])",
       R"({"at":5,"ok":true,"status_code":null,"latency_ms":null,"error":null})", ""},
  };
  for (const auto& c : cases) check_read(c);
}

// An end reason may leave out `detail` in an object but not in an array. Its kind is accepted as a
// word or as an object with that word as its one key and null as the value, so `{"rescued":null}`
// is written back as `"rescued"`.
TEST(EndReasonAndClockRead, Table) {
  // The clock in declaration order, which is the order it must be written in whatever order it was
  // read.
  const std::string clock =
      R"({"local_time":"09:05","local_date":"2026-03-29","timezone":"Europe/Bucharest","source":"auto","morning_until":"12:00","day_until":"18:00","greeting":"Bună dimineața","moment":"dimineața"})";
  // The same eight values in exactly the reverse order, after an unknown key. It must be written
  // back as the text above.
  const std::string clock_extra =
      R"({"zzz":1,"moment":"dimineața","greeting":"Bună dimineața","day_until":"18:00","morning_until":"12:00","source":"auto","timezone":"Europe/Bucharest","local_date":"2026-03-29","local_time":"09:05"})";
  // Of the clock's members just `source` is held to a list of words. Times and dates are kept as
  // plain text, so "not a time" is read without complaint, and code that uses them cannot count on
  // their format.
  const ReadCase cases[] = {
      {"CallEndReason", R"({"kind":"app_stopped"})", R"({"kind":"app_stopped","detail":null})", ""},
      {"CallEndReason", R"({"detail":"x"})", "", "missing field `kind`"},
      {"CallEndReason", R"({"kind":"error","kind":"error"})", "", "duplicate field `kind`"},
      {"CallEndReason", R"(["caller_hangup"])", "", "invalid length 1, expected struct CallEndReason with 2 elements"},
      {"CallEndReason", R"(["caller_hangup",null])", R"({"kind":"caller_hangup","detail":null})", ""},
      {"CallEndReason", R"(["error","x",null])", "", "trailing characters"},
      {"CallEndReason", R"({"kind":"Rescued"})", "", "unknown variant `Rescued`, expected one of `caller_hangup`"},
      {"CallEndReason", R"({"kind":{"rescued":null},"detail":"saved"})", R"({"kind":"rescued","detail":"saved"})",
       ""},
      {"CallEndReason", R"({"kind":"error"} x)", "", "trailing characters"},
      {"CallClock", clock_extra, clock, ""},
      {"CallClock",
       R"({"local_time":"09:05","local_date":"2026-03-29","timezone":"UTC","source":"fallback","morning_until":"12:00","day_until":"18:00","greeting":"Hello"})",
       "", "missing field `moment`"},
      {"CallClock",
       R"({"local_time":null,"local_date":"d","timezone":"UTC","source":"auto","morning_until":"","day_until":"","greeting":"","moment":""})",
       "", "invalid type: null, expected a string"},
      {"CallClock", R"(["1","2","3","auto","5","6","7"])", "",
       "invalid length 7, expected struct CallClock with 8 elements"},
      {"CallClock", R"(["not a time","2","3","chosen","5","6","7","8"])",
       R"({"local_time":"not a time","local_date":"2","timezone":"3","source":"chosen","morning_until":"5","day_until":"6","greeting":"7","moment":"8"})",
       ""},
      {"CallClock", R"(["1","2","3","system","5","6","7","8"])", "",
       "unknown variant `system`, expected one of `auto`, `chosen`, `fallback`"},
  };
  for (const auto& c : cases) check_read(c);
}

// Each member has a default, in the array form as well, so `[]` is as good as `{}` and a short
// array fills the members from the left. That is looser than CallLatency, which refuses an empty
// array.
TEST(TurnMetaRead, Table) {
  // `interrupted` is a plain boolean with false as its default; the other members are optional and
  // empty. That is why a null is refused for this one member and accepted for the rest.
  constexpr std::string_view kEmpty =
      R"({"tool_name":null,"tool_args":null,"tool_result":null,"tool_ok":null,"interrupted":false,"stt_ms":null,"llm_ms":null,"tts_ms":null})";
  // In `[null,null,null,true]` the fourth place is `tool_ok`, not `interrupted`, so changing the
  // order of the members would change what stored arrays mean. Eight values fill the record, and a
  // ninth is reported as trailing characters. `tool_args` is a string that happens to hold JSON:
  // its inner quotes come back escaped, and its content is not parsed.
  const ReadCase cases[] = {
      {"TurnMeta", "{}", kEmpty, ""},
      {"TurnMeta", "[]", kEmpty, ""},
      {"TurnMeta", R"({"interrupted":true,"speaker":"x"})",
       R"({"tool_name":null,"tool_args":null,"tool_result":null,"tool_ok":null,"interrupted":true,"stt_ms":null,"llm_ms":null,"tts_ms":null})",
       ""},
      {"TurnMeta", "[null,null,null,true]",
       R"({"tool_name":null,"tool_args":null,"tool_result":null,"tool_ok":true,"interrupted":false,"stt_ms":null,"llm_ms":null,"tts_ms":null})",
       ""},
      {"TurnMeta", R"(["lookup","{\"q\":1}","ok",false,true,1,2,3])",
       R"({"tool_name":"lookup","tool_args":"{\"q\":1}","tool_result":"ok","tool_ok":false,"interrupted":true,"stt_ms":1,"llm_ms":2,"tts_ms":3})",
       ""},
      {"TurnMeta", "[null,null,null,null,false,null,null,null,null]", "", "trailing characters"},
      {"TurnMeta", R"({"tool_ok":true,"tool_ok":false})", "", "duplicate field `tool_ok`"},
      {"TurnMeta", R"({"stt_ms":-1})", "", "invalid value: integer `-1`, expected u32"},
      {"TurnMeta", R"({"tts_ms":4294967296})", "", "invalid value: integer `4294967296`, expected u32"},
      {"TurnMeta", R"({"interrupted":null})", "", "invalid type: null, expected a boolean"},
      {"TurnMeta", R"({"Interrupted":true})", kEmpty, ""},
      {"TurnMeta", "null", "", "invalid type: null, expected struct TurnMeta"},
      {"TurnMeta", "{}{}", "", "trailing characters"},
  };
  for (const auto& c : cases) check_read(c);
}

// ---- command arguments ----

constexpr std::string_view kNoFilter =
    R"({"query":null,"agent_id":null,"status":null,"outcome":null,"mode":null,"source":null,"from_ms":null,"to_ms":null,"tests":null,"finished":null,"page":null,"page_size":null})";

// The rows name From::value because ReadCase reads from text by default. The input is then parsed
// to a general value first, and the filter is read from that, as it is for command arguments.
TEST(CallFilterRead, Table) {
  // Reading checks types and ranges but does not adjust anything: page 0, size 0 and a query of
  // two blanks are written back as given. The limits are applied later by call_page_number and
  // call_page_size. 9223372036854775808 is one above the signed 64-bit maximum. A short array
  // fills from the left, so `[null,"a1"]` sets `agent_id`, while thirteen elements are one too
  // many for twelve members.
  const ReadCase cases[] = {
      {"CallFilter", "{}", kNoFilter, "", From::value},
      {"CallFilter", R"({"status":null,"page":null})", kNoFilter, "", From::value},
      {"CallFilter", R"({"sort":"recent"})", kNoFilter, "", From::value},
      {"CallFilter", "null", "", "invalid type: null, expected struct CallFilter", From::value},
      {"CallFilter", R"("x")", "", R"(invalid type: string "x", expected struct CallFilter)", From::value},
      {"CallFilter", R"({"status":"Live"})", "",
       "unknown variant `Live`, expected one of `live`, `resolved`, `transferred`, `error`, `hangup`", From::value},
      {"CallFilter", R"({"status":{"live":null}})",
       R"({"query":null,"agent_id":null,"status":"live","outcome":null,"mode":null,"source":null,"from_ms":null,"to_ms":null,"tests":null,"finished":null,"page":null,"page_size":null})",
       "", From::value},
      {"CallFilter", R"({"mode":"hybrid","tests":"only","outcome":"not_achieved","source":"test_chat"})",
       R"({"query":null,"agent_id":null,"status":null,"outcome":"not_achieved","mode":"hybrid","source":"test_chat","from_ms":null,"to_ms":null,"tests":"only","finished":null,"page":null,"page_size":null})",
       "", From::value},
      {"CallFilter", R"({"tests":"all"})", "", "unknown variant `all`, expected `exclude` or `only`", From::value},
      {"CallFilter", R"({"from_ms":1.5})", "", "invalid type: floating point `1.5`, expected i64", From::value},
      {"CallFilter", R"({"from_ms":"1"})", "", R"(invalid type: string "1", expected i64)", From::value},
      {"CallFilter", R"({"to_ms":9223372036854775808})", "", "invalid value: integer `9223372036854775808`, expected i64",
       From::value},
      {"CallFilter", R"({"from_ms":-86400000,"to_ms":0})",
       R"({"query":null,"agent_id":null,"status":null,"outcome":null,"mode":null,"source":null,"from_ms":-86400000,"to_ms":0,"tests":null,"finished":null,"page":null,"page_size":null})",
       "", From::value},
      {"CallFilter", R"({"page":-1})", "", "invalid value: integer `-1`, expected u32", From::value},
      {"CallFilter", R"({"page_size":4294967296})", "", "invalid value: integer `4294967296`, expected u32",
       From::value},
      {"CallFilter", R"({"page":0,"page_size":0,"finished":false,"query":"  "})",
       R"({"query":"  ","agent_id":null,"status":null,"outcome":null,"mode":null,"source":null,"from_ms":null,"to_ms":null,"tests":null,"finished":false,"page":0,"page_size":0})",
       "", From::value},
      {"CallFilter", R"({"query":5})", "", "invalid type: integer `5`, expected a string", From::value},
      {"CallFilter", R"({"finished":"true"})", "", R"(invalid type: string "true", expected a boolean)", From::value},
      {"CallFilter", R"([null,"a1"])",
       R"({"query":null,"agent_id":"a1","status":null,"outcome":null,"mode":null,"source":null,"from_ms":null,"to_ms":null,"tests":null,"finished":null,"page":null,"page_size":null})",
       "", From::value},
      {"CallFilter", "[null,null,null,null,null,null,null,null,null,null,null,null,null]", "", "invalid length 13, expected fewer elements in array",
       From::value},
      // Arguments arrive as a general value: a key given twice keeps its later value.
      {"CallFilter", R"({"query":"first","query":"later"})",
       R"({"query":"later","agent_id":null,"status":null,"outcome":null,"mode":null,"source":null,"from_ms":null,"to_ms":null,"tests":null,"finished":null,"page":null,"page_size":null})",
       "", From::value},
  };
  for (const auto& c : cases) check_read(c);
}

// There are three outcomes to tell apart: an absent or null argument succeeds with no filter, a
// readable one succeeds with a filter, and an unreadable one is an error. A caller must therefore
// test for success first and for a filter second.
TEST(CallFilterRead, OptionalArgument) {
  auto absent = call_filter_arg_read(nullptr);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  // A default-constructed value is JSON null, so this is an argument that was passed but holds
  // nothing.
  json::Value null_arg;
  auto given_null = call_filter_arg_read(&null_arg);
  ASSERT_TRUE(given_null.ok());
  EXPECT_FALSE(given_null->has_value());
  json::Value agent = json::parse(R"({"agent_id":"a"})").value();
  auto given = call_filter_arg_read(&agent);
  ASSERT_TRUE(given.ok());
  ASSERT_TRUE(given->has_value());
  // The first dereference opens the result and the second the optional inside it; both were
  // asserted just above.
  EXPECT_EQ((*given)->agent_id, "a");
  // The array form puts 1 into `query`, the first member, which accepts text and not a number.
  json::Value bad = json::parse("[1]").value();
  EXPECT_FALSE(call_filter_arg_read(&bad).ok());
}

// `kind` decides which other members are required and may stand after them. Members that the
// chosen kind does not use are skipped. Unlike the filter itself, the selection has no array form.
TEST(CallSelectionRead, Table) {
  // A filter inside a selection must be an object: `{}` is enough to select with no conditions,
  // while null is refused. This differs from the command argument above, where null stands for no
  // filter. Here a missing or null filter is an error and does not widen the selection to all
  // calls.
  const ReadCase cases[] = {
      {"CallSelection", R"({"ids":["a","b"]})", "", "missing field `kind`", From::value},
      {"CallSelection", R"({"kind":"ids","ids":["a","b"]})", R"({"kind":"ids","ids":["a","b"]})", "", From::value},
      {"CallSelection", R"({"ids":[],"kind":"ids","extra":{"x":1}})", R"({"kind":"ids","ids":[]})", "", From::value},
      {"CallSelection", R"({"kind":"all"})", "", "unknown variant `all`, expected one of `ids`, `filter`, `callers`",
       From::value},
      {"CallSelection", R"({"kind":"IDS","ids":[]})", "", "unknown variant `IDS`", From::value},
      {"CallSelection", R"({"kind":1,"ids":[]})", "", "invalid type: integer `1`, expected string or map", From::value},
      {"CallSelection", R"({"kind":"ids"})", "", "missing field `ids`", From::value},
      {"CallSelection", R"({"kind":"ids","ids":["a",1]})", "", "invalid type: integer `1`, expected a string",
       From::value},
      {"CallSelection", R"({"kind":"ids","ids":"a"})", "", R"(invalid type: string "a", expected a sequence)",
       From::value},
      {"CallSelection", R"({"kind":"filter"})", "", "missing field `filter`", From::value},
      {"CallSelection", R"({"filter":{"status":"error"},"kind":"filter"})",
       R"({"kind":"filter","filter":{"query":null,"agent_id":null,"status":"error","outcome":null,"mode":null,"source":null,"from_ms":null,"to_ms":null,"tests":null,"finished":null,"page":null,"page_size":null}})",
       "", From::value},
      {"CallSelection", R"({"kind":"filter","filter":null})", "", "invalid type: null, expected struct CallFilter",
       From::value},
      {"CallSelection", R"({"kind":"callers","filter":{}})", "", "missing field `call_ids`", From::value},
      {"CallSelection", R"({"kind":"callers","call_ids":["c1"]})", "", "missing field `filter`", From::value},
      {"CallSelection", R"({"kind":"callers","call_ids":["c1"],"filter":{}})",
       std::string_view(R"({"kind":"callers","call_ids":["c1"],"filter":)"
                        R"({"query":null,"agent_id":null,"status":null,"outcome":null,"mode":null,"source":null,"from_ms":null,"to_ms":null,"tests":null,"finished":null,"page":null,"page_size":null}})"),
       "", From::value},
      {"CallSelection", R"(["ids",["a"]])", "", "invalid type: sequence, expected internally tagged enum CallSelection",
       From::value},
      {"CallSelection", "null", "", "invalid type: null, expected internally tagged enum CallSelection", From::value},
  };
  for (const auto& c : cases) check_read(c);
}

TEST(CallSelectionRead, VariantsCarryTheirMembers) {
  // `kind` comes last in this input, so the members before it must be kept until the variant is
  // known. The parsed value is a temporary that ends with this statement, so the strings in the
  // selection have to be its own copies.
  auto sel = json::read_value<CallSelection>(
      json::parse(R"({"filter":{"agent_id":"a"},"call_ids":["c1","c2"],"kind":"callers"})").value());
  ASSERT_TRUE(sel.ok()) << sel.error().message;
  EXPECT_EQ(sel->kind(), CallSelectionKind::callers);
  // std::get throws if the variant holds another type, so this line also checks that the stored
  // alternative agrees with the kind reported above.
  const auto& callers = std::get<CallSelectionCallers>(sel->v);
  EXPECT_EQ(callers.call_ids, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(callers.filter.agent_id, "a");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Page numbers start at 1, and out-of-range requests are moved to the nearest limit instead of
// being refused.
TEST(CallFilterPaging, DefaultsAndLimits) {
  EXPECT_EQ(call_page_number(std::nullopt), 1u);
  EXPECT_EQ(call_page_number(0), 1u);
  EXPECT_EQ(call_page_number(7), 7u);
  // With no size given the default is 25, or the caller's own default when one is passed, as the
  // 50 below shows.
  EXPECT_EQ(call_page_size(std::nullopt), 25u);
  EXPECT_EQ(call_page_size(std::nullopt, 50), 50u);
  // An explicit 0 is not taken as absent: it is raised to 1 and does not become 25. At the other
  // end, anything above 200 is lowered to 200.
  EXPECT_EQ(call_page_size(0), 1u);
  EXPECT_EQ(call_page_size(200), 200u);
  EXPECT_EQ(call_page_size(500), 200u);
  EXPECT_EQ(call_page_size(4294967295u), 200u);
  EXPECT_EQ(call_page_offset(1, 25), 0u);
  // Two pages of 25 come before page 3, so its offset is (3 - 1) * 25 = 50.
  EXPECT_EQ(call_page_offset(3, 25), 50u);
  // The product is 858993458800, which does not fit 32 bits, so the multiplication has to be done
  // in 64 bits. The ull suffix does the same for the expected side.
  EXPECT_EQ(call_page_offset(4294967295u, 200), 4294967294ull * 200);
}

}  // namespace
}  // namespace corvane
