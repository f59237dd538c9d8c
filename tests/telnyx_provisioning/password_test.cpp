// Generated SIP passwords: 24 characters, the first 21 from the alphabet
// without look-alikes, the same three-character tail every time, and never
// the same password twice.
#include <gtest/gtest.h>

#include <set>

#include "telephony/sip/provision/password.hpp"

namespace corvane::sip {
namespace {

TEST(SipPassword, TwentyOneAlphabetCharactersAndTheFixedTail) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string p = sip_password_generate();
    ASSERT_EQ(p.size(), 24u);
    for (std::size_t j = 0; j < 21; ++j) EXPECT_NE(kSipPasswordAlphabet.find(p[j]), std::string_view::npos) << p;
    EXPECT_EQ(p.substr(21), kSipPasswordTail);
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(kSipPasswordAlphabet.size(), 57u);
  for (char c : std::string_view("IOl01")) EXPECT_EQ(kSipPasswordAlphabet.find(c), std::string_view::npos);
}

}  // namespace
}  // namespace corvane::sip
