// The program's own Silero network against the two references it replaces:
// its probabilities against the ONNX graph walked in Python (every node of
// the file, by the operators' definitions), and its speech verdicts, frame by
// frame, against the sherpa-onnx detector the calls used, on the caller
// speech fixtures, silence, noise, tones and long speech, at several
// thresholds and feed sizes, with a reset in the middle. Then the weights
// reader's errors on damaged model files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <onnx/onnx_pb.h>

#include "audio_fixtures.hpp"
#include "common/temp_dir.hpp"
#include "engine/vad/model.hpp"
#include "engine/vad/silero_gemm.hpp"
#include "engine/vad/silero_stream.hpp"

namespace corvane::engine::vad {
namespace {

// Divides by 32768, so -32768 becomes exactly -1 and 32767 stays just under 1. The library's
// detector and our network both get signals scaled here, so a change of scale would move both
// sides of each comparison.
std::vector<float> floats(const std::vector<std::int16_t>& s) {
  std::vector<float> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = float(s[i]) / 32768.0f;
  return out;
}
std::vector<float> zeros(std::size_t n) { return std::vector<float>(n, 0.0f); }
// Joins two signals end to end. The left side is taken by value, so in a chain such as silence +
// fixture + silence the running result is moved along instead of being copied at each step.
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<float> fixture(const std::string& name) { return floats(audio_test::fixture_samples(name)); }

// Reads the model once, on the first call, and keeps it for the life of the process. A failed read
// is recorded and then aborts, because there would be no weights for the returned reference to
// name.
const SileroWeights& weights() {
  static auto w = silero_weights_read(audio_test::shipped_model());
  if (!w) {
    ADD_FAILURE() << w.error().message;
    std::abort();
  }
  return **w;
}

// Three speakers at once, looped: speech with no pause for 26 s, past the
// 10 s after which the verdict's rules change.
std::vector<float> babble() {
  // Seven phrases, three rounds of them, form one strip. Its length need not reach 26 s, since the
  // reads below wrap around its end.
  std::vector<float> seq;
  for (int round = 0; round < 3; ++round)
    for (const char* n : {"caller_question_ro.wav", "caller_cannot_ro.wav", "caller_digits_ro_1.wav",
                          "caller_over.wav", "caller_question_en.wav", "caller_hour.wav", "one_phrase_en.wav"})
      seq = seq + fixture(n);
  const std::size_t len = 16000 * 26;
  std::vector<float> mix(len);
  for (std::size_t i = 0; i < len; ++i) {
    // Reads the strip as a ring, shift samples behind i. The size is added before the subtraction
    // because the indices are unsigned: at i = 0 and shift 37000 the index is size - 37000. The
    // strip must therefore hold at least as many samples as the largest shift, 91000.
    auto at = [&](std::size_t shift) { return seq[(i + seq.size() - shift) % seq.size()]; };
    // Three voices are divided by 2.5, not 3, so the sum stays louder than a plain average. If all
    // three peaked at the same sample the value would be 1.2, and nothing here clips it.
    mix[i] = (seq[i % seq.size()] + at(37000) + at(91000)) / 2.5f;
  }
  return mix;
}

// The same fading out after 12 s into quiet noise: probabilities between
// the thresholds while the long-speech rules hold.
std::vector<float> babble_fading(std::size_t fade_s, float noise) {
  auto x = babble();
  auto n = fixture("noise.wav");
  // For fade_s = 4 the fade runs from sample 192000 to sample 256000.
  const std::size_t from = 16000 * 12, to = from + 16000 * fade_s;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Full level before the fade and 2% after it, with a straight line between. With a 4 s fade
    // the gain at sample 224000, halfway, is 1 - 0.98 * 0.5 = 0.51. The unsigned i - from is
    // evaluated only once i has reached from, so it can't wrap.
    float gain = i < from ? 1.0f : i >= to ? 0.02f : 1.0f - 0.98f * float(i - from) / float(to - from);
    // The noise is not faded with the speech and ends where its own recording ends. A noise factor
    // of 0 leaves only the speech at 2% as the tail.
    x[i] = x[i] * gain + (i < n.size() ? n[i] * noise : 0.0f);
  }
  return x;
}

std::vector<float> tone(double hz, double amplitude, double seconds) {
  std::vector<float> s(std::size_t(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / 16000));
  return s;
}

std::vector<float> sweep(double seconds) {
  std::vector<float> s(std::size_t(seconds * 16000));
  // The phase is summed step by step because the frequency changes at each sample, from 100 Hz to
  // just under 4000 Hz. Putting the changing frequency straight into sin(2 * pi * hz * t) would
  // make the pitch climb twice as fast, to about 7900 Hz at the end.
  double phase = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    double hz = 100 + 3900 * double(i) / double(s.size());
    phase += 2 * M_PI * hz / 16000;
    s[i] = float(0.3 * std::sin(phase));
  }
  return s;
}

