// The voice-activity detector on synthetic tone bursts (level mode), with a
// scripted model verdict (model mode rules), and with the real Silero model
// on espeak-ng speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "audio_fixtures.hpp"
#include "audio/convert.hpp"
#include "engine/vad/detector.hpp"

namespace corvane::engine::vad {
namespace {

using Kind = VadEvent::Kind;
constexpr std::size_t kFrame = 320;

std::vector<std::int16_t> tone(std::size_t frames, double amplitude = 10000.0) {
  std::vector<std::int16_t> s(frames * kFrame);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::int16_t(amplitude * std::sin(double(i) * 0.2));
  return s;
}
std::vector<std::int16_t> silence(std::size_t frames) { return std::vector<std::int16_t>(frames * kFrame, 0); }
std::vector<std::int16_t> operator+(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Events with the index of the frame that produced them.
struct Timed {
  std::size_t frame;
  Kind kind;
  std::size_t samples;
};
std::vector<Timed> run_frames(VoiceActivityDetector& d, const std::vector<std::int16_t>& s) {
  std::vector<Timed> out;
  for (std::size_t f = 0; f * kFrame < s.size(); ++f) {
    auto events = vad_process(d, std::span<const std::int16_t>(s.data() + f * kFrame, kFrame));
    for (auto& e : events) out.push_back({f, e.kind, e.samples.size()});
  }
  return out;
}
std::vector<Kind> kinds(const std::vector<Timed>& t) {
  std::vector<Kind> k;
  for (auto& e : t) k.push_back(e.kind);
  return k;
}

TEST(VadLevel, StartAfter200msWithPreRollAndConfirmAt250) {
  VoiceActivityDetector d;
  auto t = run_frames(d, silence(50) + tone(20) + silence(40));
  ASSERT_EQ(kinds(t), (std::vector<Kind>{Kind::SpeechStart, Kind::SpeechConfirmed, Kind::SpeechEnd}));
  EXPECT_EQ(t[0].frame, 50u + 9);   // the 10th speech frame
  EXPECT_EQ(t[1].frame, 50u + 12);  // the 13th
  EXPECT_EQ(t[2].frame, 50u + 20 + 34);
  // 500 ms of pre-roll, the tone, 35 silent frames.
  EXPECT_EQ(t[2].samples, 8000u + 20 * kFrame + 35 * kFrame);
  EXPECT_EQ(d.end_silence_ms, 700u);
  EXPECT_EQ(d.utterance_speech_ms, 400u);
  EXPECT_EQ(d.speech_ms_total, 400u);
}

TEST(VadLevel, ShortClickEndsUpInThePreRoll) {
  VoiceActivityDetector d;
  // Four silent frames are bridged; the fifth abandons the start.
  auto t = run_frames(d, silence(30) + tone(5) + silence(5));
  EXPECT_TRUE(t.empty());
  EXPECT_FALSE(d.in_utterance);
  EXPECT_TRUE(d.tentative.empty());
  ASSERT_EQ(d.pre_roll.size(), 8000u);
  // The click sits in the pre-roll, followed by the five silent frames.
  auto click = tone(5);
  std::size_t at = 8000 - 5 * kFrame - click.size();
  EXPECT_TRUE(std::equal(click.begin(), click.end(), d.pre_roll.begin() + std::ptrdiff_t(at)));
}

TEST(VadLevel, StartBridgesUpTo80msOfSilence) {
  struct Case {
    std::size_t gap_frames;
    bool opens;
  };
  for (auto c : {Case{4, true}, Case{5, false}}) {
    VoiceActivityDetector d;
    auto t = run_frames(d, silence(30) + tone(6) + silence(c.gap_frames) + tone(5) + silence(2));
    bool opened = !t.empty() && t[0].kind == Kind::SpeechStart;
    EXPECT_EQ(opened, c.opens) << c.gap_frames << " silent frames";
  }
}

TEST(VadLevel, PatienceDefaultAndShortAnswer) {
  struct Case {
    bool short_mode;
    std::size_t speech_frames;
    std::size_t silent_frames_to_end;
  };
  for (auto c : {Case{false, 20, 35}, Case{true, 20, 23}, Case{true, 35, 23}, Case{true, 36, 35}}) {
    VoiceActivityDetector d;
    d.short_answer_mode = c.short_mode;
    auto t = run_frames(d, silence(30) + tone(c.speech_frames) + silence(60));
    ASSERT_FALSE(t.empty());
    ASSERT_EQ(t.back().kind, Kind::SpeechEnd);
    EXPECT_EQ(t.back().frame, 30 + c.speech_frames + c.silent_frames_to_end - 1)
        << "short " << c.short_mode << " speech " << c.speech_frames;
  }
}

TEST(VadLevel, LongUtteranceEndsAt30sAndTheNextOneOpens) {
  // Speech that varies (never loud and steady): frames alternate loud and soft.
  std::vector<std::int16_t> s = silence(30);
  for (int f = 0; f < 1600; ++f) s = s + tone(1, f % 2 ? 10000.0 : 1000.0);
  VoiceActivityDetector d;
  auto t = run_frames(d, s);
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(t[0].kind, Kind::SpeechStart);
  EXPECT_EQ(t[2].kind, Kind::SpeechEnd);
  EXPECT_EQ(t[2].samples, 30000u * 16);  // 30 s, pre-roll included
  // The floor now sits under the soft frames, so only the loud half counts:
  // 10 loud frames, the soft ones between them bridged.
  EXPECT_EQ(t[3].kind, Kind::SpeechStart);
  EXPECT_GT(t[3].frame, t[2].frame + 10);
  EXPECT_LE(t[3].frame, t[2].frame + 20);
}

TEST(VadLevel, SteadyLoudNoiseIsCancelledAfter3sAndRaisesTheFloor) {
  VoiceActivityDetector d;
  auto t = run_frames(d, silence(30) + tone(250));
  ASSERT_EQ(kinds(t), (std::vector<Kind>{Kind::SpeechStart, Kind::SpeechConfirmed, Kind::SpeechEnd}));
  EXPECT_EQ(t[2].samples, 0u);
  EXPECT_EQ(t[2].frame, t[0].frame + 150);  // 150 loud frames inside
  EXPECT_FALSE(d.in_utterance);
  EXPECT_GT(d.noise_floor_db, -30.0f);
  // The same noise no longer opens an utterance once the floor is up.
  auto later = run_frames(d, tone(200));
  EXPECT_TRUE(later.empty());
}

TEST(VadLevel, NoiseFloorHoldsWhileAnUtteranceIsOpen) {
  VoiceActivityDetector d;
  (void)run_frames(d, silence(30) + tone(12));
  ASSERT_TRUE(d.in_utterance);
  float floor = d.noise_floor_db;
  for (int f = 0; f < 20; ++f) {
    (void)vad_process(d, tone(1, f % 2 ? 10000.0 : 1000.0));
    EXPECT_EQ(d.noise_floor_db, floor);
  }
}

// Time in which the phone sent nothing (silence suppression) moves the
// utterance on as silence that arrived, but as time: it ends after the
// same 700 ms with only the audio that came, no silence made up; the noise
// floor and the level history stay as the last audio left them, and a
// start is abandoned as on silence without its pre-roll growing.
TEST(VadLevel, TimeWithoutAudioEndsTheUtteranceAsSilenceWouldWithNoSamplesAdded) {
  const auto line = tone(30, 100.0) + tone(20);  // a low hum, then speech
  VoiceActivityDetector heard, gap;
  (void)run_frames(heard, line);
  (void)run_frames(gap, line);
  ASSERT_TRUE(gap.in_utterance);
  const float floor = gap.noise_floor_db;
  const auto history = gap.level_history;
  const std::size_t so_far = gap.utterance.size();
  EXPECT_TRUE(vad_process_time(gap, 34 * 20 + 19).empty());  // whole frames only
  EXPECT_EQ(gap.trailing_silence_ms, 34u * 20);
  EXPECT_EQ(gap.utterance.size(), so_far);
  const auto ended = vad_process_time(gap, 20);
  const auto real = run_frames(heard, silence(35));
  ASSERT_EQ(ended.size(), 1u);
  ASSERT_EQ(kinds(real), (std::vector<Kind>{Kind::SpeechEnd}));
  EXPECT_EQ(real[0].frame, 34u);
  EXPECT_EQ(ended[0].kind, Kind::SpeechEnd);
  EXPECT_EQ(ended[0].samples.size(), so_far);
  EXPECT_EQ(real[0].samples, so_far + 35 * kFrame);
  EXPECT_EQ(gap.end_silence_ms, heard.end_silence_ms);
  EXPECT_FALSE(gap.in_utterance);
  EXPECT_EQ(gap.noise_floor_db, floor);
  EXPECT_EQ(gap.level_history, history);

  VoiceActivityDetector start;
  (void)run_frames(start, tone(30, 100.0) + tone(5));
  ASSERT_FALSE(start.tentative.empty());
  const std::size_t pre_roll = start.pre_roll.size() + start.tentative.size();
  EXPECT_TRUE(vad_process_time(start, 5 * 20).empty());
  EXPECT_TRUE(start.tentative.empty());
  EXPECT_EQ(start.speech_run_ms, 0u);
  EXPECT_EQ(start.pre_roll.size(), std::min<std::size_t>(pre_roll, 8000));
}

TEST(VadLevel, PartialFramesWaitForTheNextMessage) {
  VoiceActivityDetector d;
  (void)vad_process(d, std::vector<std::int16_t>(330, 0));
  EXPECT_EQ(d.pending.size(), 10u);
  EXPECT_EQ(d.level_history.size(), 1u);
  (void)vad_process(d, std::vector<std::int16_t>(310, 0));
  EXPECT_EQ(d.pending.size(), 0u);
  EXPECT_EQ(d.level_history.size(), 2u);
  EXPECT_TRUE(vad_process(d, {}).empty());
}

TEST(VadLevel, SameEventsWhateverTheMessageSizes) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 300);
  std::vector<std::int16_t> s = silence(40) + tone(30) + silence(10) + tone(3) + silence(50) + tone(200) +
                                silence(5) + tone(40, 3000.0) + silence(60);
  for (auto& v : s) v = std::int16_t(std::clamp(v + noise(rng), -32768.0, 32767.0));
  auto collect = [&](const std::vector<std::size_t>& sizes) {
    VoiceActivityDetector d;
    std::vector<std::pair<Kind, std::vector<std::int16_t>>> all;
    std::size_t at = 0, k = 0;
    while (at < s.size()) {
      std::size_t n = std::min(sizes[k++ % sizes.size()], s.size() - at);
      for (auto& e : vad_process(d, std::span<const std::int16_t>(s.data() + at, n)))
        all.emplace_back(e.kind, std::move(e.samples));
      at += n;
    }
    return all;
  };
  auto want = collect({320});
  ASSERT_GE(want.size(), 4u);
  EXPECT_EQ(collect({s.size()}), want);
  EXPECT_EQ(collect({1, 999, 160, 7, 0, 4000}), want);
  EXPECT_EQ(collect({330}), want);
}

TEST(VadLevel, AgentSensitivity) {
  struct Case {
    bool custom;
    float s;
    float margin, floor, threshold;
    std::uint32_t start, confirm;
  };
  for (auto c : {Case{false, 0.9f, 12, -45, 0.55f, 200, 250}, Case{true, 0.5f, 12, -45, 0.55f, 200, 250},
                 Case{true, 0.0f, 6, -50, 0.35f, 100, 150}, Case{true, 1.0f, 18, -40, 0.75f, 300, 350},
                 Case{true, -3.0f, 6, -50, 0.35f, 100, 150}, Case{true, 7.0f, 18, -40, 0.75f, 300, 350},
                 Case{true, 0.333f, 9.996f, -46.67f, 0.4832f, 166, 216}}) {
    VoiceActivityDetector d;
    vad_apply_sensitivity(d, c.custom, c.s);
    EXPECT_NEAR(d.noise_margin_db, c.margin, 1e-3) << c.s;
    EXPECT_NEAR(d.speech_floor_db, c.floor, 1e-3) << c.s;
    EXPECT_NEAR(d.silero_threshold, c.threshold, 1e-4) << c.s;
    EXPECT_EQ(d.speech_start_ms, c.start) << c.s;
    EXPECT_EQ(d.speech_confirm_ms, c.confirm) << c.s;
  }
}

// The model's verdict scripted: each frame's verdict is handed to the
// detector ahead (as a model step does), so the network never runs.
bool g_verdict = false;
std::vector<Timed> run_scripted(VoiceActivityDetector& d, const std::vector<std::int16_t>& s) {
  std::vector<Timed> out;
  for (std::size_t f = 0; f * kFrame < s.size(); ++f) {
    d.model_verdicts.assign(1, g_verdict);
    auto events = vad_process(d, std::span<const std::int16_t>(s.data() + f * kFrame, kFrame));
    for (auto& e : events) out.push_back({f, e.kind, e.samples.size()});
  }
  return out;
}
SileroDetector loaded_model() {
  auto model = vad_model_load(audio_test::shipped_model(), 0.55f);
  if (!model) {
    ADD_FAILURE() << model.error().message;
    std::abort();
  }
  return std::move(model).value();
}

TEST(VadModelMode, SpeechNeedsTheModelAndALevelAboveTheFloor) {
  VoiceActivityDetector d;
  vad_attach_silero(d, loaded_model());
  ASSERT_TRUE(d.silero);
  g_verdict = false;
  EXPECT_TRUE(run_scripted(d, silence(20) + tone(30)).empty());  // loud, but the model says no
  g_verdict = true;
  EXPECT_TRUE(run_scripted(d, tone(30, 150.0)).empty());  // the model says yes, level below -45 dBFS
  auto t = run_scripted(d, tone(30, 3000.0));
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0].kind, Kind::SpeechStart);
  EXPECT_EQ(d.silero->stream.windows, 0u);  // every verdict was handed over
  // Steady loud sound never cancels in model mode.
  auto more = run_scripted(d, tone(300, 3000.0));
  for (auto& e : more) EXPECT_NE(e.kind, Kind::SpeechEnd);
  // A second model replaces the first; another rate keeps none.
  auto second = loaded_model();
  second.stream.threshold = 0.3f;
  vad_attach_silero(d, std::move(second));
  EXPECT_EQ(d.silero->stream.threshold, 0.3f);
  d.sample_rate = 8000;
  vad_attach_silero(d, loaded_model());
  EXPECT_FALSE(d.silero);
}

