/*
 * Runs table rows against the record registry: a row's record name selects a registered type, its
 * input is read as text or as a parsed value, and the result is compared with the expected text or
 * with the start of the expected error. The two small helpers prepare inputs; on bad input they
 * record a test failure but still return a value, so the calling test goes on.
 */
#include "cases.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace corvane::rectest {

std::string edit(std::string base, const std::string& from, const std::string& to) {
  const auto at = base.find(from);
  EXPECT_NE(at, std::string::npos) << "no `" << from << "` in " << base;
  if (at == std::string::npos) return base;
  return base.replace(at, from.size(), to);
}

json::Value parse_value(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record + (c.from == From::Text ? " text " : " value ") + c.input);
    const json::RegisteredType* t = json::find_registered(c.record);
    // A failed ASSERT leaves the whole function, so the rows after this one are not run.
    ASSERT_NE(t, nullptr) << "not registered: " << c.record;
    Result<std::string> out = std::string();
    if (c.from == From::Text) {
      out = t->text_to_text(c.input);
    } else {
      auto v = json::parse(c.input);
      ASSERT_TRUE(v.ok()) << v.error().message;
      out = t->value_to_text(*v);
    }
    if (!c.fails) {
      ASSERT_TRUE(out.ok()) << out.error().message;
      EXPECT_EQ(*out, c.expect);
      continue;
    }
    ASSERT_FALSE(out.ok()) << "read as " << *out;
    const std::string& msg = out.error().message;
    // Only the start has to match, so an empty `expect` accepts any message.
    EXPECT_EQ(msg.rfind(c.expect, 0), 0u) << msg;
    // Errors from text carry the position; errors from a value do not.
    EXPECT_EQ(msg.find(" at line ") != std::string::npos, c.from == From::Text) << msg;
  }
}

}  // namespace corvane::rectest
