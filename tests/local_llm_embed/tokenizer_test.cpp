// Our tokenizer.json reader against Debian's sentencepiece on the same
// Unigram model: ids over a Romanian, English and emoji corpus, truncation,
// padding, added tokens and the components it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "local_models/embed.hpp"
#include "local_models/tokenizer.hpp"
#include "tiny_model.hpp"

namespace corvane::local_models {
namespace {

using nlohmann::json;

// Compares the tokenizer with reference ids from a Python script, both reading the same tiny
// model. Making that model runs another script, so it is done once for the suite and its folder is
// shared through static members. Tests read the shared files but never change them: a test that
// needs a different tokenizer.json edits the text in memory or writes it to a folder of its own.
// Each test loads its own tokenizer, so truncation or padding set in one does not reach another.
class TinyTokenizer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempFolder("tiny-tok");
    folder_ = testing::make_tiny_bert(dir_->path, "model");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A file that can't be opened gives an empty string, so the failure shows only when the text is
  // parsed.
  static std::string file_text(const std::string& name) {
    std::ifstream in(folder_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // For texts that must load: a failure throws the reader's message and ends the test. Tests of
  // refused input call from_json directly to look at the error.
  static Tokenizer load(const std::string& text) {
    auto t = Tokenizer::from_json(text);
    if (!t) throw std::runtime_error(t.error().message);
    return std::move(t).value();
  }
  static inline testing::TempFolder* dir_ = nullptr;
  static inline std::filesystem::path folder_;
};

// Each line aims at a step where ids could drift: cedilla against comma letters, ligatures and
// full-width forms, runs of blanks and a tab, emoji with variation selectors, and letters unknown
// to the vocabulary.
const std::vector<std::string> kCorpus = {
    "Bună ziua, ați sunat la cabinetul stomatologic din Brașov.",
    "Programările se fac de luni până vineri; vă sunăm înapoi.",
    "Șoseaua Ștefan cel Mare 31, etajul 1 — lângă farmacie!",
    "Cedilla and comma letters: ş ţ Ş Ţ and ș ț Ș Ț.",
    "The ligature ﬁ in ﬁnal, full-width ＡＢＣ １２３ and ｈｅｌｌｏ.",
    "Double  spaces   inside    the text and\ta tab.",
    "Hello, you have reached the front desk; how can I help you today?",
    "Emoji: 😀 🎉 👍 ❤️ 🦷 ☎️ 🙂 and 😀😀 together.",
    "Unknown letters ĦĦĦ and Ꮚ Ꮛ mixed with words.",
    "query: Care este programul de lucru?",
    "passage: Cabinetul este deschis între orele 8 și 17.",
    "a",
    "x",
    "Ţară, ţări şi ţărani.",
    "“Quotes” ‘single’ «guillemets» and … ellipsis.",
};

TEST_F(TinyTokenizer, IdsEqualSentencePiece) {
  Tokenizer tok = load(file_text("tokenizer.json"));
  const json want = testing::oracle("ids", folder_, kCorpus);
  // Checked first, since the loop below indexes the reference answer by corpus position.
  ASSERT_EQ(want.size(), kCorpus.size());
  for (std::size_t i = 0; i < kCorpus.size(); ++i) {
    auto e = tok.encode(kCorpus[i]);
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(json(e->ids), want[i]) << kCorpus[i];
    // Without padding each id is a real one, so the mask is all ones and as long as the ids.
    EXPECT_EQ(e->mask, std::vector<std::uint8_t>(e->ids.size(), 1));
  }
}

TEST_F(TinyTokenizer, TruncationKeepsTheEnd) {
  Tokenizer tok = load(file_text("tokenizer.json"));
  // The limit of 512 includes the opening id 0 and the closing id 2, not just the text's own
  // pieces.
  tok.set_truncation(TokenizerTruncation{512});
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "Bună ziua, ați sunat! ";
  auto e = tok.encode(long_text);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->ids.size(), 512u);
  EXPECT_EQ(e->ids.front(), 0);
  EXPECT_EQ(e->ids.back(), 2);
  auto full = load(file_text("tokenizer.json")).encode(long_text);
  ASSERT_TRUE(full);
  EXPECT_GT(full->ids.size(), 512u);
  // The last position is left out of the comparison: the first 511 ids match the untruncated run,
  // while position 511 holds the closing id instead of the text's next piece.
  EXPECT_TRUE(std::equal(e->ids.begin(), e->ids.end() - 1, full->ids.begin()));
  auto short_one = tok.encode("a");
  ASSERT_TRUE(short_one);
  EXPECT_LT(short_one->ids.size(), 512u);
}

TEST_F(TinyTokenizer, PaddingToTheLongest) {
  Tokenizer tok = load(file_text("tokenizer.json"));
  // Confirms that the id passed to set_padding on the next line really is this vocabulary's pad
  // token.
  ASSERT_EQ(tok.token_to_id("<pad>"), 1);
  tok.set_padding(TokenizerPadding{1});
  auto batch = tok.encode_batch({"a", "Bună ziua, ați sunat la cabinet.", ""});
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 3u);
  // The middle text is the longest, so the other two must grow to its size.
  const std::size_t longest = (*batch)[1].ids.size();
  // A single text has no longer neighbour to match, so its size tells where the real ids end and
  // the padding begins.
  auto alone = tok.encode("a");
  ASSERT_TRUE(alone);
  for (const auto& e : *batch) {
    EXPECT_EQ(e.ids.size(), longest);
    EXPECT_EQ(e.mask.size(), longest);
  }
  for (std::size_t i = 0; i < longest; ++i) {
    const bool real = i < alone->ids.size();
    EXPECT_EQ((*batch)[0].ids[i], real ? alone->ids[i] : 1) << i;
    EXPECT_EQ((*batch)[0].mask[i], real ? 1 : 0) << i;
  }
  EXPECT_EQ((*batch)[2].ids[0], 0);
  EXPECT_EQ((*batch)[2].ids[1], 2);  // an empty text is <s> </s>
  EXPECT_EQ((*batch)[2].ids[2], 1);
}

TEST_F(TinyTokenizer, PadIdWithoutPadToken) {
  // The loaded model pads with id 1 when the vocabulary has no "<pad>".
  std::string text = file_text("tokenizer.json");
  // The 7 characters replaced are the token with its quotes. The new text does not contain the old
  // one, so searching from the start each time still comes to an end.
  for (std::size_t at; (at = text.find("\"<pad>\"")) != std::string::npos;) text.replace(at, 7, "\"<pad0>\"");
  testing::TempFolder copy("tiny-nopad");
  for (const char* f : {"config.json", "model.safetensors"}) std::filesystem::copy_file(folder_ / f, copy.path / f);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // model is loaded.
  std::ofstream(copy.path / "tokenizer.json") << text;
  auto model = LocalEmbedder::load(copy.path);
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->get()->tokenizer().token_to_id("<pad>"), std::nullopt);
  auto batch = model->get()->tokenizer().encode_batch({"a", "Bună ziua, ați sunat la cabinet."});
  ASSERT_TRUE(batch);
  // The shorter text comes first in the batch, so its last position is padding: id 1 with mask 0.
  EXPECT_EQ((*batch)[0].ids.back(), 1);
  EXPECT_EQ((*batch)[0].mask.back(), 0);
}

