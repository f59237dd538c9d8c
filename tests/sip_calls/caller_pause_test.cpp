// A caller whose phone stops sending once it has said its sentence (silence
// suppression, a PBX between dialplan steps) or sends only comfort noise
// (RFC 3389): the time without audio is silence on the session's clock, so
// the turn ends within the usual end-of-turn delay (after a grace for the
// network when nothing says the caller is silent), the caller's words are
// transcribed, the agent's answer reaches the caller's RTP socket, and the
// silence rules that follow run on the same clock. And a network that holds
// the caller's packets back in the middle of a sentence: no pause at all.
#include "phone_call.hpp"

#include <iostream>

namespace corvane::sip::calls_test {
namespace {

enum class AfterSentence { nothing, comfort_noise };

class CallerPause : public ::testing::TestWithParam<AfterSentence> {
 protected:
  CallWorld w;
};

TEST_P(CallerPause, TheTurnEndsOnTheClockAndTheAgentAnswers) {
  PhoneCall phone(w);
  ASSERT_TRUE(phone.call);
  phone.silence(25);
  for (const auto& frame : pcmu_frames("caller_question_ro")) {
    phone.send(0, frame);
    phone.step();
  }
  EXPECT_EQ(w.event_count("call:state", "thinking"), 0u) << "the turn ended while the caller spoke";
  const runtime::TimePoint last = w.clock.now();
  const std::uint8_t level[] = {0x40};  // -64 dBov
  const auto turn_end = phone.until_turn_end(last, 6s, [&] {
    if (GetParam() == AfterSentence::comfort_noise && (w.clock.now() - last) % 100ms == 0ms) phone.send(13, level);
  });
  ASSERT_TRUE(turn_end) << "no end of turn in 6 s without the caller's audio";
  std::cout << "the turn ended " << std::chrono::duration_cast<std::chrono::milliseconds>(*turn_end).count()
            << " ms after the last packet\n";
  // The patience (700 ms, the fixture's own last silence counted in it);
  // with nothing from the phone it counts only after the network's grace
  // (400 ms), while comfort noise says at once that the caller is silent.
  if (GetParam() == AfterSentence::comfort_noise) {
    EXPECT_GE(*turn_end, 400ms);
    EXPECT_LE(*turn_end, 900ms);
  } else {
    EXPECT_GE(*turn_end, 800ms);
    EXPECT_LE(*turn_end, 1300ms);
  }
  // The caller's words, then the agent's answer, heard on the phone.
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "programare") > 0; }));
  phone.hear_answer();
  EXPECT_GE(phone.answer_packets, 25u) << "the agent's answer did not reach the caller";
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "ora zece") > 0; })) << turns_shown(w);

  // Still nothing from the phone: the agent's answer closed the talk, and
  // the silence rule that ends such a call runs on the same clock (9 s).
  const runtime::TimePoint answered = w.clock.now();
  for (int i = 0; i < 750 && !phone.call->bye_sent.load(); ++i) phone.step();
  EXPECT_TRUE(phone.call->bye_sent.load());
  EXPECT_GE(w.clock.now() - answered, 8s);
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:ended", "closing_silence") == 1; }));
  run_ok(*phone.sipp_);
}

INSTANTIATE_TEST_SUITE_P(AfterTheSentence, CallerPause,
                         ::testing::Values(AfterSentence::nothing, AfterSentence::comfort_noise),
                         [](const auto& info) {
                           return info.param == AfterSentence::nothing ? std::string("NoPackets")
                                                                       : std::string("ComfortNoise");
                         });

// A network that holds the caller's packets back in the middle of a
// sentence (Wi-Fi, a mobile link) and then delivers them at once, sequence
// numbers and timestamps unbroken: the sentence is one caller turn, the
// speech-to-text gets its audio and nothing made up, and the agent's
// answer reaches the phone.
class SentenceHeldBack : public ::testing::TestWithParam<int> {
 protected:
  CallWorld w;
};

