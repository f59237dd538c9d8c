// Calls through an SBC whose media comes from an address no one names
// (the offer names 127.0.0.5, which stays silent; the SBC sends from
// 127.0.0.6), beside a stranger spraying our media port from 127.0.0.9
// with a stream of its own: whoever sent first, whatever the stranger does
// later (its stream going on, a trickle, a loud tone) and whatever the
// network does to the SBC's packets (a loss of seconds), every sentence of
// the SBC's is a caller turn, the agent's answer to it reaches the SBC, and
// the call is not ended while the caller speaks.
#include "phone_call.hpp"

#include <deque>
#include <iostream>

namespace corvane::sip::calls_test {
namespace {

using std::chrono::milliseconds;

std::int64_t ms_of(runtime::Duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

// ±9000 square wave at 400 Hz (about -11 dBFS), 20 ms of PCMU.
std::vector<std::uint8_t> loud_tone() {
  std::vector<std::int16_t> pcm(160);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i / 10) % 2 ? 9000 : -9000;
  std::vector<std::uint8_t> payload(160);
  g711_encode(pcm, G711Law::ulaw, payload);
  return payload;
}

// A call through the SBC on the manual clock: each step the stranger does
// what its schedule says, the SBC sends the next frame it has queued (its
// silence otherwise, or nothing while its packets are lost), and the clock
// moves 20 ms.
class SbcCall {
 public:
  explicit SbcCall(CallWorld& w) : w(w), phone(w, PhoneCall::Media{Source::unnamed}), stranger(phone.media_port()) {
    phone.stranger = &stranger;
    start = w.clock.now();
  }
  milliseconds at() const { return std::chrono::duration_cast<milliseconds>(w.clock.now() - start); }
  void step() {
    if (stranger_does) stranger_does(at());
    if (lost_until && at() < *lost_until) {
      phone.lose(1);
    } else if (sbc_from && at() >= *sbc_from) {
      if (queue.empty()) {
        phone.send(0, quiet);
      } else {
        phone.send(0, queue.front());
        queue.pop_front();
      }
    }
    phone.step();
  }
  void steps_until(milliseconds t) {
    while (at() < t && !phone.call->bye_sent.load()) step();
  }
  // The SBC says its sentence; steps on until the turn it makes is shown
  // and the agent's answer to it has been heard out. False when either
  // never came.
  bool says_sentence() {
    for (const auto& f : sentence) queue.push_back(f);
    return answered(caller_turns());
  }
  // Steps on until more than `turns` caller turns are shown and the answer
  // has been heard out (within 30 s: the fakes answer in real time, while
  // the call's clock moves a step at a time).
  bool answered(std::size_t turns) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    const auto late = [&] { return std::chrono::steady_clock::now() > limit || phone.call->bye_sent.load(); };
    while (caller_turns() == turns) {
      if (late()) return false;
      step();
    }
    phone.answer_packets = 0;
    while (phone.answer_packets < 25) {
      if (late()) return false;
      step();
    }
    // Heard out: the call listens again.
    const std::size_t listening = w.event_count("call:state", "listening");
    while (w.event_count("call:state", "listening") == listening) {
      if (late()) return false;
      step();
    }
    return true;
  }
  std::size_t caller_turns() {
    std::size_t n = 0;
    for (const auto& t : turns_seen(w)) n += t.first == "caller";
    return n;
  }
  void note_stranger() {
    while (stranger.take()) phone.to_stranger.note(w.clock.now());
  }
  std::string figures() {
    const auto rel = [&](const std::optional<runtime::TimePoint>& t) { return t ? ms_of(*t - start) : -1; };
    return "ours to the SBC " + std::to_string(phone.to_phone.packets) + " (first at +" +
           std::to_string(rel(phone.to_phone.first)) + " ms), to the stranger " +
           std::to_string(phone.to_stranger.packets) + " (+" + std::to_string(rel(phone.to_stranger.first)) +
           " to +" + std::to_string(rel(phone.to_stranger.last)) + " ms), to the offered address " +
           std::to_string(phone.to_offered.packets) + "; caller turns " + std::to_string(caller_turns());
  }

