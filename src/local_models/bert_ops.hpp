#pragma once
// Steps of the BERT encoder that ggml would run as several graph nodes, each
// as one node of ours: the feed-forward's bias with the exact GELU, and a
// product's bias with the residual and the layer norm. Each node costs the
// workers a barrier and the memory a pass over the rows, and a product's
// bias needs neither. Rows are computed alike wherever they sit in a batch.
#include <cstdint>

struct ggml_context;
struct ggml_tensor;

namespace corvane::local_models {

// y = x' * Phi(x') with x' = x + bias: the exact GELU, its erf within about
// one unit in the last place of a float (AVX2; std::erf elsewhere).
void bias_gelu_row(const float* x, const float* bias, float* y, std::int64_t n);

// y = (t - mean(t)) / sqrt(var(t) + eps) * gain + shift, t = x + bias + residual.
void bias_residual_norm_row(const float* x, const float* bias, const float* residual, const float* gain,
                            const float* shift, float eps, float* y, std::int64_t n);

// The rows of `product` (F32, contiguous) through bias_gelu_row, in place;
// `bias` has the rows' width.
ggml_tensor* bias_gelu(ggml_context* g, ggml_tensor* product, ggml_tensor* bias);

// The rows of `product` through bias_residual_norm_row with the same rows of
// `residual`, in place. `eps` must outlive the graph's computation.
ggml_tensor* bias_residual_norm(ggml_context* g, ggml_tensor* product, ggml_tensor* bias, ggml_tensor* residual,
                                ggml_tensor* gain, ggml_tensor* shift, const float* eps);

}  // namespace corvane::local_models