TEST_P(SentenceHeldBack, IsOneTurnWithItsOwnAudio) {
  const int hold_ms = GetParam();
  PhoneCall phone(w);
  ASSERT_TRUE(phone.call);
  phone.silence(25);
  const auto sentence = pcmu_frames("caller_question_ro");
  ASSERT_GT(sentence.size(), 60u);
  const std::size_t held_at = sentence.size() / 2;
  for (std::size_t i = 0; i < held_at; ++i) {
    phone.send(0, sentence[i]);
    phone.step();
  }
  // Held: the clock runs while nothing comes; then the held packets at once.
  const std::size_t held = std::size_t(hold_ms / 20);
  for (std::size_t i = 0; i < held; ++i) phone.step();
  for (std::size_t i = held_at; i < held_at + held; ++i) phone.send(0, sentence[i]);
  for (std::size_t i = held_at + held; i < sentence.size(); ++i) {
    phone.send(0, sentence[i]);
    phone.step();
  }
  EXPECT_EQ(w.event_count("call:state", "thinking"), 0u) << "the turn ended inside the sentence";
  // The phone stops sending: the turn ends on the clock.
  ASSERT_TRUE(phone.until_turn_end(w.clock.now(), 6s)) << "no end of turn in 6 s without the caller's audio";
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "programare") > 0; }));
  phone.hear_answer();
  EXPECT_GE(phone.answer_packets, 25u) << "the agent's answer did not reach the caller";
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "ora zece") > 0; }));

  // One request, with the sentence from 500 ms before its first sound to its
  // end: the pre-roll (the silence before), no silence for the hold.
  std::size_t first_sound = 0;
  while (first_sound < sentence.size() && !sounds(sentence[first_sound])) ++first_sound;
  const std::uint64_t expected_ms = 500 + (sentence.size() - first_sound) * 20;
  const auto heard = stt_audio_ms(w);
  ASSERT_EQ(heard.size(), 1u) << "the sentence was cut into " << heard.size() << " turns";
  std::cout << "held " << hold_ms << " ms: the speech-to-text got " << heard[0] << " ms of audio ("
            << expected_ms << " ms sent from the pre-roll on)\n";
  EXPECT_LE(heard[0], expected_ms + 100);
  EXPECT_GE(heard[0] + 100, expected_ms);
  EXPECT_EQ(w.event_count("call:turn", "programare"), 1u);
  // The call's network line tells the hold: its length (give or take the
  // steps of the clock the receive task may lag behind on a busy machine)
  // and whether it outlasted the grace.
  const RtpReceiveStats st = sip_media_stats(*phone.call->media);
  const auto stop_ms = std::int64_t(st.gaps.longest_ms());
  std::cout << "the longest time without audio counted: " << stop_ms << " ms\n";
  EXPECT_GE(stop_ms, hold_ms - 40);
  EXPECT_LE(stop_ms, hold_ms + 60);
  EXPECT_EQ(st.gaps.stops(), hold_ms > 400 ? 1u : 0u);
  EXPECT_EQ(st.lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(Held, SentenceHeldBack, ::testing::Values(300, 800),
                         [](const auto& info) { return "For" + std::to_string(info.param) + "ms"; });

// A network that stops the phone's packets 1.5 s in the middle of its
// sentence: long enough for the turn to end on the clock (nothing tells a
// stall from a phone gone quiet until its packets come back). Then they come
// at once, their timestamps following on: the sentence goes on. While its
// first part is still being transcribed (a slow transcriber), the sentence
// is taken up again whole: the model is asked once, with the transcript of
// the whole sentence's audio. Once the model has been asked about the first
// part (a slow model: its answer not heard yet), that answer is dropped and
// the model is asked again with the two parts as one line. Either way one
// answer reaches the phone.
enum class FirstPart { transcribing, asked };

class SentenceCutByAStall : public ::testing::TestWithParam<FirstPart> {};

TEST_P(SentenceCutByAStall, ReachesTheModelWhole) {
  const bool transcribing = GetParam() == FirstPart::transcribing;
  VoiceFakes::Edit slow([transcribing](njson& fakes) {
    if (transcribing) {
      fakes["stt"]["settings"]["deepgram"]["delay_ms"] = 2500;
    } else {
      fakes["llm"]["settings"]["openai_chat"]["answers"]["m1"][0]["first_ms"] = 3000;
    }
  });
  CallWorld w;
  log::Capture cap;
  PhoneCall phone(w);
  ASSERT_TRUE(phone.call);
  phone.silence(25);
  const auto sentence = pcmu_frames("caller_question_ro");
  // Stopped 600 ms into the sentence: the stall's packets are words too.
  const std::size_t cut_at = 30;
  const std::size_t held = 1500 / 20;
  ASSERT_GT(sentence.size(), cut_at + held);
  for (std::size_t i = 0; i < cut_at; ++i) {
    phone.send(0, sentence[i]);
    phone.step();
  }
  for (std::size_t i = 0; i < held; ++i) phone.step();
  ASSERT_GT(w.event_count("call:state", "thinking"), 0u) << "the stall did not end the turn on the clock";
  if (!transcribing) {
    ASSERT_TRUE(CallWorld::eventually([&] { return !model_asked(w).empty(); }, 20s)) << "the model was not asked";
  }
  for (std::size_t i = cut_at; i < cut_at + held; ++i) phone.send(0, sentence[i]);
  for (std::size_t i = cut_at + held; i < sentence.size(); ++i) {
    phone.send(0, sentence[i]);
    phone.step();
  }
  // The phone stops sending: the turn ends on the clock; the slow stage
  // answers in its own time.
  for (int i = 0; i < 100; ++i) phone.step();
  ASSERT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "ora zece") > 0; }, 30s))
      << "no answer";
  phone.hear_answer();
  EXPECT_GE(phone.answer_packets, 25u) << "the agent's answer did not reach the caller";
  EXPECT_EQ(w.event_count("call:turn", "ora zece"), 1u) << "more than one answer was heard";

  std::size_t first_sound = 0;
  while (first_sound < sentence.size() && !sounds(sentence[first_sound])) ++first_sound;
  const std::uint64_t whole_ms = 500 + (sentence.size() - first_sound) * 20;
  const auto heard = stt_audio_ms(w);
  const auto asked = model_asked(w);
  ASSERT_EQ(heard.size(), 2u);
  std::cout << (transcribing ? "first part still transcribing" : "model asked about the first part")
            << ": the speech-to-text got " << heard[0] << " ms then " << heard[1] << " ms; the model was asked "
            << asked.size() << " times, last with \"" << (asked.empty() ? "" : asked.back()) << "\"\n";
  if (transcribing) {
    EXPECT_EQ(logged(cap, "replica e reluată întreagă"), 1u);
    // The whole sentence: from 500 ms before its first sound to its end.
    EXPECT_LE(heard[1], whole_ms + 100);
    EXPECT_GE(heard[1] + 100, whole_ms);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "heard " + std::to_string(heard[1] * 32) + " bytes at 16000 Hz");
  } else {
    EXPECT_EQ(logged(cap, "restul replicii i se alătură pentru model"), 1u);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "Aș vrea o programare pentru mâine.");
    EXPECT_EQ(asked[1], "Aș vrea o programare pentru mâine. heard " + std::to_string(heard[1] * 32) +
                            " bytes at 16000 Hz");
  }
}

