// Loading the voice-activity model: the file check and its remembered
// verdicts, the threshold clamp, and real detectors from the shipped file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "audio_fixtures.hpp"
#include "common/temp_dir.hpp"
#include "engine/vad/model.hpp"

namespace corvane::engine::vad {
namespace {

// Reads the shipped model into memory, so that tests can place whole, shortened or altered copies
// in temporary folders and load them by path. A load goes through a file check whose verdict is
// remembered for the path, so the length and digest tests give each variant a path of its own. The
// later tests need no model file: they compare the built configuration field by field, and the
// library loader's results with its refusal message.
std::string shipped_bytes() {
  std::ifstream f(audio_test::shipped_model(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
// The stream closes when the function returns, so the bytes have left its buffer before the caller
// loads the file.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(VadModelLoad, ShippedModelLoadsFreshDetectorsOnSharedWeights) {
  auto a = vad_model_load(audio_test::shipped_model(), 0.55f);
  ASSERT_TRUE(a) << a.error().message;
  // The second threshold, 0.99, is above the upper bound and comes back as 0.95, while the first
  // detector keeps 0.55: weights are shared, thresholds are not.
  auto b = vad_model_load(audio_test::shipped_model(), 0.99f);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(a->shared_weights(), b->shared_weights());
  EXPECT_EQ(a->stream.threshold, 0.55f);
  EXPECT_EQ(b->stream.threshold, 0.95f);
  EXPECT_TRUE(a->stream.pending.empty());
  EXPECT_EQ(a->stream.windows, 0u);
  EXPECT_FALSE(a->stream.speaking);
  // The check returns an error text, so an empty optional means the file was accepted.
  EXPECT_FALSE(vad_model_check(audio_test::shipped_model()).has_value());
}

TEST(VadModelLoad, MissingFileFailsAndKeepsFailingAfterItAppears) {
  corvane::testing::TempFolder dir("vad");
  auto path = (dir.path / "silero_vad_v5.onnx").string();
  auto first = vad_model_load(path, 0.55f);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "nu pot citi " + path + ": No such file or directory");
  // These are the valid bytes at the same path, so only the remembered verdict can make the second
  // load fail.
  write_file(path, shipped_bytes());
  auto again = vad_model_load(path, 0.55f);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, first.error().message);
}

TEST(VadModelLoad, WrongLengthAndWrongDigest) {
  corvane::testing::TempFolder dir("vad");
  std::string good = shipped_bytes();
  ASSERT_EQ(good.size(), kVadModelBytes);

  auto short_path = (dir.path / "short.onnx").string();
  write_file(short_path, good.substr(0, good.size() - 1));
  auto s = vad_model_load(short_path, 0.55f);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, short_path + " are 2327523 octeți, nu 2327524");

  auto changed_path = (dir.path / "changed.onnx").string();
  std::string changed = good;
  // Flipping one bit keeps the length right, so the file passes the length check and fails on its
  // digest.
  changed[1000] = char(changed[1000] ^ 0x01);
  write_file(changed_path, changed);
  auto c = vad_model_load(changed_path, 0.55f);
  ASSERT_FALSE(c);
  const std::string prefix = changed_path + " are suma ";
  const std::string suffix = ", nu cea așteptată";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. It must hold before the substr below cuts the prefix off.
  ASSERT_EQ(c.error().message.rfind(prefix, 0), 0u) << c.error().message;
  std::string digest = c.error().message.substr(prefix.size());
  // Without this guard the unsigned subtraction below could wrap around.
  ASSERT_GE(digest.size(), suffix.size());
  EXPECT_EQ(digest.substr(digest.size() - suffix.size()), suffix);
  digest.resize(digest.size() - suffix.size());
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_NE(digest, kVadModelSha256);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A folder is a read error.
  auto folder = vad_model_check(dir.path.string());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->rfind("nu pot citi " + dir.path.string() + ": ", 0), 0u) << *folder;
}

TEST(VadModelLoad, ThresholdIsClamped) {
  struct Case {
    float in, used;
  };
  // Values inside 0.05 to 0.95 must pass through bit for bit, so the comparison is exact even for
  // the computed 0.47.
  for (auto c : {Case{0.0f, 0.05f}, Case{1.0f, 0.95f}, Case{-2.0f, 0.05f}, Case{0.55f, 0.55f}, Case{0.35f, 0.35f},
                 Case{0.75f, 0.75f}, Case{0.35f + 0.4f * 0.3f, 0.35f + 0.4f * 0.3f}}) {
    EXPECT_EQ(vad_threshold_clamp(c.in), c.used) << c.in;
    std::string path = "m.onnx";
    auto config = vad_model_config(path, c.in);
    EXPECT_EQ(config.silero_vad.threshold, c.used);
  }
}

TEST(VadModelLoad, DetectorConfiguration) {
  std::string path = "/x/silero_vad_v5.onnx";
  auto c = vad_model_config(path, 0.55f);
  EXPECT_STREQ(c.silero_vad.model, path.c_str());
  EXPECT_FLOAT_EQ(c.silero_vad.min_silence_duration, 0.001f);
  EXPECT_FLOAT_EQ(c.silero_vad.min_speech_duration, 0.001f);
  EXPECT_EQ(c.silero_vad.window_size, 512);
  EXPECT_FLOAT_EQ(c.silero_vad.max_speech_duration, 10.0f);
  EXPECT_EQ(c.sample_rate, 16000);
  EXPECT_EQ(c.num_threads, 1);
  EXPECT_STREQ(c.provider, "cpu");
  EXPECT_EQ(c.debug, 0);
  EXPECT_STREQ(c.ten_vad.model, "");
}

TEST(SherpaLibrary, OtherVersionsAndMissingLibrariesAreRefused) {
  corvane::testing::TempFolder dir("vad");
  auto missing = sherpa_api_load({dir.path / "nothing"});
  // The system's search path has no copy either.
  EXPECT_EQ(missing.api, nullptr);
  EXPECT_FALSE(missing.error.empty());
  // The folder with the good library comes second, yet the result is an error: a wrong version
  // ends the search instead of moving on to the next folder.
  auto other = sherpa_api_load({FAKE_SHERPA_DIR, sherpa_build_library_dir()});
  EXPECT_EQ(other.api, nullptr);
  EXPECT_EQ(other.error, std::string(FAKE_SHERPA_DIR) + "/libsherpa-onnx-c-api.so are versiunea 2.0.1, nu 1.13.8");
  auto loaded = sherpa_api_load({sherpa_build_library_dir()});
  ASSERT_NE(loaded.api, nullptr) << loaded.error;
  EXPECT_STREQ(loaded.api->GetVersionStr(), "1.13.8");
}

}  // namespace
}  // namespace corvane::engine::vad
