// `config.json` of a local embedding model: the sixteen keys, their types,
// defaults and the reader's exact errors.
#include <gtest/gtest.h>

#include "local_models/embed_config.hpp"

namespace corvane::local_models {
namespace {

// e5-small's configuration as published, with keys of its own.
const std::string kE5 = R"({
  "_name_or_path": "intfloat/multilingual-e5-small",
  "architectures": ["BertModel"],
  "attention_probs_dropout_prob": 0.1,
  "classifier_dropout": null,
  "hidden_act": "gelu",
  "hidden_dropout_prob": 0.1,
  "hidden_size": 384,
  "initializer_range": 0.02,
  "intermediate_size": 1536,
  "layer_norm_eps": 1e-12,
  "max_position_embeddings": 512,
  "model_type": "bert",
  "num_attention_heads": 12,
  "num_hidden_layers": 12,
  "pad_token_id": 0,
  "position_embedding_type": "absolute",
  "tokenizer_class": "XLMRobertaTokenizer",
  "torch_dtype": "float32",
  "transformers_version": "4.29.0.dev0",
  "type_vocab_size": 2,
  "use_cache": true,
  "vocab_size": 250037
}
)";

// The twelve required keys alone, with `extra` put in before the closing brace.
std::string minimal(const std::string& extra = "", const std::string& without = "") {
  // Each value is raw JSON text, so a string such as relu carries its own quotes while the numbers
  // stand bare. The layer norm epsilon is written as the integer 0 on purpose of form only:
  // `DefaultsAndNumbers` expects it back as 0.0.
  const std::pair<const char*, const char*> keys[] = {
      {"vocab_size", "10"}, {"hidden_size", "8"}, {"num_hidden_layers", "1"}, {"num_attention_heads", "2"},
      {"intermediate_size", "16"}, {"hidden_act", "\"relu\""}, {"hidden_dropout_prob", "0.1"},
      {"max_position_embeddings", "32"}, {"type_vocab_size", "2"}, {"initializer_range", "0.02"},
      {"layer_norm_eps", "0"}, {"pad_token_id", "1"}};
  std::string out = "{";
  for (auto [k, v] : keys) {
    // `without` names the keys to leave out, each between bars, as in "|vocab_size|hidden_size|".
    // Looking for the name with both its bars keeps a key from matching inside a longer one. The
    // empty default matches nothing, so all twelve keys stay.
    if (without.find(std::string("|") + k + "|") != std::string::npos) continue;
    // A length above 1 means a key already follows the opening brace. Testing that, and not the
    // loop position, keeps the JSON valid when the first key, `vocab_size`, is left out.
    if (out.size() > 1) out += ",";
    out += std::string("\"") + k + "\":" + v;
  }
  // `extra` comes after the table's keys. Naming a key that is still there therefore makes a
  // duplicate, while dropping the key through `without` and giving it again here replaces its
  // value.
  if (!extra.empty()) out += (out.size() > 1 ? "," : "") + extra;
  return out + "}";
}

// Success becomes the text "ok", so a case can compare one string whether the parse fails or not.
std::string error_of(const std::string& text) {
  auto r = parse_embedding_config(text);
  return r ? "ok" : r.error().message;
}

// The text holds keys the config doesn't keep, such as `architectures` and `torch_dtype`, so
// loading it also shows that unknown keys are passed over. Its null `classifier_dropout` must read
// as no value, not as zero.
TEST(EmbeddingConfig, PublishedFileLoads) {
  auto c = parse_embedding_config(kE5);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->vocab_size, 250037u);
  EXPECT_EQ(c->hidden_size, 384u);
  EXPECT_EQ(c->num_hidden_layers, 12u);
  EXPECT_EQ(c->num_attention_heads, 12u);
  EXPECT_EQ(c->intermediate_size, 1536u);
  EXPECT_EQ(c->hidden_act, HiddenAct::gelu);
  EXPECT_DOUBLE_EQ(c->layer_norm_eps, 1e-12);
  EXPECT_EQ(c->pad_token_id, 0u);
  EXPECT_TRUE(c->use_cache);
  EXPECT_EQ(c->classifier_dropout, std::nullopt);
  EXPECT_EQ(c->model_type, "bert");
}

