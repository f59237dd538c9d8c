#pragma once
// Answers of outside services read into records: a local model server's
// model list and embeddings, and the latest release of the tunnel client.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "base/result.hpp"

namespace corvane::local_models {

struct OllamaDetails {
  std::string family;
  std::optional<std::vector<std::string>> families;
  friend bool operator==(const OllamaDetails&, const OllamaDetails&) = default;
};
CORVANE_JSON_RECORD(OllamaDetails);

struct OllamaModel {
  std::string name;
  std::uint64_t size = 0;
  OllamaDetails details;
  friend bool operator==(const OllamaModel&, const OllamaModel&) = default;
};
CORVANE_JSON_RECORD(OllamaModel);

// The `/api/tags` answer.
struct Tags {
  std::vector<OllamaModel> models;
  friend bool operator==(const Tags&, const Tags&) = default;
};
CORVANE_JSON_RECORD(Tags);

// One line of the `/api/pull` stream; every key may be missing, and null
// reads as absent except in `status`.
struct PullLine {
  std::string status;
  std::optional<std::string> digest;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> completed;
  std::optional<std::string> error;  // present only when the pull failed
  friend bool operator==(const PullLine&, const PullLine&) = default;
};
CORVANE_JSON_RECORD(PullLine);

// Strict readers of one whole answer (`/api/tags`) or stream line
// (`/api/pull`): unknown keys skipped, duplicates refused, nothing but white
// space after the object. The error is the reader's text.
Result<Tags> parse_ollama_tags(std::string_view body);
Result<PullLine> parse_pull_line(std::string_view line);

// The `/api/embed` answer: one vector per text sent.
struct Resp {
  std::vector<std::vector<float>> embeddings;
  friend bool operator==(const Resp&, const Resp&) = default;
};
CORVANE_JSON_RECORD(Resp);

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;
  std::optional<std::string> digest;
  friend bool operator==(const ReleaseAsset&, const ReleaseAsset&) = default;
};
CORVANE_JSON_RECORD(ReleaseAsset);

struct Release {
  std::vector<ReleaseAsset> assets;
  friend bool operator==(const Release&, const Release&) = default;
};
CORVANE_JSON_RECORD(Release);

}  // namespace corvane::local_models
