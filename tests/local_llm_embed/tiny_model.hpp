#pragma once
// The tiny embedding models of tests/fixtures/local_models/make_tiny_bert.py
// and the reference answers of bert_oracle.py (Debian's sentencepiece for
// the ids, numpy for the encoder), both run under Debian's interpreter.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"

namespace corvane::testing {

inline std::string fixtures_script(const std::string& name) {
  return tests_folder() + "/fixtures/local_models/" + name;
}

// Runs the command line and returns what it printed; throws when it fails.
inline std::string run_capture(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("could not run: " + command);
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

// Makes a model folder under `dir`/`name` with the given options.
inline std::filesystem::path make_tiny_bert(const std::filesystem::path& dir, const std::string& name,
                                            const std::string& options = "") {
  const auto folder = dir / name;
  run_capture("/usr/bin/python3 " + fixtures_script("make_tiny_bert.py") + " " + folder.string() + " " + options);
  return folder;
}

// bert_oracle.py MODE FOLDER with `request` on its standard input.
inline nlohmann::json oracle(const std::string& mode, const std::filesystem::path& folder,
                             const nlohmann::json& request) {
  const auto in = folder / ("oracle-" + mode + ".json");
  std::ofstream(in) << request.dump();
  return nlohmann::json::parse(run_capture("/usr/bin/python3 " + fixtures_script("bert_oracle.py") + " " + mode + " " +
                                           folder.string() + " < " + in.string()));
}

}  // namespace corvane::testing
