// Float texts: shortest round-trip forms in 64 and 32 bits, and the plain
// decimal form used in read errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <random>

#include "json/number.hpp"
#include "json/value.hpp"

namespace corvane::json {
namespace {

// Large values switch to an exponent between 1e15 and 1e16, small ones between 0.00001 and
// 0.000001. Whole numbers in plain form keep ".0". NaN and infinity have no JSON form and become
// null.
TEST(NumberFormat, Shortest64) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"}, {123456.0, "123456.0"},
      {0.1, "0.1"}, {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"}, {1.5e-7, "1.5e-7"},
      {-2.5, "-2.5"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"}, {12345678901234567.0, "1.2345678901234568e16"}, {0.3, "0.3"},
      {static_cast<double>(0.6f), "0.6000000238418579"}, {100.0, "100.0"}, {1234.5678, "1234.5678"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(format_f64(v), text) << text;
  EXPECT_EQ(format_f64(std::nan("")), "null");
  EXPECT_EQ(format_f64(std::numeric_limits<double>::infinity()), "null");
}

// The switch points differ from the 64-bit ones: 1e12f is still plain and 1e13f is not, while
// 1e-6f stays "0.000001" and 1e-7f gets an exponent.
TEST(NumberFormat, Shortest32) {
  const std::pair<float, const char*> cases[] = {
      {0.6f, "0.6"}, {1.0f, "1.0"}, {1e13f, "1e13"}, {1e12f, "1000000000000.0"},
      {0.00001f, "0.00001"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"}, {3.4028235e38f, "3.4028235e38"}, {0.1f, "0.1"},
      {16777216.0f, "16777216.0"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(format_f32(v), text) << text;
  EXPECT_EQ(format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
}

TEST(NumberFormat, ShortestTextReadsBackExactly) {
  // The fixed seed makes a failure repeatable. Taking raw bits as a double spreads the samples
  // over the whole exponent range, including subnormals.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN and infinity are written as null, which cannot be read back as a number.
    if (!std::isfinite(d)) continue;
    std::string text = format_f64(d);
    auto v = parse(text);
    ASSERT_TRUE(v.ok()) << text;
    ASSERT_EQ(v.value().get<double>(), d) << text;
  }
}

// No exponent at either end: 1e21 is written out with its 21 zeros.
TEST(NumberFormat, PlainDecimalForErrors) {
  EXPECT_EQ(display_f64(80.0), "80.0");
  EXPECT_EQ(display_f64(1e-7), "0.0000001");
  EXPECT_EQ(display_f64(1e21), "1000000000000000000000.0");
  EXPECT_EQ(display_f64(-1.25), "-1.25");
  EXPECT_EQ(display_f64(-0.0), "-0.0");
}

}  // namespace
}  // namespace corvane::json
