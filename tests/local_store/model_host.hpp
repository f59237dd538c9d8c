#pragma once
// tests/peers/model_host.py over a folder of its own: files put in before
// it starts, rules per path, and the requests it recorded.
#include <fstream>
#include <random>
#include <string>

#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"

namespace corvane::testing {

// `n` reproducible bytes that differ from file to file.
inline std::string test_bytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = char(gen());
  return out;
}

class ModelHostFiles {
 public:
  ModelHostFiles() : root_("model-host") {}
  const std::filesystem::path& root() const { return root_.path; }
  void put(const std::string& path, const std::string& bytes) {
    const auto full = root_.path / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << bytes;
  }

 private:
  TempFolder root_;
};

// Starts the host on `files` with the rules (path -> rule).
inline FakeProviderOptions model_host_options(const ModelHostFiles& files,
                                              nlohmann::json rules = nlohmann::json::object()) {
  FakeProviderOptions o;
  o.program = "model_host.py";
  o.settings = nlohmann::json{{"paths", rules}};
  o.args = {"--root", files.root().string()};
  return o;
}

}  // namespace corvane::testing
