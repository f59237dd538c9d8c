// Tool results back into the conversation and the lenient list readers.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "providers/llm_readers.hpp"

namespace corvane {
namespace {

// Lets the tests write their input as JSON array text. The elements are copied out because the
// parsed document ends with this function.
std::vector<json::Value> elements(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  std::vector<json::Value> out;
  for (const auto& v : parsed.value()) out.push_back(v);
  return out;
}

TEST(LlmReaders, ToolResultsBecomeToolMessagesInOrder) {
  EXPECT_TRUE(tool_results_to_messages({}).empty());
  const std::vector<ChatMessage> want{
      {ChatRole::tool, "{\"free\":true}", {}, std::string("call_2"), std::nullopt},
      {ChatRole::tool, "", {}, std::string("call_1"), std::nullopt},
  };
  // The order is that of the input, not of the call ids. An empty result still gives a message,
  // and the tool's name is not carried over.
  EXPECT_EQ(tool_results_to_messages({{"call_2", "check", "{\"free\":true}"}, {"call_1", "book", ""}}), want);
}

TEST(LlmReaders, EmbeddingVectors) {
  const auto data = elements(R"([
    {"index": 2, "embedding": [1, 2.5, "x", -3]},
    {"index": -1, "embedding": [1]},
    {"index": 1.5, "embedding": [1]},
    {"index": "0", "embedding": [1]},
    {"index": 4},
    {"index": 5, "embedding": {"a": 1}},
    {"index": 0, "embedding": ["only", "words"]},
    {"index": 2, "embedding": [0.25]},
    7
  ])");
  // Index 2 appears twice: entries are neither merged nor sorted. Inside a vector only the
  // non-numbers are dropped, so ["only", "words"] leaves an empty one, while a bad index or a
  // missing or non-array embedding drops the entry.
  const std::vector<EmbeddingEntry> want{{2, {1.0f, 2.5f, -3.0f}}, {0, {}}, {2, {0.25f}}};
  EXPECT_EQ(embedding_vectors_read(data), want);
}

TEST(LlmReaders, ReasoningEfforts) {
  // An entry is a string or an object with a string "effort"; repeats stay.
  EXPECT_EQ(reasoning_efforts_read(elements(
                R"(["low", {"effort": "high", "description": "x"}, {"effort": 3}, 4, null, "low", {"level": "medium"}])")),
            (std::vector<std::string>{"low", "high", "low"}));
}

TEST(LlmReaders, StringsLowerCased) {
  // Only ASCII letters are lowered, so "ÎNCET" keeps its Î.
  EXPECT_EQ(json_strings_lowercased(elements(R"(["Female", "YOUNG Adult", 3, "ÎNCET", {"a": "B"}])")),
            (std::vector<std::string>{"female", "young adult", "Încet"}));
}

}  // namespace
}  // namespace corvane
