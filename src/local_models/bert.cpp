#include "local_models/bert.hpp"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "local_models/bert_ops.hpp"

namespace corvane::local_models {

namespace {

constexpr std::size_t kGraphSize = 8192;
// Tokens of one call from which its workers spin only briefly at waits.
constexpr std::int64_t kSleepingWaitsFrom = 256;
// How long they spin first, in ms (OpenMP's least but none).
constexpr int kWaitSpinMs = 1;

AppError encoder_error(std::string message) { return app_error_with_message(codes::provider, std::move(message)); }

struct Linear {
  ggml_tensor* w = nullptr;
  ggml_tensor* b = nullptr;
};

struct Norm {
  ggml_tensor* g = nullptr;
  ggml_tensor* b = nullptr;
};

struct Layer {
  Linear q, k, v, attn_out, inter, out;
  Norm attn_norm, out_norm;
  // The attention output's bias with the value bias carried through it.
  ggml_tensor* attn_out_bias = nullptr;
};

}  // namespace

struct BertEncoder::Impl {
  EmbeddingModelConfig config;
  std::shared_ptr<const SafeTensors> weights;
  ggml_context* ctx = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
  ggml_backend_buffer_t folded_buffer = nullptr;  // the layers' attn_out_bias
  float norm_eps = 0;
  ggml_tensor* word = nullptr;
  ggml_tensor* position = nullptr;
  ggml_tensor* type = nullptr;
  Norm embed_norm;
  std::vector<Layer> layers;
  int threads = int(std::max(1u, std::thread::hardware_concurrency()));

  ~Impl() {
    if (buffer) ggml_backend_buffer_free(buffer);
    if (folded_buffer) ggml_backend_buffer_free(folded_buffer);
    if (ctx) ggml_free(ctx);
  }

  // A weight of the file as a ggml tensor over the map; `dims` innermost first.
  Result<ggml_tensor*> weight(const std::string& name, std::vector<std::uint64_t> dims) {
    const SafeTensor* t = weights->find(name);
    if (!t) t = weights->find("bert." + name);
    if (!t) return encoder_error(fmt::format("the weight `{}` is missing", name));
    if (t->dtype != "F32") return encoder_error(fmt::format("the weight `{}` is {}, not F32", name, t->dtype));
    std::vector<std::uint64_t> want(dims.rbegin(), dims.rend());
    if (t->shape != want) {
      return encoder_error(fmt::format("the weight `{}` has shape [{}], expected [{}]", name, fmt::join(t->shape, ", "),
                                       fmt::join(want, ", ")));
    }
    std::int64_t ne[4] = {1, 1, 1, 1};
    for (std::size_t i = 0; i < dims.size(); ++i) ne[i] = std::int64_t(dims[i]);
    ggml_tensor* out = ggml_new_tensor(ctx, GGML_TYPE_F32, int(dims.size()), ne);
    ggml_set_name(out, name.c_str());
    if (ggml_backend_tensor_alloc(buffer, out, const_cast<std::byte*>(t->data)) != GGML_STATUS_SUCCESS) {
      return encoder_error(fmt::format("the weight `{}` could not be placed", name));
    }
    return out;
  }

  Result<Linear> linear(const std::string& name, std::uint64_t in, std::uint64_t out) {
    CV_TRY(w, weight(name + ".weight", {in, out}));
    CV_TRY(b, weight(name + ".bias", {out}));
    return Linear{w, b};
  }

  Result<Norm> norm(const std::string& name, std::uint64_t width) {
    CV_TRY(g, weight(name + ".weight", {width}));
    CV_TRY(b, weight(name + ".bias", {width}));
    return Norm{g, b};
  }