  CallWorld& w;
  PhoneCall phone;
  Stranger stranger;
  runtime::TimePoint start;
  const std::vector<std::uint8_t> quiet = std::vector<std::uint8_t>(160, 0xFF);
  const std::vector<std::vector<std::uint8_t>> sentence = pcmu_frames("caller_question_ro");
  std::deque<std::vector<std::uint8_t>> queue;
  std::optional<milliseconds> sbc_from = 0ms;
  std::optional<milliseconds> lost_until;
  std::function<void(milliseconds)> stranger_does;
};

// A stranger's 60 packets first (0-1.2 s, silence); the SBC's stream from 0.5 s,
// its sentences at 4 s and, once the answer to it has been heard, 2 s after
// the stranger's stream comes back (at 8 s at the earliest) for 6 s, or
// comes back as one packet every 1.5 s (speech, both). The SBC carries the
// call from when it took it: both its sentences are caller turns, nothing
// of the stranger's is, and at most a few packets of ours go to the
// stranger once it resumes.
enum class Resume { its_stream, trickle };

class AStrangerFirst : public ::testing::TestWithParam<Resume> {
 protected:
  CallWorld w;
};

TEST_P(AStrangerFirst, NeverTakesTheCallBackFromTheSbc) {
  SbcCall c(w);
  ASSERT_TRUE(c.phone.call);
  const auto speech = pcmu_frames("phrase_en");
  std::size_t said = 0, packets = 0;
  std::optional<milliseconds> resume_at;
  c.sbc_from = 500ms;
  c.stranger_does = [&](milliseconds now) {
    const bool first = packets < 60;
    bool go_on = false;
    if (resume_at && now >= *resume_at) {
      const milliseconds into = now - *resume_at;
      go_on = GetParam() == Resume::its_stream ? into < 6s : into % 1500ms == 0ms;
    }
    if (first) {
      c.stranger.send(c.quiet);
    } else if (go_on) {
      c.stranger.send(speech[said++ % speech.size()]);
    }
    ++packets;
  };
  const auto stranger_count = [&] {
    return c.phone.to_stranger.packets;
  };
  c.steps_until(4000ms);
  EXPECT_TRUE(c.phone.latched()) << "the SBC was not taken once the stranger stopped";
  ASSERT_TRUE(c.says_sentence()) << "the sentence at 4 s: " << c.figures() << "\n" << turns_shown(w);
  resume_at = std::max(8000ms, c.at());
  c.steps_until(*resume_at);
  const std::size_t before_resume = stranger_count();
  c.steps_until(*resume_at + 2s);
  ASSERT_TRUE(c.says_sentence()) << "the sentence after the stranger came back: " << c.figures() << "\n"
                                 << turns_shown(w);
  std::cout << (GetParam() == Resume::its_stream ? "the stranger's stream" : "the stranger's trickle")
            << " from +" << resume_at->count() << " ms: " << c.figures() << "; ours to the stranger since "
            << stranger_count() - before_resume << "\n";
  EXPECT_LE(stranger_count() - before_resume, 3u) << "our packets went to the stranger";
  EXPECT_EQ(c.caller_turns(), 2u) << turns_shown(w);
  EXPECT_EQ(stt_audio_ms(w).size(), 2u);
  EXPECT_FALSE(c.phone.call->bye_sent.load()) << "the call was ended";
}

INSTANTIATE_TEST_SUITE_P(Resuming, AStrangerFirst, ::testing::Values(Resume::its_stream, Resume::trickle),
                         [](const auto& info) {
                           return info.param == Resume::its_stream ? std::string("ItsStream")
                                                                   : std::string("OnePacketEvery1500ms");
                         });

// The SBC's packets lost on the way for 2.2 s or 3 s from 7 s (its
// sequence numbers and timestamps move on together), a stranger spraying
// from 6 s on: the SBC takes the call back at its first packet after the
// gap, the sentence it says from there is a caller turn, and the stranger
// gets nothing of ours from then on.
class AnSbcLoss : public ::testing::TestWithParam<int> {
 protected:
  CallWorld w;
};

TEST_P(AnSbcLoss, ItsFirstPacketsAfterTheGapTakeTheCallBack) {
  const milliseconds gap(GetParam());
  SbcCall c(w);
  ASSERT_TRUE(c.phone.call);
  const auto speech = pcmu_frames("phrase_en");
  std::size_t said = 0;
  c.stranger_does = [&](milliseconds now) {
    if (now >= 6000ms) c.stranger.send(speech[said++ % speech.size()]);
  };
  c.steps_until(7000ms);
  c.lost_until = 7000ms + gap;
  c.steps_until(7000ms + gap);
  // The SBC's sentence from its first packet after the gap.
  for (const auto& f : c.sentence) c.queue.push_back(f);
  c.step();
  EXPECT_TRUE(c.phone.latched()) << "the SBC was not taken back at its first packet after the gap";
  c.note_stranger();
  const std::size_t stranger_before = c.stranger.received;
  ASSERT_TRUE(c.answered(0)) << c.figures() << "\n" << turns_shown(w);
  std::cout << "lost " << gap.count() << " ms: " << c.figures() << "\n";
  EXPECT_EQ(c.stranger.received, stranger_before) << "the stranger got our packets once the SBC came back";
  EXPECT_EQ(c.caller_turns(), 1u) << turns_shown(w);
  EXPECT_FALSE(c.phone.call->bye_sent.load()) << "the call was ended";
}

INSTANTIATE_TEST_SUITE_P(For, AnSbcLoss, ::testing::Values(2200, 3000),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// A loud source holds the media during the greeting (a stranger's ±9000
// square wave for 6 s, the first packets of the call), then the SBC's
// stream gets it: the SBC's sentence at normal level that follows is a
// caller turn with all its audio, from 500 ms before its first sound, and
// the call goes on.
TEST(ALoudStretch, LeavesTheNextSentenceATurn) {
  CallWorld w;
  SbcCall c(w);
  ASSERT_TRUE(c.phone.call);
  const auto tone = loud_tone();
  c.sbc_from = 500ms;
  c.stranger_does = [&](milliseconds now) {
    if (now < 6000ms) c.stranger.send(tone);
  };
  c.steps_until(9000ms);
  EXPECT_TRUE(c.phone.latched()) << "the SBC was not taken once the tone stopped";
  ASSERT_TRUE(c.says_sentence()) << c.figures() << "\n" << turns_shown(w);
  std::size_t first_sound = 0;
  while (first_sound < c.sentence.size() && !sounds(c.sentence[first_sound])) ++first_sound;
  const std::uint64_t expected_ms = 500 + (c.sentence.size() - first_sound) * 20;
  const auto heard = stt_audio_ms(w);
  std::cout << c.figures() << "; the speech-to-text got " << (heard.empty() ? 0 : heard.back()) << " ms ("
            << expected_ms << " ms from the pre-roll on)\n";
  ASSERT_EQ(heard.size(), 1u) << turns_shown(w);
  EXPECT_GE(heard[0] + 100, expected_ms) << "the start of the sentence was not heard";
  EXPECT_LE(heard[0], expected_ms + 800);
  EXPECT_EQ(c.caller_turns(), 1u);
  EXPECT_FALSE(c.phone.call->bye_sent.load()) << "the call was ended";
}

}  // namespace
}  // namespace corvane::sip::calls_test