TEST(VadModelMode, WhileTheAgentSpeaksTheStartNeedsAPeakAboveTheThreshold) {
  g_verdict = true;
  for (auto [amplitude, opens] : {std::pair{150.0, false}, std::pair{3000.0, true}}) {
    VoiceActivityDetector d;
    vad_attach_silero(d, loaded_model());
    d.agent_speaking = true;
    // Floor -87: T = max(min(F, -45) + 12, -45) = -45 dBFS. Speech needs a
    // level above T - 8; 150 (-49.8 dBFS) is speech but never peaks above T.
    auto t = run_scripted(d, silence(20) + tone(30, amplitude));
    EXPECT_EQ(!t.empty(), opens) << amplitude;
  }
}

struct Utterances {
  std::size_t starts = 0, confirmed = 0, ends = 0;
};
Utterances detect(const std::string& name, float threshold = 0.55f) {
  VoiceActivityDetector d;
  auto model = vad_model_load(audio_test::shipped_model(), threshold);
  if (!model) {
    ADD_FAILURE() << model.error().message;
    return {};
  }
  vad_attach_silero(d, std::move(model.value()));
  auto s = audio_test::fixture_samples(name);
  Utterances u;
  for (std::size_t at = 0; at < s.size(); at += kFrame) {
    std::size_t n = std::min(kFrame, s.size() - at);
    for (auto& e : vad_process(d, std::span<const std::int16_t>(s.data() + at, n))) {
      if (e.kind == Kind::SpeechStart) ++u.starts;
      if (e.kind == Kind::SpeechConfirmed) ++u.confirmed;
      if (e.kind == Kind::SpeechEnd && !e.samples.empty()) ++u.ends;
    }
  }
  return u;
}

