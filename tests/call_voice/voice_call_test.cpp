// One whole voice call on the real clock, through the session's own start
// door and teardown, against the fake providers of tests/peers (OpenAI
// per-utterance transcription and 24 kHz speech, an OpenAI-compatible chat
// stream) and the in-process test leg: the greeting, a Romanian caller line,
// the answer, a second line, the caller talking over the long second answer,
// and the caller hanging up.
//
// The caller's line is paced like a phone line (one 20 ms frame per 20 ms);
// every other wait is on something the test can see: a log line of the
// session, an event, the audio the leg received, a line of the fake's log.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include "common/fake_provider.hpp"
#include "db/calls.hpp"
#include "db/turns.hpp"
#include "engine/session_start.hpp"
#include "json/value.hpp"
#include "app/app_state.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "support/call_leg.hpp"
#include "support/voice_call_world.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::FakeProviderOptions;
using testing_leg::CallerFeeder;
using testing_leg::kAgentFellSilent;
using testing_leg::RecordingLeg;
using testing_leg::VoiceCallWorld;
using testing_leg::logged;
using testing_leg::PacedLine;
using testing_leg::wait_until;

// Swings between -1000 and 1000 per second of 16 kHz samples: twice the
// frequency of a tone.
double swings_per_second(const std::vector<std::int16_t>& v) {
  std::size_t n = 0;
  int side = 0;
  for (auto x : v) {
    int now = x > 1000 ? 1 : x < -1000 ? -1 : 0;
    if (now != 0 && now != side) {
      if (side != 0) ++n;
      side = now;
    }
  }
  return v.empty() ? 0 : static_cast<double>(n) * 16000.0 / static_cast<double>(v.size());
}

std::optional<double> soxi_seconds(const std::string& path) {
  std::string cmd = "soxi -D '" + path + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  char buf[64] = {};
  bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  ::pclose(p);
  if (!got) return std::nullopt;
  return std::strtod(buf, nullptr);
}

constexpr const char* kGreeting = "Bună ziua, sunt Ana de la clinică.";
constexpr const char* kHeardBooking = "Bună ziua, aș dori să fac o programare pentru mâine dimineață.";
constexpr const char* kHeardHour = "La ora zece, dacă se poate.";
constexpr const char* kHeardOver = "Stați puțin, am o întrebare despre preț.";
constexpr const char* kAnswerOne = "Sigur. La ce oră v-ar conveni?";
// The long second answer: four sentences arrive, then the model stalls, so
// the reply is still under way when the caller talks over it.
const std::vector<std::string> kAnswerTwo = {"Ora zece este liberă. ", "Medicul vă așteaptă la etajul doi. ",
                                             "Vă rog să veniți cu zece minute mai devreme. ",
                                             "Aduceți și buletinul, vă rog. "};

// The clinic's receptionist: the fake's OpenAI transcription and speech, its
// OpenAI-compatible chat as a local model, a fixed greeting.
AgentInput clinic_agent() {
  AgentInput agent;
  agent.name = "Ana";
  agent.prompt = "Ești recepționera clinicii.";
  agent.first_message = kGreeting;
  agent.language = AgentLanguage::ro_RO;
  agent.llm = StageConfig{StageKind::local, "local_openai", "m1", std::nullopt};
  agent.stt = StageConfig{StageKind::cloud, "openai", "whisper-1", std::nullopt};
  agent.tts = StageConfig{StageKind::cloud, "openai", "tts-1", "alloy"};
  agent.advanced.opening = OpeningMode::fixed;
  // Fillers come after a delay of the real clock: off, so that every piece
  // of agent audio is one the script asked for.
  agent.advanced.conversation.fillers_for_replies = false;
  agent.advanced.conversation.fillers_for_tools = false;
  return agent;
}

