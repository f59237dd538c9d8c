// corvane-dev typing-clip: writes the process's typing clip as a WAV file.
#include <cstdio>
#include <fstream>
#include <string>

#include "dev_verbs.hpp"
#include "audio/convert.hpp"
#include "engine/typing_sound/clip.hpp"

namespace corvane::dev {
namespace {

namespace ts = engine::typing_sound;

int typing_clip(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev typing-clip OUT.wav   (16 kHz mono; prints samples, spans, rms)\n");
    return 2;
  }
  // Seed and length come from the engine's constants, not from arguments, so the caller chooses
  // only the output path.
  const ts::TypingClip clip = ts::typing_clip_synthesize(ts::kClipSeed, ts::kClipSeconds);
  const std::string wav = engine::audio::wav_from_pcm16(clip.samples, ts::kClipRate);
  // An existing file is emptied here, so a write that fails later does not leave the old contents.
  std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
  out.write(wav.data(), std::streamsize(wav.size()));
  // Closing flushes the buffered bytes before the test below, so that one check catches a failed
  // open, write or flush.
  out.close();
  if (!out) {
    std::fprintf(stderr, "corvane-dev typing-clip: cannot write %s\n", args[0].c_str());
    return 1;
  }
  // Reached only after a successful write; on failure standard output stays empty.
  std::printf("samples %zu spans %zu rms %.8f\n", clip.samples.size(), clip.spans.size(),
              ts::typing_spans_rms(clip.samples, clip.spans));
  return 0;
}

const DevVerb reg{"typing-clip", "the typing sound's clip as a WAV file", typing_clip};

}  // namespace
}  // namespace corvane::dev
