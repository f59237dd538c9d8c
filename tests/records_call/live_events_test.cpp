// Live-call event payloads, the socket messages and the webhook delivery
// outcomes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "i18n/language.hpp"
#include "models/call/data_changed.hpp"
#include "models/call/live_events.hpp"
#include "models/call/webhook_delivery.hpp"
#include "sample_calls.hpp"

namespace corvane {
namespace {

// The general value form sorts keys by byte order, so `call_id` leads although the struct is
// filled with the source and status right after it. The nested end reason is sorted too, `detail`
// before `kind`. Unset optionals stay in the object as null, so a listener can read each key
// without testing for its presence.
TEST(EventPayloads, EndedIsWrittenWithSortedKeysAndNulls) {
  CallEndedEvent e{"c1", CallSource::sip, CallStatus::resolved, 0, std::nullopt, std::nullopt};
  EXPECT_EQ(json::dump(call_ended_payload(e)),
            R"({"call_id":"c1","duration_ms":0,"end_reason":null,"error":null,"source":"sip","status":"resolved"})");
  // The same event is changed in place, so the second text differs from the first in just these
  // three members.
  e.error = "ups";
  e.end_reason = CallEndReason{EndReasonKind::connection_lost, "ws closed"};
  e.duration_ms = 61000;
  EXPECT_EQ(json::dump(call_ended_payload(e)),
            R"({"call_id":"c1","duration_ms":61000,"end_reason":{"detail":"ws closed","kind":"connection_lost"},"error":"ups","source":"sip","status":"resolved"})");
}

TEST(EventPayloads, StatePartialTurnStarted) {
  EXPECT_EQ(json::dump(call_state_payload({"c1", CallPhase::transferring, std::nullopt})),
            R"({"call_id":"c1","detail":null,"phase":"transferring"})");
  EXPECT_EQ(json::dump(call_partial_payload({"c1", TurnRole::caller, "Aș vrea"})),
            R"({"call_id":"c1","role":"caller","text":"Aș vrea"})");
  CallTurn t{"c1", 0, TurnRole::agent, "Bună", 10, TurnMeta{}};
  // The id of the call appears twice here, beside the turn and inside it, because the payload
  // wraps the complete turn record under `turn`.
  EXPECT_EQ(json::dump(call_turn_payload(t)),
            R"({"call_id":"c1","turn":{"at_ms":10,"call_id":"c1","idx":0,"meta":{"interrupted":false,"llm_ms":null,"stt_ms":null,"tool_args":null,"tool_name":null,"tool_ok":null,"tool_result":null,"tts_ms":null},"role":"agent","text":"Bună"}})");
  CallRecord c = testing::finished_call(1);
  json::Value started = call_started_payload(c);
  // The size is pinned before the member is read, so an extra key beside `call` would fail the
  // test.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started["call"], json::to_value(c));
  EXPECT_EQ(json::dump(call_phase_to_value(CallPhase::ending)), R"("ending")");
}

// Levels have a direct text writer and a value form, and the two must agree to the byte. The
// arguments are given caller first, then agent, while the output has `agent` first because its
// keys are sorted.
TEST(EventPayloads, LevelTextMatchesTheValueForm) {
  // The pairs cover a float with no exact decimal form, whole and fractional values, a very small
  // number, and the two kinds that JSON cannot express.
  const float levels[][2] = {{0.6f, 0.0f}, {1.0f, 0.25f}, {0.123456f, 1e-8f}, {NAN, INFINITY}};
  for (const auto& l : levels) {
    std::string text = call_level_payload_text("c-ș", l[0], l[1]);
    EXPECT_EQ(text, json::dump(call_level_payload({"c-ș", l[0], l[1]})));
  }
  // Comparing both forms with each other would miss a mistake they share, so literals are pinned
  // as well. The float 0.6f is widened to double before printing, hence 0.6000000238418579, and
  // zero keeps its `.0`.
  EXPECT_EQ(call_level_payload_text("c1", 0.6f, 0.0f),
            R"({"agent":0.0,"call_id":"c1","caller":0.6000000238418579})");
  EXPECT_EQ(call_level_payload_text("c1", NAN, 1.0f), R"({"agent":1.0,"call_id":"c1","caller":null})");
}

TEST(EventPayloads, AudioIsLittleEndianBase64) {
  // In groups of three, 00 00 01 gives AAAB, 00 FF FF gives AP// and the last two bytes 00 01 give
  // AAE= with one padding sign. Big-endian samples would change the text.
  const std::int16_t samples[] = {0, 1, -1, 256};  // 00 00 01 00 FF FF 00 01
  EXPECT_EQ(call_audio_payload_text("c1", 16000, samples),
            R"({"call_id":"c1","pcm16_b64":"AAABAP//AAE=","sample_rate":16000})");
  // No samples give an empty string rather than null.
  EXPECT_EQ(call_audio_payload_text("c1", 8000, {}), R"({"call_id":"c1","pcm16_b64":"","sample_rate":8000})");
  // A 20 ms frame: same text as the value form.
  std::vector<std::int16_t> frame(320);
  // The product is unsigned, so for i below 155 the subtraction wraps, and the cast to 16 bits
  // brings back the negative sample. Values run from -15000 at i = 0 to 15943 at i = 319, so both
  // signs are covered.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::int16_t>(i * 97 - 15000);
  std::string b64;
  append_pcm16_base64(b64, frame);
  // 640 bytes are 213 groups of three and one byte over, which makes 214 groups of four
  // characters.
  EXPECT_EQ(b64.size(), 856u);  // 640 bytes
  // The quote in the id checks that the direct writer escapes text as the value form does.
  EXPECT_EQ(call_audio_payload_text("c\"1", 16000, frame),
            json::dump(call_audio_payload({"c\"1", 16000, b64})));
}

TEST(DataChangedPayload, IdAlwaysPresent) {
  EXPECT_EQ(json::dump(data_changed_payload(DataEntity::settings, std::nullopt)),
            R"({"entity":"settings","id":null})");
  EXPECT_EQ(json::dump(data_changed_payload(DataEntity::calls, "c0000042")), R"({"entity":"calls","id":"c0000042"})");
  EXPECT_EQ(json::enum_text(DataEntity::mcp), "mcp");
}

// Unknown keys are skipped and `type` may stand anywhere, but a repeated `type` is refused even
// when both words agree. A one-element array is accepted in place of the object, while a bare
// string is not.
TEST(VoiceClientMessageRead, Table) {
  struct Case {
    std::string_view frame;
    // A set type marks a row that must be read; an empty one marks a row that must be refused with
    // the error text below.
    std::optional<VoiceClientMessageType> type;
    std::string_view error;
  } cases[] = {
      {R"({"type":"stop"})", VoiceClientMessageType::stop, ""},
      {R"({"at":12,"type":"stop","why":{"x":[1]}})", VoiceClientMessageType::stop, ""},
      {R"( {"type":"playback_done"} )", VoiceClientMessageType::playback_done, ""},
      {R"(["playback_done"])", VoiceClientMessageType::playback_done, ""},
      {R"({"type":"PlaybackDone"})", std::nullopt, "unknown variant `PlaybackDone`, expected `playback_done` or `stop`"},
      {R"({"kind":"stop"})", std::nullopt, "missing field `type`"},
      {R"({"type":"stop","type":"stop"})", std::nullopt, "duplicate field `type`"},
      {R"({"type":5})", std::nullopt, "expected value"},
      {R"({"type":"stop"} x)", std::nullopt, "trailing characters"},
      {R"({"type":"stop")", std::nullopt, "EOF while parsing an object"},
      {"[]", std::nullopt, "invalid length 0"},
      {R"("stop")", std::nullopt, R"(invalid type: string "stop", expected internally tagged enum VoiceClientMessage)"},
      {"", std::nullopt, "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto m = voice_client_message_read(c.frame);
    if (c.type) {
      // A failed ASSERT leaves the whole test, so the rows after it are not run. It has to come
      // before `m->type`, which needs a successful result.
      ASSERT_TRUE(m.ok()) << m.error().message;
      EXPECT_EQ(m->type, *c.type);
    } else {
      ASSERT_FALSE(m.ok());
      // The row gives the start of the message; the position is checked apart, without pinning the
      // column.
      EXPECT_TRUE(m.error().message.starts_with(c.error)) << m.error().message;
      EXPECT_NE(m.error().message.find(" at line 1 column "), std::string::npos) << m.error().message;
    }
  }
}

TEST(SocketMessages, ServerAndMonitorShapes) {
  // Socket messages put `type` first and then the members in a fixed order, unlike the sorted
  // event payloads above.
  EXPECT_EQ(voice_server_message_write(VoiceReady{"c1"}), R"({"type":"ready","call_id":"c1"})");
  EXPECT_EQ(voice_server_message_write(VoiceClear{}), R"({"type":"clear"})");
  EXPECT_EQ(voice_server_message_write(VoiceEnded{CallStatus::hangup, std::nullopt}),
            R"({"type":"ended","status":"hangup","error":null})");
  EXPECT_EQ(voice_server_message_write(VoiceEnded{CallStatus::error, "STT"}),
            R"({"type":"ended","status":"error","error":"STT"})");
  EXPECT_EQ(monitor_message_write(MonitorReady{"c1", 16000, 2}),
            R"({"type":"ready","call_id":"c1","sample_rate":16000,"channels":2})");
  EXPECT_EQ(monitor_message_write(MonitorClear{}), R"({"type":"clear"})");
  EXPECT_EQ(monitor_message_write(MonitorEnded{CallStatus::transferred}), R"({"type":"ended","status":"transferred"})");
}

TEST(WebhookDeliveryOutcome, Cases) {
  // The arguments are the time, the latency, the status and the body. A 204 counts as delivered,
  // and its body does not reach the record.
  auto ok = webhook_delivery_answered(1000, 80, 204, "ignored");
  EXPECT_EQ(json::to_text(ok), R"({"at":1000,"ok":true,"status_code":204,"latency_ms":80,"error":null})");

  // After trimming, the body has 150 + 5 + 145 = 300 characters, of which 200 are kept: 150, the 5
  // accented letters and 45 more. Those five take two bytes each, so a cut at 200 bytes would
  // leave 40 of the last letter instead of 45.
  std::string body = " \n\t" + std::string(150, 'a') + "ăîșțâ" + std::string(145, 'b') + "  \n";
  auto not_found = webhook_delivery_answered(1000, 80, 404, body);
  EXPECT_FALSE(not_found.ok);
  EXPECT_EQ(not_found.status_code, 404);
  EXPECT_EQ(not_found.error, "HTTP 404: " + std::string(150, 'a') + "ăîșțâ" + std::string(45, 'b'));

  // A body of blanks trims to nothing, and the prefix keeps its trailing space.
  auto empty_body = webhook_delivery_answered(1000, 5, 500, "   ");
  EXPECT_EQ(empty_body.error, "HTTP 500: ");
  // A redirect is an answer, but it does not count as delivered.
  auto redirect = webhook_delivery_answered(1000, 5, 302, "");
  EXPECT_FALSE(redirect.ok);

  // The message language is state kept outside the delivery call, so it is set before each
  // expectation. The 10000 ms passed in serve both as the latency and, divided by 1000, as the
  // seconds in the sentence.
  ui_language_set(1);
  auto late = webhook_delivery_timed_out(2000, 10000);
  EXPECT_EQ(json::to_text(late),
            R"({"at":2000,"ok":false,"status_code":null,"latency_ms":10000,"error":"The server didn't respond within 10 s."})");
  ui_language_set(0);
  EXPECT_EQ(webhook_delivery_timed_out(2000, 10000).error, "Serverul nu a răspuns în 10 s.");

  // The given message is stored as it stands, with no status because no answer came.
  auto failed = webhook_delivery_failed(3000, 3, "connection refused");
  EXPECT_EQ(json::to_text(failed),
            R"({"at":3000,"ok":false,"status_code":null,"latency_ms":3,"error":"connection refused"})");
}

}  // namespace
}  // namespace corvane
