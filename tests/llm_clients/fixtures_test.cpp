// Every recorded answer body of tests/fixtures/llm (the same files the fake
// providers serve) through the event-stream decoder and its provider's
// parser: the records are the ones written beside the body (NAME.records),
// however the body is cut into pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "llm/stream_harness.hpp"
#include "providers/anthropic/stream.hpp"
#include "providers/gemini/stream.hpp"
#include "providers/openai/chat_stream.hpp"
#include "providers/openai_responses/stream.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The parser a fixture's name starts with.
std::function<Lines(const std::vector<SseEvent>&)> parser_for(const std::string& name) {
  if (name.starts_with("anthropic_")) return [](const auto& e) { return test::drive(AnthropicStreamParser(), e); };
  if (name.starts_with("gemini_")) return [](const auto& e) { return test::drive(GeminiStreamParser(), e); };
  if (name.starts_with("responses_")) return [](const auto& e) { return test::drive(ResponsesStreamParser("OpenAI"), e); };
  if (name.starts_with("chat_")) return [](const auto& e) { return test::drive(ChatStreamParser(false), e); };
  return nullptr;
}

// The body given to the decoder in pieces cut at the offsets.
std::vector<SseEvent> decode_pieces(std::string_view body, const std::vector<std::size_t>& cuts) {
  SseDecoder d;
  std::vector<SseEvent> events;
  std::size_t from = 0;
  auto take = [&](std::size_t to) {
    for (auto& e : d.push(body.substr(from, to - from))) events.push_back(std::move(e));
    from = to;
  };
  for (std::size_t c : cuts) take(c);
  take(body.size());
  if (auto last = d.finish()) events.push_back(std::move(*last));
  return events;
}

TEST(StreamFixtures, SameRecordsAtEveryCut) {
  ui_language_set(UiLanguage::En);
  const fs::path dir = fs::path(testing::tests_folder()) / "fixtures" / "llm";
  std::set<std::string> kinds;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".sse") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    auto run = parser_for(name);
    ASSERT_TRUE(run) << "no parser for " << name;
    kinds.insert(name.substr(0, name.find('_')));
    const std::string body = read_file(entry.path());
    Lines expected;
    std::istringstream records(read_file(fs::path(dir) / (name + ".records")));
    for (std::string line; std::getline(records, line);) expected.push_back(line);

    const Lines whole = run(decode_pieces(body, {}));
    EXPECT_EQ(whole, expected);
    for (std::size_t cut = 1; cut < body.size(); ++cut) {
      ASSERT_EQ(run(decode_pieces(body, {cut})), expected) << "cut at " << cut;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(run(decode_pieces(body, every_byte)), expected) << "one byte at a time";
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"anthropic", "chat", "gemini", "responses"}));
  ui_language_set(UiLanguage::Ro);
}

}  // namespace
}  // namespace corvane