TEST(VadSilero, OneUtterancePerPhraseAndNoneInSilenceOrLowNoise) {
  struct Case {
    const char* fixture;
    std::size_t utterances;
  };
  for (auto c : {Case{"one_phrase_en.wav", 1}, Case{"one_phrase_ro.wav", 1}, Case{"two_phrases.wav", 2},
                 Case{"silence.wav", 0}, Case{"noise_low.wav", 0}}) {
    Utterances u = detect(c.fixture);
    EXPECT_EQ(u.starts, c.utterances) << c.fixture;
    EXPECT_EQ(u.confirmed, c.utterances) << c.fixture;
    EXPECT_EQ(u.ends, c.utterances) << c.fixture;
  }
}

// The session runs the model ahead of the detector (on another thread, the
// owner waiting): the events must be the very ones of the inline path, for
// any message size, including messages that complete no frame or several.
TEST(VadSilero, ModelRunAheadGivesTheInlineEvents) {
  auto s = audio_test::fixture_samples("two_phrases.wav");
  ASSERT_FALSE(s.empty());
  for (std::size_t message : {std::size_t(320), std::size_t(160), std::size_t(480), std::size_t(1000)}) {
    VoiceActivityDetector inline_d, ahead_d;
    auto a = vad_model_load(audio_test::shipped_model(), 0.55f);
    auto b = vad_model_load(audio_test::shipped_model(), 0.55f);
    ASSERT_TRUE(a && b);
    vad_attach_silero(inline_d, std::move(a.value()));
    vad_attach_silero(ahead_d, std::move(b.value()));
    std::vector<std::pair<Kind, std::size_t>> want, got;
    std::size_t steps = 0;
    for (std::size_t at = 0; at < s.size(); at += message) {
      std::span<const std::int16_t> m(s.data() + at, std::min(message, s.size() - at));
      for (auto& e : vad_process(inline_d, m)) want.emplace_back(e.kind, e.samples.size());
      if (vad_model_step_due(ahead_d, m.size())) {
        vad_model_step(ahead_d, m);
        ++steps;
        EXPECT_EQ(ahead_d.model_verdicts.size(), (ahead_d.pending.size() + m.size()) / kFrame);
      } else {
        EXPECT_LT(ahead_d.pending.size() + m.size(), kFrame);
      }
      for (auto& e : vad_process(ahead_d, m)) got.emplace_back(e.kind, e.samples.size());
      EXPECT_TRUE(ahead_d.model_verdicts.empty());
    }
    EXPECT_GT(steps, 0u) << message;
    EXPECT_EQ(got, want) << message;
    EXPECT_EQ(want.size(), 6u) << message;  // two phrases: start, confirm, end each
    EXPECT_EQ(ahead_d.silero->stream.windows, inline_d.silero->stream.windows) << message;
  }
}

