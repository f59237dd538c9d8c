// A voice call that changes language half way, on the real clock, through
// the session's own start door and teardown: a Romanian agent that also
// speaks English (a profile with its own voice, transcription model, prompt
// and fillers), Soniox live transcription and OpenAI speech from the fake
// providers, an OpenAI-compatible chat stream, and the in-process test leg.
//
// The caller asks for English; the model answers with `schimba_limba` and
// its reply in English; the caller says a second line, whose answer comes
// late enough for a filler; the caller says goodbye and the model ends the
// call without a word of its own, so the English goodbye is spoken. What the providers were
// asked shows the switch: the voice of every synthesised text, the language
// and model each live stream was opened with, the instructions and tools of
// each model request.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/fake_provider.hpp"
#include "db/calls.hpp"
#include "db/turns.hpp"
#include "engine/session_start.hpp"
#include "base/log.hpp"
#include "support/call_leg.hpp"
#include "support/voice_call_world.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeProvider;
using testing::FakeProviderOptions;
using testing_leg::CallerFeeder;
using testing_leg::kAgentFellSilent;
using testing_leg::logged;
using testing_leg::PacedLine;
using testing_leg::RecordingLeg;
using testing_leg::VoiceCallWorld;
using testing_leg::wait_until;

constexpr const char* kGreeting = "Bună ziua, sunt Ana de la clinică.";
constexpr const char* kHeardAsk = "Hello, could we speak English, please?";
constexpr const char* kHeardBooking = "I would like an appointment tomorrow morning.";
constexpr const char* kHeardBye = "Thank you, goodbye.";
// The reply given with the switch: two sentences, synthesised one by one.
constexpr const char* kRaspunsOne = "Of course, we can speak English.";
constexpr const char* kRaspunsTwo = "How can I help you?";
const std::string kRaspuns = std::string(kRaspunsOne) + " " + kRaspunsTwo;
constexpr const char* kAnswer = "Tomorrow at ten is free.";
constexpr const char* kGoodbyeEn = "Thank you for calling, goodbye!";
constexpr const char* kFillerRo = "Un moment, vă rog.";
constexpr const char* kFillerEn = "Let me check that for you.";
constexpr const char* kPromptRo = "Ești recepționera clinicii.";
constexpr const char* kPromptEn = "You are the clinic's receptionist.";
constexpr const char* kSwitchLine = "limba apelului ro → en";

// Log records holding `part` that come after the first one holding `marker`,
// in order.
std::vector<std::string> logged_after(const log::Capture& cap, std::string_view marker, std::string_view part) {
  std::vector<std::string> out;
  bool seen = false;
  for (const auto& r : cap.records()) {
    if (!seen) {
      seen = r.text.find(marker) != std::string::npos;
      continue;
    }
    if (r.text.find(part) != std::string::npos) out.push_back(r.text);
  }
  return out;
}

// One live Soniox connection as the fake saw it: its start message, the log
// positions of its finalize requests and of its end.
struct SonioxConnection {
  json start;
  std::vector<std::size_t> finalizes;
  std::optional<std::size_t> closed_at;
};

std::vector<SonioxConnection> soniox_connections(const std::vector<json>& log) {
  std::vector<SonioxConnection> out;
  std::map<std::int64_t, std::size_t> by_conn;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const json& l = log[i];
    if (!l.contains("conn") || !l["conn"].is_number_integer()) continue;
    const std::int64_t conn = l["conn"].get<std::int64_t>();
    if (l.value("path", "") == "/transcribe-websocket") {
      by_conn[conn] = out.size();
      out.emplace_back();
      continue;
    }
    auto it = by_conn.find(conn);
    if (it == by_conn.end()) continue;
    SonioxConnection& c = out[it->second];
    if (l.value("closed", false)) {
      c.closed_at = i;
    } else if (l.value("ws", "") == "text") {
      const std::string data = l.value("data", "");
      if (c.start.is_null()) {
        c.start = json::parse(data);
      } else if (data.find("finalize") != std::string::npos) {
        c.finalizes.push_back(i);
      }
    }
  }
  return out;
}

