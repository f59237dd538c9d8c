#pragma once
// The agent's side of a voice call inside the session: queued speech going
// out through the playout tick, filler phrases (rendered ahead of time,
// picked and played while a reply is prepared) and the live transcription
// stream.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/session/session.hpp"

namespace corvane::engine {

class TtsChain;

// One phrase to render: its kind ("reply", "tool" or a tool's name) and text.
struct FillerItem {
  std::string key;
  std::string text;
};

enum class FillerKind { reply, tool };

// A list that is one of the built-in default lists of its kind (in any
// language) becomes that kind's default list of `language`; an edited list,
// or one that only matches the other kind's defaults, stays as it is.
std::vector<std::string> filler_phrases_localize(const std::vector<std::string>& phrases, FillerKind kind,
                                                 std::uint8_t language);
// The phrases of the session's current language to render.
std::vector<FillerItem> filler_items_collect(const CallSession& s);
// Starts the rendering of the current language's fillers (detached).
void filler_render_spawn(CallSession& s);
boost::asio::awaitable<void> filler_render_task(std::vector<FillerItem> items, std::string language_code,
                                                std::optional<std::string> locale, std::shared_ptr<TtsChain> chain,
                                                MailboxSender events);

// A rendered phrase arrived.
void speech_clip_handle(CallSession& s, event::SpeechClip clip);
// The clip to play for `key`: the one after the last played text (wrapping);
// none when that would repeat the last one.
std::optional<std::size_t> filler_pick(const CallSession& s, std::string_view key);
void filler_play(CallSession& s, std::size_t index);
// A tool call starts (tool fillers and their suppression).
void voice_tool_phase(CallSession& s, const std::string& tool);

// Committed reply output: a new segment, and its audio.
void voice_segment_open(CallSession& s, std::string text, std::uint8_t kind);
void voice_audio_queue(CallSession& s, const std::vector<std::int16_t>& samples);
// The audio steps of the 20 ms tick: send what is due, account what was
// heard, keep `last_playout_end`.
void playout_audio_step(CallSession& s);

// Opens the live transcription stream on the chain's active link (none when
// the provider has no live mode or the agent denoises).
void stt_stream_open(CallSession& s);

}  // namespace corvane::engine