// The model's verdict on every frame of the caller-speech fixtures, and the
// events, compared with the recorded ones (vad_decisions.txt; rewritten by
// a run with CORVANE_UPDATE_GOLDENS set): any change to how the model is
// fed or run must leave every decision as it was. Per frame: 1 or 0, then
// S, C or E for the events it gave.
std::string frame_decisions(const std::string& fixture) {
  VoiceActivityDetector d;
  auto model = vad_model_load(audio_test::shipped_model(), 0.55f);
  if (!model) {
    ADD_FAILURE() << model.error().message;
    return {};
  }
  vad_attach_silero(d, std::move(model.value()));
  // The lines are cut tight: half a second of silence before, one after.
  std::vector<std::int16_t> s = silence(25) + audio_test::fixture_samples(fixture) + silence(50);
  std::string out;
  for (std::size_t at = 0; at + kFrame <= s.size(); at += kFrame) {
    std::span<const std::int16_t> frame(s.data() + at, kFrame);
    vad_model_step(d, frame);
    EXPECT_EQ(d.model_verdicts.size(), 1u);
    out += d.model_verdicts.empty() ? '?' : (d.model_verdicts.front() ? '1' : '0');
    for (auto& e : vad_process(d, frame))
      out += e.kind == Kind::SpeechStart ? 'S' : e.kind == Kind::SpeechConfirmed ? 'C' : 'E';
  }
  return out;
}

