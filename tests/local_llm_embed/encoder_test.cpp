// The local embedding model on the tiny fixtures: the encoder against a
// numpy forward pass for each activation, masking and batches, the E5
// prefixes, the runtime's embedder slot and the jobs that use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "db/migrations.hpp"
#include "db/open.hpp"
#include "local_models/embed.hpp"
#include "local_models/runtime.hpp"
#include "runtime/runtime.hpp"
#include "tiny_model.hpp"

namespace corvane::local_models {
namespace {

using nlohmann::json;

// The middle text is much shorter than its neighbours, so encoding the three together pads it.
// `PaddingIsMaskedOut` and `LongTextsMatchNumpy` rely on that.
const std::vector<std::string> kTexts = {
    "Bună ziua, ați sunat la cabinetul stomatologic din Brașov.",
    "Hello 😀",
    "Programările se fac de luni până vineri, între orele opt și șaptesprezece.",
};

// The model folders are made once for the suite and shared by its tests, so a test must not change
// them. Those that need to break or rearrange files, `LoadFailures` and the ones using `Slot`,
// copy them into a folder of their own first.
class TinyEncoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempFolder("tiny-bert");
    // Each folder is named after its activation, so a test can pass the same string to `load` and
    // to the oracle.
    for (const char* act : {"gelu", "geluapproximate", "relu"}) {
      testing::make_tiny_bert(dir_->path, act, std::string("--act ") + act);
    }
    testing::make_tiny_bert(dir_->path, "prefixed", "--act gelu --prefix bert.");
    // The 192 positions leave room for the padded batch of `LongTextsMatchNumpy`, which checks
    // that its length lies above 64 and at most at 192.
    testing::make_tiny_bert(dir_->path, "long", "--act gelu --positions 192");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path folder(const std::string& name) { return dir_->path / name; }
  static std::shared_ptr<const LocalEmbedder> load(const std::string& name) {
    auto m = LocalEmbedder::load(folder(name));
    // GoogleTest's fatal assertions need a function returning void, so a failed load throws
    // instead. The framework reports the exception as a failure of the running test.
    if (!m) throw std::runtime_error(m.error().message);
    return std::move(m).value();
  }
  // This is static because the suite's setup runs before any fixture object exists, and a pointer
  // so that setup and teardown decide when the folder lives.
  static inline testing::TempFolder* dir_ = nullptr;
};

// The sizes are asserted before any indexing, so a short result fails cleanly. A fatal assertion
// leaves only this helper: the caller goes on, with the failure recorded.
void expect_near(const Embeddings& got, const json& want, double tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size());
    for (std::size_t k = 0; k < got[i].size(); ++k) {
      EXPECT_NEAR(got[i][k], want[i][k].get<double>(), tolerance) << "text " << i << " element " << k;
    }
  }
}

TEST_F(TinyEncoder, MatchesNumpyForEachActivation) {
  for (const char* act : {"gelu", "geluapproximate", "relu"}) {
    SCOPED_TRACE(act);
    auto model = load(act);
    auto encoded = model->tokenizer().encode_batch(kTexts);
    ASSERT_TRUE(encoded);
    // The oracle gets the ids and masks from the model's own tokenizer, so a mismatch points at
    // the forward pass and not at how the text was split.
    json request{{"ids", json::array()}, {"mask", json::array()}};
    for (const auto& e : *encoded) {
      request["ids"].push_back(e.ids);
      request["mask"].push_back(e.mask);
    }
    const json want = testing::oracle("forward", folder(act), request);
    auto got = model->encode(kTexts);
    ASSERT_TRUE(got) << got.error().message;
    expect_near(*got, want, 1e-4);
    for (const auto& v : *got) {
      // The embeddings must come out with unit length: the squares of the 32 elements sum to 1.
      // They are summed in double to keep rounding in the check itself small.
      double sum = 0;
      for (float x : v) sum += double(x) * x;
      EXPECT_NEAR(sum, 1.0, 1e-5);
      EXPECT_EQ(v.size(), 32u);
    }
  }
}