// The windows our stream cuts from a signal: 576 samples every 512.
std::vector<const float*> windows_of(const std::vector<float>& x) {
  // The pointers lead into x itself, so x must outlive them and keep its storage. Neighbouring
  // windows share 64 samples, and a tail too short for a whole window is dropped: 1600 samples
  // give windows at 0, 512 and 1024, and one sample fewer gives only the first two.
  std::vector<const float*> out;
  for (std::size_t at = 0; at + kSileroInput <= x.size(); at += 512) out.push_back(x.data() + at);
  return out;
}

std::vector<float> our_probabilities(const std::vector<float>& x) {
  // One state goes through all the windows of the signal, so they must be run in order. A fresh
  // state for each window would lose what the network remembers of the earlier ones.
  SileroState state;
  SileroState* states[] = {&state};
  std::vector<float> out;
  for (const float* w : windows_of(x)) {
    float p = 0;
    silero_net_run(weights(), 1, &w, states, &p);
    out.push_back(p);
  }
  return out;
}

// Writes the same windows our network gets, one after another as raw floats, to a temporary file,
// runs the Python script on it and reads back one probability per line.
std::vector<float> reference_probabilities(const std::vector<float>& x) {
  corvane::testing::TempFolder dir("silero-ref");
  const auto file = dir.path / "windows.f32";
  {
    // The inner block ends the stream's life, so the data is flushed and the file closed before
    // the script opens it.
    std::ofstream f(file, std::ios::binary);
    for (const float* w : windows_of(x)) f.write(reinterpret_cast<const char*>(w), kSileroInput * sizeof(float));
  }
  const std::string cmd = fmt::format("/usr/bin/python3 {}/silero_reference.py {} {}", CORVANE_AUDIO_SCRIPTS,
                                      audio_test::shipped_model(), file.string());
  std::vector<float> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // Without a process the list stays empty, and the caller's comparison of sizes then fails the
  // test.
  if (!p) return out;
  // Each line must fit in this buffer with its line end. A longer one would come back in two
  // pieces and count as two probabilities.
  char line[64];
  while (std::fgets(line, sizeof line, p)) out.push_back(std::strtof(line, nullptr));
  // EXPECT rather than ASSERT, because a fatal assertion returns from the function without a value
  // and this one returns a vector.
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

TEST(SileroNet, ProbabilitiesAreTheGraphsOwn) {
  struct Case {
    const char* name;
    std::vector<float> signal;
  };
  const std::vector<Case> cases = {
      {"two_phrases", zeros(8000) + fixture("two_phrases.wav") + zeros(16000)},
      {"caller_question_en", zeros(8000) + fixture("caller_question_en.wav") + zeros(8000)},
      {"noise", fixture("noise.wav")},
      {"tone", tone(440, 0.5, 2.0)},
  };
  for (const auto& c : cases) {
    const auto ours = our_probabilities(c.signal);
    const auto ref = reference_probabilities(c.signal);
    // Checked before the loop, which uses one index for both lists. It also stops here when the
    // script gave too few or too many lines.
    ASSERT_EQ(ours.size(), ref.size()) << c.name;
    // The largest gap over the whole signal is kept, so one figure per signal goes into the test
    // report and shows how much of the 1e-4 allowance was used.
    float worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - ref[i]));
    EXPECT_LE(worst, 1e-4f) << c.name;
    RecordProperty(std::string("max_abs_diff_") + c.name, fmt::format("{:.3g}", worst));
  }
}