TEST(VoiceCallLanguage, SwitchToEnglishMidCall) {
  json switch_call = {{"id", "call_lang"},
                      {"name", "schimba_limba"},
                      {"args", {"{\"limba\": \"EN \", ", std::string("\"raspuns\": \"") + kRaspuns + "\"}"}}};
  json answers = json::array();
  answers.push_back({{"tool_calls", {switch_call}}});
  // Late enough for a filler (due 800 ms after the caller's turn).
  answers.push_back({{"text", {kAnswer}}, {"first_ms", 4000}});
  answers.push_back({{"tool_calls", {{{"id", "call_bye"}, {"name", "inchide_apelul"}, {"args", {"{}"}}}}}});
  answers.push_back({{"text",
                      {"{\"rezumat\": \"Programare mâine.\", \"verdict\": \"partial\", "
                       "\"motiv\": \"Clientul a închis.\"}"}}});
  FakeProviderOptions opts;
  opts.providers = {"openai", "openai_chat", "soniox"};
  opts.settings = {{"soniox", {{"connections", {{{"text", kHeardAsk}}, {{"texts", {kHeardBooking, kHeardBye}}}}}}},
                   {"openai_chat", {{"answers", {{"m1", answers}}}}}};
  FakeProvider fake(opts);

  std::string bases =
      json{{"openai", fake.base()}, {"local_openai", fake.base() + "/v1"}, {"soniox", fake.base()}}.dump();
  VoiceCallWorld world("voicelang", bases, {{"openai", "sk-test"}, {"soniox", "sx-test"}}, SILERO_MODEL);
  ASSERT_TRUE(world.app);

  AgentInput agent;
  agent.name = "Ana";
  agent.prompt = kPromptRo;
  agent.first_message = kGreeting;
  agent.language = AgentLanguage::ro_RO;
  agent.llm = StageConfig{StageKind::local, "local_openai", "m1", std::nullopt};
  agent.stt = StageConfig{StageKind::cloud, "soniox", "stt-rt-v6", std::nullopt};
  agent.tts = StageConfig{StageKind::cloud, "openai", "tts-1", "alloy"};
  agent.advanced.opening = OpeningMode::fixed;
  auto& conv = agent.advanced.conversation;
  conv.fillers_for_replies = true;
  conv.fillers_for_tools = false;
  conv.filler_after_ms = 800;
  conv.filler_phrases = {kFillerRo};
  LanguageProfile english;
  english.language = AgentLanguage::en_US;
  english.tts = StageConfig{StageKind::cloud, "openai", "tts-1", "nova"};
  english.stt = StageConfig{StageKind::cloud, "soniox", "stt-rt-preview", std::nullopt};
  english.first_message = "Hello, this is Ana from the clinic.";
  english.goodbye_message = kGoodbyeEn;
  english.filler_phrases = {kFillerEn};
  english.prompt = kPromptEn;
  agent.languages = {english};

  log::Capture cap;
  auto leg = std::make_shared<RecordingLeg>(world.rt.clock());
  auto started = world.start_call(agent, leg);
  ASSERT_TRUE(started);
  engine::CallSessionHandle& handle = *started;
  const std::string call_id = handle.call_id;

  PacedLine line(handle.commands);
  CallerFeeder& caller = line.caller;
  const std::string_view kStreamOpened = "transcriere în flux (soniox)";

  ASSERT_TRUE(line.silence_until([&] { return logged(cap, kAgentFellSilent) == 1; })) << "the greeting never ended";
  ASSERT_EQ(logged(cap, kStreamOpened), 1u);

  // The caller asks for English; the model switches and its reply is heard
  // to its end.
  caller.play(testing_leg::caller_wav(std::string(CALL_FIXTURES) + "/phrase_ro.wav"));
  ASSERT_TRUE(line.silence_until([&] { return !logged_after(cap, kSwitchLine, kAgentFellSilent).empty(); }))
      << "the reply in the new language never ended";
  EXPECT_EQ(logged(cap, kStreamOpened), 2u) << "the live stream was opened again for the new language";

  // A line in English; its answer comes late, after a filler, and is heard
  // to its end (the leg is never more than 240 ms ahead of the ear).
  const std::size_t before_line_two = leg->total_samples();
  caller.play(testing_leg::caller_wav(std::string(CALL_FIXTURES) + "/phrase_en.wav"));
  ASSERT_TRUE(line.silence_until([&] {
    return world.host->count("call:turn", kAnswer) == 1 &&
           leg->total_samples() >= before_line_two + 2 * testing_leg::fake_sentence_samples();
  })) << "the answer in the new language never came";
  caller.silence(600ms);

  // The caller says goodbye; the model ends the call with no text, so the
  // session speaks the goodbye of the language the call is in and ends it.
  caller.play(testing_leg::caller_wav(std::string(CALL_FIXTURES) + "/phrase_en.wav"));
  ASSERT_TRUE(line.silence_until([&] { return handle.task.is_finished(); })) << "the call never ended";

  const std::vector<json> log = fake.log();

  // (1) Every text was synthesised in its language's voice: Romanian ones
  // with the agent's, English ones with the profile's.
  std::map<std::string, std::vector<std::string>> voices;  // input -> voices asked
  for (const auto& l : log)
    if (l.value("path", "") == "/audio/speech")
      voices[l["json"]["input"].get<std::string>()].push_back(l["json"]["voice"].get<std::string>());
  const std::vector<std::pair<std::string, std::string>> want_voice = {
      {kGreeting, "alloy"}, {kFillerRo, "alloy"}, {kRaspunsOne, "nova"}, {kRaspunsTwo, "nova"},
      {kFillerEn, "nova"},  {kAnswer, "nova"},    {kGoodbyeEn, "nova"}};
  for (const auto& [text, voice] : want_voice) EXPECT_EQ(voices[text], std::vector<std::string>{voice}) << text;

  // (2) The live stream was closed and opened again for English with the
  // profile's model: the first connection ended before the English line was
  // finalised on the second; each line was finalised on its own connection.
  auto conns = soniox_connections(log);
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_EQ(conns[0].start["language_hints"], json::array({"ro"}));
  EXPECT_EQ(conns[0].start["model"], "stt-rt-v6");
  EXPECT_EQ(conns[1].start["language_hints"], json::array({"en"}));
  EXPECT_EQ(conns[1].start["model"], "stt-rt-preview");
  ASSERT_EQ(conns[0].finalizes.size(), 1u);
  ASSERT_EQ(conns[1].finalizes.size(), 2u);
  ASSERT_TRUE(conns[0].closed_at);
  EXPECT_LT(*conns[0].closed_at, conns[1].finalizes[0]);

  // (3) The filler of the English line was the English one (the Romanian
  // clip rendered at the start was dropped at the switch).
  auto fillers = logged_after(cap, kSwitchLine, "rostește „");
  ASSERT_FALSE(fillers.empty());
  EXPECT_NE(fillers.front().find(kFillerEn), std::string::npos) << fillers.front();
  for (const auto& f : fillers) EXPECT_EQ(f.find(kFillerRo), std::string::npos) << f;

  // (4) The model: asked once for each caller line (the switch with its
  // spoken reply ended the first reply), then for the summary. The second
  // request carries the English instructions and tool set, and the result
  // of the switch.
  std::vector<json> chats;
  for (const auto& l : log)
    if (l.value("path", "").ends_with("/chat/completions")) chats.push_back(l["json"]);
  ASSERT_EQ(chats.size(), 4u);
  const json& first = chats[0]["messages"];
  const json& second = chats[1]["messages"];
  EXPECT_TRUE(first[0]["content"].get<std::string>().starts_with(kPromptRo));
  const std::string system_en = second[0]["content"];
  EXPECT_EQ(second[0]["role"], "system");
  EXPECT_TRUE(system_en.starts_with(kPromptEn)) << system_en;
  EXPECT_NE(system_en.find("Speak in English.\n"), std::string::npos);
  EXPECT_NE(chats[0]["tools"], chats[1]["tools"]) << "the tool set of the English variant";
  EXPECT_EQ(second.back()["role"], "user");
  EXPECT_EQ(second.back()["content"], kHeardBooking);

  // (5) The session announced the new language once, kept the switch in the
  // transcript, and ended the call after the English goodbye.
  EXPECT_EQ(logged(cap, std::string("apel ") + call_id + ": " + kSwitchLine + " (voce nova)"), 1u);
  EXPECT_EQ(world.host->count("call:state", "Limba apelului: engleză"), 1u);
  auto row = db::db_call_get(*world.app->db, call_id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->status, CallStatus::resolved);
  ASSERT_TRUE(row->end_reason);
  EXPECT_EQ(row->end_reason->kind, EndReasonKind::agent_hangup);
  auto turns = db::db_call_turns(*world.app->db, call_id);
  ASSERT_TRUE(turns.ok());
  struct Want {
    TurnRole role;
    std::string text;  // the text, or its start for a tool turn
  };
  const std::string switched =
      "schimba_limba → Gata: apelul continuă în engleză; vocea și transcrierea au fost "
      "schimbate. Vorbește de acum în engleză. Replica ta a fost deja rostită clientului: „" +
      std::string(kRaspuns) + "”. Nu o repeta.";
  const std::vector<Want> want = {
      {TurnRole::agent, kGreeting},  {TurnRole::caller, kHeardAsk},         {TurnRole::agent, kRaspuns},
      {TurnRole::tool, switched},    {TurnRole::caller, kHeardBooking},     {TurnRole::agent, kAnswer},
      {TurnRole::caller, kHeardBye}, {TurnRole::tool, "inchide_apelul → "}, {TurnRole::agent, kGoodbyeEn}};
  ASSERT_EQ(turns->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*turns)[i].role, want[i].role) << i;
    if (want[i].role == TurnRole::tool && want[i].text.ends_with("→ ")) {
      EXPECT_TRUE((*turns)[i].text.starts_with(want[i].text)) << (*turns)[i].text;
    } else {
      EXPECT_EQ((*turns)[i].text, want[i].text) << i;
    }
  }
  EXPECT_EQ((*turns)[3].meta.tool_ok, std::optional<bool>(true));
}

}  // namespace
}  // namespace corvane