TEST(VoiceCall, ScriptedCallEndToEnd) {
  nlohmann::json answers = nlohmann::json::array();
  answers.push_back({{"text", {kAnswerOne}}});
  // The role, the four sentences, and then nothing more.
  std::vector<std::string> answer_two = kAnswerTwo;
  answer_two.push_back("Mai aveți întrebări?");
  answers.push_back({{"text", answer_two}, {"stall_after", 1 + kAnswerTwo.size()}});
  answers.push_back({{"text", {"Desigur."}}, {"stall_after", 0}});
  // The after-call summary (past the end of the list the last answer comes
  // again).
  answers.push_back({{"text", {"{\"rezumat\": \"Programare mâine la ora zece.\", \"verdict\": \"partial\", "
                               "\"motiv\": \"Clientul a închis.\"}"}}});
  FakeProviderOptions opts;
  opts.providers = {"openai", "openai_chat"};
  opts.settings = {{"openai", {{"transcripts", {kHeardBooking, kHeardHour, kHeardOver}}}},
                   {"openai_chat", {{"answers", {{"m1", answers}}}}}};
  FakeProvider fake(opts);

  std::string bases = nlohmann::json{{"openai", fake.base()}, {"local_openai", fake.base() + "/v1"}}.dump();
  VoiceCallWorld world("voicecall", bases, {{"openai", "sk-test"}}, SILERO_MODEL);
  ASSERT_TRUE(world.app);
  AppState* app = world.app.get();
  auto& host = world.host;
  runtime::Runtime& rt = world.rt;

  const AgentInput agent = clinic_agent();

  log::Capture cap;
  auto leg = std::make_shared<RecordingLeg>(rt.clock());
  auto started = world.start_call(agent, leg);
  ASSERT_TRUE(started);
  engine::CallSessionHandle& handle = *started;
  const std::string call_id = handle.call_id;

  PacedLine line(handle.commands);
  CallerFeeder& caller = line.caller;
  const std::size_t per_sentence = testing_leg::fake_sentence_samples();

  // The greeting, heard to its end.
  ASSERT_TRUE(line.silence_until([&] { return logged(cap, kAgentFellSilent) == 1; })) << "the greeting never ended";
  const std::size_t greeting_samples = leg->total_samples();
  EXPECT_EQ(greeting_samples, per_sentence);

  // The first line, then the answer, heard to its end.
  caller.play(testing_leg::caller_wav(std::string(CALL_FIXTURES) + "/phrase_ro.wav"));
  ASSERT_TRUE(line.silence_until([&] { return logged(cap, kAgentFellSilent) == 2; })) << "the first answer never ended";
  const std::size_t answer_one_end = leg->total_samples();
  // One spoken piece: the splitter joins the one-word "Sigur." to the next
  // sentence.
  EXPECT_EQ(answer_one_end - greeting_samples, per_sentence);

  // The second line; once about a second of the long answer has been sent
  // (the leg is never more than 240 ms ahead of the caller's ear), the
  // caller talks over it. The model is still streaming the answer, so the
  // agent is speaking however late this comes.
  caller.play(testing_leg::caller_wav(std::string(CALL_FIXTURES) + "/caller_hour.wav"));
  ASSERT_TRUE(line.silence_until([&] { return leg->total_samples() >= answer_one_end + 2 * per_sentence; }))
      << "the second answer never started";
  caller.play(testing_leg::caller_wav(std::string(CALL_FIXTURES) + "/caller_over.wav"));
  ASSERT_TRUE(line.silence_until([&] { return host->count("call:turn", "întrebare despre preț") == 1; }))
      << "the caller's line over the answer never became a turn";
  const std::uint64_t fed_ms = caller.fed_ms();
  ASSERT_TRUE(handle.commands->post(engine::transport::CallerHangup{}));
  // The teardown runs to its end (the summary included).
  ASSERT_TRUE(wait_until([&] { return handle.task.is_finished(); }));

  // The speech-to-text fake got one 16 kHz WAV per utterance, each at least
  // as long as the line spoken.
  std::vector<std::uint64_t> wav_bytes;
  for (const auto& l : fake.log()) {
    if (!l.contains("wav")) continue;
    EXPECT_EQ(l["wav"]["rate"], 16000);
    wav_bytes.push_back(l["wav"]["data_bytes"].get<std::uint64_t>());
  }
  ASSERT_EQ(wav_bytes.size(), 3u);
  const std::vector<std::string> lines = {"phrase_ro", "caller_hour", "caller_over"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto spoken = testing_leg::caller_wav(std::string(CALL_FIXTURES) + "/" + lines[i] + ".wav");
    EXPECT_GE(wav_bytes[i], spoken.size() * 2 * 9 / 10) << lines[i];
    EXPECT_LE(wav_bytes[i], (spoken.size() + 32000) * 2) << lines[i];
  }

  // The leg got 16 kHz audio (the fake's 440 Hz tone, resampled from 24 kHz)
  // and exactly one flush: at the barge-in, inside the second answer.
  std::vector<std::int16_t> agent_audio;
  for (const auto& p : leg->pieces()) agent_audio.insert(agent_audio.end(), p.samples.begin(), p.samples.end());
  EXPECT_NEAR(swings_per_second(agent_audio), 880.0, 20.0);
  auto flushes = leg->flushes();
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_GT(flushes[0].samples_before, answer_one_end);
  EXPECT_EQ(leg->total_samples(), flushes[0].samples_before) << "nothing was sent after the cut";

  // The call row.
  auto row = db::db_call_get(*app->db, call_id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->status, CallStatus::hangup);
  ASSERT_TRUE(row->end_reason);
  EXPECT_EQ(row->end_reason->kind, EndReasonKind::caller_hangup);
  EXPECT_EQ(row->summary, std::optional<std::string>("Programare mâine la ora zece."));

  // The turns, in order.
  auto turns = db::db_call_turns(*app->db, call_id);
  ASSERT_TRUE(turns.ok());
  struct Want {
    TurnRole role;
    std::string text;
    bool interrupted;
  };
  const std::string said_before_cut = "Ora zece este liberă. Medicul vă așteaptă la etajul doi. Vă rog să veniți cu "
                                      "zece minute mai devreme. Aduceți și buletinul, vă rog. …";
  std::vector<Want> want = {{TurnRole::agent, kGreeting, false},     {TurnRole::caller, kHeardBooking, false},
                            {TurnRole::agent, kAnswerOne, false},    {TurnRole::caller, kHeardHour, false},
                            {TurnRole::agent, said_before_cut, true}, {TurnRole::caller, kHeardOver, false}};
  ASSERT_EQ(turns->size(), want.size());
  std::int64_t last_at = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const CallTurn& t = (*turns)[i];
    EXPECT_EQ(t.idx, i);
    EXPECT_EQ(t.role, want[i].role) << i;
    EXPECT_EQ(t.text, want[i].text) << i;
    EXPECT_EQ(t.meta.interrupted, want[i].interrupted) << i;
    EXPECT_GE(t.at_ms, last_at) << i;
    last_at = t.at_ms;
  }

  // The recording: the caller's line with the agent mixed in, as long as the
  // line was open (within the audio still held when the call ended).
  ASSERT_TRUE(row->recording_path);
  auto seconds = soxi_seconds(*row->recording_path);
  ASSERT_TRUE(seconds);
  ASSERT_TRUE(row->duration_ms);
  EXPECT_NEAR(*seconds * 1000.0, static_cast<double>(fed_ms), 500.0);
  EXPECT_LE(*seconds * 1000.0, static_cast<double>(*row->duration_ms) + 500.0);
}

