// The Ollama answers read into records: the model list and the lines of a
// pull stream.
#include <gtest/gtest.h>

#include "models/local_models/server_records.hpp"
#include "providers/local_helpers.hpp"
#include "records_misc/record_cases.hpp"

namespace corvane {
namespace {

using corvane::testing::ReadCase;
using namespace local_models;

// Reduces each parse to one string, the record written back as JSON text or the error message, so
// a case needs just an input and an expected string. The model list and the pull lines both go
// through this comparison, with error positions checked to the column. The last test checks on its
// own how a model is recognised as an embedding model from its name and families.
template <class T, class Parse>
void expect_parses(Parse parse, const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto r = parse(c.in);
    std::string got = r ? json::to_text(r.value()) : r.error().message;
    EXPECT_EQ(got, c.out) << "input: " << c.in;
  }
}

TEST(OllamaRecords, TagsAnswer) {
  // Unknown keys are dropped and an absent size or details takes its default, but a null details
  // is an error. Columns count from 1 and point at the character where the fault became known: the
  // second model in the fourth case closes at column 34, and only there is its name known to be
  // missing.
  expect_parses<Tags>(parse_ollama_tags, {
      {R"({"other":1})", R"({"models":[]})"},
      {R"({"models":[]})", R"({"models":[]})"},
      {R"({"models":[{"name":"a","modified_at":"x","digest":"d"}]})",
       R"({"models":[{"name":"a","size":0,"details":{"family":"","families":null}}]})"},
      {R"({"models":[{"name":"a"},{"size":1}]})", "missing field `name` at line 1 column 34"},
      {R"({"models":[{"name":"a","details":null}]})",
       "invalid type: null, expected struct OllamaDetails at line 1 column 37"},
      {R"({"models":[{"name":"a","details":{"family":"bert","families":null}}]})",
       R"({"models":[{"name":"a","size":0,"details":{"family":"bert","families":null}}]})"},
      {R"({"models":[{"name":"a","size":1.5}]})", "invalid type: floating point `1.5`, expected u64 at line 1 column 33"},
      {R"({"models":[{"name":"a","size":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 32"},
      {R"({"models":[],"models":[]})", "duplicate field `models` at line 1 column 21"},
      {R"({"models":[]} {})", "trailing characters at line 1 column 15"},
  });
}

TEST(OllamaRecords, PullLines) {
  // An absent status becomes an empty string, while the other fields become null. An explicit null
  // is therefore accepted for total and completed but refused for status. The last case shows that
  // the line break ending a line is not a trailing character.
  expect_parses<PullLine>(parse_pull_line, {
      {R"({"status":"pulling manifest"})",
       R"({"status":"pulling manifest","digest":null,"total":null,"completed":null,"error":null})"},
      {R"({"error":"pull model manifest: file does not exist"})",
       R"({"status":"","digest":null,"total":null,"completed":null,"error":"pull model manifest: file does not exist"})"},
      {R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a07","total":2019377376,"completed":241970})",
       R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a07","total":2019377376,"completed":241970,"error":null})"},
      {R"({"status":"x","total":null,"completed":null})",
       R"({"status":"x","digest":null,"total":null,"completed":null,"error":null})"},
      {R"({"status":null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"status":"a","status":"a"})", "duplicate field `status` at line 1 column 22"},
      {R"({"total":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 11"},
      {"{}\n", R"({"status":"","digest":null,"total":null,"completed":null,"error":null})"},
  });
}

TEST(OllamaRecords, EmbeddingModelFamily) {
  struct Case {
    OllamaModel model;
    bool embedding;
  };
  // The first three models have empty details, so the name alone decides, in either letter case.
  // The encoder cases have a neutral name and are decided by the family or by one entry of the
  // families list. In the last case "bge" stands inside the tag, which does not count.
  const Case cases[] = {
      {{"nomic-embed-text:latest", 0, {}}, true},
      {{"BGE-m3:latest", 0, {}}, true},
      {{"all-MiniLM:latest", 0, {}}, true},
      {{"my-encoder", 0, {"nomic-bert", std::nullopt}}, true},
      {{"my-encoder", 0, {"llama", std::vector<std::string>{"llama", "BERT"}}}, true},
      {{"qwen3.5:4b", 0, {"qwen3", std::vector<std::string>{"qwen3"}}}, false},
      {{"gemma3:4b-bge", 0, {}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(embedding_model_family(c.model), c.embedding) << c.model.name;
}

}  // namespace
}  // namespace corvane
