// Every registered record and enumeration: its default written, read back
// and written again gives the same text, and its text and value forms agree.
#include <gtest/gtest.h>

#include <cmath>

#include "json/record.hpp"

namespace corvane::json {
namespace {

// Equal as JSON, with 32-bit floats widened in the value form matching their
// shortest 32-bit text.
bool same(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    double x = a.get<double>();
    double y = b.get<double>();
    return x == y || static_cast<float>(x) == static_cast<float>(y);
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
      if (it.key() != jt.key() || !same(it.value(), jt.value())) return false;
    return true;
  }
  return a == b;
}

TEST(RoundTrip, EveryRegisteredType) {
  ASSERT_FALSE(registered_types().empty());
  for (const auto& [name, t] : registered_types()) {
    SCOPED_TRACE(name);
    const std::string text = t.default_text();
    auto again = t.text_to_text(text);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again.value(), text);

    auto parsed = parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const Value value = t.default_value();
    EXPECT_TRUE(same(parsed.value(), value)) << text << " vs " << dump(value);

    auto from_value = t.value_to_text(value);
    ASSERT_TRUE(from_value.ok()) << from_value.error().message;
    EXPECT_EQ(from_value.value(), text);

    auto value_again = t.text_to_value(text);
    ASSERT_TRUE(value_again.ok());
    EXPECT_EQ(dump(value_again.value()), dump(value));
  }
}

TEST(RoundTrip, KnownRecordsAreRegistered) {
  for (const char* name : {"StageConfig", "StageFallbacks", "EngineSnapshot", "StageSwitch",
                           "CallStatus", "StageKind", "HttpMethod", "SipRegState"})
    EXPECT_NE(find_registered(name), nullptr) << name;
}

}  // namespace
}  // namespace corvane::json
