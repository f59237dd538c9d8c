/*
 * Parses an ONNX file, picks the 16 kHz branch and indexes its constants by layer name. Each
 * weight is then taken with its type, shape and size checked, and the first failure is kept until
 * all have been asked for. Only after that are the values copied, transposed and padded, into the
 * layers that silero_net_run multiplies by, so the parsed model can go when the read returns.
 */
#include "engine/vad/silero_weights.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <onnx/onnx_pb.h>

#include "engine/vad/silero_gemm.hpp"
#include "engine/vad/silero_spectrum.hpp"

namespace corvane::engine::vad {
namespace {

using Dims = std::vector<std::int64_t>;

struct Tensor {
  Dims dims;
  std::vector<float> values;
};

// The network's constants by their layer name (the part of the stored name
// after the exporter's inlining prefix).
using Constants = std::map<std::string, const onnx::TensorProto*, std::less<>>;

// Cuts after the last double underscore: "x__decoder.rnn.weight_ih" gives "decoder.rnn.weight_ih",
// whose single underscore does not count. A name without one is returned whole. The result is a
// view into the argument.
std::string_view layer_name(std::string_view stored) {
  const auto cut = stored.rfind("__");
  return cut == std::string_view::npos ? stored : stored.substr(cut + 2);
}

// Stores pointers into the graph, not copies. emplace keeps the first entry of a name, so an
// initializer wins over a Constant node whose name is cut to the same text.
void collect(const onnx::GraphProto& g, Constants& out) {
  for (const auto& init : g.initializer()) out.emplace(std::string(layer_name(init.name())), &init);
  for (const auto& node : g.node()) {
    if (node.op_type() != "Constant" || node.output_size() != 1) continue;
    for (const auto& a : node.attribute())
      if (a.name() == "value" && a.has_t()) out.emplace(std::string(layer_name(node.output(0))), &a.t());
  }
}

// The graph the model runs for 16 kHz input: the first branch of its
// top-level choice on the sample rate.
const onnx::GraphProto* branch_16k(const onnx::GraphProto& g) {
  // Nested graphs are not searched. The pointer returned belongs to `g` and lives as long as it
  // does.
  for (const auto& node : g.node()) {
    if (node.op_type() != "If") continue;
    for (const auto& a : node.attribute())
      if (a.name() == "then_branch" && a.has_g()) return &a.g();
  }
  return nullptr;
}

// Holds a reference to the path and pointers into the parsed model; both must outlive it.
struct Reader {
  const std::string& path;
  Constants constants;
  std::optional<std::string> failed;