// The same providers behind a server that closes every kept-alive
// connection once its answer is out, its close crossing the client's next
// request on the way, so that a request written on a kept connection is
// never read (a caller pausing about as long as the server's idle limit).
// The transcriptions, the generations and the syntheses that meet that close
// go once more on new connections: the call goes on, the caller is answered
// twice, and the call ends with the caller hanging up.
TEST(VoiceCall, ACallWhoseProvidersCloseIdleConnectionsGoesOnAndIsAnswered) {
  constexpr const char* kAnswerTwoA = "Ora zece este liberă.";
  constexpr const char* kAnswerTwoB = "Medicul vă așteaptă la etajul doi.";
  nlohmann::json answers = nlohmann::json::array();
  answers.push_back({{"text", {kAnswerOne}}});
  answers.push_back({{"text", {std::string(kAnswerTwoA) + " ", kAnswerTwoB}}});
  answers.push_back({{"text", {"{\"rezumat\": \"Programare la ora zece.\", \"verdict\": \"partial\", "
                               "\"motiv\": \"Clientul a închis.\"}"}}});
  FakeProviderOptions opts;
  opts.providers = {"openai", "openai_chat"};
  opts.settings = {{"openai", {{"transcripts", {kHeardBooking, kHeardHour}}}},
                   {"openai_chat", {{"answers", {{"m1", answers}}}}},
                   {"idle_close", {{"after_ms", 0}, {"delay_ms", 100}, {"crossing", true}}}};
  FakeProvider fake(opts);

  std::string bases = nlohmann::json{{"openai", fake.base()}, {"local_openai", fake.base() + "/v1"}}.dump();
  VoiceCallWorld world("voiceidle", bases, {{"openai", "sk-test"}}, SILERO_MODEL);
  ASSERT_TRUE(world.app);
  AppState* app = world.app.get();

  const AgentInput agent = clinic_agent();

  log::Capture cap;
  auto leg = std::make_shared<RecordingLeg>(world.rt.clock());
  auto started = world.start_call(agent, leg);
  ASSERT_TRUE(started);
  engine::CallSessionHandle& handle = *started;
  PacedLine line(handle.commands);
  CallerFeeder& caller = line.caller;

  ASSERT_TRUE(line.silence_until([&] { return logged(cap, kAgentFellSilent) == 1; })) << "the greeting never ended";
  caller.play(testing_leg::caller_wav(std::string(CALL_FIXTURES) + "/phrase_ro.wav"));
  ASSERT_TRUE(line.silence_until([&] { return logged(cap, kAgentFellSilent) == 2; })) << "the first answer never ended";
  caller.play(testing_leg::caller_wav(std::string(CALL_FIXTURES) + "/caller_hour.wav"));
  ASSERT_TRUE(line.silence_until([&] { return logged(cap, kAgentFellSilent) == 3; })) << "the second answer never ended";
  ASSERT_TRUE(handle.commands->post(engine::transport::CallerHangup{}));
  ASSERT_TRUE(wait_until([&] { return handle.task.is_finished(); }));

  // Each kind of request met the close on a kept connection at least once.
  std::set<std::string> unread;
  for (const auto& l : fake.log()) {
    if (!l.contains("unread")) continue;
    const std::string request_line = l["unread"].get<std::string>();
    for (const char* path : {"/audio/transcriptions ", "/chat/completions ", "/audio/speech "})
      if (request_line.find(path) != std::string::npos) unread.insert(path);
  }
  EXPECT_EQ(unread, (std::set<std::string>{"/audio/transcriptions ", "/chat/completions ", "/audio/speech "}));

  auto row = db::db_call_get(*app->db, handle.call_id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->status, CallStatus::hangup);
  ASSERT_TRUE(row->end_reason);
  EXPECT_EQ(row->end_reason->kind, EndReasonKind::caller_hangup);
  auto turns = db::db_call_turns(*app->db, handle.call_id);
  ASSERT_TRUE(turns.ok());
  std::vector<std::pair<TurnRole, std::string>> said;
  for (const CallTurn& t : *turns) said.emplace_back(t.role, t.text);
  const std::vector<std::pair<TurnRole, std::string>> want = {
      {TurnRole::agent, kGreeting},
      {TurnRole::caller, kHeardBooking},
      {TurnRole::agent, kAnswerOne},
      {TurnRole::caller, kHeardHour},
      {TurnRole::agent, std::string(kAnswerTwoA) + " " + kAnswerTwoB}};
  EXPECT_EQ(said, want);
}

}  // namespace
}  // namespace corvane