INSTANTIATE_TEST_SUITE_P(FirstPart, SentenceCutByAStall,
                         ::testing::Values(FirstPart::transcribing, FirstPart::asked), [](const auto& info) {
                           return info.param == FirstPart::transcribing ? std::string("StillTranscribing")
                                                                        : std::string("AskedAbout");
                         });

// A phone that suppresses silence (no comfort noise) stays quiet 4 s after
// the agent's answer while a stranger sprays our media port with speech:
// the stranger gets none of our packets and none of its audio reaches a
// turn; the phone's next sentence, from its own port or from a new port of
// its IP (a NAT's new mapping), is heard from its first packet, whole, and
// the agent's answer reaches where the phone now sends from.
enum class Resume { same_port, new_port };

class QuietPhone : public ::testing::TestWithParam<Resume> {
 protected:
  CallWorld w;
};

TEST_P(QuietPhone, AStrangerNeverTakesItsMedia) {
  PhoneCall phone(w);
  ASSERT_TRUE(phone.call);
  const auto sentence = pcmu_frames("caller_question_ro");
  const auto stranger_speech = pcmu_frames("phrase_en");
  ASSERT_GT(sentence.size(), 60u);
  ASSERT_GT(stranger_speech.size(), 100u);
  phone.silence(25);
  for (const auto& frame : sentence) {
    phone.send(0, frame);
    phone.step();
  }
  ASSERT_TRUE(phone.until_turn_end(w.clock.now(), 6s)) << "no end of turn in 6 s without the caller's audio";
  phone.hear_answer();
  ASSERT_GE(phone.answer_packets, 25u) << "the agent's answer did not reach the caller";
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "ora zece") > 0; }));

  // The phone quiet 4 s, the stranger speaking all along (and on through
  // the phone's next sentence).
  Stranger stranger(phone.media_port());
  phone.stranger = &stranger;
  std::size_t spoken = 0;
  for (int i = 0; i < 200; ++i) {
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
    phone.step();
  }
  EXPECT_EQ(stranger.received, 0u) << "the stranger got our packets while the phone was quiet";
  const std::uint64_t heard_before = sip_media_stats(*phone.call->media).received;

  if (GetParam() == Resume::new_port) phone.new_port();
  phone.answer_packets = 0;
  const std::vector<std::uint8_t> quiet(160, 0xFF);
  std::size_t sent = 0;
  for (int i = 0; i < 25; ++i, ++sent) {
    phone.send(0, quiet);
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
    phone.step();
  }
  for (const auto& frame : sentence) {
    phone.send(0, frame);
    ++sent;
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
    phone.step();
  }
  // Every packet of the phone's was taken, from the first.
  const auto taken = [&] { return sip_media_stats(*phone.call->media).received - heard_before; };
  EXPECT_TRUE(CallWorld::eventually([&] { return taken() == sent; })) << taken() << " of " << sent;
  ASSERT_TRUE(phone.until_turn_end(w.clock.now(), 6s, [&] {
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
  })) << "no end of the second turn";
  phone.hear_answer();
  EXPECT_GE(phone.answer_packets, 25u) << "the answer did not reach where the phone sends from";
  EXPECT_EQ(stranger.received, 0u) << "the stranger got our packets";

  // Two turns, each the phone's sentence with its pre-roll: nothing of the
  // stranger's.
  std::size_t first_sound = 0;
  while (first_sound < sentence.size() && !sounds(sentence[first_sound])) ++first_sound;
  const std::uint64_t expected_ms = 500 + (sentence.size() - first_sound) * 20;
  const auto heard = stt_audio_ms(w);
  ASSERT_EQ(heard.size(), 2u) << "the speech-to-text was asked " << heard.size() << " times";
  std::cout << "the stranger got " << stranger.received << " packets of ours; the speech-to-text got " << heard[0]
            << " and " << heard[1] << " ms of audio (" << expected_ms << " ms sent from the pre-roll on each time)\n";
  for (const std::uint64_t ms : heard) {
    EXPECT_LE(ms, expected_ms + 100);
    EXPECT_GE(ms + 100, expected_ms);
  }
  // The interface shows both caller turns (the second one in the fake's
  // words for audio past its script: "heard N bytes"), and no third.
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "heard ") == 1; }));
  EXPECT_EQ(w.event_count("call:turn", "programare"), 1u);
}