// Streams in one pass: each one's probabilities are those it has alone.
TEST(SileroNet, BatchedStreamsMatchEachAlone) {
  const std::vector<std::vector<float>> signals = {fixture("two_phrases.wav"), fixture("caller_over.wav"),
                                                   fixture("noise_low.wav"), fixture("caller_question_ro.wav"),
                                                   fixture("one_phrase_en.wav"), tone(300, 0.2, 3.0)};
  std::vector<std::vector<float>> alone;
  for (const auto& s : signals) alone.push_back(our_probabilities(s));
  // Sized once and never grown, so the pointers to its elements passed to each batch stay valid.
  // Each stream keeps its own state from batch to batch.
  std::vector<SileroState> states(signals.size());
  // The loop has no end condition of its own: it stops at the first window number that no signal
  // is long enough to fill.
  for (std::size_t j = 0;; ++j) {
    std::vector<const float*> windows;
    std::vector<SileroState*> st;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < signals.size(); ++i) {
      // Window j covers samples j * 512 up to j * 512 + 576, which is (j + 1) * 512 + 64. This is
      // the same limit as in windows_of, so the stream's separate run has a probability at index j
      // whenever the stream takes part.
      if ((j + 1) * 512 + 64 > signals[i].size()) continue;
      windows.push_back(signals[i].data() + j * 512);
      st.push_back(&states[i]);
      // Streams that have run out leave the batch, so a place in the batch stops matching the
      // signal's number. This list maps it back for the comparison.
      which.push_back(i);
    }
    if (windows.empty()) break;
    std::vector<float> probs(windows.size());
    silero_net_run(weights(), windows.size(), windows.data(), st.data(), probs.data());
    // Exact equality, with no tolerance: the streams that share a batch may not change a result
    // even in its last bit.
    for (std::size_t b = 0; b < which.size(); ++b)
      ASSERT_EQ(probs[b], alone[which[b]][j]) << "stream " << which[b] << " window " << j;
  }
}

// The product built for this processor against the baseline build.
TEST(SileroNet, PortableProductAgreesWithTheDispatchedOne) {
  // A fixed seed gives the same matrices on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (auto [k, m, columns] : {std::tuple{256, 272, 9}, std::tuple{387, 128, 4}, std::tuple{192, 64, 1},
                               std::tuple{256, 512, 7}}) {
    std::vector<float> wt(std::size_t(k * m)), bias = std::vector<float>(std::size_t(m)),
                                                  x(std::size_t(k * columns));
    for (auto* v : {&wt, &bias, &x})
      for (auto& f : *v) f = u(rng);
    std::vector<const float*> cols;
    // Column c is the run of k floats that starts at x[c * k]. The product takes a list of column
    // pointers, so its inputs need not lie next to each other.
    for (int c = 0; c < columns; ++c) cols.push_back(x.data() + c * k);
    std::vector<float> a(std::size_t(m * columns)), b(a.size());
    silero_gemm(wt.data(), bias.data(), std::size_t(k), std::size_t(m), cols.data(), std::size_t(columns), a.data(),
                std::size_t(m));
    silero_gemm_portable(wt.data(), bias.data(), std::size_t(k), std::size_t(m), cols.data(), std::size_t(columns),
                         b.data(), std::size_t(m));
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The expected value, summed in double from the definition. Output i is row i % m of column
      // i / m, and the m weights of one input lie side by side. With k = 256 and m = 272, output
      // 300 is row 28 of column 1, whose inputs start at x[256].
      double plain = bias[i % std::size_t(m)];
      for (int j = 0; j < k; ++j) plain += double(wt[std::size_t(j * m) + i % std::size_t(m)]) * x[std::size_t(int(i) / m * k + j)];
      ASSERT_NEAR(a[i], plain, 1e-4) << k << "x" << m << " at " << i;
      ASSERT_NEAR(b[i], plain, 1e-4) << k << "x" << m << " at " << i;
    }
  }
  RecordProperty("kind", silero_gemm_kind());
}

