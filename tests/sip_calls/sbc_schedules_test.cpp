// Calls through an SBC whose media comes from an address no one names
// (the offer names 127.0.0.5, which stays silent; the SBC sends from
// 127.0.0.6), beside a stranger spraying our media port from 127.0.0.9
// with a stream of its own: rows of the latch's table of stream kinds and
// stranger schedules (latch_schedules_test.cpp) as real calls. Whoever
// sent first, whatever the stranger does later (its stream going on, a
// trickle, 5 SSRCs, spraying through a pause) and however the SBC sends
// (ptime 120, silence suppression, a loss of seconds), every sentence of
// the SBC's is a caller turn, the agent's answer to it reaches the SBC,
// and the call is not ended while the caller speaks; but for what the
// latch can't tell: a stranger at pace while the SBC sends only comfort
// noise in the call's first seconds takes the call. Also a trickle that
// sent first, a pair inside the SBC's first 20 ms, and a re-INVITE while the
// SBC's stream goes on beside a stranger spraying our port. And an SBC at
// its pace whose network loses or holds back its packets beside a later
// stranger at pace.
#include "phone_call.hpp"

#include <deque>
#include <iostream>

#include "telephony/sip/media_path.hpp"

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
// silence otherwise, nothing while its packets are lost, comfort noise or
// nothing in a pause; `frames` of them to a packet), and the clock moves
// 20 ms.
class SbcCall {
 public:
  explicit SbcCall(CallWorld& w, bool moves = false)
      : w(w), phone(w, PhoneCall::Media{Source::unnamed, moves}), stranger(phone.media_port()) {
    phone.stranger = &stranger;
    start = w.clock.now();
  }
  milliseconds at() const { return std::chrono::duration_cast<milliseconds>(w.clock.now() - start); }
  void step() {
    if (stranger_does) stranger_does(at());
    if (lost_until && at() < *lost_until) {
      phone.lose(1);
    } else if (pause && at() >= pause->first && at() < pause->second) {
      // Comfort noise at the pause's start and every `noise_every`.
      if (noise_every && (at() - pause->first) % *noise_every == 0ms) {
        phone.send(kRtpComfortNoisePt, std::vector<std::uint8_t>{0x40});
      } else {
        phone.pause(1);
      }
    } else if (sbc_from && at() >= *sbc_from) {
      const auto& frame = queue.empty() ? quiet : queue.front();
      packet.insert(packet.end(), frame.begin(), frame.end());
      if (!queue.empty()) queue.pop_front();
      if (++in_packet == frames) {
        const std::uint32_t samples = 160u * std::uint32_t(frames);
        if (network && network->lost(sent)) {
          phone.lose(frames);
        } else if (network) {
          // Held back in order: never before the one sent ahead of it.
          released = std::max(released, steps + network->held(sent));
          held.push_back({released, phone.packet(0, packet, samples)});
        } else {
          phone.send(0, packet, samples);
        }
        ++sent;
        packet.clear();
        in_packet = 0;
      }
    }
    while (!held.empty() && held.front().first <= steps) {
      phone.transmit(held.front().second);
      held.pop_front();
    }
    ++steps;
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
  std::optional<std::pair<milliseconds, milliseconds>> pause;
  std::optional<milliseconds> noise_every;
  int frames = 1;
  std::function<void(milliseconds)> stranger_does;
  // What the network does to the SBC's packets (each by its number from
  // the first): lost, or held back a number of steps.
  struct Network {
    std::function<bool(std::size_t)> lost;
    std::function<std::size_t(std::size_t)> held;
  };
  std::optional<Network> network;

 private:
  std::vector<std::uint8_t> packet;
  int in_packet = 0;
  std::size_t sent = 0, steps = 0, released = 0;
  std::deque<std::pair<std::size_t, std::vector<std::uint8_t>>> held;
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

// Rows of the latch's table as calls. The SBC keeps its call: its sentence
// at 4 s (at 10 s after its pause) is a caller turn, answered, and our
// packets go to the stranger at most until the SBC took the call.
//   ptime 120: the SBC's packets of 120 ms from the start, a stranger at
//     pace from 0.6 s on;
//   paced then a trickle: a stranger's 5 packets at pace at 0-80 ms, then
//     one every 1.9 s, the SBC steady from 0.5 s;
//   5 SSRCs first: a stranger's 5 packets with 5 SSRCs at 0-80 ms, the SBC
//     steady from 0.5 s;
//   a pause sprayed through: the SBC steady from the start, then 6 s of
//     silence suppression from 4 s (comfort noise at its start and 5 s
//     later), a stranger at pace from 4.2 s to 10.2 s.
enum class Row { ptime_120, paced_then_trickle, five_ssrcs_first, pause_sprayed_through };

class ATableRow : public ::testing::TestWithParam<Row> {
 protected:
  CallWorld w;
};

TEST_P(ATableRow, TheSbcKeepsItsCall) {
  SbcCall c(w);
  ASSERT_TRUE(c.phone.call);
  const auto speech = pcmu_frames("phrase_en");
  std::size_t said = 0;
  const auto stranger_says = [&](std::uint32_t ssrc = 0x5757) { c.stranger.send(speech[said++ % speech.size()], ssrc); };
  milliseconds sentence_at = 4000ms;
  // Until when our packets may go to the stranger: before the SBC took the
  // call (none, when the stranger never had it).
  std::optional<milliseconds> stranger_until;
  switch (GetParam()) {
    case Row::ptime_120:
      c.frames = 6;
      c.stranger_does = [&](milliseconds now) {
        if (now >= 600ms) stranger_says();
      };
      break;
    case Row::paced_then_trickle:
      c.sbc_from = 500ms;
      c.stranger_does = [&](milliseconds now) {
        if (now < 100ms || now % 1900ms == 0ms) stranger_says();
      };
      stranger_until = 1000ms;
      break;
    case Row::five_ssrcs_first:
      c.sbc_from = 500ms;
      c.stranger_does = [&](milliseconds now) {
        if (now < 100ms) stranger_says(0x5757 + std::uint32_t(now / 20ms));
      };
      stranger_until = 1000ms;
      break;
    case Row::pause_sprayed_through:
      c.pause = {{4000ms, 10000ms}};
      c.noise_every = 5000ms;
      c.stranger_does = [&](milliseconds now) {
        if (now >= 4200ms && now < 10200ms) stranger_says();
      };
      sentence_at = 10000ms;
      break;
  }
  c.steps_until(sentence_at);
  EXPECT_TRUE(c.phone.latched()) << "our packets don't go to the SBC: " << c.figures();
  ASSERT_TRUE(c.says_sentence()) << "the sentence at " << sentence_at.count() << " ms: " << c.figures() << "\n"
                                 << turns_shown(w);
  c.steps_until(c.at() + 2s);
  std::cout << c.figures() << "\n";
  if (!stranger_until) {
    EXPECT_EQ(c.phone.to_stranger.packets, 0u) << "our packets went to the stranger";
  } else if (c.phone.to_stranger.last) {
    EXPECT_LE(*c.phone.to_stranger.last - c.start, *stranger_until) << "our packets went to the stranger";
  }
  EXPECT_EQ(c.caller_turns(), 1u) << turns_shown(w);
  EXPECT_FALSE(c.phone.call->bye_sent.load()) << "the call was ended";
}

INSTANTIATE_TEST_SUITE_P(Rows, ATableRow,
                         ::testing::Values(Row::ptime_120, Row::paced_then_trickle, Row::five_ssrcs_first,
                                           Row::pause_sprayed_through),
                         [](const auto& info) {
                           switch (info.param) {
                             case Row::ptime_120: return std::string("Ptime120BesideAStrangerAtPace");
                             case Row::paced_then_trickle: return std::string("AStrangersPacedPacketsThenATrickle");
                             case Row::five_ssrcs_first: return std::string("AStrangersFiveSsrcsFirst");
                             case Row::pause_sprayed_through: return std::string("APauseSprayedThrough");
                           }
                           return std::string();
                         });

// A stranger that sends first and then trickles (one packet, or a pair
// 20 ms apart, every 0.52 or 0.62 s, its timestamps stepping 20 or 120 ms)
// beside an SBC that starts 0.2 to 1.5 s later at its full pace: the SBC
// takes the call within its first 15 packets (a run over what may be the
// stranger's packet time, carrying more than it by one) and keeps it, its
// sentence at 4 s is a caller turn the speech-to-text gets, and the answer
// reaches the SBC.
struct Trickle {
  const char* name;
  milliseconds every;
  std::uint32_t step;
  bool pairs;
  milliseconds sbc_from;
};

class ATrickleFirst : public ::testing::TestWithParam<Trickle> {
 protected:
  CallWorld w;
};

TEST_P(ATrickleFirst, NeverKeepsTheCallFromTheSbc) {
  const Trickle tr = GetParam();
  SbcCall c(w);
  ASSERT_TRUE(c.phone.call);
  c.stranger.step = tr.step;
  c.sbc_from = tr.sbc_from;
  std::size_t sent = 0;
  c.stranger_does = [&](milliseconds now) {
    const milliseconds into = now % tr.every;
    if (into == 0ms || (tr.pairs && into == 20ms)) {
      c.stranger.send(c.quiet);
      ++sent;
    }
  };
  c.steps_until(4000ms);
  EXPECT_TRUE(c.phone.latched()) << "our packets don't go to the SBC: " << c.figures();
  ASSERT_TRUE(c.says_sentence()) << c.figures() << "\n" << turns_shown(w);
  c.steps_until(c.at() + 2s);
  std::cout << tr.name << ": the stranger sent " << sent << "; " << c.figures() << "\n";
  // Ours to the stranger: at most those of the time before the SBC's 15th
  // packet, with a few in flight (the phone's side reads one a step).
  EXPECT_LE(c.phone.to_stranger.packets, std::size_t((tr.sbc_from + 400ms) / 20ms))
      << "our packets went to the stranger";
  ASSERT_TRUE(c.phone.to_phone.first) << "our packets never reached the SBC";
  EXPECT_LE(*c.phone.to_phone.first - c.start, tr.sbc_from + 400ms) << "the SBC not taken within its first packets";
  EXPECT_EQ(c.caller_turns(), 1u) << turns_shown(w);
  EXPECT_EQ(stt_audio_ms(w).size(), 1u) << "the speech-to-text didn't get the sentence";
  EXPECT_FALSE(c.phone.call->bye_sent.load()) << "the call was ended";
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, ATrickleFirst,
    ::testing::Values(Trickle{"Every520msStepping20msTheSbcAt200ms", 520ms, 160, false, 200ms},
                      Trickle{"Every620msStepping120msTheSbcAt1500ms", 620ms, 960, false, 1500ms},
                      Trickle{"PairsEvery520msTheSbcAt700ms", 520ms, 160, true, 700ms}),
    [](const auto& info) { return std::string(info.param.name); });

// A stranger whose first two packets fall inside the SBC's first 20 ms,
// then at the SBC's own pace beside it: the SBC has the call from its first
// packet, the stranger never gets a packet of ours, and the SBC's sentence
// is a caller turn.
TEST(APairInTheSbcsFirst20ms, NeverTakesTheCall) {
  CallWorld w;
  SbcCall c(w);
  ASSERT_TRUE(c.phone.call);
  c.stranger_does = [&](milliseconds now) {
    if (now == 20ms) c.stranger.send(c.quiet);
    if (now >= 20ms) c.stranger.send(c.quiet);
  };
  c.steps_until(4000ms);
  EXPECT_TRUE(c.phone.latched()) << "our packets don't go to the SBC: " << c.figures();
  ASSERT_TRUE(c.says_sentence()) << c.figures() << "\n" << turns_shown(w);
  std::cout << c.figures() << "\n";
  EXPECT_EQ(c.phone.to_stranger.packets, 0u) << "our packets went to the stranger";
  EXPECT_EQ(c.caller_turns(), 1u) << turns_shown(w);
  EXPECT_EQ(stt_audio_ms(w).size(), 1u) << "the speech-to-text didn't get the sentence";
  EXPECT_FALSE(c.phone.call->bye_sent.load()) << "the call was ended";
}

// A re-INVITE names 127.0.0.7, which stays silent, while the SBC's stream
// goes on from its source no one names (with its SSRC or a new one) and a
// stranger sprays our port at pace from the move for 6 s: the SBC keeps the
// call through the new offer, its sentence 2.5 s after the move is a caller
// turn the speech-to-text gets, and none of ours goes to the stranger.
class AReInviteBesideASprayer : public ::testing::TestWithParam<bool> {
 protected:
  CallWorld w;
};

TEST_P(AReInviteBesideASprayer, LeavesTheCallWithTheSbcsStream) {
  SbcCall c(w, true);
  ASSERT_TRUE(c.phone.call);
  const auto speech = pcmu_frames("phrase_en");
  std::size_t said = 0;
  std::optional<milliseconds> moved_at;
  c.stranger_does = [&](milliseconds now) {
    if (moved_at && now >= *moved_at && now < *moved_at + 6s) c.stranger.send(speech[said++ % speech.size()]);
  };
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (c.phone.call->media->moves.load() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no re-INVITE";
    c.step();
  }
  moved_at = c.at();
  if (GetParam()) c.phone.ssrc = 0x3232;
  const std::size_t before = c.phone.to_stranger.packets;
  c.steps_until(*moved_at + 2500ms);
  EXPECT_TRUE(c.phone.latched()) << "our packets don't go to the SBC after the move: " << c.figures();
  ASSERT_TRUE(c.says_sentence()) << c.figures() << "\n" << turns_shown(w);
  c.steps_until(std::max(c.at(), *moved_at + 6s));
  std::cout << (GetParam() ? "a new SSRC" : "its SSRC") << ", moved at +" << moved_at->count() << " ms: " << c.figures()
            << "\n";
  EXPECT_EQ(c.phone.to_stranger.packets, before) << "our packets went to the stranger";
  EXPECT_EQ(c.caller_turns(), 1u) << turns_shown(w);
  EXPECT_EQ(stt_audio_ms(w).size(), 1u) << "the speech-to-text didn't get the sentence";
  EXPECT_FALSE(c.phone.call->bye_sent.load()) << "the call was ended";
}

INSTANTIATE_TEST_SUITE_P(TheSbcsStream, AReInviteBesideASprayer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("WithANewSsrc") : std::string("WithItsSsrc"); });

// The SBC at its full pace from the start while its network loses a burst
// of 200 ms at 1.5 s, or one packet in 20 at random, or holds its packets
// back up to 40 or 60 ms (in order, none lost), beside a stranger saying
// its own words at full pace from 0.6 s (with its own SSRC, or the
// SBC's): the call stays the SBC's. Its sentence at 4 s is a caller turn whose audio
// the speech-to-text gets, the answer reaches the SBC, none of ours goes
// to the stranger and nothing of the stranger's is heard.
struct Trouble {
  const char* name;
  SbcCall::Network network;
  std::uint32_t stranger_ssrc;
};
void PrintTo(const Trouble& t, std::ostream* os) { *os << t.name; }

// A pseudo-random number in [0, n) for the SBC's packet `i`: the same
// every run.
std::size_t scattered(std::size_t i, std::size_t n) {
  std::uint32_t x = std::uint32_t(i) * 2654435761u + 0x9E3779B9u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return x % n;
}

class ANetworkTrouble : public ::testing::TestWithParam<Trouble> {
 protected:
  CallWorld w;
};

TEST_P(ANetworkTrouble, LeavesTheCallWithTheSbcBesideALaterStranger) {
  const Trouble tr = GetParam();
  SbcCall c(w);
  ASSERT_TRUE(c.phone.call);
  c.network = tr.network;
  const auto speech = pcmu_frames("phrase_en");
  std::size_t said = 0;
  c.stranger_does = [&](milliseconds now) {
    if (now >= 600ms) c.stranger.send(speech[said++ % speech.size()], tr.stranger_ssrc);
  };
  c.steps_until(4000ms);
  EXPECT_TRUE(c.phone.latched()) << "our packets don't go to the SBC: " << c.figures();
  ASSERT_TRUE(c.says_sentence()) << c.figures() << "\n" << turns_shown(w);
  c.steps_until(c.at() + 2s);
  std::size_t sounding = 0;
  for (const auto& f : c.sentence) sounding += sounds(f);
  const auto heard = stt_audio_ms(w);
  std::cout << tr.name << ": " << c.figures() << "; the speech-to-text got "
            << (heard.empty() ? 0 : heard.front()) << " ms (the sentence sounds for " << sounding * 20 << " ms)\n";
  EXPECT_EQ(c.phone.to_stranger.packets, 0u) << "our packets went to the stranger";
  EXPECT_EQ(c.caller_turns(), 1u) << turns_shown(w);
  ASSERT_EQ(heard.size(), 1u) << "the speech-to-text didn't get the sentence alone";
  EXPECT_GE(heard[0], sounding * 20 * 9 / 10) << "the speech-to-text didn't get the sentence's words";
  EXPECT_FALSE(c.phone.call->bye_sent.load()) << "the call was ended";
}

INSTANTIATE_TEST_SUITE_P(
    BesideAStrangerFrom600ms, ANetworkTrouble,
    ::testing::Values(
        Trouble{"ABurstOf200msLostAt1500ms",
                {[](std::size_t i) { return i >= 75 && i < 85; }, [](std::size_t) { return std::size_t(0); }},
                0x5757},
        Trouble{"ABurstOf200msLostAt1500msTheStrangerWithTheSbcsSsrc",
                {[](std::size_t i) { return i >= 75 && i < 85; }, [](std::size_t) { return std::size_t(0); }},
                0x3131},
        Trouble{"OnePacketIn20Lost",
                {[](std::size_t i) { return scattered(i, 20) == 0; }, [](std::size_t) { return std::size_t(0); }},
                0x5757},
        Trouble{"OnePacketIn20LostTheStrangerWithTheSbcsSsrc",
                {[](std::size_t i) { return scattered(i, 20) == 0; }, [](std::size_t) { return std::size_t(0); }},
                0x3131},
        Trouble{"HeldBackUpTo40msNoneLost",
                {[](std::size_t) { return false; }, [](std::size_t i) { return scattered(i, 3); }}, 0x5757},
        Trouble{"HeldBackUpTo60msNoneLost",
                {[](std::size_t) { return false; }, [](std::size_t i) { return scattered(i, 4); }}, 0x5757}),
    [](const auto& info) { return std::string(info.param.name); });

// What the latch can't tell, as a call: the SBC sends only comfort noise
// (every 1 s) in the call's first 8 s while a stranger sends silence at
// pace from 0.2 s on: the stranger takes the call and keeps it; the SBC's
// sentence at 8 s is no caller turn.
TEST(ComfortNoiseOnlyAtFirst, LosesTheCallToAStrangerAtPace) {
  CallWorld w;
  SbcCall c(w);
  ASSERT_TRUE(c.phone.call);
  c.pause = {{0ms, 8000ms}};
  c.noise_every = 1000ms;
  c.stranger_does = [&](milliseconds now) {
    if (now >= 200ms) c.stranger.send(c.quiet);
  };
  c.steps_until(8000ms);
  for (const auto& f : c.sentence) c.queue.push_back(f);
  c.steps_until(8000ms + 20ms * std::int64_t(c.sentence.size()) + 2s);
  std::cout << c.figures() << "\n";
  EXPECT_LE(c.phone.to_phone.packets, 20u) << "the SBC kept the call";
  EXPECT_GE(c.phone.to_stranger.packets, 400u) << "the stranger did not take the call";
  EXPECT_EQ(c.caller_turns(), 0u) << turns_shown(w);
}

// The SBC's line is loud during the greeting (a ±9000 square wave for 6 s
// from its first packet), then quiet: its sentence at normal level that
// follows is a caller turn with all its audio, from 500 ms before its
// first sound, and the call goes on.
TEST(ALoudStretch, LeavesTheNextSentenceATurn) {
  CallWorld w;
  SbcCall c(w);
  ASSERT_TRUE(c.phone.call);
  const auto tone = loud_tone();
  c.sbc_from = 500ms;
  for (int i = 0; i < 300; ++i) c.queue.push_back(tone);
  c.steps_until(9000ms);
  EXPECT_TRUE(c.phone.latched()) << "the SBC was not taken";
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
