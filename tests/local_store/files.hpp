#pragma once
// Whole files in and out, for the store's tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>
#include <string>
#include <string_view>

#include "local_models/jobs.hpp"
#include "models/transfer/bundle_hashing.hpp"

namespace corvane::testing {

// Lower-case hexadecimal SHA-256 of `bytes`.
inline std::string sha256_of(std::string_view bytes) {
  transfer::RunningSha256 sha;
  sha.update(bytes.data(), bytes.size());
  return local_models::sha256_hex(sha.digest());
}

// `mib` MiB of pseudo-random bytes (the same for the same seed) at `path`;
// their digest.
inline std::string write_random_file(const std::filesystem::path& path, std::size_t mib, unsigned seed = 7) {
  constexpr std::size_t kMiB = 1u << 20;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> block(kMiB / 8);
  transfer::RunningSha256 sha;
  for (std::size_t i = 0; i < mib; ++i) {
    for (auto& w : block) w = gen();
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(kMiB));
    sha.update(block.data(), kMiB);
  }
  return local_models::sha256_hex(sha.digest());
}

// A small Piper voice configuration that speaks Romanian.
inline constexpr std::string_view kTinyVoiceJson = R"({
  "audio": {"sample_rate": 22050, "quality": "medium"},
  "espeak": {"voice": "ro"},
  "language": {"code": "ro_RO", "family": "ro", "name_english": "Romanian"},
  "num_speakers": 1,
  "phoneme_id_map": {"a": [14], " ": [3], "_": [3]}
})";

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders; replaces an older file.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace corvane::testing