TEST(EmbeddingConfig, DefaultsAndNumbers) {
  auto c = parse_embedding_config(minimal());
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->position_embedding_type, PositionEmbeddingType::absolute);
  EXPECT_FALSE(c->use_cache);
  EXPECT_EQ(c->classifier_dropout, std::nullopt);
  EXPECT_EQ(c->model_type, std::nullopt);
  EXPECT_EQ(c->layer_norm_eps, 0.0);
  EXPECT_EQ(c->hidden_act, HiddenAct::relu);
  // The extra keys here are both optional and valid, so the missing `hidden_act` is the one reason
  // left for the parse to fail.
  auto g = parse_embedding_config(minimal(R"("classifier_dropout":1,"model_type":null)", "|hidden_act|") + "");
  EXPECT_FALSE(g);  // hidden_act is required
  // The dropout is given as the integer 1 and must be accepted as the floating-point 1.0.
  auto a = parse_embedding_config(minimal(R"("classifier_dropout":1,"hidden_act":"geluapproximate")", "|hidden_act|"));
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->hidden_act, HiddenAct::geluapproximate);
  EXPECT_EQ(a->classifier_dropout, 1.0);
}

// The reader's message without its position (the positions depend on the
// texts built here; one case below checks them).
std::string without_place(const std::string& message) {
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

TEST(EmbeddingConfig, Refusals) {
  // An empty expected message means that only the refusal is checked, not its wording. That is the
  // case for 18446744073709551616, which is 2^64 and so one past the largest u64, and for a number
  // given as a string. Where two keys are missing, the message names `vocab_size`, the first of
  // them.
  const std::pair<std::string, std::string> cases[] = {
      {minimal("", "|pad_token_id|"), "missing field `pad_token_id`"},
      {minimal("", "|vocab_size|hidden_size|"), "missing field `vocab_size`"},
      {minimal(R"("vocab_size":10)"), "duplicate field `vocab_size`"},
      {minimal(R"("hidden_act":"gelu_new")", "|hidden_act|"),
       "unknown variant `gelu_new`, expected one of `gelu`, `geluapproximate`, `relu`"},
      {minimal(R"("hidden_act":"GELU")", "|hidden_act|"),
       "unknown variant `GELU`, expected one of `gelu`, `geluapproximate`, `relu`"},
      {minimal(R"("hidden_act":"gelu_approximate")", "|hidden_act|"),
       "unknown variant `gelu_approximate`, expected one of `gelu`, `geluapproximate`, `relu`"},
      {minimal(R"("position_embedding_type":"relative_key")"), "unknown variant `relative_key`, expected `absolute`"},
      {minimal(R"("pad_token_id":1.5)", "|pad_token_id|"), "invalid type: floating point `1.5`, expected u64"},
      {minimal(R"("pad_token_id":-1)", "|pad_token_id|"), "invalid value: integer `-1`, expected u64"},
      {minimal(R"("vocab_size":18446744073709551616)", "|vocab_size|"), ""},
      {minimal(R"("use_cache":null)"), "invalid type: null, expected a boolean"},
      {minimal(R"("hidden_dropout_prob":"0.1")", "|hidden_dropout_prob|"), ""},
      {"", "EOF while parsing a value"},
      {"12", "invalid type: integer `12`, expected struct EmbeddingModelConfig"},
      {"\"text\"", "invalid type: string \"text\", expected struct EmbeddingModelConfig"},
      {minimal() + " {}", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    const std::string got = error_of(text);
    EXPECT_NE(got, "ok") << text;
    if (!message.empty()) EXPECT_EQ(without_place(got), message) << text;
  }
  // On the second line the space is column 1 and the quoted key, 12 characters long, fills columns
  // 2 to 13. The reported column is thus the closing quote of the repeated key, before its value
  // is read.
  EXPECT_EQ(error_of("{\"vocab_size\":1,\n \"vocab_size\":1}"), "duplicate field `vocab_size` at line 2 column 13");
  // Whitespace after the closing brace is allowed, unlike the second object in the last case
  // above.
  EXPECT_EQ(error_of(minimal() + "\n\t "), "ok");
}

}  // namespace
}  // namespace corvane::local_models
