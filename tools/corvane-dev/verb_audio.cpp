// corvane-dev audio: the audio path from a shell: mu-law bytes, the voice-
// activity model check, resampling, voice activity and noise suppression of
// WAV files.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "dev_verbs.hpp"
#include "audio/convert.hpp"
#include "audio/wav_file.hpp"
#include "engine/denoise/denoise.hpp"
#include "engine/vad/detector.hpp"

namespace corvane::dev {
namespace {

namespace audio = engine::audio;
namespace vad = engine::vad;

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev audio mulaw HEX...                 (decoded samples)\n"
               "       corvane-dev audio model-check PATH             (the voice-activity model's check)\n"
               "       corvane-dev audio resample IN.wav OUT.wav RATE (16-bit mono WAV at RATE)\n"
               "       corvane-dev audio vad IN.wav [MODEL]           (utterance events, then the mode)\n"
               "       corvane-dev audio denoise IN.wav OUT.wav       (16000 Hz mono, noise removed)\n");
  // Status 2 tells a bad command line from a run that failed, which gives 1.
  return 2;
}

// Fills `out` only on success. When it returns false the reason has already been printed, so
// callers simply return 1.
bool read_wav(const std::string& path, audio::WavAudio& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "corvane-dev audio: cannot read %s\n", path.c_str());
    return false;
  }
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto wav = audio::wav_read_pcm16(bytes);
  if (!wav) {
    std::fprintf(stderr, "corvane-dev audio: %s: %s\n", path.c_str(), wav.error().message.c_str());
    return false;
  }
  out = std::move(wav.value());
  return true;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing comes before the test because buffered bytes may be written only now, and a full disk
  // would not show earlier. The same test catches a failed open, since that leaves the stream in
  // an error state.
  out.close();
  if (!out) {
    std::fprintf(stderr, "corvane-dev audio: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// Succeeds only when the number uses up the whole text. `from_chars` takes no leading space, no
// sign for an unsigned type and no "0x" prefix, and it reports overflow, so all of these are
// refused, as is empty text.
bool parse_u32(const std::string& text, std::uint32_t& v, int base = 10) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, base);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

int mulaw(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  std::string line;
  // The line is collected before anything is printed, so a bad value late in the list gives the
  // usage text and no partial output. "FF" is 255 and passes; "100" is 256 and doesn't.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::uint32_t b = 0;
    if (!parse_u32(args[i], b, 16) || b > 0xFF) return usage();
    if (!line.empty()) line += ' ';
    line += std::to_string(audio::mulaw_decode(std::uint8_t(b)));
  }
  std::printf("%s\n", line.c_str());
  return 0;
}

int model_check(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage();
  // The check returns a text when something is wrong, so a value here means failure.
  if (auto failed = vad::vad_model_check(args[1])) {
    std::printf("%s\n", failed->c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

int resample(const std::vector<std::string>& args) {
  std::uint32_t rate = 0;
  if (args.size() != 4 || !parse_u32(args[3], rate) || rate == 0) return usage();
  audio::WavAudio in;
  if (!read_wav(args[1], in)) return 1;
  auto out = audio::resample_pcm16(in.samples, in.sample_rate, rate);
  return write_file(args[2], audio::wav_from_pcm16(out, rate)) ? 0 : 1;
}

// Feeds the samples to the detector in order and prints its events as they come. A model that
// can't be loaded doesn't stop the run: the message goes to stderr, detection goes on without it,
// and the last line names the mode that was used.
int detect(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return usage();
  audio::WavAudio in;
  if (!read_wav(args[1], in)) return 1;
  // The time calculation further down divides by 16000, so samples at another rate must be
  // converted first.
  std::vector<std::int16_t> samples =
      in.sample_rate == 16000 ? std::move(in.samples) : audio::resample_pcm16(in.samples, in.sample_rate, 16000);

  vad::VoiceActivityDetector detector;
  std::string model = args.size() == 3 ? args[2]
                                        : (vad::speech_build_dir() / "resources" / vad::kVadModelFileName).string();
  auto loaded = vad::vad_model_load(model, detector.silero_threshold);
  if (loaded) {
    vad::vad_attach_silero(detector, std::move(loaded.value()));
  } else {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
  }

  // 20 ms messages, as a call delivers them; times are at the end of the
  // message that produced the event.
  const std::size_t frame = std::size_t(detector.frame_samples);
  for (std::size_t at = 0; at < samples.size(); at += frame) {
    // The last message may be shorter than `frame`; taking the minimum keeps the span inside
    // `samples`.
    std::size_t n = std::min(frame, samples.size() - at);
    auto events = vad::vad_process(detector, std::span<const std::int16_t>(samples.data() + at, n));
    // Multiplying in 64 bits and dividing last keeps the precision: 320 samples give 320000 /
    // 16000 = 20 ms, where dividing first would give 0.
    std::uint64_t ms = std::uint64_t(at + n) * 1000 / 16000;
    for (const auto& e : events) {
      switch (e.kind) {
        case vad::VadEvent::Kind::SpeechStart: std::printf("start %llu\n", (unsigned long long)ms); break;
        case vad::VadEvent::Kind::SpeechConfirmed: std::printf("confirmed %llu\n", (unsigned long long)ms); break;
        case vad::VadEvent::Kind::SpeechEnd:
          // The second number is how many samples the end event carries.
          std::printf("end %llu %zu\n", (unsigned long long)ms, e.samples.size());
          break;
      }
    }
  }
  std::printf("mode %s\n", detector.silero ? "silero" : "energy");
  return 0;
}

int denoise(const std::vector<std::string>& args) {
  if (args.size() != 3) return usage();
  audio::WavAudio in;
  if (!read_wav(args[1], in)) return 1;
  // Unlike `detect`, this refuses another rate instead of converting, so such a file has to go
  // through `resample` first.
  if (in.sample_rate != 16000) {
    std::fprintf(stderr, "corvane-dev audio: %s is %u Hz; denoise takes 16000 Hz\n", args[1].c_str(),
                 in.sample_rate);
    return 1;
  }
  auto out = engine::denoise::denoise_utterance(in.samples);
  return write_file(args[2], audio::wav_from_pcm16(out, 16000)) ? 0 : 1;
}

// Hands the arguments on whole, so the size checks in the functions above count the subcommand's
// name at index 0.
int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& verb = args[0];
  if (verb == "mulaw") return mulaw(args);
  if (verb == "model-check") return model_check(args);
  if (verb == "resample") return resample(args);
  if (verb == "vad") return detect(args);
  if (verb == "denoise") return denoise(args);
  return usage();
}

// Constructing this object during static initialization enters the verb in the table before `main`
// searches it.
const DevVerb reg{"audio", "audio path: mulaw, model-check, resample, vad, denoise", run};

}  // namespace
}  // namespace corvane::dev