  Status build() {
    const auto& c = config;
    if (c.hidden_size == 0 || c.num_attention_heads == 0 || c.hidden_size % c.num_attention_heads != 0) {
      return encoder_error("hidden_size must be a multiple of num_attention_heads");
    }
    const std::size_t count = 5 + 17 * c.num_hidden_layers;
    ggml_init_params params{ggml_tensor_overhead() * (count + 8), nullptr, true};
    ctx = ggml_init(params);
    if (!ctx) return encoder_error("the tensor context could not be made");
    buffer = ggml_backend_cpu_buffer_from_ptr(const_cast<std::byte*>(weights->base()), weights->size());
    if (!buffer) return encoder_error("the weights could not be mapped for the tensor library");
    const std::uint64_t h = c.hidden_size;
    CV_TRY(w, weight("embeddings.word_embeddings.weight", {h, c.vocab_size}));
    CV_TRY(p, weight("embeddings.position_embeddings.weight", {h, c.max_position_embeddings}));
    CV_TRY(t, weight("embeddings.token_type_embeddings.weight", {h, c.type_vocab_size}));
    if (c.type_vocab_size == 0) return encoder_error("type_vocab_size must be at least 1");
    word = w;
    position = p;
    type = t;
    CV_TRY(en, norm("embeddings.LayerNorm", h));
    embed_norm = en;
    for (std::uint64_t i = 0; i < c.num_hidden_layers; ++i) {
      const std::string pre = fmt::format("encoder.layer.{}.", i);
      Layer l;
      CV_TRY(q, linear(pre + "attention.self.query", h, h));
      CV_TRY(k, linear(pre + "attention.self.key", h, h));
      CV_TRY(v, linear(pre + "attention.self.value", h, h));
      CV_TRY(ao, linear(pre + "attention.output.dense", h, h));
      CV_TRY(an, norm(pre + "attention.output.LayerNorm", h));
      CV_TRY(in, linear(pre + "intermediate.dense", h, c.intermediate_size));
      CV_TRY(out, linear(pre + "output.dense", c.intermediate_size, h));
      CV_TRY(on, norm(pre + "output.LayerNorm", h));
      l.q = q;
      l.k = k;
      l.v = v;
      l.attn_out = ao;
      l.attn_norm = an;
      l.inter = in;
      l.out = out;
      l.out_norm = on;
      layers.push_back(l);
    }
    norm_eps = float(c.layer_norm_eps);
    return fold_value_biases();
  }

  // Each query's attention weights sum to 1, so the value bias comes out of
  // the attention unchanged and through the output product as W_o b_v: it
  // joins the output's bias once here instead of a step per batch. (The key
  // bias adds the same q . b_k to every score of a query, which the softmax
  // takes away: it is loaded to check the file but not used.)
  Status fold_value_biases() {
    const std::size_t h = config.hidden_size;
    std::vector<float> folded(layers.size() * h);
    for (std::size_t i = 0; i < layers.size(); ++i) {
      const Layer& l = layers[i];
      const auto* w = static_cast<const float*>(l.attn_out.w->data);  // [out][in]
      const auto* bo = static_cast<const float*>(l.attn_out.b->data);
      const auto* bv = static_cast<const float*>(l.v.b->data);
      for (std::size_t o = 0; o < h; ++o) {
        double sum = bo[o];
        for (std::size_t j = 0; j < h; ++j) sum += double(w[o * h + j]) * bv[j];
        folded[i * h + o] = float(sum);
      }
    }
    folded_buffer = ggml_backend_buft_alloc_buffer(ggml_backend_cpu_buffer_type(), folded.size() * sizeof(float));
    if (!folded_buffer) return encoder_error("the folded biases could not be allocated");
    auto* base = static_cast<float*>(ggml_backend_buffer_get_base(folded_buffer));
    for (std::size_t i = 0; i < layers.size(); ++i) {
      ggml_tensor* t = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, std::int64_t(h));
      if (ggml_backend_tensor_alloc(folded_buffer, t, base + i * h) != GGML_STATUS_SUCCESS) {
        return encoder_error("the folded biases could not be placed");
      }
      ggml_backend_tensor_set(t, folded.data() + i * h, 0, h * sizeof(float));
      layers[i].attn_out_bias = t;
    }
    return {};
  }

  ggml_tensor* apply(ggml_context* g, const Linear& l, ggml_tensor* x) const {
    return ggml_add(g, ggml_mul_mat(g, l.w, x), l.b);
  }
  ggml_tensor* layer_norm(ggml_context* g, const Norm& n, ggml_tensor* x) const {
    return ggml_add(g, ggml_mul(g, ggml_norm(g, x, float(config.layer_norm_eps)), n.g), n.b);
  }
  // The feed-forward's first product with its bias and activation.
  ggml_tensor* intermediate(ggml_context* g, const Linear& l, ggml_tensor* x) const {
    if (config.hidden_act == HiddenAct::gelu) return bias_gelu(g, ggml_mul_mat(g, l.w, x), l.b);
    return activation(g, apply(g, l, x));
  }
  ggml_tensor* activation(ggml_context* g, ggml_tensor* x) const {
    switch (config.hidden_act) {
      case HiddenAct::gelu:
        return ggml_gelu_erf(g, x);
      case HiddenAct::geluapproximate: {
        // The tanh form in 32-bit floats (ggml's own reads a 16-bit table).
        ggml_tensor* cube = ggml_mul(g, ggml_sqr(g, x), x);
        ggml_tensor* inner = ggml_add(g, x, ggml_scale(g, cube, 0.044715f));
        ggml_tensor* t = ggml_tanh(g, ggml_scale(g, inner, std::sqrt(2.0f / float(M_PI))));
        ggml_tensor* half = ggml_scale(g, x, 0.5f);
        return ggml_add(g, half, ggml_mul(g, half, t));
      }
      case HiddenAct::relu:
        return ggml_relu(g, x);
    }
    return x;
  }
};

