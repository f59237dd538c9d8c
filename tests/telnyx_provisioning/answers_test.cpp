// How Telnyx answers are read: the error mapping of answers outside 2xx,
// the balance, and one page of the number listing.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "json/value.hpp"
#include "db/numbers.hpp"
#include "telephony/telnyx/calls.hpp"

namespace corvane::telnyx {
namespace {

// Sets English for one test and puts Romanian back in the destructor, which also runs when an
// ASSERT leaves the test early. The later tests expect Romanian messages and would fail if English
// stayed on.
struct LanguageEn {
  LanguageEn() { ui_language_set(UiLanguage::En); }
  ~LanguageEn() { ui_language_set(UiLanguage::Ro); }
};

// Builds a body with a single error. An empty argument leaves its key out, so the cases exercise a
// missing field and not an empty one.
std::string errors_body(std::string_view code, std::string_view title, std::string_view detail) {
  json::Value e = json::Value::object();
  if (!code.empty()) e["code"] = std::string(code);
  if (!title.empty()) e["title"] = std::string(title);
  if (!detail.empty()) e["detail"] = std::string(detail);
  json::Value doc = json::Value::object();
  doc["errors"] = json::Value::array({e});
  return json::dump(doc);
}

TEST(TelnyxStatusError, StatusAndCodeDecideTheKind) {
  LanguageEn en;
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string_view code;
    std::string message;
  };
  // Shows which signal wins. A 401 is unauthorized whatever the body says, even with code 20100.
  // Otherwise a recognised code beats the status: 10011 makes a 404 rate_limited, and 20100 makes
  // a 500 no_credit. A 403 is unauthorized with code 10009 but an ordinary provider error with
  // 10015. Without a recognised code the status decides, as for the plain 404 and 503.
  const Case cases[] = {
      {401, "not json", codes::unauthorized,
       "Telnyx rejected the API key (401): check the key in the Telnyx portal (Account settings → Keys & "
       "Credentials → API Keys)."},
      {403, R"({"errors":[{"code":10009,"title":"Authentication failed"}]})", codes::unauthorized,
       "Telnyx rejected the API key (403): check the key in the Telnyx portal (Account settings → Keys & "
       "Credentials → API Keys)."},
      {403, errors_body("10015", "Forbidden", ""), codes::provider,
       "The number: Telnyx returned an error: Forbidden (Telnyx code 10015)"},
      {404, errors_body("10011", "Too many", ""), codes::rate_limited,
       "The number: too many requests to Telnyx; try again later (Too many (Telnyx code 10011))."},
      {500, errors_body("20100", "No balance", ""), codes::no_credit,
       "The number: the Telnyx credit has run out or the account isn't active (No balance (Telnyx code 20100))."},
      {401, errors_body("20100", "", ""), codes::unauthorized,
       "Telnyx rejected the API key (401): check the key in the Telnyx portal (Account settings → Keys & "
       "Credentials → API Keys)."},
      {422, errors_body("10015", "Invalid value", "The name is taken"), codes::provider,
       "The number: Telnyx returned an error: Invalid value: The name is taken (Telnyx code 10015)"},
      {422, errors_body("", "Invalid", "Invalid name"), codes::provider,
       "The number: Telnyx returned an error: Invalid name"},
      {400, errors_body("10015", "", ""), codes::provider,
       "The number: Telnyx returned an error: HTTP 400 (Telnyx code 10015)"},
      {400, R"({"errors":[]})", codes::provider, "The number: Telnyx returned an error: HTTP 400"},
      {404, "{}", codes::not_found, "The number: not found in the Telnyx account (HTTP 404)."},
      {503, "", codes::provider_unavailable, "The number: Telnyx isn't responding right now (HTTP 503)."},
  };
  // The messages also fix how the reason is put together. Title and detail are joined with a
  // colon, but "Invalid" with "Invalid name" gives just "Invalid name", so the title isn't said
  // twice. With neither of them, the HTTP status stands in.
  for (const auto& c : cases) {
    const AppError e = telnyx_status_error(c.status, c.body, db::texts::kNumberSubject);
    EXPECT_EQ(e.code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.message, c.message) << c.status << " " << c.body;
  }
}

TEST(TelnyxBalance, NumbersAndDecimalTextsWithTheirFallbacks) {
  // The reader takes parsed JSON, so each text here has to be valid JSON; only its content may be
  // wrong.
  auto read = [](std::string_view text) { return telnyx_balance_read(json::parse(text).value()); };
  // The balance is a decimal text with blanks around it and still reads as 12.5. The credit is
  // missing, so it takes the balance.
  auto b = read(R"({"data":{"balance":" 12.50 ","currency":""}})");
  ASSERT_TRUE(b.ok());
  EXPECT_DOUBLE_EQ(b->balance, 12.5);
  EXPECT_DOUBLE_EQ(b->available_credit, 12.5);
  // An empty currency is kept as it is; only a missing one becomes USD, as in the next case.
  EXPECT_EQ(b->currency, "");
  // A credit that can't be read falls back to the balance, 3, and doesn't fail the answer.
  b = read(R"({"data":{"balance":3,"available_credit":"n/a"}})");
  ASSERT_TRUE(b.ok());
  EXPECT_DOUBLE_EQ(b->available_credit, 3);
  EXPECT_EQ(b->currency, "USD");
  b = read(R"({"data":{"balance":3,"available_credit":"7.25"}})");
  ASSERT_TRUE(b.ok());
  EXPECT_DOUBLE_EQ(b->available_credit, 7.25);
  // The balance itself has no fallback: missing, null or unreadable, it fails the whole answer,
  // and the message ends with the field's name.
  for (auto bad : {R"({})", R"({"data":{"balance":null}})", R"({"data":{"balance":"n/a"}})"}) {
    auto r = read(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, codes::provider);
    EXPECT_EQ(r.error().message, "Soldul contului: răspuns Telnyx neașteptat: balance");
  }
}

TEST(TelnyxNumberPage, RecordsTagsAndThePageCount) {
  // The record has no `tags` and an unknown `record_type`; the first reads as an empty list and
  // the second is skipped.
  auto page = telnyx_number_page_read(
      R"({"data":[{"id":"1","phone_number":"+40311111111","record_type":"phone_number"}],"meta":{"total_pages":3}})");
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->numbers.size(), 1u);
  EXPECT_TRUE(page->numbers[0].tags.empty());
  EXPECT_EQ(page->total_pages, 3u);
  // A page count that is negative, fractional, textual or missing becomes 1, so the numbers
  // already received are still usable. The text "3" isn't converted, unlike the balance texts
  // above.
  for (auto meta : {R"("meta":{"total_pages":-1})", R"("meta":{"total_pages":2.5})", R"("meta":{"total_pages":"3"})",
                    R"("other":1)"}) {
    auto p = telnyx_number_page_read(std::string(R"({"data":[],)") + meta + "}");
    ASSERT_TRUE(p.ok()) << meta;
    EXPECT_EQ(p->total_pages, 1u) << meta;
  }
  // The list is read strictly, in contrast to the page count. A missing or wrongly typed `data`
  // fails, and so does a single bad record: null tags (though absent ones are fine), a repeated
  // id, or an id that is a number.
  for (auto bad : {R"({"data":null})", R"({"meta":{}})", R"({"data":{}})",
                   R"({"data":[{"id":"1","phone_number":"+1","tags":null}]})",
                   R"({"data":[{"id":"1","id":"2","phone_number":"+1"}]})", R"({"data":[{"id":1,"phone_number":"+1"}]})"}) {
    auto p = telnyx_number_page_read(bad);
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_EQ(p.error().code, codes::provider);
    // Only the beginning is compared, because the rest is the reader's detail and differs from
    // case to case.
    EXPECT_TRUE(p.error().message.starts_with("Lista de numere: răspuns Telnyx neașteptat: ")) << p.error().message;
  }
}

}  // namespace
}  // namespace corvane::telnyx
