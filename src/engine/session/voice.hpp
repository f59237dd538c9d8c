#pragma once
// The voice half of a call session: what a call with caller audio or agent
// speech keeps besides the conversation. One record inside the session,
// owned by the session task like the rest of it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/recorder.hpp"
#include "engine/playout/playout.hpp"
#include "engine/vad/detector.hpp"
#include "engine/session/chain.hpp"
#include "engine/typing_sound/mixer.hpp"
#include "providers/fallback.hpp"
#include "runtime/clock.hpp"

namespace corvane::engine {

class TtsChain;

// How the caller's utterance met the agent's audio.
enum class BargeState : std::uint8_t {
  none = 0,
  interrupted = 1,  // the caller's speech paused the agent
  shielded = 2,     // spoken over audio that may not be cut, or over the greeting
};

// An utterance that carries on the caller's sentence after a turn ended on
// the clock (the caller's audio stopped, then came back on its own
// timeline: the network had held it).
enum class CarriesOn : std::uint8_t {
  no = 0,
  joined = 1,    // the answer to the first part was not heard: one line with it for the model
  own_turn = 2,  // the answer was heard: the rest is a caller turn of its own
};

// What the audio path learnt of one transcribed utterance, keyed by its start.
struct TurnAudioFacts {
  BargeState barge = BargeState::none;
  std::uint32_t speech_ms = 0;
  bool began_in_greeting = false;
  CarriesOn carries_on = CarriesOn::no;
  // Carrying on: the start of the turn the sentence began with.
  std::uint64_t carried_from_ms = 0;
  // The barge-in pause (by when it opened) in whose count of utterances
  // being transcribed this one holds a place.
  std::optional<runtime::TimePoint> pause_place;
  bool confirmed = false;  // it lasted long enough to be real speech
};

// An utterance ended on the clock, kept until the caller's next audio tells
// whether the sentence goes on.
struct ClockCut {
  std::uint64_t start_ms = 0;
  std::uint64_t seq = 0;  // its transcription
  std::vector<std::int16_t> samples;
  vad::UtteranceState state;
  BargeState barge = BargeState::none;
  bool confirmed = false;
  bool began_in_greeting = false;
  // The session when it ended: a newer reply with audio, or a newer agent
  // turn, is the answer to it.
  std::uint64_t reply_counter = 0;
  std::uint64_t agent_turns = 0;
};

// Keypad digits collected until a pause or "#".
struct KeypadBuffer {
  std::string digits;
  std::uint64_t first_ms = 0;
  runtime::TimePoint last{};
};

// The agent paused because the caller talks over it.
struct BargePause {
  runtime::TimePoint opened{};
  std::uint32_t transcribing = 0;  // utterances of the pause still being transcribed
  bool spoke_on = false;
  bool question = false;
};

// A short confirmation kept to be joined with the caller's next line.
struct HeldFragment {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint32_t speech_ms = 0;
};

// The caller's microphone while the agent speaks.
struct MicStats {
  std::uint32_t messages = 0;
  float peak_db = 0;
  std::uint64_t total_ms = 0;
  std::uint64_t above_ms = 0;
  std::uint64_t speech_ms = 0;
  float threshold_db = 0;
  bool agent_paused = false;
};

// A rendered filler phrase.
struct FillerClip {
  std::string text;
  std::vector<std::int16_t> samples;
  std::string key;  // "reply", "tool", or a tool's name
};

// One transcription's usage: the answering link and the audio it heard.
struct SttUsage {
  LinkIdentity link;
  std::uint64_t audio_ms = 0;
};

// Recording pieces not yet handed to the writer, in the order they happened.
struct RecordingBatch {
  struct Piece {
    bool agent = false;  // agent audio heard, else a caller frame
    std::vector<std::int16_t> samples;
  };
  std::vector<Piece> pieces;
  std::size_t samples = 0;
  // The caller's side as it stands: samples from `origin` on, caller frames
  // and the silence that fills their gaps. The recording keeps the call's
  // time by this count, not by how many packets came.
  runtime::TimePoint origin{};
  std::uint64_t caller_samples = 0;
  // Where the agent audio handed over so far ends, on the same count: it
  // waits to be mixed while the caller's side lags (its late packets are
  // still to come), so that it stays where it was heard.
  std::uint64_t agent_end = 0;
  // How far the caller's side runs ahead of the caller's own time: silence
  // that filled a lag past the bound covers time whose audio may still come.
  // That audio is written after it when it does; the caller's next pauses
  // take up the difference, so what follows gets its place back.
  std::uint64_t caller_ahead = 0;
};

struct VoiceState {
  Playout playout;
  vad::VoiceActivityDetector detector;
  std::shared_ptr<SttFallbackChain> stt;
  std::shared_ptr<TtsChain> tts;
  // Written through the call's writer (file I/O stays off the session task).
  std::shared_ptr<audio::WavRecorder> recording;
  RecordingBatch recording_batch;

