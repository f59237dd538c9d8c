// Zadarma's pure pieces: the request signature and its parameter string,
// the error mapping, the answer readers, and the login, key and server rules.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "json/value.hpp"
#include "db/numbers.hpp"
#include "telephony/zadarma/api.hpp"
#include "telephony/zadarma/rules.hpp"

namespace corvane::zadarma {
namespace {

// Each test feeds literal inputs to functions that need no network or database and compares the
// whole result, so a change in wording, order or encoding shows up as a failure. Some checks chain
// calls: the query string built first is what gets signed, and a number that was read is passed on
// to build its entry. Error texts depend on the interface language, which outlives a test, so a
// guard object selects English for its scope and sets Romanian when it ends.
struct En {
  En() { ui_language_set(UiLanguage::En); }
  ~En() { ui_language_set(UiLanguage::Ro); }
};

TEST(ZadarmaSign, AsZadarmaDocumentsIt) {
  // The space becomes +, the literal plus %2B, and ~ is escaped too, though many URL encoders
  // leave it alone. The last letter is escaped as its two UTF-8 bytes, C8 99.
  const std::string query = sorted_query_string({{"number", "0040 721+000/~ș"}, {"sip_id", "1234-100"}});
  EXPECT_EQ(query, "format=json&number=0040+721%2B000%2F%7E%C8%99&sip_id=1234-100");
  // The signature covers the encoded string, so another escaping or order of the same parameters
  // would give a different value.
  EXPECT_EQ(zadarma_sign("/v1/direct_numbers/set_sip_id/", query, "zs0123456789abcdef"),
            "MTYwMjdkYmU2OGRjNzdiMmFkYmIzY2UxMGY4MWI4MzBjNWE4MTZmOA==");
  EXPECT_EQ(zadarma_authorization("key1", "/v1/direct_numbers/set_sip_id/", query, "zs0123456789abcdef"),
            "key1:MTYwMjdkYmU2OGRjNzdiMmFkYmIzY2UxMGY4MWI4MzBjNWE4MTZmOA==");
}

TEST(ZadarmaSign, NamesSortedByteWiseEqualNamesKeepTheirOrder) {
  // The two "a" pairs must stay x then y, which takes a stable sort. The added format pair is
  // sorted in with the rest, not put in front.
  EXPECT_EQ(sorted_query_string({{"number", "1"}, {"destination", "2"}, {"a", "x"}, {"a", "y"}, {"ab", "z"}}),
            "a=x&a=y&ab=z&destination=2&format=json&number=1");
  EXPECT_EQ(sorted_query_string({}), "format=json");
}

TEST(ZadarmaApiError, StatusAndMessageDecideTheKind) {
  // Must live until the last comparison, since the expected messages are English.
  En en;
  const auto& label = db::texts::kNumberSubject;
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string_view code;
    std::string message;
  };
  // The rows pin precedence as well as wording. A 200 can still carry an error, 401 wins over a
  // "not found" text, and a rate limit text wins over 404. The message is trimmed and matched
  // without regard to case; with no readable message, the HTTP status is quoted instead.
  const Case cases[] = {
      {200, R"({"status":"error","message":" Wrong KEY given "})", codes::unauthorized,
       "Zadarma rejected the API key (Wrong KEY given): check the key and secret in your Zadarma account "
       "(Settings → Integrations and API → Keys)."},
      {200, R"({"status":"error","message":"not enough money"})", codes::no_credit,
       "The number: the Zadarma credit isn't enough (not enough money)."},
      {500, "oops", codes::provider_unavailable, "The number: Zadarma isn't responding right now (HTTP 500)."},
      {400, R"({"status":"error","message":"Bad things"})", codes::provider,
       "The number: Zadarma returned an error: Bad things"},
      {401, R"({"status":"error","message":"Number not found"})", codes::unauthorized,
       "Zadarma rejected the API key (Number not found): check the key and secret in your Zadarma account "
       "(Settings → Integrations and API → Keys)."},
      {404, R"({"status":"error","message":"rate limit exceeded"})", codes::rate_limited,
       "The number: too many requests to Zadarma; try again later (rate limit exceeded)."},
      {400, R"({"status":"error","message":"Number not found"})", codes::not_found,
       "The number: not found in the Zadarma account (Number not found)."},
      {429, "", codes::rate_limited, "The number: too many requests to Zadarma; try again later (HTTP 429)."},
  };
  for (const auto& c : cases) {
    const AppError e = zadarma_api_error(c.status, c.body, label);
    EXPECT_EQ(e.code, c.code) << c.body;
    EXPECT_EQ(e.message, c.message) << c.body;
  }
}

TEST(ZadarmaReaders, OneTextRuleForEveryField) {
  auto number = [](std::string_view text) { return zadarma_direct_number_read(json::parse(text).value()); };
  auto n = number(R"({"number":40310000001,"sip":null,"description":"Office"})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->number, "40310000001");
  EXPECT_EQ(n->status, "");
  EXPECT_EQ(n->sip, std::nullopt);
  EXPECT_EQ(n->name, "Office");
  // A blank number_name counts as missing, so the name falls back to the description; sip_name
  // doesn't replace it but ends up in the entry's sip_first.
  n = number(R"({"number":" 0040310000001 ","status":"on","sip":"555001","sip_name":"Front","number_name":" ","description":"D"})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->number, "0040310000001");
  EXPECT_EQ(n->name, "D");
  EXPECT_EQ(zadarma_number_entry(*n).sip_first, "Front");
  for (auto skipped : {R"({"number":"  "})", R"({"number":null})", R"({"number":true})", R"([1])"}) {
    EXPECT_FALSE(number(skipped)) << skipped;
  }
  auto line = zadarma_sip_line_read(json::parse(R"({"id":100})").value());
  ASSERT_TRUE(line);
  EXPECT_EQ(line->id, "100");
  EXPECT_EQ(line->display_name, "");
  EXPECT_FALSE(zadarma_sip_line_read(json::parse(R"({"id":"   "})").value()));
}

TEST(ZadarmaRules, ExtensionsKeysAndServers) {
  EXPECT_EQ(zadarma_login_extension("1234-100"), "100");
  // Both sides of a single hyphen must be non-empty and all digits.
  for (auto none : {"123456", "-100", "1234-", "12a4-100", "1234-10b", "12-34-100"}) {
    EXPECT_EQ(zadarma_login_extension(none), std::nullopt) << none;
  }
  EXPECT_EQ(zadarma_login_pbx("1234-100"), "1234");
  EXPECT_FALSE(zadarma_key_given("123456789"));
  EXPECT_TRUE(zadarma_key_given("1234567890"));
  // Length alone isn't enough: inner whitespace, including the no-break space, and mask bullets
  // are refused.
  for (auto bad : {"12345 67890", "12345\t67890", "12345\u00A067890", "••••1234567890"}) {
    EXPECT_FALSE(zadarma_key_given(bad)) << bad;
  }
  EXPECT_EQ(telephony::sip_server_split("h.example:5061").port, 5061);
  // A port above 65535 is dropped, not wrapped.
  EXPECT_EQ(telephony::sip_server_split("h.example:99999").port, std::nullopt);
  EXPECT_EQ(telephony::sip_server_split("h.example:+5080").port, 5080);
  EXPECT_EQ(telephony::sip_server_split("h.example").host, "h.example");
}

}  // namespace
}  // namespace corvane::zadarma
