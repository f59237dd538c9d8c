#pragma once
// Bundles written by the independent tool (zlib, hashlib, no code of ours)
// from a manifest given as JSON, and a small manifest builder.
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "common/file_bytes.hpp"
#include "common/temp_dir.hpp"
#include "i18n/language.hpp"

namespace corvane::import_test {

using njson = nlohmann::json;

// English texts for the test's scope (a data folder sets its own language
// when it opens, so this comes after the folders).
struct English {
  English() { ui_language_set(UiLanguage::En); }
  ~English() { ui_language_set(UiLanguage::Ro); }
};

// A manifest with every member, at `schema`.
inline njson manifest_json(int schema, njson tables = njson::object(), njson settings = njson::object()) {
  return njson{{"schema", schema},       {"app_version", "1.0.0"},    {"created_at", 1700000000000},
               {"source_os", "linux"},   {"tables", std::move(tables)}, {"settings", std::move(settings)},
               {"secrets", nullptr},     {"secret_accounts", njson::array()}, {"local_models", njson::array()},
               {"chatgpt_connected", false}, {"with_calls", false},    {"with_recordings", false}};
}

inline njson header_json(int schema) {
  return njson{{"format", 1}, {"schema", schema}, {"app_version", "1.0.0"}, {"created_at", 1700000000000},
               {"compression", "gzip"}, {"encryption", nullptr}};
}

// Writes a plain bundle: the header, data.json as given, then `files`
// (entry name -> bytes). Answers the file's size.
inline std::uint64_t bundle_write(const std::filesystem::path& out, const njson& header, const std::string& manifest,
                                  const std::vector<std::pair<std::string, std::string>>& files = {},
                                  const std::string& password = "") {
  testing::TempFolder tmp("import-spec");
  njson spec{{"header", header}, {"entries", njson::array({njson{{"name", "data.json"}, {"text", manifest}}})}};
  if (!password.empty()) spec["password"] = password;
  int i = 0;
  for (const auto& [name, bytes] : files) {
    auto p = tmp.path / ("f" + std::to_string(i++));
    testing::write_file(p, bytes);
    spec["entries"].push_back(njson{{"name", name}, {"path", p.string()}});
  }
  testing::write_file(tmp.path / "spec.json", spec.dump());
  const std::string cmd = "/usr/bin/python3 " + testing::tests_folder() + "/peers/bundle_tool.py write " +
                          out.string() + " < " + (tmp.path / "spec.json").string();
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  if (pipe) pclose(pipe);
  auto j = njson::parse(text, nullptr, false);
  return j.is_discarded() ? 0 : j.value("bytes", 0ull);
}

inline std::uint64_t bundle_write(const std::filesystem::path& out, const njson& manifest,
                                  const std::vector<std::pair<std::string, std::string>>& files = {}) {
  return bundle_write(out, header_json(manifest["schema"].get<int>()), manifest.dump(), files);
}

}  // namespace corvane::import_test
