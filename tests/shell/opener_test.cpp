/*
 * Pins which addresses may be handed on for opening: one is judged by its exact scheme, and a
 * refusal is an error with the url in a message of the current language.
 */
#include <gtest/gtest.h>

#include "platform/shell/opener.hpp"

namespace corvane::shell {
namespace {

TEST(Opener, OnlyMailPhoneAndWebAddresses) {
  LanguageOverride en(1);
  for (std::string_view ok : {"mailto:office@example.com", "tel:+40212345678", "http://example.com/a?b=c",
                              "https://example.com/"}) {
    EXPECT_TRUE(opener_check_url(ok).ok()) << ok;
  }
  for (std::string_view bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "HTTPS://x.ro",
                               "smb://host/share", "https://x.ro/\n", ""}) {
    Status s = opener_check_url(bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error().code, "internal");
    EXPECT_EQ(s.error().message, "Not allowed to open url " + std::string(bad));
  }
  // Refused before anything is launched.
  EXPECT_FALSE(opener_open_url("file:///etc/passwd").ok());
}

TEST(Opener, RefusalFollowsTheLanguage) {
  LanguageOverride ro(0);
  EXPECT_EQ(opener_check_url("file:///x").error().message, "Nu este permisă deschiderea adresei file:///x");
}

}  // namespace
}  // namespace corvane::shell
