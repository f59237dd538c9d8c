// The caller lines of the scripted calls against the real Silero model: a
// scripted call feeds its lines after as many 20 ms frames of silence as the
// agent's timing gave, so a line meets the model's 512-sample windows at any
// of their 64-sample phases. Each line must be heard the same way at every
// phase, with the agent speaking and not: one utterance, opened, confirmed
// and ended, and its speech below the length that makes a reply worthy on
// its own for the back-channel.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/wav_file.hpp"
#include "engine/vad/detector.hpp"
#include "engine/vad/model.hpp"
#include "audio/sherpa_api.hpp"

namespace corvane::engine::vad {
namespace {

using Kind = VadEvent::Kind;
constexpr std::size_t kFrame = 320;

std::vector<std::int16_t> fixture_samples(const std::string& name) {
  std::ifstream f(std::filesystem::path(CALLSIM_FIXTURES) / (name + ".wav"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto wav = audio::wav_read_pcm16(bytes);
  if (!wav) {
    ADD_FAILURE() << name << ": " << wav.error().message;
    return {};
  }
  return std::move(wav->samples);
}

struct Heard {
  int starts = 0, confirmed = 0, ends = 0;
  std::uint32_t speech_ms = 0;  // of the last utterance
};

// Feeds `lead` silent frames, the line cut into 20 ms frames (the last one
// padded with silence, as the caller feeder does) and 1.5 s of silence.
Heard hear(const std::vector<std::int16_t>& line, std::size_t lead, bool agent_speaking) {
  VoiceActivityDetector d;
  auto model = vad_model_load((speech_build_dir() / "resources" / kVadModelFileName).string(), d.silero_threshold);
  if (!model) {
    ADD_FAILURE() << model.error().message;
    return {};
  }
  vad_attach_silero(d, std::move(model.value()));
  std::vector<std::int16_t> s(lead * kFrame, 0);
  s.insert(s.end(), line.begin(), line.end());
  s.resize((s.size() + kFrame - 1) / kFrame * kFrame + 75 * kFrame, 0);
  Heard h;
  for (std::size_t at = 0; at < s.size(); at += kFrame) {
    d.agent_speaking = agent_speaking;
    for (auto& e : vad_process(d, std::span<const std::int16_t>(s.data() + at, kFrame))) {
      if (e.kind == Kind::SpeechStart) ++h.starts;
      if (e.kind == Kind::SpeechConfirmed) ++h.confirmed;
      if (e.kind == Kind::SpeechEnd && !e.samples.empty()) {
        ++h.ends;
        h.speech_ms = d.utterance_speech_ms;
      }
    }
  }
  return h;
}

TEST(CallerLines, EachLineIsOneUtteranceAtEveryWindowPhase) {
  struct Case {
    const char* line;
    std::uint32_t max_speech_ms;  // 0: no bound
  };
  for (auto c : {Case{"caller_da", 600}, Case{"caller_question_ro", 0}, Case{"caller_question_en", 0},
                 Case{"caller_cannot_ro", 0}, Case{"caller_digits_ro_1", 0}, Case{"caller_digits_ro_2", 0}}) {
    auto line = fixture_samples(c.line);
    ASSERT_FALSE(line.empty()) << c.line;
    // 20 ms frames meet 512-sample windows at 8 phases (320 k mod 512).
    for (std::size_t lead = 50; lead < 58; ++lead) {
      for (bool agent : {false, true}) {
        Heard h = hear(line, lead, agent);
        SCOPED_TRACE(std::string(c.line) + " lead " + std::to_string(lead) + (agent ? " over the agent" : ""));
        EXPECT_EQ(h.starts, 1);
        EXPECT_EQ(h.confirmed, 1);
        EXPECT_EQ(h.ends, 1);
        if (c.max_speech_ms) {
          EXPECT_LE(h.speech_ms, c.max_speech_ms);
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvane::engine::vad
