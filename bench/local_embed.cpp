// The local embedding model: our tokenizer over 1 MB of Romanian text with
// a vocabulary of 250,000 pieces (tokenize_mb_s); the BERT encoder with
// random weights in the shape of multilingual E5 small (12 layers, hidden
// 384, feed-forward 1536, 12 heads, vocabulary 8192) on a batch of 16 texts
// of 256 tokens (e5_shape_batch16x256_ms) and on one query of 16 tokens
// (e5_shape_query_ms), on 8 threads; and loading such a model folder with
// the 250,000-piece tokenizer (model_load_ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"
#include "local_models/embed.hpp"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
namespace lm = local_models;
using Clock = std::chrono::steady_clock;

// Makes a tokenizer and an encoder model out of random numbers and times their use, so no real
// model has to be present. One word list feeds both the text and the vocabulary, which makes the
// tokenizer meet words it has pieces for. BM_Tokenize builds its tokenizer in memory; the encoder
// and load benchmarks share one folder on disk, written at the first Model::get(). Token ids,
// tensor shapes and file offsets are set in separate functions here and have to agree with one
// another.
constexpr int kDefaultThreads = 8;
// CORVANE_BENCH_THREADS overrides the thread count, for comparing builds on
// a machine too busy to give 8 threads their own cores.
int bench_threads() {
  const char* v = std::getenv("CORVANE_BENCH_THREADS");
  // atoi gives 0 for text that is no number, so an unset, zero, negative or unreadable value falls
  // back to the default: "4" gives 4, "abc" gives 8.
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : kDefaultThreads;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Used twice: romanian_text draws its words from here and tokenizer_json cuts its pieces from
// here. A word added here reaches both.
const char* const kWords[] = {
    "bună", "ziua", "ați", "sunat", "la", "cabinetul", "stomatologic", "din", "Brașov", "programările", "se",
    "fac", "de", "luni", "până", "vineri", "între", "orele", "opt", "și", "șaptesprezece", "vă", "rugăm",
    "să", "lăsați", "un", "mesaj", "cu", "numele", "numărul", "telefon", "sunăm", "înapoi", "astăzi",
    "șoseaua", "Ștefan", "cel", "Mare", "etajul", "întâi", "lângă", "farmacie", "prețul", "unei",
    "consultații", "este", "o", "sută", "cincizeci", "lei", "iar", "detartrajul", "costă", "două", "sute",
    "îngrijirea", "dinților", "începe", "acasă", "periajul", "ori", "pe", "zi", "ața", "dentară", "țara",
    "noastră", "are", "munți", "înalți", "păduri", "întinse", "râuri", "limpezi", "care", "curg", "spre",
    "Dunăre", "medicul", "vine", "mâine", "dimineață", "programare", "urgentă", "durere", "măsea", "plombă",
    "factura", "card", "numerar", "transfer", "bancar", "mulțumim", "răbdare", "revenim", "curând"};

// 1 MB of Romanian sentences.
std::string romanian_text(std::size_t bytes) {
  // The fixed seed repeats the same text from run to run, which keeps the figures comparable.
  std::mt19937 gen(11);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::string out;
  // Stops at the first sentence end at or past the limit, so the result can be a little longer
  // than asked.
  while (out.size() < bytes) {
    // 6 to 17 words, followed by a comma in about two cases of three.
    const int n = 6 + int(gen() % 12);
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += kWords[word(gen)];
    }
    out += gen() % 3 ? ", " : ". ";
  }
  return out;
}

