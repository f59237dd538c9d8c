// Header helpers: one header by name, the user of an address, percent
// decoding and comma lists.
#include <gtest/gtest.h>

#include "telephony/sip/ua/headers.hpp"

namespace corvane::sip {
namespace {

TEST(SipHeaderValue, NameCaseAndFirstOfTwo) {
  // Both entries match in any letter case, so the earlier one must win, with its blanks trimmed: "
  // 3600 " gives 3600, not 60.
  std::vector<stack::SipHeader> h = {{"Via", "x"}, {"MIN-EXPIRES", "  3600 "}, {"Min-Expires", "60"}};
  EXPECT_EQ(sip_header_value(h, "Min-Expires"), "3600");
  EXPECT_EQ(sip_header_value(h, "min-expires"), "3600");
  // The whole name has to match; the tail of Min-Expires doesn't count as Expires.
  EXPECT_EQ(sip_header_value(h, "Expires"), std::nullopt);
}

// The user ends before a password or parameter, so 100:secret and 100;isub=1 both give 100. A sip
// URI without an @ has no user, and one that decodes to a blank (%20) counts as none.
TEST(SipUriUser, Table) {
  struct Case {
    std::string value;
    std::optional<std::string> user;
  } cases[] = {
      {"\"Ana Pop\" <sip:+40721000000@carrier.example;user=phone>;tag=abc", "+40721000000"},
      {"<tel:+40721000000;phone-context=example.com>", "+40721000000"},
      {"<sip:carrier.example>", std::nullopt},
      {"sip:100@pbx;tag=1", "100"},
      {"sips:sip:200@pbx", "200"},
      {"<sip:%2B40721@h>", "+40721"},
      {"<sip:100:secret@h>", "100"},
      {"<sip:100;isub=1@h>", "100"},
      {"<sip:%20@h>", std::nullopt},
      {"tel:+4031", "+4031"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sip_uri_user(c.value), c.user) << c.value;
}

// Incomplete or non-hex escapes stay as written, while a decoded byte that isn't valid UTF-8 (%FF)
// becomes U+FFFD, the bytes EF BF BD.
TEST(SipPercentDecode, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"%2B40", "+40"},       {"%2b40", "+40"},       {"abc%", "abc%"},     {"abc%2", "abc%2"},
      {"a%zzb", "a%zzb"},     {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"}, {"100%25", "100%"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sip_percent_decode(in), out) << in;
}

TEST(SipHeaderListSplit, CommasInsideAnglesAndQuotes) {
  // Only the commas outside <> and quotes split; the empty piece between ",," is dropped.
  EXPECT_EQ(sip_header_list_split("<sip:a@h;x=1,2>;reason=x, \"Doe, J\" <sip:b@h> ,, <sip:c@h>"),
            (std::vector<std::string>{"<sip:a@h;x=1,2>;reason=x", "\"Doe, J\" <sip:b@h>", "<sip:c@h>"}));
  EXPECT_TRUE(sip_header_list_split(" , ").empty());
}

}  // namespace
}  // namespace corvane::sip