INSTANTIATE_TEST_SUITE_P(ResumingFrom, QuietPhone, ::testing::Values(Resume::same_port, Resume::new_port),
                         [](const auto& info) {
                           return info.param == Resume::same_port ? std::string("ItsPort") : std::string("ANewPort");
                         });

// Media through an SBC: the offer names 127.0.0.5, the caller's packets
// come from an address no one names (127.0.0.6, after a move 127.0.0.8),
// and a stranger sprays our media port. Whoever came first, the caller's
// sentence is a caller turn, whole, and our answer reaches where it comes
// from; no packet of ours goes to the stranger once the sentence began.
// The schedules: a stranger's 60 packets at the call's start, the phone
// sending silence from the stranger's sixth on; the phone's 10 packets, then 4 s quiet while
// the stranger sends (on through the sentence); a re-INVITE that moves the
// media, the stranger sending 3 s from the move on and taking the media
// after 2 s, the phone sending from then on. The same with the packets from
// the offered address or the signalling IP. From an unnamed source the
// quiet start is what the latch can't tell: the phone's stream sparser
// than the stranger's before it has carried the call for 3 s, the stranger
// takes the call and keeps it.
enum class Schedule { stranger_first, quiet_start, after_move };

class ThroughAnSbc : public ::testing::TestWithParam<std::tuple<Schedule, Source>> {
 protected:
  CallWorld w;
};