  // Once one take has failed, the later ones return an empty tensor at once, so the first message
  // survives. The caller must look at `failed` before it reads any values, since a failed tensor
  // has none.
  Tensor take(const char* name, const Dims& want) {
    Tensor t;
    if (failed) return t;
    auto it = constants.find(std::string_view(name));
    if (it == constants.end()) {
      failed = fmt::format("{}: lipsește ponderea {}", path, name);
      return t;
    }
    const onnx::TensorProto& p = *it->second;
    t.dims.assign(p.dims().begin(), p.dims().end());
    if (p.data_type() != onnx::TensorProto::FLOAT) {
      failed = fmt::format("{}: ponderea {} nu este în float32", path, name);
      return t;
    }
    if (t.dims != want) {
      failed = fmt::format("{}: ponderea {} are forma [{}], nu [{}]", path, name, fmt::join(t.dims, ", "),
                           fmt::join(want, ", "));
      return t;
    }
    std::size_t count = 1;
    for (auto d : want) count *= std::size_t(d);
    // ONNX keeps float values either as raw bytes or as a repeated field. In both cases the count
    // must match the shape, because the code that fills the layers indexes by shape without
    // further checks.
    if (p.has_raw_data()) {
      if (p.raw_data().size() != count * sizeof(float)) {
        failed = fmt::format("{}: ponderea {} are {} octeți, nu {}", path, name, p.raw_data().size(),
                             count * sizeof(float));
        return t;
      }
      t.values.resize(count);
      std::memcpy(t.values.data(), p.raw_data().data(), count * sizeof(float));  // little-endian, as stored
    } else if (std::size_t(p.float_data_size()) == count) {
      t.values.assign(p.float_data().begin(), p.float_data().end());
    } else {
      failed = fmt::format("{}: ponderea {} are {} valori, nu {}", path, name, p.float_data_size(), count);
    }
    return t;
  }
};

// Rounds up to whole groups of lanes: 100 gives 115 / 16 = 7 groups, so 112, while 64 and 128 stay
// as they are.
std::size_t padded(std::size_t m) { return (m + kSileroLanes - 1) / kSileroLanes * kSileroLanes; }

// A convolution weight [out][in][taps] as the product's k = in·taps rows.
SileroLayer conv_layer(const Tensor& w, const Tensor& b) {
  // Row i is input channel i / 3, tap i % 3 for a kernel of 3, the same order in which conv()
  // fills its columns. The first layer has k = 129 · 3 = 387, so output o starts at o · 387 in the
  // file and becomes column o here.
  SileroLayer l;
  const auto out = std::size_t(w.dims[0]), in = std::size_t(w.dims[1]), taps = std::size_t(w.dims[2]);
  l.k = in * taps;
  l.m = out;
  l.padded = padded(out);
  l.wt.assign(l.k * l.padded, 0.0f);
  for (std::size_t o = 0; o < out; ++o)
    for (std::size_t i = 0; i < l.k; ++i) l.wt[i * l.padded + o] = w.values[o * l.k + i];
  l.bias.assign(l.padded, 0.0f);
  std::copy(b.values.begin(), b.values.end(), l.bias.begin());
  return l;
}

// The transform's rows are window · cos(2π·k·n/256) for k < 129, then
// -window · sin(...): its first row is the window itself.
bool window_of(const Tensor& basis, std::array<float, kSileroFft>& window) {
  // The window is written before the check, so its content counts only when the result is true.
  const std::size_t n = kSileroFft;
  std::copy_n(basis.values.begin(), n, window.begin());
  for (std::size_t k = 0; k < kSileroBins; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      // The product is reduced modulo 256 while still an integer, which leaves the angle within
      // one turn: k = 128, i = 255 gives 32640 % 256 = 128, exactly π.
      const double angle = 2.0 * M_PI * double((k * i) % n) / double(n);
      const double re = double(window[i]) * std::cos(angle), im = -double(window[i]) * std::sin(angle);
      if (std::fabs(basis.values[k * n + i] - re) > 1e-6 || std::fabs(basis.values[(kSileroBins + k) * n + i] - im) > 1e-6)
        return false;
    }
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<const SileroWeights>> silero_weights_read(const std::string& path) {
  auto fail = [&](std::string message) { return app_error_with_message(codes::internal, std::move(message)); };
  std::ifstream f(path, std::ios::binary);
  if (!f) return fail(fmt::format("nu pot citi {}", path));
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Owns the tensors that the reader points at, so it has to stay alive until the last take.
  onnx::ModelProto model;
  if (!model.ParseFromString(bytes)) return fail(fmt::format("{} nu este un model ONNX", path));
  const onnx::GraphProto* g = branch_16k(model.graph());
  if (!g) return fail(fmt::format("{} nu are ramura de 16 kHz a modelului", path));

  Reader r{path, {}, std::nullopt};
  collect(*g, r.constants);
  const Tensor basis = r.take("stft.forward_basis_buffer", {258, 1, 256});
  const Dims convs[4] = {{128, 129, 3}, {64, 128, 3}, {64, 64, 3}, {128, 64, 3}};
  Tensor enc_w[4], enc_b[4];
  for (int i = 0; i < 4; ++i) {
    enc_w[i] = r.take(fmt::format("encoder.{}.reparam_conv.weight", i).c_str(), convs[i]);
    enc_b[i] = r.take(fmt::format("encoder.{}.reparam_conv.bias", i).c_str(), {convs[i][0]});
  }
  const Tensor w_ih = r.take("decoder.rnn.weight_ih", {512, 128});
  const Tensor w_hh = r.take("decoder.rnn.weight_hh", {512, 128});
  const Tensor b_ih = r.take("decoder.rnn.bias_ih", {512});
  const Tensor b_hh = r.take("decoder.rnn.bias_hh", {512});
  const Tensor head = r.take("decoder.decoder.2.weight", {1, 128, 1});
  const Tensor head_b = r.take("decoder.decoder.2.bias", {1});
  // One check covers all the takes above; below it every tensor has the shape asked for.
  if (r.failed) return fail(*r.failed);

  auto w = std::make_shared<SileroWeights>();
  if (!window_of(basis, w->window))
    return fail(fmt::format("{}: ponderea stft.forward_basis_buffer nu este transformata Fourier a unei ferestre", path));
  for (int i = 0; i < 4; ++i) w->encoder[std::size_t(i)] = conv_layer(enc_w[i], enc_b[i]);
  // These strides bring the 4 frames down to 4, 2, 1 and 1. silero_net_run relies on the final 1,
  // as it reads a single row of features per stream.
  w->encoder_stride = {1, 2, 2, 1};
  SileroLayer& l = w->lstm;
  l.k = 2 * kSileroHidden;
  l.m = 4 * kSileroHidden;
  // 512 outputs are already a multiple of the 16 lanes, so no padding is needed.
  l.padded = l.m;
  l.wt.assign(l.k * l.padded, 0.0f);
  l.bias.assign(l.padded, 0.0f);
  for (std::size_t o = 0; o < l.m; ++o) {
    for (std::size_t i = 0; i < kSileroHidden; ++i) {
      // Rows 0 to 127 take the features and rows 128 to 255 the hidden state, matching the column
      // [x; h] built in silero_net_run. One product then gives the sum of both matrices' parts.
      l.wt[i * l.padded + o] = w_ih.values[o * kSileroHidden + i];
      l.wt[(kSileroHidden + i) * l.padded + o] = w_hh.values[o * kSileroHidden + i];
    }
    // Both biases are added to the same gate sum, so adding them once here gives the same gates
    // with a single bias vector.
    l.bias[o] = b_ih.values[o] + b_hh.values[o];
  }
  std::copy(head.values.begin(), head.values.end(), w->head.begin());
  w->head_bias = head_b.values[0];
  return std::shared_ptr<const SileroWeights>(std::move(w));
}

}  // namespace corvane::engine::vad