// A Unigram tokenizer.json with `count` pieces: every character of the
// corpus, then the corpus's substrings (with and without the word mark),
// then made-up pieces, with random scores.
std::string tokenizer_json(std::size_t count) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> score(-14.0, -2.0);
  std::set<std::string> seen;
  // A piece's position is its id, so these four must stay first and in this order: the added
  // tokens, unk_id 3 and the template's ids 0 and 2 below rely on it. json::array is needed
  // because a plain list of string-led pairs would become an object.
  nlohmann::json vocab = nlohmann::json::array({{"<s>", 0.0}, {"<pad>", 0.0}, {"</s>", 0.0}, {"<unk>", 0.0}});
  auto add = [&](std::string piece) {
    // Once the vocabulary is full, further pieces are dropped without a word; so are empty ones
    // and repeats.
    if (vocab.size() >= count || piece.empty() || !seen.insert(piece).second) return;
    vocab.push_back({piece, score(gen)});
  };
  const std::string mark = "\xE2\x96\x81";
  add(mark);
  for (const char* w : kWords) {
    const std::string word = w;
    for (std::size_t i = 0; i < word.size();) {
      // Bytes whose top bits are 10 continue a character, so n grows over them: 1 for "a", 2 for
      // "ș".
      std::size_t n = 1;
      while (i + n < word.size() && (static_cast<unsigned char>(word[i + n]) & 0xC0) == 0x80) ++n;
      add(word.substr(i, n));
      i += n;
    }
  }
  add(",");
  add(".");
  for (const char* w : kWords) {
    const std::string word = w;
    // Substrings begin and end on character boundaries.
    std::vector<std::size_t> cuts;
    // For "ați", four bytes, the cuts are 0, 1, 3 and 4. They give a, aț, ați, ț, ți and i, and
    // with the mark the three that start the word. A cut inside "ț" would leave invalid UTF-8, on
    // which dump() throws.
    for (std::size_t i = 0; i <= word.size(); ++i) {
      if (i == word.size() || (static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) cuts.push_back(i);
    }
    for (std::size_t a = 0; a < cuts.size(); ++a) {
      for (std::size_t b = a + 1; b < cuts.size(); ++b) {
        add(word.substr(cuts[a], cuts[b] - cuts[a]));
        // Only prefixes get the mark, as it stands in front of a word and not inside one.
        if (a == 0) add(mark + word.substr(0, cuts[b]));
      }
    }
  }
  // Fills the rest with numbered pieces, which cannot repeat, so the loop reaches the count.
  for (std::size_t i = 0; vocab.size() < count; ++i) add(mark + "w" + std::to_string(i));
  // Pushed past the limit that add keeps: with a count of 250,000 this is entry 250,001, at id
  // 250,000.
  vocab.push_back({"<mask>", 0.0});
  // The mark given to the pre-tokenizer must be the one the pieces were built with. The template
  // puts <s> before a text and </s> after it, as random_batch does with ids 0 and 2.
  nlohmann::json tok{
      {"version", "1.0"},
      {"added_tokens", nlohmann::json::array({{{"id", 0}, {"content", "<s>"}}, {{"id", 1}, {"content", "<pad>"}},
                                              {{"id", 2}, {"content", "</s>"}}, {{"id", 3}, {"content", "<unk>"}}})},
      {"normalizer",
       {{"type", "Sequence"},
        {"normalizers", nlohmann::json::array({{{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}}})}}},
      {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", mark}, {"prepend_scheme", "always"}, {"split", true}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", nlohmann::json::array({{{"SpecialToken", {{"id", "<s>"}, {"type_id", 0}}}},
                                          {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                          {{"SpecialToken", {{"id", "</s>"}, {"type_id", 0}}}}})},
        {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", {0}}}}, {"</s>", {{"id", "</s>"}, {"ids", {2}}}}}}}},
      {"model", {{"type", "Unigram"}, {"unk_id", 3}, {"vocab", vocab}}}};
  return tok.dump();
}

// config.json and random model.safetensors of E5 small's shape, vocabulary 8192.
void write_model(const fs::path& dir) {
  // Both config.json and the tensor shapes come from these values, so they cannot drift apart. The
  // hidden size has to divide by the 12 heads: 384 / 12 = 32 per head.
  const std::uint64_t v = 8192, h = 384, layers = 12, inter = 1536, pos = 512;
  nlohmann::json config{{"vocab_size", v}, {"hidden_size", h}, {"num_hidden_layers", layers},
                        {"num_attention_heads", 12}, {"intermediate_size", inter}, {"hidden_act", "gelu"},
                        {"hidden_dropout_prob", 0.1}, {"max_position_embeddings", pos}, {"type_vocab_size", 2},
                        {"initializer_range", 0.02}, {"layer_norm_eps", 1e-12}, {"pad_token_id", 1}};
  // The temporary stream closes at the end of the statement, so the file is complete from here on.
  std::ofstream(dir / "config.json") << config.dump();
  // The order of this list is the order of the data in the file; offsets and values are both
  // produced by walking it.
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> tensors = {
      {"embeddings.word_embeddings.weight", {v, h}},
      {"embeddings.position_embeddings.weight", {pos, h}},
      {"embeddings.token_type_embeddings.weight", {2, h}},
      {"embeddings.LayerNorm.weight", {h}},
      {"embeddings.LayerNorm.bias", {h}}};
  for (std::uint64_t l = 0; l < layers; ++l) {
    const std::string p = "encoder.layer." + std::to_string(l) + ".";
    for (const char* part : {"attention.self.query", "attention.self.key", "attention.self.value", "attention.output.dense"}) {
      tensors.push_back({p + part + ".weight", {h, h}});
      tensors.push_back({p + part + ".bias", {h}});
    }
    tensors.push_back({p + "attention.output.LayerNorm.weight", {h}});
    tensors.push_back({p + "attention.output.LayerNorm.bias", {h}});
    // Weights are stored as output by input: this layer widens 384 to 1,536, and output.dense
    // brings it back.
    tensors.push_back({p + "intermediate.dense.weight", {inter, h}});
    tensors.push_back({p + "intermediate.dense.bias", {inter}});
    tensors.push_back({p + "output.dense.weight", {h, inter}});
    tensors.push_back({p + "output.dense.bias", {h}});
    tensors.push_back({p + "output.LayerNorm.weight", {h}});
    tensors.push_back({p + "output.LayerNorm.bias", {h}});
  }
  nlohmann::json header = nlohmann::json::object();
  std::uint64_t offset = 0;
  for (const auto& [name, shape] : tensors) {
    std::uint64_t n = 1;
    for (auto d : shape) n *= d;
    // Offsets count bytes from the end of the header. The first tensor has 8,192 * 384 values of 4
    // bytes and spans 0 to 12,582,912; the next starts there. The JSON object sorts its names, so
    // only the offsets tell where a tensor lies.
    header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {offset, offset + n * 4}}};
    offset += n * 4;
  }
  // Spaces pad the header to a multiple of 8, say from 1,005 to 1,008 bytes, so that the floats
  // after it start aligned. JSON allows the trailing spaces.
  std::string text = header.dump();
  while (text.size() % 8) text += ' ';
  std::ofstream out(dir / "model.safetensors", std::ios::binary);
  // Taken after the padding, which belongs to the header. The format wants this length, like the
  // floats, in little-endian order; they are written as they lie in memory, so the host must be
  // little-endian.
  const std::uint64_t len = text.size();
  out.write(reinterpret_cast<const char*>(&len), 8);
  out.write(text.data(), std::streamsize(text.size()));
  std::mt19937 gen(3);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  // Must walk the tensors in the same order as the offset loop, or names would point at other
  // tensors' values.
  for (const auto& [name, shape] : tensors) {
    std::uint64_t n = 1;
    for (auto d : shape) n *= d;
    // Normalization gains are drawn around 1 and everything else around 0; gains near 0 would all
    // but wipe out the normalized values.
    const bool gain = name.ends_with("LayerNorm.weight");
    std::vector<float> values(n);
    for (auto& x : values) x = (gain ? 1.0f : 0.0f) + normal(gen);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(n * 4));
  }
}