TEST(VadSilero, DecisionsOnTheCallerSpeechFixturesStayTheRecordedOnes) {
  const std::filesystem::path golden = std::filesystem::path(CORVANE_AUDIO_GOLDENS) / "vad_decisions.txt";
  std::map<std::string, std::string> recorded;
  {
    std::ifstream in(golden);
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      if (tab != std::string::npos) recorded[line.substr(0, tab)] = line.substr(tab + 1);
    }
  }
  std::map<std::string, std::string> now;
  for (const char* name : {"caller_question_ro.wav", "caller_question_en.wav", "caller_da.wav", "caller_cannot_ro.wav",
                           "caller_digits_ro_1.wav", "caller_digits_ro_2.wav", "caller_hour.wav", "caller_over.wav",
                           "two_phrases.wav"}) {
    now[name] = frame_decisions(name);
    EXPECT_NE(now[name].find('S'), std::string::npos) << name << ": no utterance heard";
  }
  if (std::getenv("CORVANE_UPDATE_GOLDENS")) {
    std::ofstream out(golden);
    for (const auto& [name, decisions] : now) out << name << '\t' << decisions << '\n';
    return;
  }
  for (const auto& [name, decisions] : now) {
    ASSERT_TRUE(recorded.count(name)) << name << " is not in " << golden;
    const std::string& want = recorded[name];
    EXPECT_EQ(decisions.size(), want.size()) << name;
    const auto diff = std::mismatch(decisions.begin(), decisions.end(), want.begin(), want.end());
    EXPECT_TRUE(diff.first == decisions.end() && diff.second == want.end())
        << name << ": first different decision at character " << (diff.first - decisions.begin());
  }
}