// Texts past the attention's tile of 64 queries, beside a short one padded
// to their length.
TEST_F(TinyEncoder, LongTextsMatchNumpy) {
  auto model = load("long");
  std::string longer, longest;
  // `longer` holds two rounds of the two long sentences and `longest` four. With the short text
  // between them, the batch has three different lengths.
  for (int i = 0; i < 2; ++i) longer += kTexts[0] + " " + kTexts[2] + " ";
  longest = longer + longer;
  const std::vector<std::string> texts = {longer, kTexts[1], longest};
  auto encoded = model->tokenizer().encode_batch(texts);
  ASSERT_TRUE(encoded);
  // The ids of the first text include its padding, so their count is the length of the whole
  // batch.
  const std::size_t len = (*encoded)[0].ids.size();
  ASSERT_GT(len, 64u);
  ASSERT_LE(len, 192u);
  // Fewer ones in the mask than ids proves that the first text really was padded. Together with
  // the two bounds above, this stops the test from passing without covering the case it is for.
  ASSERT_LT(std::count((*encoded)[0].mask.begin(), (*encoded)[0].mask.end(), 1), std::ptrdiff_t(len));
  json request{{"ids", json::array()}, {"mask", json::array()}};
  for (const auto& e : *encoded) {
    request["ids"].push_back(e.ids);
    request["mask"].push_back(e.mask);
  }
  const json want = testing::oracle("forward", folder("long"), request);
  auto got = model->encode(texts);
  ASSERT_TRUE(got) << got.error().message;
  expect_near(*got, want, 1e-4);
}

TEST_F(TinyEncoder, WeightNamesWithBertPrefix) {
  auto plain = load("gelu");
  auto prefixed = load("prefixed");
  auto a = plain->encode({"Bună ziua"});
  auto b = prefixed->encode({"Bună ziua"});
  ASSERT_TRUE(a && b);
  // The second result is turned into JSON only because `expect_near` takes its reference in the
  // form the oracle returns.
  expect_near(*a, json(*b), 1e-6);  // same seed, same weights
}

TEST_F(TinyEncoder, PaddingIsMaskedOut) {
  auto model = load("gelu");
  auto alone = model->encode({kTexts[1]});
  auto within = model->encode(kTexts);
  ASSERT_TRUE(alone && within);
  // One row is wrapped as a batch of one on each side. The tolerance allows for rounding that
  // differs with the length, while padding that took part in the result would shift the vector.
  expect_near({(*within)[1]}, json{(*alone)[0]}, 1e-5);
}

TEST_F(TinyEncoder, SeventeenTextsKeepTheirOrder) {
  auto model = load("relu");
  std::vector<std::string> texts;
  // Each text starts with its own number, so a row returned in the wrong place would not match the
  // same text encoded alone.
  for (int i = 0; i < 17; ++i) texts.push_back("text " + std::to_string(i) + " " + kTexts[std::size_t(i) % 3]);
  auto all = model->encode(texts);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 17u);
  // The rows checked are the first and the two on either side of the count of sixteen, where a
  // split of the list would show.
  for (std::size_t i : {0u, 15u, 16u}) {
    auto one = model->encode({texts[i]});
    ASSERT_TRUE(one);
    expect_near({(*all)[i]}, json{(*one)[0]}, 1e-5);
  }
}

