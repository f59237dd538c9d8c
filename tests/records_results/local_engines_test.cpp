/*
 * Checks the pieces around local speech and embedding engines. Samples arrive through a callback,
 * are converted to 16-bit integers and sent as chunks over a channel until the receiver is gone.
 * The embedding model puts a prefix on each text before handing it to an encoder, which a fake
 * replaces here.
 */
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "models/results/embedding_model.hpp"
#include "models/results/sample_sink.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

// Values are clamped to the range -1 to 1, multiplied by 32767 and cut toward zero: 0.5 gives
// 16383.5 and so 16383, and 0.99999 gives 32766. NaN becomes silence.
TEST(SampleSink, SampleConversion) {
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {{0.5f, 16383},  {-0.5f, -16383}, {1.5f, 32767}, {-2.0f, -32767},
               {0.99999f, 32766}, {0.0f, 0},     {-1.0f, -32767}, {std::nanf(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(pcm16_from_float(c.in), c.out) << c.in;
}

TEST(SampleSink, ForwardsUntilTheConsumerLeaves) {
  auto [tx, rx] = runtime::unbounded_channel<AudioChunk>();
  SampleSink sink(24000, std::move(tx));
  const float samples[] = {0.5f, -0.5f, 1.5f};
  // The sink travels as the last argument of the callback. An answer of 1 asks for more samples
  // and 0 asks to stop.
  EXPECT_EQ(sample_sink_callback(samples, 3, &sink), 1);
  EXPECT_EQ(forward_samples(sink, samples, 0), 1);  // an empty chunk still goes out
  auto first = rx.try_recv();
  ASSERT_TRUE(first.has_item());
  EXPECT_EQ(first.item->samples, (std::vector<std::int16_t>{16383, -16383, 32767}));
  EXPECT_EQ(first.item->sample_rate, 24000u);
  auto empty = rx.try_recv();
  ASSERT_TRUE(empty.has_item());
  EXPECT_TRUE(empty.item->samples.empty());

  { auto gone = std::move(rx); }  // the consumer drops its end
  // The send fails because the receiver is gone, which closes the sink. Its two samples still
  // count, so produced is 3 + 0 + 2 = 5.
  EXPECT_EQ(forward_samples(sink, samples, 2), 0);
  EXPECT_FALSE(sink.open);
  EXPECT_EQ(sink.produced, 5u);  // counted although not delivered
  EXPECT_EQ(forward_samples(sink, samples, 3), 0);
  EXPECT_EQ(sink.produced, 5u);  // a closed sink stops at once
}

class FakeEncoder final : public EmbeddingEncoder {
 public:
  // Mutable because encode is const yet has to record the texts it was given.
  mutable std::vector<std::string> seen;
  Result<Embeddings> encode(const std::vector<std::string>& texts) const override {
    seen = texts;
    Embeddings out;
    for (const auto& t : texts) out.push_back({static_cast<float>(t.size())});
    return out;
  }
};

TEST(LocalEmbeddingModel, IdentityAndPrefixes) {
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, nullptr});
  auto encoder = std::make_shared<FakeEncoder>();
  LocalEmbeddingModel model(rt, encoder);
  {
    const LanguageOverride en(1);
    EXPECT_EQ(model.model_id(), "e5-multilingual-small");
    EXPECT_EQ(model.model_label(), "Multilingual E5 small · local");
  }
  auto passages = rt.block_on(model.embed({"ab", "c"}, true));
  ASSERT_TRUE(passages.ok());
  EXPECT_EQ(encoder->seen, (std::vector<std::string>{"passage: ab", "passage: c"}));
  // The prefix "passage: " has 9 bytes and the fake returns the text length, so "ab" gives 11 and
  // "c" gives 10.
  EXPECT_EQ(*passages, (Embeddings{{11.0f}, {10.0f}}));
  auto query = rt.block_on(model.embed({"x"}, false));
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(encoder->seen, (std::vector<std::string>{"query: x"}));
}

}  // namespace
}  // namespace corvane