// A phone line's audio: 8 kHz mu-law, back at 16 kHz.
std::vector<std::int16_t> through_a_phone_line(const std::vector<std::int16_t>& wide) {
  std::vector<std::int16_t> narrow = engine::audio::resample_pcm16(wide, 16000, 8000);
  std::vector<std::uint8_t> bytes;
  for (std::int16_t x : narrow) bytes.push_back(engine::audio::mulaw_encode(x));
  auto up = engine::audio::resampler_new(8000, 16000);
  return engine::audio::mulaw_decode_resample(bytes, up);
}

// A loud stretch that is no speech (a ±9000 square wave for 6 s, about
// -11 dBFS, as a stranger's media or a fax tone bring) leaves the model
// able to hear the next sentence at normal level: it starts about when it
// starts after silence alone, whatever the silence between, and the tone
// itself is no utterance. The state of the network is what such a stretch
// left deaf.
TEST(VadSilero, ALoudToneLeavesTheNextSentenceHeard) {
  const auto sentence = through_a_phone_line(audio_test::fixture_samples("caller_question_ro.wav"));
  std::vector<std::int16_t> square(16000 * 6);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 9000 : -9000;
  square = through_a_phone_line(square);
  // When the sentence starts after the line's silence alone.
  const auto start_after = [&](const std::vector<std::int16_t>& before, std::size_t quiet_frames,
                               bool agent_speaking) -> std::optional<std::size_t> {
    VoiceActivityDetector d;
    vad_attach_silero(d, loaded_model());
    d.agent_speaking = agent_speaking;
    const auto early = run_frames(d, before);
    EXPECT_TRUE(early.empty()) << "the tone was heard as speech";
    for (const auto& e : run_frames(d, silence(quiet_frames) + sentence)) {
      if (e.kind == Kind::SpeechStart) return (e.frame - quiet_frames) * 20;
    }
    return std::nullopt;
  };
  const auto alone = start_after({}, 50, false);
  ASSERT_TRUE(alone);
  for (const bool agent_speaking : {false, true}) {
    for (const std::size_t quiet : {std::size_t(0), std::size_t(50), std::size_t(250)}) {
      const auto after = start_after(square, quiet, agent_speaking);
      ASSERT_TRUE(after) << "the sentence " << quiet * 20 << " ms after the tone was not heard";
      EXPECT_LE(*after, *alone + 300) << quiet * 20 << " ms after the tone; alone at " << *alone << " ms";
    }
  }
}

// Calls share one copy of the weights, each with a state of its own: a
// detector made while another is in the middle of a phrase hears a
// recording as the first detector of the process did.
std::vector<Kind> heard(VoiceActivityDetector& d, const std::vector<std::int16_t>& s, std::size_t until) {
  std::vector<Kind> got;
  for (std::size_t at = 0; at < until; at += kFrame) {
    std::span<const std::int16_t> m(s.data() + at, std::min(kFrame, until - at));
    for (auto& e : vad_process(d, m)) got.push_back(e.kind);
  }
  return got;
}
TEST(VadSilero, CallsShareTheWeightsAndKeepTheirOwnState) {
  auto phrases = audio_test::fixture_samples("two_phrases.wav");
  VoiceActivityDetector first, second;
  vad_attach_silero(first, loaded_model());
  const auto early = heard(first, phrases, phrases.size() / 3);  // into the first phrase
  ASSERT_FALSE(early.empty());
  EXPECT_EQ(early.front(), Kind::SpeechStart);
  vad_attach_silero(second, loaded_model());
  EXPECT_EQ(&first.silero->weights(), &second.silero->weights());
  EXPECT_EQ(heard(second, phrases, phrases.size()),
            (std::vector<Kind>{Kind::SpeechStart, Kind::SpeechConfirmed, Kind::SpeechEnd, Kind::SpeechStart,
                               Kind::SpeechConfirmed, Kind::SpeechEnd}));
}

}  // namespace
}  // namespace corvane::engine::vad
