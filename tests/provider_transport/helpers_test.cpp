// Small transport helpers: websocket addresses, language codes, the base
// address overrides, random bytes and PCM decoding across pieces.
#include <gtest/gtest.h>

#include <set>

#include "audio/pcm_decode.hpp"
#include "providers/base_overrides.hpp"
#include "providers/http/base_url.hpp"
#include "util/random.hpp"

namespace corvane {
namespace {

// Feeds small tables of inputs to independent helpers and compares exact results, with no server
// involved. Odd input mostly gives a defined value: an empty string, a default language, or a list
// of dropped entries. State matters in two places: the PCM decoder hands an odd byte from one call
// to the next through a carry object that the caller keeps, and the random failure test switches
// the global interface language and must switch it back.
TEST(NormalizeBaseUrl, SchemesAndTrailingSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.deepgram.com/", "wss://api.deepgram.com"},
      {"http://127.0.0.1:8080//", "ws://127.0.0.1:8080"},
      {"//", ""},
      {"", ""},
      {"api.gladia.io/v2/", "api.gladia.io/v2"},
      {"HTTPS://api.x", "HTTPS://api.x"},
      {"wss://already/", "wss://already"},
      {"https://h/p/q", "wss://h/p/q"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_base_url(in), out) << in;
}

TEST(LanguageCodes, PrimaryCodeAndAgentLanguage) {
  // The code is the part before the first hyphen or underscore, with ASCII letters lowered. Spaces
  // are kept, and the accented capital in the last row stays a capital because it is not ASCII.
  const std::pair<std::string, std::string> cases[] = {
      {"ro-RO", "ro"}, {"EN", "en"}, {"zh-Hant-TW", "zh"}, {"-RO", ""}, {"en_US", "en"},
      {"", ""},        {" Es", " es"}, {"ÎT-x", "Ît"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(language_primary_code(in), out) << in;
  EXPECT_EQ(agent_language_code(AgentLanguage::ro_RO), "ro");
  EXPECT_EQ(agent_language_code(AgentLanguage::en_US), "en");
  EXPECT_EQ(agent_language_code(AgentLanguage::it_IT), "it");
  EXPECT_EQ(agent_language_code(AgentLanguage::es_ES), "es");
  // Automatic detection has no code of its own and falls back to Romanian.
  EXPECT_EQ(agent_language_code(AgentLanguage::auto_), "ro");
}

TEST(BaseOverrides, KeepsHttpsAndLoopbackHttpOnly) {
  // Plain http passes for loopback hosts alone: 127.x.x.x, [::1] and localhost in any case. Names
  // must be known and match in case, so "Deepgram" is dropped although its https address would do.
  // Kept addresses are stored as written, closing slash included.
  auto read = base_overrides_parse(R"({
    "openai": "https://api.example.test/v1",
    "deepgram": "http://127.0.0.1:9000",
    "gladia": "http://127.5.6.7:1/",
    "rime": "http://[::1]:8080",
    "sarvam": "http://LocalHost:81",
    "chatgpt_auth": "https://auth.example.test",
    "github": "http://127.0.0.1:4000",
    "model_hub": "https://hub.example.test",
    "model_releases": "http://127.0.0.1:4001",
    "model_store": "https://x.test",
    "groq": "http://192.168.1.10:80",
    "anthropic": "ftp://127.0.0.1/",
    "gemini": 5,
    "cartesia": "not a url",
    "Deepgram": "https://x.test",
    "nobody": "https://x.test",
    "soniox": "http://user:pw@127.0.0.1/"
  })");
  BaseOverrides expected{
      {"openai", "https://api.example.test/v1"}, {"deepgram", "http://127.0.0.1:9000"},
      {"gladia", "http://127.5.6.7:1/"},         {"rime", "http://[::1]:8080"},
      {"sarvam", "http://LocalHost:81"},         {"chatgpt_auth", "https://auth.example.test"},
      {"github", "http://127.0.0.1:4000"},       {"model_hub", "https://hub.example.test"},
      {"model_releases", "http://127.0.0.1:4001"},
  };
  EXPECT_EQ(read.bases, expected);
  // Of the 17 entries 9 are kept, and the other 8 leave one line each.
  EXPECT_EQ(read.dropped.size(), 8u);
  for (const auto& line : read.dropped) {
    EXPECT_EQ(line.find("192.168"), std::string::npos) << "addresses stay out of the log: " << line;
    EXPECT_EQ(line.find("pw@"), std::string::npos) << line;
  }
}

TEST(BaseOverrides, TextThatIsNoObjectKeepsNothing) {
  // Broken JSON and valid JSON of another type end alike: no overrides and a single line for the
  // whole text.
  for (const char* text : {"", "[]", "\"https://x\"", "{", "null"}) {
    auto read = base_overrides_parse(text);
    EXPECT_TRUE(read.bases.empty()) << text;
    EXPECT_EQ(read.dropped.size(), 1u) << text;
  }
}

TEST(RandomBytes, CountsAndFreshness) {
  EXPECT_TRUE(random_bytes(0)->empty());
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 8; ++i) {
    auto r = random_bytes(32);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 32u);
    seen.insert(*r);
  }
  // Eight distinct values: a repeat among 32-byte draws is too unlikely to happen by chance, so a
  // smaller set means stale bytes.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(random_bytes(100000)->size(), 100000u);
}

TEST(RandomBytes, FallsBackThenFailsWithTheInternalError) {
  // The message checked below is the English one.
  ui_language_set(UiLanguage::En);
  auto broken = [](std::uint8_t*, std::size_t) { return false; };
  auto ones = [](std::uint8_t* out, std::size_t n) {
    std::fill(out, out + n, 1);
    return true;
  };
  // Sources are tried in order; the first reports failure, so the three bytes come from the
  // second.
  auto second = random_detail::random_bytes_from(3, {broken, ones});
  EXPECT_EQ(*second, (std::vector<std::uint8_t>{1, 1, 1}));
  auto none = random_detail::random_bytes_from(3, {broken, broken});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, "internal");
  EXPECT_EQ(none.error().message, "The system's random number generator didn't respond.");
  ui_language_set(UiLanguage::Ro);
}

TEST(Pcm16leDecodeChunk, CarriesAnOddByteToTheNextPiece) {
  PcmByteCarry carry;
  // Low byte first: 01 02 gives 0x0201, and 03 waits in the carry. The empty piece that follows
  // must not disturb it, so 04 then completes 0x0403.
  EXPECT_EQ(pcm16le_decode_chunk(std::string_view("\x01\x02\x03", 3), carry), std::vector<std::int16_t>{0x0201});
  EXPECT_TRUE(carry.pending);
  EXPECT_TRUE(pcm16le_decode_chunk(std::string_view(), carry).empty());
  EXPECT_TRUE(carry.pending);
  EXPECT_EQ(pcm16le_decode_chunk(std::string_view("\x04", 1), carry), std::vector<std::int16_t>{0x0403});
  EXPECT_FALSE(carry.pending);
  EXPECT_TRUE(pcm16le_decode_chunk(std::string_view("\xff", 1), carry).empty());
  // The explicit length is needed because the literal holds a zero byte. The carried ff joins the
  // first ff as -1, and 00 80 gives -32768, so the sign survives the joining.
  EXPECT_EQ(pcm16le_decode_chunk(std::string_view("\xff\x00\x80", 3), carry),
            (std::vector<std::int16_t>{-1, std::int16_t(-32768)}));
  EXPECT_FALSE(carry.pending);
}

}  // namespace
}  // namespace corvane