TEST_F(TinyEncoder, QueryAndPassageDiffer) {
  auto model = load("gelu");
  // The last argument chooses the prefix: true embeds the text as a passage, false as a query. The
  // query form is pinned by writing "query: " by hand; the passage form is only required to
  // differ.
  auto passage = e5_embed_batch(*model, {"Bună ziua"}, true);
  auto query = e5_embed_batch(*model, {"Bună ziua"}, false);
  auto by_hand = model->encode({"query: Bună ziua"});
  ASSERT_TRUE(passage && query && by_hand);
  EXPECT_NE(*passage, *query);
  expect_near(*query, json(*by_hand), 1e-6);
  auto none = e5_embed_batch(*model, {}, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The same folder goes through three states: empty, complete with a bad config, and complete with
// bad weights. An absent file is an `io` error, while a file that is there but can't be used is a
// `provider` error.
TEST_F(TinyEncoder, LoadFailures) {
  testing::TempFolder broken("tiny-broken");
  auto missing = LocalEmbedder::load(broken.path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, codes::io);
  for (const char* f : {"config.json", "tokenizer.json", "model.safetensors"}) {
    std::filesystem::copy_file(folder("gelu") / f, broken.path / f);
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // load reads the file. Only `vocab_size` is given, which makes `hidden_size` the first key found
  // missing.
  std::ofstream(broken.path / "config.json") << R"({"vocab_size":3})";
  auto bad_config = LocalEmbedder::load(broken.path);
  ASSERT_FALSE(bad_config);
  EXPECT_EQ(bad_config.error().code, codes::provider);
  EXPECT_NE(bad_config.error().message.find("missing field `hidden_size`"), std::string::npos)
      << bad_config.error().message;
  // The good config has to be back before the weights are spoiled, or its own error would be the
  // one reported. By default `copy_file` fails when the target exists, hence the option.
  std::filesystem::copy_file(folder("gelu") / "config.json", broken.path / "config.json",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(broken.path / "model.safetensors") << "short";
  auto bad_weights = LocalEmbedder::load(broken.path);
  ASSERT_FALSE(bad_weights);
  EXPECT_EQ(bad_weights.error().code, codes::provider);
}

// The runtime with its models folder holding the tiny model as the E5 one.
struct Slot {
  // Members are destroyed in reverse order: the pool goes first, then the runtime, and the models
  // folder last, so the files outlive both of their users.
  testing::TempFolder models{"tiny-models"};
  std::shared_ptr<LocalModelsRuntime> rt;
  runtime::Runtime pool;
  explicit Slot(const std::filesystem::path& source) {
    // The files are put under the path that `local_model_dir` gives for the E5 id, which is where
    // the jobs look for them.
    const auto e5 = local_model_dir(models.path, kLocalEmbeddingModelId);
    std::filesystem::create_directories(e5);
    for (const char* f : {"config.json", "tokenizer.json", "model.safetensors"}) {
      std::filesystem::copy_file(source / f, e5 / f);
    }
    rt = std::make_shared<LocalModelsRuntime>(models.path, nullptr, HttpClient());
  }
};

TEST_F(TinyEncoder, JobsAndTheSlot) {
  Slot s(folder("gelu"));
  const auto e5 = local_model_dir(s.models.path, kLocalEmbeddingModelId);

  auto none = s.pool.block_on(embed_texts_job(s.pool, s.rt, {}, true));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(local_embedder_loaded_folder(*s.rt), std::nullopt);  // an empty list loads nothing

  auto vectors = s.pool.block_on(embed_texts_job(s.pool, s.rt, {"Bună ziua"}, true));
  ASSERT_TRUE(vectors) << vectors.error().message;
  // The reference comes from a separately loaded copy of the same model, called directly, so the
  // job must add the same prefix and change nothing else.
  expect_near(*vectors, json(*e5_embed_batch(*load("gelu"), {"Bună ziua"}, true)), 1e-6);
  EXPECT_EQ(local_embedder_loaded_folder(*s.rt), e5);
  auto first = local_embedder_get(*s.rt, e5);
  auto again = local_embedder_get(*s.rt, e5);
  ASSERT_TRUE(first && again);
  // The raw pointers are compared, since equal vectors would not show that both calls share one
  // loaded model.
  EXPECT_EQ(first->get(), again->get());  // loaded once

  // The check loads, embeds and leaves the slot empty.
  ASSERT_TRUE(s.pool.block_on(embedding_model_check_job(s.pool, s.rt, folder("relu"))));
  // The slot held the E5 model from the job above, so finding it empty shows that a successful
  // check also drops a model that was there before.
  EXPECT_EQ(local_embedder_loaded_folder(*s.rt), std::nullopt);

  // A failed check leaves the slot as it was.
  ASSERT_TRUE(local_embedder_get(*s.rt, e5));
  // The slot was filled again just before, so an unchanged slot can be told apart from an emptied
  // one. The folder named here doesn't exist, which makes the load fail.
  Status failed = s.pool.block_on(embedding_model_check_job(s.pool, s.rt, s.models.path / "nothing"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(local_embedder_loaded_folder(*s.rt), e5);
  local_embedder_unload(*s.rt);
  EXPECT_EQ(local_embedder_loaded_folder(*s.rt), std::nullopt);
}

TEST_F(TinyEncoder, LocalBackEndUsesTheSlot) {
  Slot s(folder("relu"));
  auto backend = local_embeddings_new(s.pool, s.rt);
  EXPECT_EQ(backend->model_id(), "e5-multilingual-small");
  auto none = s.pool.block_on(backend->embed({}, false));
  ASSERT_TRUE(none);
  // Neither creating the back end nor embedding an empty list loads the model; the first real text
  // does.
  EXPECT_EQ(local_embedder_loaded_folder(*s.rt), std::nullopt);
  auto v = s.pool.block_on(backend->embed({"Bună ziua"}, false));
  ASSERT_TRUE(v) << v.error().message;
  expect_near(*v, json(*e5_embed_batch(*load("relu"), {"Bună ziua"}, false)), 1e-6);
  EXPECT_TRUE(local_embedder_loaded_folder(*s.rt));
}

}  // namespace
}  // namespace corvane::local_models
