// Number matching across writings of one number, and the Telnyx answer
// readers (error bodies, numbers that can send text messages).
#include <gtest/gtest.h>

#include "db/numbers_rules.hpp"
#include "telephony/telnyx/readers.hpp"

namespace corvane {
namespace {

// Runs tables of inputs through pure functions: the comparison of phone numbers with the key it
// rests on, the reader of error bodies, and the check whether a number can send texts. Nothing is
// shared between the tests, so a row can be added or moved without touching the others. The
// refused rows matter as much as the accepted ones, as they mark where each rule stops.
TEST(NumbersMatch, WritingsOfOneNumber) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"+40 721 000 000", "0040721000000", true},
      {"0721000000", "+40721000000", true},
      {"(0721) 000-000", "+40.721.000.000", true},
      {"12345678", "9912345678", true},
      {"1234567", "91234567", false},
      {"*", "#", false},
      {"*", "*", true},
      {"100", "100", true},
      {"100", "0100", true},  // equal keys
      {"100", "200", false},
      {"abc", "xyz", false},  // no key on either side
      {"+40721000000", "+40721000001", false},
      {"+40721000000", "+44721000000", false},
  };
  // Equal keys match at any length, as 100 and 0100 do, unless both are empty. Otherwise the
  // shorter key has to be the tail of the longer and long enough: the eight digits 12345678 match
  // 9912345678, but the seven of 1234567 don't match 91234567.
  for (const auto& c : cases) {
    EXPECT_EQ(db::numbers_match(c.a, c.b), c.match) << c.a << " / " << c.b;
    // Swapped arguments have to give the same answer, whichever side holds the longer writing.
    EXPECT_EQ(db::numbers_match(c.b, c.a), c.match) << c.b << " / " << c.a;
  }
  // The key keeps digits, * and #, and loses the leading zeros left once the plus is gone: 0040
  // becomes 40.
  EXPECT_EQ(db::number_digits_key("+0040 (721) *12#x"), "40721*12#");
  // Zeros alone leave an empty key, the same as text without a digit.
  EXPECT_EQ(db::number_digits_key("000"), "");
}

TEST(TelnyxErrorBody, CodeAndMessage) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    const char* body;
    // The code, then the message; no value means the body is not taken as an error answer.
    std::optional<Pair> want;
  } cases[] = {
      {R"({"errors":[{"code":"10015","title":"Bad Request","detail":"Bad Request: the field is invalid"}]})",
       Pair{"10015", "Bad Request: the field is invalid"}},
      {R"({"errors":[{"code":42}]})", Pair{"42", ""}},
      {R"({"errors":[{"code":-7}]})", Pair{"-7", ""}},
      {R"({"errors":[{"code":" 12 "}]})", Pair{" 12 ", ""}},
      {R"({"errors":[{"code":"  "}]})", Pair{"  ", ""}},
      {R"({"errors":[{"title":"Auth","detail":"key missing"}]})", Pair{"", "Auth: key missing"}},
      {R"({"errors":[{"title":" Auth ","detail":"Auth"}]})", Pair{"", "Auth"}},
      {R"({"errors":[{"title":"Auth","detail":"auth failed"}]})", Pair{"", "Auth: auth failed"}},
      {R"({"errors":[{"title":"Authentication","detail":"Auth"}]})", Pair{"", "Authentication: Auth"}},
      {R"({"errors":[{"title":" Only title "}]})", Pair{"", "Only title"}},
      {R"({"errors":[{"detail":" only detail\n"}]})", Pair{"", "only detail"}},
      {R"({"errors":[{"code":"1","title":" ","detail":"\t"}]})", Pair{"1", ""}},
      {R"({"errors":[{"code":"1","title":5,"detail":["x"]}],"other":1})", Pair{"1", ""}},
      {R"({"errors":[{"code":"1"},"ignored"]})", Pair{"1", ""}},
      {R"( {"errors":[{"code":"1"}]} )", Pair{"1", ""}},
      {R"({"errors":[{"code":true}]})", std::nullopt},
      {R"({"errors":[{"code":null,"title":" "}]})", std::nullopt},
      {R"({"errors":[]})", std::nullopt},
      {R"({"errors":{}})", std::nullopt},
      {R"({"errors":"x"})", std::nullopt},
      {R"({"errors":null})", std::nullopt},
      {R"({"error":[{"code":"1"}]})", std::nullopt},
      {R"({"errors":["x",{"code":"1"}]})", std::nullopt},
      {R"({"errors":[5,{"code":"1"}]})", std::nullopt},
      {R"([])", std::nullopt},
      {R"([{"errors":[{"code":"1"}]}])", std::nullopt},
      {R"({"errors":[]} x)", std::nullopt},
      {"", std::nullopt},
      {"Service Unavailable", std::nullopt},
  };
  // Only the first entry of the list is read: text after it is ignored, text before it makes the
  // whole body unreadable. A code keeps its blanks and a number turns into text, while title and
  // detail are trimmed. They are joined as "Auth: key missing", but a detail that already opens
  // with the title stands alone; "auth failed" doesn't count as such, since case matters.
  for (const auto& c : cases) {
    EXPECT_EQ(telnyx::telnyx_error_body_read(c.body), c.want) << c.body;
  }
}

TEST(TelnyxNumberSms, ProfileAndStatus) {
  struct Case {
    std::optional<std::string> profile;
    std::optional<std::string> status;
    bool can;
  } cases[] = {
      {std::nullopt, "active", false},
      {"   ", "active", false},
      {"unavailable", std::nullopt, false},
      {" UNAVAILABLE ", std::nullopt, false},
      {"UnAvailable", "active", false},
      {"mp1", std::nullopt, true},
      {"mp1", "active", true},
      {"mp1", "Active", false},
      {"mp1", " active", false},
      {"mp1", "active ", false},
      {"mp1", "pending", false},
  };
  for (const auto& c : cases) {
    telnyx::TelnyxNumber n;
    n.messaging_profile_id = c.profile;
    n.status = c.status;
    // The two fields are held to different rules. The profile is trimmed and compared without
    // case, so " UNAVAILABLE " is refused like a blank one. The status has to be exactly "active",
    // with no blank or capital allowed, but a missing status doesn't stop the number.
    EXPECT_EQ(telnyx::telnyx_number_can_send_sms(n), c.can)
        << c.profile.value_or("<none>") << " / " << c.status.value_or("<none>");
  }
}

}  // namespace
}  // namespace corvane