// The model folder on disk, written once per process. The folder member is initialized before the
// constructor body writes into it.
struct Model {
  testing::TempFolder dir{"bench-embed"};
  Model() {
    write_model(dir.path);
    std::ofstream(dir.path / "tokenizer.json") << tokenizer_json(250000);
  }
  static Model& get() {
    static Model m;
    return m;
  }
};

// Ids run from 4 to 8,003: past the four special ones and below the encoder's vocabulary of 8,192.
// The mask is all ones, so no position is padding and the full length is computed. len must be at
// least 1, since front() and back() need an element.
std::vector<lm::Encoding> random_batch(std::size_t rows, std::size_t len) {
  std::mt19937 gen(9);
  std::vector<lm::Encoding> out(rows);
  for (auto& e : out) {
    e.ids.resize(len);
    for (auto& id : e.ids) id = std::int32_t(4 + gen() % 8000);
    e.ids.front() = 0;
    e.ids.back() = 2;
    e.mask.assign(len, 1);
  }
  return out;
}

void BM_Tokenize(benchmark::State& state) {
  auto tok = lm::Tokenizer::from_json(tokenizer_json(250000));
  if (!tok) {
    state.SkipWithError(tok.error().message.c_str());
    return;
  }
  const std::string text = romanian_text(1u << 20);
  // Knowledge chunks of about 1,500 characters.
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < text.size(); i += 1500) chunks.push_back(text.substr(i, 1500));
  double seconds = 0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    for (const auto& c : chunks) {
      auto e = tok->encode(c);
      tokens += e ? e->ids.size() : 0;
    }
    seconds += ms_since(t) / 1000.0;
  }
  // Bytes of text over all passes, per second, in units of 1e6 bytes; the tokens are averaged per
  // pass over the text.
  state.counters["tokenize_mb_s"] = double(text.size()) * double(state.iterations()) / seconds / 1e6;
  state.counters["tokens_per_mb"] = double(tokens) / double(state.iterations());
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond)->Iterations(3);