  // The live transcription stream, when the provider offers one.
  std::shared_ptr<SttLiveStream> live_stream;
  std::uint64_t live_pushed = 0;
  bool renew_live_stream = false;

  float caller_peak = 0;
  float agent_level = 0;
  // Where the caller's audio stands on the session's clock: when the last
  // audio received would have been spoken to its end. Time past it counts
  // toward the end of the turn only after a grace (a network that holds
  // packets back delivers them late: that is no pause), at once when the
  // sender said it is silent (comfort noise), and as time, never as
  // samples (phones and trunks that suppress silence send nothing).
  runtime::TimePoint caller_audio_end{};
  bool caller_silent = false;
  bool caller_heard = false;  // some caller audio came
  // When the caller's audio last stood well above the line's quiet (the
  // detector's threshold over its noise floor), whatever the detector made
  // of it.
  runtime::TimePoint caller_sounding{};
  bool caller_steady = false;  // its leg sends audio without pauses
  std::optional<KeypadBuffer> keypad;
  std::optional<BargePause> pause;
  std::uint32_t resume_count = 0;

  // The utterance under way.
  BargeState barge = BargeState::none;
  bool utterance_confirmed = false;
  bool utterance_ignored = false;
  bool began_in_greeting = false;
  bool short_sound_resumed = false;
  std::optional<std::int64_t> caller_turn_start_ms;

  std::map<std::uint64_t, TurnAudioFacts> turn_facts;
  std::optional<HeldFragment> held;
  // Transcriptions are numbered; those of utterances taken up again whole
  // are dropped when they come, each giving back the place it held in a
  // barge-in pause's count (the pause by when it opened).
  std::uint64_t transcription_seq = 0;
  std::map<std::uint64_t, std::optional<runtime::TimePoint>> superseded;
  std::optional<ClockCut> clock_cut;
  // The caller's audio came back on its timeline: the next utterance, when
  // it starts within kCarryOnWaitMs of that audio, carries the sentence on.
  CarriesOn carry_on = CarriesOn::no;
  std::uint32_t carry_on_wait_ms = 0;
  CarriesOn utterance_carries_on = CarriesOn::no;
  // The start of the turn that the sentence being carried on began with.
  std::uint64_t carry_on_from_ms = 0;
  std::uint64_t utterance_carried_from_ms = 0;
  MicStats mic;

  std::vector<SttUsage> stt_usage;
  std::vector<FillerClip> fillers;
  std::optional<std::string> last_filler_text;
  bool tool_filler_allowed = false;
  bool tool_filler_suppressed = false;

  // The typing sound while a tool runs (calls with caller audio and agent
  // speech whose agent wants it); the clip is the process's one.
  typing_sound::TypingState typing;
  std::shared_ptr<const typing_sound::TypingClip> typing_clip;
};

}  // namespace corvane::engine