BertEncoder::BertEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BertEncoder::~BertEncoder() = default;

Result<std::unique_ptr<BertEncoder>> BertEncoder::load(const EmbeddingModelConfig& config,
                                                      std::shared_ptr<const SafeTensors> weights) {
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  impl->weights = std::move(weights);
  CV_CHECK(impl->build());
  return std::unique_ptr<BertEncoder>(new BertEncoder(std::move(impl)));
}

std::size_t BertEncoder::hidden_size() const { return impl_->config.hidden_size; }
void BertEncoder::set_threads(int threads) { impl_->threads = std::max(1, threads); }

Result<std::vector<std::vector<float>>> BertEncoder::mean_pooled(const std::vector<Encoding>& batch) const {
  std::vector<std::vector<float>> out;
  if (batch.empty()) return out;
  const Impl& m = *impl_;
  const auto& c = m.config;
  const std::int64_t n_batch = std::int64_t(batch.size());
  const std::int64_t len = std::int64_t(batch[0].ids.size());
  const std::int64_t h = std::int64_t(c.hidden_size);
  const std::int64_t heads = std::int64_t(c.num_attention_heads);
  const std::int64_t d = h / heads;
  if (len == 0) return encoder_error("an empty row");
  if (std::uint64_t(len) > c.max_position_embeddings) {
    return encoder_error(fmt::format("{} tokens are more than the model's {} positions", len, c.max_position_embeddings));
  }
  std::vector<std::int32_t> ids;
  std::vector<ggml_fp16_t> mask(std::size_t(n_batch * len * len));
  ids.reserve(std::size_t(n_batch * len));
  for (std::int64_t b = 0; b < n_batch; ++b) {
    const Encoding& e = batch[std::size_t(b)];
    if (std::int64_t(e.ids.size()) != len || e.mask.size() != e.ids.size()) return encoder_error("rows of unequal length");
    for (std::int64_t i = 0; i < len; ++i) {
      const std::int32_t id = e.ids[std::size_t(i)];
      if (id < 0 || std::uint64_t(id) >= c.vocab_size) return encoder_error(fmt::format("token id {} outside the vocabulary", id));
      ids.push_back(id);
    }
    // Every query row of this text sees only its real tokens.
    const ggml_fp16_t open = ggml_fp32_to_fp16(0.0f), shut = ggml_fp32_to_fp16(-INFINITY);
    for (std::int64_t q = 0; q < len; ++q) {
      ggml_fp16_t* row = mask.data() + (b * len + q) * len;
      for (std::int64_t k = 0; k < len; ++k) row[k] = e.mask[std::size_t(k)] ? open : shut;
    }
  }
  std::vector<std::int32_t> positions(static_cast<std::size_t>(len));
  for (std::int64_t i = 0; i < len; ++i) positions[std::size_t(i)] = std::int32_t(i);

  ggml_init_params params{ggml_tensor_overhead() * kGraphSize + ggml_graph_overhead_custom(kGraphSize, false), nullptr,
                          true};
  ggml_context* g = ggml_init(params);
  if (!g) return encoder_error("the tensor context could not be made");
  struct Cleanup {
    ggml_context* g;
    ggml_gallocr_t alloc = nullptr;
    ggml_backend_t backend = nullptr;
    ~Cleanup() {
      if (alloc) ggml_gallocr_free(alloc);
      if (backend) ggml_backend_free(backend);
      ggml_free(g);
    }
  } cleanup{g};

  ggml_tensor* t_ids = ggml_new_tensor_1d(g, GGML_TYPE_I32, n_batch * len);
  ggml_set_input(t_ids);
  ggml_tensor* t_pos = ggml_new_tensor_1d(g, GGML_TYPE_I32, len);
  ggml_set_input(t_pos);
  ggml_tensor* t_mask = ggml_new_tensor_4d(g, GGML_TYPE_F16, len, len, 1, n_batch);
  ggml_set_input(t_mask);

  ggml_tensor* x = ggml_reshape_3d(g, ggml_get_rows(g, m.word, t_ids), h, len, n_batch);
  x = ggml_add(g, x, ggml_get_rows(g, m.position, t_pos));
  x = ggml_add(g, x, ggml_view_1d(g, m.type, h, 0));
  x = m.layer_norm(g, m.embed_norm, x);
  const float scale = 1.0f / std::sqrt(float(d));
  for (const Layer& l : m.layers) {
    // Fused attention straight on the heads' views: no score matrix of
    // len x len per head, no copies into and out of the head layout. The
    // key and value biases are folded away (fold_value_biases).
    ggml_tensor* q = ggml_permute(g, ggml_reshape_4d(g, m.apply(g, l.q, x), d, heads, len, n_batch), 0, 2, 1, 3);
    ggml_tensor* k = ggml_permute(g, ggml_reshape_4d(g, ggml_mul_mat(g, l.k.w, x), d, heads, len, n_batch), 0, 2, 1, 3);
    ggml_tensor* v = ggml_permute(g, ggml_reshape_4d(g, ggml_mul_mat(g, l.v.w, x), d, heads, len, n_batch), 0, 2, 1, 3);
    ggml_tensor* attn = ggml_flash_attn_ext(g, q, k, v, t_mask, scale, 0.0f, 0.0f);  // [d, heads, len, batch]
    ggml_flash_attn_ext_set_prec(attn, GGML_PREC_F32);
    attn = ggml_reshape_3d(g, attn, h, len, n_batch);
    // Each product's bias goes in with its residual and layer norm, one step.
    x = bias_residual_norm(g, ggml_mul_mat(g, l.attn_out.w, attn), l.attn_out_bias, x, l.attn_norm.g, l.attn_norm.b,
                           &m.norm_eps);
    ggml_tensor* f = ggml_mul_mat(g, l.out.w, m.intermediate(g, l.inter, x));
    x = bias_residual_norm(g, f, l.out.b, x, l.out_norm.g, l.out_norm.b, &m.norm_eps);
  }
  ggml_set_output(x);
  ggml_cgraph* graph = ggml_new_graph_custom(g, kGraphSize, false);
  ggml_build_forward_expand(graph, x);

  cleanup.backend = ggml_backend_cpu_init();
  if (!cleanup.backend) return encoder_error("the CPU back-end could not be started");
  // A short input is not worth waking every worker: each step of the graph
  // waits for all of them. Four tokens a worker was the best split measured
  // for a 16-token query (4 workers: 28-34 ms; 1: 45-48; 8: 39-96 on a busy
  // machine, where a straggler holds every step).
  const int threads = int(std::clamp<std::int64_t>((n_batch * len + 3) / 4, 1, m.threads));
  ggml_backend_cpu_set_n_threads(cleanup.backend, threads);
  cleanup.alloc = ggml_gallocr_new(ggml_backend_cpu_buffer_type());
  if (!cleanup.alloc || !ggml_gallocr_alloc_graph(cleanup.alloc, graph)) {
    return encoder_error("the tensors of the batch could not be allocated");
  }
  ggml_backend_tensor_set(t_ids, ids.data(), 0, ids.size() * sizeof(std::int32_t));
  ggml_backend_tensor_set(t_pos, positions.data(), 0, positions.size() * sizeof(std::int32_t));
  ggml_backend_tensor_set(t_mask, mask.data(), 0, mask.size() * sizeof(ggml_fp16_t));
  // The workers of a long input spin only 1 ms when they wait for each
  // other, then sleep (ggml's steps wait through OpenMP's barrier, which
  // spins 200 ms by default): its steps are long, a waiting worker is soon
  // joined or asleep, and spinning workers take the cores the others and
  // the calls beside them need (a batch ran 3-6x slower on a busy machine).
  // A short query keeps the default: its steps are shorter than a wake-up.
  // The setting is this thread's own, given back after the call.
  const bool sleep_at_waits = n_batch * len >= kSleepingWaitsFrom;
  const int blocktime = kmp_get_blocktime();
  if (sleep_at_waits) kmp_set_blocktime(kWaitSpinMs);
  const ggml_status status = ggml_backend_graph_compute(cleanup.backend, graph);
  if (sleep_at_waits) kmp_set_blocktime(blocktime);
  if (status != GGML_STATUS_SUCCESS) return encoder_error("the encoder's computation failed");
  std::vector<float> hidden(std::size_t(h * len * n_batch));
  ggml_backend_tensor_get(x, hidden.data(), 0, hidden.size() * sizeof(float));

  out.reserve(batch.size());
  for (std::int64_t b = 0; b < n_batch; ++b) {
    const Encoding& e = batch[std::size_t(b)];
    std::vector<double> sum(std::size_t(h), 0.0);
    double weight = 0;
    for (std::int64_t i = 0; i < len; ++i) {
      if (!e.mask[std::size_t(i)]) continue;
      const float* row = hidden.data() + (b * len + i) * h;
      for (std::int64_t j = 0; j < h; ++j) sum[std::size_t(j)] += row[j];
      weight += 1;
    }
    std::vector<float> v(std::size_t(h), 0.0f);
    if (weight > 0) {
      for (std::int64_t j = 0; j < h; ++j) v[std::size_t(j)] = float(sum[std::size_t(j)] / weight);
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace corvane::local_models
