// The encoder's fused row steps against double-precision references: the
// exact GELU over a sweep of floats, and the bias, residual and layer norm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "local_models/bert_ops.hpp"

namespace corvane::local_models {
namespace {

double gelu_exact(double x) { return 0.5 * x * std::erfc(-x / std::sqrt(2.0)); }

float bits_to_float(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Every 613th float of magnitude 1e-30 to 12, both signs: 3 million. (Below,
// half of x underflows, in any form.)
TEST(BiasGelu, WithinAFloatsPrecisionOfTheExactGelu) {
  std::vector<float> x;
  std::uint32_t start;
  const float tiny = 1e-30f;
  std::memcpy(&start, &tiny, sizeof start);
  for (std::uint32_t u = start;; u += 613) {
    const float f = bits_to_float(u);
    if (f > 12.0f) break;
    x.push_back(f);
    x.push_back(-f);
  }
  const std::vector<float> zero(x.size(), 0.0f);
  std::vector<float> y(x.size());
  bias_gelu_row(x.data(), zero.data(), y.data(), std::int64_t(x.size()));
  double worst = 0;
  float at = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The error of 1 + erf, i.e. relative to the input's own size: the
    // float form 0.5 x (1 + erff(x / sqrt 2)) reaches 1.06e-7 here.
    const double err = std::fabs(y[i] - gelu_exact(x[i])) / std::fabs(double(x[i]));
    if (err > worst) worst = err, at = x[i];
  }
  EXPECT_LT(worst, 1.0e-7) << "at " << at;
}

TEST(BiasGelu, AddsTheBiasAndTreatsEveryPositionAlike) {
  std::mt19937 gen(7);
  std::normal_distribution<float> normal(0.0f, 2.0f);
  for (std::int64_t n : {1, 7, 8, 13, 1536}) {
    SCOPED_TRACE(n);
    const auto size = std::size_t(n);
    std::vector<float> x(size), b(size), y(size);
    for (auto& v : x) v = normal(gen);
    for (auto& v : b) v = normal(gen);
    bias_gelu_row(x.data(), b.data(), y.data(), n);
    for (std::size_t i = 0; i < size; ++i) {
      const float sum = x[i] + b[i];
      EXPECT_NEAR(y[i], gelu_exact(sum), 2e-7 * std::max(1.0f, std::fabs(sum)));
      // Alone, it comes out bit for bit the same as inside the row.
      float one = 0;
      bias_gelu_row(&x[i], &b[i], &one, 1);
      EXPECT_EQ(one, y[i]);
    }
  }
}

TEST(BiasGelu, Extremes) {
  const float nan = std::nanf("");
  const std::vector<float> x = {nan, 0.0f, 1e-30f, 50.0f, -50.0f, 3e38f, -3e38f, 6.0f};
  const std::vector<float> zero(x.size(), 0.0f);
  std::vector<float> y(x.size());
  bias_gelu_row(x.data(), zero.data(), y.data(), std::int64_t(x.size()));
  EXPECT_TRUE(std::isnan(y[0]));
  EXPECT_EQ(y[1], 0.0f);
  EXPECT_FLOAT_EQ(y[2], 5e-31f);
  EXPECT_EQ(y[3], 50.0f);
  EXPECT_EQ(y[4], 0.0f);
  EXPECT_EQ(y[5], 3e38f);
  EXPECT_EQ(y[6], 0.0f);
  EXPECT_FLOAT_EQ(y[7], float(gelu_exact(6.0)));
}

TEST(BiasResidualNorm, MatchesTheDoubleLayerNormInPlaceOrNot) {
  std::mt19937 gen(3);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (std::int64_t n : {13, 384}) {
    for (float offset : {0.0f, 40.0f}) {  // a large mean must not cost the variance its precision
      SCOPED_TRACE(testing::Message() << n << " " << offset);
      const auto size = std::size_t(n);
      std::vector<float> x(size), b(size), r(size), gain(size), shift(size), y(size);
      for (auto& v : x) v = offset + normal(gen);
      for (auto& v : b) v = 0.1f * normal(gen);
      for (auto& v : r) v = normal(gen);
      for (auto& v : gain) v = 1.0f + 0.1f * normal(gen);
      for (auto& v : shift) v = 0.1f * normal(gen);
      const float eps = 1e-12f;
      std::vector<double> t(size);
      double mean = 0, var = 0;
      for (std::size_t i = 0; i < size; ++i) mean += t[i] = double(x[i]) + b[i] + r[i];
      mean /= double(n);
      for (double v : t) var += (v - mean) * (v - mean);
      const double scale = 1.0 / std::sqrt(var / double(n) + eps);
      bias_residual_norm_row(x.data(), b.data(), r.data(), gain.data(), shift.data(), eps, y.data(), n);
      for (std::size_t i = 0; i < size; ++i) {
        EXPECT_NEAR(y[i], (t[i] - mean) * scale * gain[i] + shift[i], 2e-5) << i;
      }
      std::vector<float> in_place = x;
      bias_residual_norm_row(in_place.data(), b.data(), r.data(), gain.data(), shift.data(), eps, in_place.data(), n);
      EXPECT_EQ(in_place, y);
    }
  }
}

}  // namespace
}  // namespace corvane::local_models
