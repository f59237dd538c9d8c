// The shared field encodings as the number, availability and time-zone
// records use them: enumeration words, optional members written as null,
// never-null members.
#include <gtest/gtest.h>

#include "models/numbers/number_record.hpp"
#include "models/services/service_status.hpp"
#include "timezone/timezone.hpp"

namespace corvane {
namespace {

// Searches for a fragment, so a test stays independent of the record's other members and fixes
// only the text it names.
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(FieldEncodings, NumberRouteAndForwardRules) {
  numbers::NumberRecord n;
  std::string text = json::to_text(n);
  EXPECT_TRUE(has(text, R"("route":"stream")")) << text;
  EXPECT_FALSE(has(text, R"("forward_rules":null)")) << text;
  n.route = NumberRoute::sip;
  EXPECT_TRUE(has(json::to_text(n), R"("route":"sip")"));
}

// The key action occurs at two levels, so each fragment takes in what follows it: the outer one is
// followed by intentional, the one in the number entry by a closing brace.
TEST(FieldEncodings, AvailabilityWithoutActionWritesNull) {
  services::Availability a;
  a.numbers.push_back(services::NumberAvailability{});
  std::string text = json::to_text(a);
  EXPECT_TRUE(has(text, R"("action":null,"intentional")")) << text;
  EXPECT_TRUE(has(text, R"("action":null})")) << text;  // the number entry's last member
  a.action = services::AvailabilityAction::open_numbers;
  EXPECT_TRUE(has(json::to_text(a), R"("action":"open_numbers")"));
}

TEST(FieldEncodings, TimezoneInfoSourceWords) {
  TimezoneInfo info{std::nullopt, "UTC", TimezoneSource::Fallback, {"UTC"}};
  EXPECT_EQ(info.to_json(), R"({"system":null,"effective":"UTC","source":"fallback","zones":["UTC"]})");
  // TimezoneSource and ClockSource are separate enumerations that must be written with the same
  // words; comparing the two texts catches a word changed on one side only.
  EXPECT_EQ(timezone_source_text(TimezoneSource::Auto), json::enum_text(ClockSource::auto_));
  EXPECT_EQ(timezone_source_text(TimezoneSource::Chosen), json::enum_text(ClockSource::chosen));
}

}  // namespace
}  // namespace corvane