TEST_F(TinyTokenizer, AddedTokensInText) {
  Tokenizer tok = load(file_text("tokenizer.json"));
  const auto mask_id = tok.token_to_id("<mask>");
  ASSERT_TRUE(mask_id);
  // The mask token has the highest id in the vocabulary.
  EXPECT_EQ(*mask_id, std::int32_t(tok.vocab_size() - 1));
  auto e = tok.encode("Bună <mask> ziua");
  ASSERT_TRUE(e);
  auto plain = tok.encode("Bună");
  ASSERT_TRUE(plain);
  // "<mask>" strips the blank before it and stands as one id.
  ASSERT_GT(e->ids.size(), plain->ids.size());
  // The plain text's closing id is left out, because in the longer text that position holds the
  // mask token. If "Bună" gave 3 ids, the first 2 would match and the mask would stand at index 2.
  // An id for the blank in between would shift it.
  EXPECT_TRUE(std::equal(plain->ids.begin(), plain->ids.end() - 1, e->ids.begin()));
  EXPECT_EQ(e->ids[plain->ids.size() - 1], *mask_id);
}

TEST_F(TinyTokenizer, RefusesWhatItDoesNotRead) {
  const json base = json::parse(file_text("tokenizer.json"));
  struct Case {
    const char* pointer;
    json value;
    const char* names;
  };
  // Each case changes one node of a file that otherwise loads, so the error can only come from
  // that node. The unclosed pattern and the short vocabulary entry show that such faults are
  // reported on loading, not at the first encode.
  const Case cases[] = {
      {"/model/type", "BPE", "unsupported model `BPE`"},
      {"/normalizer", {{"type", "NFD"}}, "unsupported normalizer `NFD`"},
      {"/normalizer/normalizers/1/type", "Lowercase", "unsupported normalizer `Lowercase`"},
      {"/pre_tokenizer", {{"type", "ByteLevel"}}, "unsupported pre_tokenizer `ByteLevel`"},
      {"/post_processor", {{"type", "RobertaProcessing"}}, "unsupported post_processor `RobertaProcessing`"},
      {"/normalizer/normalizers/1/pattern", {{"Regex", "(unclosed"}}, "Replace: bad pattern `(unclosed`"},
      {"/model/vocab/5", json::array({","}), "Unigram: vocab entry 5 is not [piece, score]"},
  };
  for (const auto& c : cases) {
    json broken = base;
    broken[json::json_pointer(c.pointer)] = c.value;
    auto t = Tokenizer::from_json(broken.dump());
    ASSERT_FALSE(t) << c.pointer;
    // Searches for the fragment only, so the message may carry more text around it.
    EXPECT_NE(t.error().message.find(c.names), std::string::npos) << t.error().message;
  }
  EXPECT_FALSE(Tokenizer::from_json("not json"));
}

TEST_F(TinyTokenizer, NormalizerSteps) {
  Tokenizer tok = load(file_text("tokenizer.json"));
  // The ligature becomes two letters, the full-width letters become ASCII, the double blank
  // shrinks to one and the no-break space turns into a plain blank.
  auto n = tok.normalize("ﬁ ＡＢＣ  a\u00A0b");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, "fi ABC a b");
}

}  // namespace
}  // namespace corvane::local_models
