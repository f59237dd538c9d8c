#pragma once
// Answers of outside services read into records: a local model server's
// model list and embeddings, and the latest release of the tunnel client.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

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
