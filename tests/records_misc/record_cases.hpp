#pragma once
// Table helpers: a record read from JSON (text or a general value) and
// written back, or the reader's exact error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace corvane::testing {

struct ReadCase {
  std::string in;
  std::string out;  // the record written back as text, or the error message
};

// Reads each input as JSON text.
template <class T>
void expect_text_reads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto r = json::read_text<T>(c.in);
    std::string got = r ? json::to_text(r.value()) : r.error().message;
    EXPECT_EQ(got, c.out) << "input: " << c.in;
  }
}

// Parses each input to a general value first (as command arguments are).
template <class T>
void expect_value_reads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto v = json::parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in;
    auto r = json::read_value<T>(v.value());
    std::string got = r ? json::to_text(r.value()) : r.error().message;
    EXPECT_EQ(got, c.out) << "input: " << c.in;
  }
}

// Written, read back from text and from the value form: the same record.
template <class T>
void expect_round_trip(const T& rec) {
  std::string text = json::to_text(rec);
  auto back = json::read_text<T>(text);
  ASSERT_TRUE(back.ok()) << back.error().message << " in " << text;
  EXPECT_EQ(json::to_text(back.value()), text);
  auto from_value = json::read_value<T>(json::to_value(rec));
  ASSERT_TRUE(from_value.ok()) << from_value.error().message;
  EXPECT_EQ(json::to_text(from_value.value()), text);
}

}  // namespace corvane::testing