// Frame by frame: ours against the library's detector, fed the same floats
// in the same pieces, both reset at the middle of the signal.
std::string library_verdicts(const std::vector<float>& x, float threshold, std::size_t feed, std::size_t reset_at) {
  // The pointer is used unchecked here, so the caller has to make sure first that the library is
  // loaded.
  const SherpaApi* api = sherpa_api();
  const std::string path = audio_test::shipped_model();
  auto config = vad_model_config(path, threshold);
  const auto* d = api->CreateVoiceActivityDetector(&config, 30.0f);
  // This text stands in for the verdicts. Its length differs from that of our own string, so the
  // caller's size check reports it.
  if (!d) return "no detector";
  std::string out;
  for (std::size_t at = 0; at + feed <= x.size(); at += feed) {
    // Matches only when reset_at is a multiple of feed. With another value no reset would happen
    // at all.
    if (at == reset_at) api->VoiceActivityDetectorReset(d);
    api->VoiceActivityDetectorAcceptWaveform(d, x.data() + at, std::int32_t(feed));
    // Finished segments are thrown away, since only the live speech flag is read. Left alone, they
    // would pile up in the detector's queue.
    if (!api->VoiceActivityDetectorEmpty(d)) api->VoiceActivityDetectorClear(d);
    out += api->VoiceActivityDetectorDetected(d) ? '1' : '0';
  }
  api->DestroyVoiceActivityDetector(d);
  return out;
}

std::string our_verdicts(const std::vector<float>& x, float threshold, std::size_t feed, std::size_t reset_at) {
  SileroStream s;
  s.threshold = vad_threshold_clamp(threshold);
  std::string out;
  for (std::size_t at = 0; at + feed <= x.size(); at += feed) {
    // A reset is a new stream: the whole state goes back to its defaults and only the threshold is
    // carried over. Without that copy the second half would run at the default threshold.
    if (at == reset_at) s = SileroStream{.threshold = s.threshold};
    out += silero_stream_accept(weights(), s, std::span<const float>(x.data() + at, feed)) ? '1' : '0';
  }
  return out;
}

// The signals compared, each a test of its own: the library's detector
// makes the comparison slow, and a busy machine runs the parts side by side.
const char* const kVerdictFixtures[] = {"caller_question_ro.wav", "caller_question_en.wav", "caller_da.wav",
                                        "caller_cannot_ro.wav",   "caller_digits_ro_1.wav", "caller_digits_ro_2.wav",
                                        "caller_hour.wav",        "caller_over.wav",        "two_phrases.wav",
                                        "one_phrase_en.wav",      "one_phrase_ro.wav",      "phrase_ro.wav",
                                        "phrase_en.wav"};
const char* const kVerdictMade[] = {"silence",  "noise_low",        "noise",           "tones",
                                    "babble",   "babble_fading_4s", "babble_fading_6s"};

// Turns a name into samples. A name that matches no branch is taken as a fixture file, so a new
// made signal needs a branch here as well as its entry in the list.
std::vector<float> verdict_signal(const std::string& name) {
  if (name == "silence" || name == "noise_low" || name == "noise") return fixture(name + ".wav");
  if (name == "tones") return tone(440, 0.3, 2) + zeros(8000) + tone(150, 0.6, 2) + tone(1000, 0.05, 2) + sweep(3);
  if (name == "babble") return zeros(8000) + babble() + zeros(16000);
  if (name == "babble_fading_4s") return babble_fading(4, 0.0f);
  if (name == "babble_fading_6s") return babble_fading(6, 0.02f);
  // Half a second of silence before the speech and one second after it, so the verdict can be
  // followed both as it turns on and as it goes off again.
  return zeros(8000) + fixture(name) + zeros(16000);
}