TEST_P(ThroughAnSbc, TheCallersSentenceIsATurnAndOurAnswerReachesIt) {
  const auto [schedule, source] = GetParam();
  PhoneCall phone(w, PhoneCall::Media{source, schedule == Schedule::after_move});
  ASSERT_TRUE(phone.call);
  const auto sentence = pcmu_frames("caller_question_ro");
  const auto stranger_speech = pcmu_frames("phrase_en");
  ASSERT_GT(sentence.size(), 60u);
  const std::vector<std::uint8_t> quiet(160, 0xFF);
  Stranger stranger(phone.media_port());
  phone.stranger = &stranger;
  std::size_t spoken = 0;
  runtime::TimePoint stranger_last{};
  const auto stranger_says = [&] {
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
    stranger_last = w.clock.now();
  };
  const runtime::TimePoint start = w.clock.now();
  runtime::TimePoint moved_at{};
  // The phone's address takes the latch from its first packet: the
  // stranger gets nothing from then on.
  const bool named = source != Source::unnamed;
  std::optional<std::size_t> stranger_when_latched;
  const auto phone_latches = [&] {
    EXPECT_TRUE(phone.latched()) << "the phone's address did not latch at once";
    while (stranger.take()) phone.to_stranger.note(w.clock.now());  // sent before
    stranger_when_latched = stranger.received;
  };
  switch (schedule) {
    case Schedule::stranger_first:
      for (int i = 0; i < 200; ++i) {
        if (i < 60) stranger_says();
        if (i >= 5) phone.send(0, quiet);
        if (i == 5 && named) phone_latches();
        phone.step();
      }
      break;
    case Schedule::quiet_start:
      for (int i = 0; i < 210; ++i) {
        if (i < 10) phone.send(0, quiet);
        if (i == 0 && named) phone_latches();
        if (i >= 10) stranger_says();
        phone.step();
      }
      break;
    case Schedule::after_move:
      ASSERT_TRUE(phone.until_moved([&] { phone.send(0, quiet); })) << "no re-INVITE";
      ASSERT_GT(phone.to_phone.packets, 0u) << "the re-INVITE came before the phone was latched";
      moved_at = w.clock.now();
      phone.to_phone = {};
      // The stranger takes the media 2 s after the move, before the phone
      // sends again.
      for (int i = 0; i < 300; ++i) {
        if (i < 150) stranger_says();
        if (i == 110) ASSERT_TRUE(phone.sends_to(stranger.endpoint())) << "the stranger was not latched after 2 s";
        if (i >= 110) phone.send(0, quiet);
        if (i == 110 && named) phone_latches();
        phone.step();
      }
      break;
  }
  if (schedule == Schedule::quiet_start && !named) {
    for (const auto& frame : sentence) {
      phone.send(0, frame);
      stranger_says();
      phone.step();
    }
    phone.answer_packets = 0;
    for (int i = 0; i < 100; ++i) {
      phone.send(0, quiet);
      stranger_says();
      phone.step();
    }
    EXPECT_TRUE(phone.sends_to(stranger.endpoint())) << "the stranger did not keep the call";
    EXPECT_LE(phone.to_phone.packets, 50u);
    EXPECT_EQ(phone.answer_packets, 0u);
    return;
  }
  // The caller's sentence (with its pre-roll), the phone sending silence
  // after it, the stranger going on where it did. Its first packet takes
  // the latch back.
  const runtime::TimePoint sentence_at = w.clock.now();
  const bool stranger_on = schedule == Schedule::quiet_start;
  const auto each = [&] {
    phone.send(0, quiet);
    if (stranger_on) stranger_says();
  };
  phone.answer_packets = 0;
  const std::size_t to_phone_before = phone.to_phone.packets;
  phone.send(0, quiet);
  EXPECT_TRUE(phone.latched()) << "the caller's sentence did not take the latch back at once";
  while (stranger.take()) phone.to_stranger.note(w.clock.now());  // sent before
  const std::size_t stranger_before = stranger.received;
  if (stranger_on) stranger_says();
  phone.step();
  for (int i = 1; i < 25; ++i) {
    each();
    phone.step();
  }
  for (const auto& frame : sentence) {
    phone.send(0, frame);
    if (stranger_on) stranger_says();
    phone.step();
  }
  EXPECT_TRUE(phone.until_turn_end(w.clock.now(), 6s, each)) << "no end of the caller's turn";
  phone.hear_answer(each);
  const auto ms = [&](const std::optional<runtime::TimePoint>& t) {
    const runtime::TimePoint from = schedule == Schedule::after_move ? moved_at : start;
    return t ? std::chrono::duration_cast<std::chrono::milliseconds>(*t - from).count() : -1;
  };
  std::cout << "ours to the phone " << phone.to_phone.packets << " (first at +" << ms(phone.to_phone.first)
            << " ms), to the stranger " << stranger.received << " (+" << ms(phone.to_stranger.first) << " to +"
            << ms(phone.to_stranger.last) << " ms), to the offered address " << phone.to_offered.packets
            << "; the stranger's last packet at +" << ms(stranger_last) << " ms; the sentence began at +"
            << ms(sentence_at) << " ms\n";
  EXPECT_GE(phone.answer_packets, 25u) << "our answer did not reach where the caller sends from";
  EXPECT_EQ(stranger.received, stranger_before) << "the stranger got our packets once the sentence had begun";
  EXPECT_GT(phone.to_phone.packets, to_phone_before);

  // The speech-to-text's last request: the sentence whole, from 500 ms
  // before its first sound (and the silence after it that ended the turn).
  // Each request is a caller turn the interface shows, and the agent
  // answers each.
  std::size_t first_sound = 0;
  while (first_sound < sentence.size() && !sounds(sentence[first_sound])) ++first_sound;
  const std::uint64_t expected_ms = 500 + (sentence.size() - first_sound) * 20;
  const auto heard = stt_audio_ms(w);
  ASSERT_FALSE(heard.empty()) << "the caller's sentence was no turn";
  EXPECT_GE(heard.back() + 100, expected_ms);
  EXPECT_LE(heard.back(), expected_ms + 800);
  // The fake's transcript: its script's line for the first request, then
  // its words for audio past the script.
  const std::string said =
      heard.size() == 1 ? "Aș vrea o programare pentru mâine." : "heard " + std::to_string(heard.back() * 32) + " bytes";
  EXPECT_TRUE(CallWorld::eventually([&] {
    const auto shown = turns_seen(w);
    auto last_caller = std::find_if(shown.rbegin(), shown.rend(), [](const auto& t) { return t.first == "caller"; });
    return last_caller != shown.rend() && last_caller->second.find(said) == 0 && last_caller != shown.rbegin() &&
           std::prev(last_caller)->first == "agent";
  })) << "the caller's sentence, \"" << said << "\", and the answer to it are not the last turns shown:\n"
      << turns_shown(w);

  if (named) {
    ASSERT_TRUE(stranger_when_latched);
    EXPECT_EQ(stranger.received, *stranger_when_latched) << "the stranger got our packets once the phone sent";
    return;
  }
  ASSERT_TRUE(phone.to_phone.first);
  EXPECT_GT(stranger.received, 0u);
  if (schedule != Schedule::quiet_start) {
    // The stranger sent first, and kept the media while it sent; the
    // phone took it once the stranger had been off its pace half a second.
    EXPECT_GE(*phone.to_phone.first - stranger_last, 500ms);
    EXPECT_LE(*phone.to_phone.first - stranger_last, 900ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, ThroughAnSbc,
    ::testing::Combine(::testing::Values(Schedule::stranger_first, Schedule::quiet_start, Schedule::after_move),
                       ::testing::Values(Source::unnamed, Source::offered, Source::signalling)),
    [](const auto& info) {
      const Schedule schedule = std::get<0>(info.param);
      const Source source = std::get<1>(info.param);
      return std::string(schedule == Schedule::stranger_first ? "AStrangerFirst"
                         : schedule == Schedule::quiet_start  ? "QuietAtTheStart"
                                                              : "AfterAMove") +
             (source == Source::unnamed ? "FromAnUnnamedSource" : source == Source::offered ? "FromTheOffer"
                                                                                            : "FromTheSignallingIp");
    });

}  // namespace
}  // namespace corvane::sip::calls_test
