// Percent decoding of address parts and of form bodies.
#include <gtest/gtest.h>

#include "util/percent.hpp"

namespace corvane::util {
namespace {

TEST(PercentDecode, EscapesAndBadForms) {
  EXPECT_EQ(percent_decode("%2Fhome%2Fa%20b.wav").value(), "/home/a b.wav");
  EXPECT_EQ(percent_decode("plain").value(), "plain");
  EXPECT_EQ(percent_decode("%e2%80%9c").value(), "\xe2\x80\x9c");
  EXPECT_FALSE(percent_decode("%2").has_value());
  EXPECT_FALSE(percent_decode("%zz").has_value());
  EXPECT_FALSE(percent_decode("a%00b").has_value());
  EXPECT_FALSE(percent_decode(std::string_view("a\0b", 3)).has_value()) << "nor a NUL as it is";
  EXPECT_EQ(percent_decode("%2e%2e%2fsecret").value(), "../secret");  // refused later by the lookup
  EXPECT_EQ(percent_decode("a+b").value(), "a+b") << "a plus is a plus in a path";
}

TEST(FormDecode, PairsInOrderWithPlusAsSpace) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_decode("To=%2B40721000111&From=+40+21&Body=a+b%26c").value(),
            (Pairs{{"To", "+40721000111"}, {"From", " 40 21"}, {"Body", "a b&c"}}));
  EXPECT_EQ(form_decode("b=2&a=1&b=3").value(), (Pairs{{"b", "2"}, {"a", "1"}, {"b", "3"}})) << "order and repeats kept";
  EXPECT_EQ(form_decode("flag&x=&&y=1").value(), (Pairs{{"flag", ""}, {"x", ""}, {"y", "1"}}));
  EXPECT_EQ(form_decode("").value(), Pairs{});
  EXPECT_EQ(form_decode("k=a=b").value(), (Pairs{{"k", "a=b"}}));
  EXPECT_FALSE(form_decode("a=%zz").has_value());
  EXPECT_FALSE(form_decode("a=1&b%2=2").has_value());
  EXPECT_FALSE(form_decode("a=%00").has_value());
  // Found by fuzzing: a NUL as it is came through, and written again it was
  // the encoded one refused here.
  EXPECT_FALSE(form_decode(std::string_view("CallSid=CA\0\0&To=1", 17)).has_value());
  EXPECT_FALSE(form_decode(std::string_view("a\0=1", 4)).has_value());
}

}  // namespace
}  // namespace corvane::util
