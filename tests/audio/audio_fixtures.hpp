#pragma once
// The speech fixtures made at build time by tests/fixtures/audio/make-fixtures.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "audio/wav_file.hpp"
#include "engine/vad/model.hpp"
#include "audio/sherpa_api.hpp"

namespace corvane::audio_test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(CORVANE_AUDIO_FIXTURES) / name;
}

// A fixture's samples (16000 Hz mono); fails the test when it is missing.
inline std::vector<std::int16_t> fixture_samples(const std::string& name) {
  std::ifstream f(fixture(name), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto wav = engine::audio::wav_read_pcm16(bytes);
  if (!wav) {
    ADD_FAILURE() << fixture(name) << ": " << wav.error().message;
    return {};
  }
  EXPECT_EQ(wav->sample_rate, 16000u) << name;
  return std::move(wav->samples);
}

// The model the build ships (scripts/npm-deps installs it).
inline std::string shipped_model() {
  return (engine::vad::speech_build_dir() / "resources" / engine::vad::kVadModelFileName).string();
}

}  // namespace corvane::audio_test