class SileroVerdicts : public ::testing::TestWithParam<std::string> {};

TEST_P(SileroVerdicts, FrameByFrameTheLibrarysOwn) {
  ASSERT_NE(sherpa_api(), nullptr);
  const std::string name = GetParam();
  const std::vector<float> x = verdict_signal(name);
  std::size_t frames = 0, speech = 0;
  // A short signal goes through all 15 pairs of threshold and feed, a long one through three. At
  // 16 kHz a feed of 320 is 20 ms and 160 is 10 ms, while 1000 is more than one step of 512, so a
  // single feed can complete two windows.
  for (float threshold : {0.55f, 0.35f, 0.75f, 0.05f, 0.95f}) {
    for (std::size_t feed : {std::size_t(320), std::size_t(160), std::size_t(1000)}) {
      // Long signals: at 20 ms only, and at the thresholds calls use.
      if (x.size() > 16000 * 20 && (feed != 320 || threshold < 0.3f || threshold > 0.8f)) continue;
      // The middle of the signal, rounded down to a whole number of feeds so that both loops meet
      // it exactly. For 100000 samples and a feed of 320 it is 156 * 320 = 49920.
      const std::size_t reset_at = (x.size() / 2) / feed * feed;
      const std::string want = library_verdicts(x, threshold, feed, reset_at);
      const std::string got = our_verdicts(x, threshold, feed, reset_at);
      ASSERT_EQ(got.size(), want.size());
      // Reads the library's string as far as ours reaches, which the size check above makes valid.
      // The place of the first difference is the number of the frame to look at.
      const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
      EXPECT_TRUE(diff.first == got.end()) << name << " at threshold " << threshold << ", feed " << feed
                                           << ": first different frame " << (diff.first - got.begin());
      frames += got.size();
      // Counted from the library's verdicts, so the report shows how much of the agreement was
      // about speech and not only silence.
      speech += std::size_t(std::count(want.begin(), want.end(), '1'));
    }
  }
  RecordProperty("frames", int(frames));
  RecordProperty("speech_frames", int(speech));
}

std::vector<std::string> verdict_signal_names() {
  std::vector<std::string> out(std::begin(kVerdictFixtures), std::end(kVerdictFixtures));
  out.insert(out.end(), std::begin(kVerdictMade), std::end(kVerdictMade));
  return out;
}

INSTANTIATE_TEST_SUITE_P(Signals, SileroVerdicts, ::testing::ValuesIn(verdict_signal_names()),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the ending with its dot is cut off.
                           const std::string& n = info.param;
                           return n.ends_with(".wav") ? n.substr(0, n.size() - 4) : n;
                         });