// Loads the shared model, then times mean_pooled alone on one fixed batch. An unmeasured first
// call keeps one-time costs out of the average.
void run_encoder(benchmark::State& state, std::size_t rows, std::size_t len, const char* counter) {
  auto weights = lm::SafeTensors::open(Model::get().dir.path / "model.safetensors");
  std::ifstream in(Model::get().dir.path / "config.json");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string config_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto config = lm::parse_embedding_config(config_text);
  if (!weights || !config) {
    state.SkipWithError("model files");
    return;
  }
  auto encoder = lm::BertEncoder::load(*config, *weights);
  if (!encoder) {
    state.SkipWithError(encoder.error().message.c_str());
    return;
  }
  (*encoder)->set_threads(bench_threads());
  const auto batch = random_batch(rows, len);
  (void)(*encoder)->mean_pooled(batch);  // warm-up
  double ms = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    auto out = (*encoder)->mean_pooled(batch);
    ms += ms_since(t);
    if (!out) state.SkipWithError(out.error().message.c_str());
  }
  // Average per pass: 5 passes that take 1,000 ms together report 200.
  state.counters[counter] = ms / double(state.iterations());
}

// 16 rows of 256 make 4,096 tokens a pass; the query below has 16, hence its larger number of
// passes.
void BM_Batch16x256(benchmark::State& state) { run_encoder(state, 16, 256, "e5_shape_batch16x256_ms"); }
BENCHMARK(BM_Batch16x256)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Query(benchmark::State& state) { run_encoder(state, 1, 16, "e5_shape_query_ms"); }
BENCHMARK(BM_Query)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_Load(benchmark::State& state) {
  // Asked for before the loop, so writing the model is not timed when this benchmark is the first
  // to need it.
  const auto folder = Model::get().dir.path;
  double ms = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    auto model = lm::LocalEmbedder::load(folder);
    // Read before the model goes out of scope, so freeing it is not in the figure.
    ms += ms_since(t);
    if (!model) state.SkipWithError(model.error().message.c_str());
  }
  state.counters["model_load_ms"] = ms / double(state.iterations());
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvane::bench
