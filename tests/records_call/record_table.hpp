#pragma once
// Table-driven reading checks through the record registry: each row names a
// record, an input and either the exact text it is written back as, or the
// start of the error it fails with.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/record.hpp"

namespace corvane::testing {

enum class From { text, value };

struct ReadCase {
  std::string_view record;
  std::string_view input;
  std::string_view written;  // expected text, when the read succeeds
  std::string_view error;    // expected error prefix, when it fails
  From from = From::text;
};

inline void check_read(const ReadCase& c) {
  SCOPED_TRACE(std::string(c.record) + " <- " + std::string(c.input));
  const json::RegisteredType* t = json::find_registered(c.record);
  ASSERT_NE(t, nullptr) << "not registered";
  Result<std::string> out = [&]() -> Result<std::string> {
    if (c.from == From::text) return t->text_to_text(c.input);
    auto v = json::parse(c.input);
    if (!v) return v.error();
    return t->value_to_text(*v);
  }();
  if (c.error.empty()) {
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(*out, c.written);
  } else {
    ASSERT_FALSE(out.ok()) << *out;
    EXPECT_EQ(out.error().message.substr(0, c.error.size()), c.error) << out.error().message;
  }
}

}  // namespace corvane::testing