// Damaged model files: a weight missing, of another shape, a transform
// that is not the windowed Fourier basis, or no model.
TEST(SileroWeightsRead, DamagedFilesAreRefusedWithTheirFault) {
  onnx::ModelProto good;
  {
    std::ifstream f(audio_test::shipped_model(), std::ios::binary);
    ASSERT_TRUE(good.ParseFromIstream(&f));
  }
  corvane::testing::TempFolder dir("silero-weights");
  // Finds the subgraph that holds the weights: the then_branch of the first If node that has one.
  // The pointer leads into the given model, so edits through it change that copy.
  auto branch = [](onnx::ModelProto& m) -> onnx::GraphProto* {
    for (auto& node : *m.mutable_graph()->mutable_node())
      if (node.op_type() == "If")
        for (auto& a : *node.mutable_attribute())
          if (a.name() == "then_branch") return a.mutable_g();
    return nullptr;
  };
  // Looks a weight up by the end of its Constant node's output name, after a double underscore, so
  // the prefix in front of it doesn't matter.
  auto constant = [](onnx::GraphProto& g, const std::string& suffix) -> onnx::NodeProto* {
    for (auto& node : *g.mutable_node())
      if (node.op_type() == "Constant" && node.output(0).ends_with("__" + suffix)) return &node;
    return nullptr;
  };
  auto write = [&](const onnx::ModelProto& m, const std::string& name) {
    const auto p = (dir.path / name).string();
    std::ofstream f(p, std::ios::binary);
    m.SerializeToOstream(&f);
    return p;
  };

  onnx::ModelProto missing = good;
  auto* g = branch(missing);
  ASSERT_NE(g, nullptr);
  // The position is needed here, not the node, because removal from the list works by index.
  int at = -1;
  for (int i = 0; i < g->node_size(); ++i)
    if (g->node(i).op_type() == "Constant" && g->node(i).output(0).ends_with("__decoder.rnn.weight_hh")) at = i;
  ASSERT_GE(at, 0);
  g->mutable_node()->DeleteSubrange(at, 1);
  const auto missing_path = write(missing, "missing.onnx");

  onnx::ModelProto reshaped = good;
  auto* bias = constant(*branch(reshaped), "encoder.2.reparam_conv.bias");
  ASSERT_NE(bias, nullptr);
  // Only the declared shape changes, from 64 to 32, and the data keeps its full length. The
  // refusal must therefore come from comparing the shape.
  bias->mutable_attribute(0)->mutable_t()->set_dims(0, 32);
  const auto reshaped_path = write(reshaped, "reshaped.onnx");

  // A transform that is no longer the windowed Fourier basis (one value off).
  onnx::ModelProto skewed = good;
  auto* basis = constant(*branch(skewed), "stft.forward_basis_buffer");
  ASSERT_NE(basis, nullptr);
  std::string& raw = *basis->mutable_attribute(0)->mutable_t()->mutable_raw_data();
  // 258 rows of 256 floats. It makes sure the values are stored as raw bytes and that the offset
  // used below lies inside them.
  ASSERT_EQ(raw.size(), 258u * 256 * sizeof(float));
  float v;
  // Float 300 is row 1, column 44. It is copied out and back because the bytes sit in a string,
  // which is not an array of floats.
  std::memcpy(&v, raw.data() + 300 * sizeof(float), sizeof v);
  v += 1e-3f;
  std::memcpy(raw.data() + 300 * sizeof(float), &v, sizeof v);
  const auto skewed_path = write(skewed, "skewed.onnx");

  const auto garbage_path = (dir.path / "garbage.onnx").string();
  std::ofstream(garbage_path) << "\xff\xff\xff\xff not a model";

  struct Case {
    std::string path;
    std::string message;
  };
  // The whole message is compared, path included, so a file refused for another reason than its
  // own damage fails too. The last path was never written and covers a file that can't be opened.
  for (const auto& c : {Case{missing_path, missing_path + ": lipsește ponderea decoder.rnn.weight_hh"},
                        Case{reshaped_path, reshaped_path + ": ponderea encoder.2.reparam_conv.bias are forma [32], nu [64]"},
                        Case{skewed_path, skewed_path + ": ponderea stft.forward_basis_buffer nu este transformata "
                                                        "Fourier a unei ferestre"},
                        Case{garbage_path, garbage_path + " nu este un model ONNX"},
                        Case{(dir.path / "none.onnx").string(), "nu pot citi " + (dir.path / "none.onnx").string()}}) {
    auto r = silero_weights_read(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, c.message);
  }
  // The untouched model still loads, which ties the refusals above to the damage and not to the
  // reader.
  EXPECT_TRUE(silero_weights_read(audio_test::shipped_model()));
}

}  // namespace
}  // namespace corvane::engine::vad
