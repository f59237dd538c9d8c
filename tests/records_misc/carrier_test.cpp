// Carrier number answers (Twilio, Telnyx) read from real-shaped samples, and
// the list operations that build the import pickers and search forwarding.
#include <gtest/gtest.h>

#include "models/numbers/carrier_lists.hpp"
#include "record_cases.hpp"

namespace corvane::numbers {
namespace {

using corvane::testing::expect_text_reads;
using corvane::testing::expect_value_reads;

// The shape of Twilio's IncomingPhoneNumbers list answer, written by hand
// after its documentation; most members are not read.
constexpr const char* kTwilioPage = R"({
  "end": 1,
  "first_page_uri": "/2010-04-01/Accounts/ACXXXXXXXX/IncomingPhoneNumbers.json?PageSize=50&Page=0",
  "incoming_phone_numbers": [
    {
      "account_sid": "ACXXXXXXXX",
      "address_requirements": "none",
      "address_sid": null,
      "api_version": "2010-04-01",
      "beta": false,
      "capabilities": {"fax": false, "mms": true, "sms": true, "voice": true},
      "date_created": "Thu, 30 Jul 2015 23:19:04 +0000",
      "date_updated": "Thu, 30 Jul 2015 23:19:04 +0000",
      "emergency_status": "Active",
      "emergency_address_sid": null,
      "friendly_name": "Birou Cluj",
      "identity_sid": null,
      "origin": "origin",
      "phone_number": "+40264123456",
      "sid": "PN0123456789abcdef0123456789abcdef",
      "sms_application_sid": "",
      "sms_fallback_method": "POST",
      "sms_fallback_url": "",
      "sms_method": "POST",
      "sms_url": "",
      "status_callback": "",
      "status_callback_method": "POST",
      "trunk_sid": null,
      "uri": "/2010-04-01/Accounts/ACXXXXXXXX/IncomingPhoneNumbers/PN0123.json",
      "voice_receive_mode": "voice",
      "voice_application_sid": null,
      "voice_caller_id_lookup": false,
      "voice_fallback_method": "POST",
      "voice_fallback_url": null,
      "voice_method": "POST",
      "voice_url": "https://demo.example/twilio/voice",
      "bundle_sid": null,
      "subresource_uris": {"assigned_add_ons": "/2010-04-01/Accounts/ACXXXXXXXX/IncomingPhoneNumbers/PN0123/AssignedAddOns.json"},
      "status": "in-use",
      "type": "local"
    },
    {"sid": "PN2", "phone_number": "+40311234567", "voice_url": "", "capabilities": {"voice": true},
     "friendly_name": "", "extra": [1, {"deep": [null]}]}
  ],
  "next_page_uri": null,
  "page": 0,
  "page_size": 50,
  "previous_page_uri": null,
  "start": 0,
  "uri": "/2010-04-01/Accounts/ACXXXXXXXX/IncomingPhoneNumbers.json?PageSize=50&Page=0"
})";

// The shape of Telnyx's /v2/phone_numbers answer.
constexpr const char* kTelnyxPage = R"({
  "data": [
    {
      "id": "1293384261075731499",
      "record_type": "phone_number",
      "phone_number": "+40371234567",
      "status": "active",
      "tags": ["birou", "alerte"],
      "external_pin": "1234",
      "connection_id": "1293384261075731400",
      "connection_name": "corvane-sip",
      "customer_reference": "MY REF 001",
      "messaging_profile_id": "abc85f64-5717-4562-b3fc-2c9600000000",
      "messaging_profile_name": "regional-customers",
      "billing_group_id": "86f58db9-0fe3-4adc-9d1f-46e66e6e9323",
      "emergency_enabled": true,
      "emergency_address_id": "1315261609962112019",
      "call_forwarding_enabled": true,
      "cnam_listing_enabled": true,
      "caller_id_name_enabled": true,
      "call_recording_enabled": true,
      "t38_fax_gateway_enabled": true,
      "phone_number_type": "local",
      "inbound_call_screening": "disabled",
      "purchased_at": "2019-10-23T18:10:00.000Z",
      "created_at": "2019-10-23T18:10:00.000Z",
      "updated_at": "2019-10-24T18:10:00.000Z",
      "hd_voice_enabled": true,
      "source_type": "number_order"
    },
    {"id": "2", "phone_number": "+40371234568", "connection_id": null, "status": null}
  ],
  "meta": {"total_pages": 3, "total_results": 51, "page_number": 1, "page_size": 25}
})";

// Reads the sample straight from text into records, passing over the many members that RawNumber
// has no place for, including the nested extra array of the second number.
TEST(CarrierNumbers, TwilioPageFromText) {
  auto page = json::read_text<twilio::NumberPage>(kTwilioPage);
  ASSERT_TRUE(page.ok()) << page.error().message;
  ASSERT_EQ(page->incoming_phone_numbers.size(), 2u);
  const auto& a = page->incoming_phone_numbers[0];
  EXPECT_EQ(a.sid, "PN0123456789abcdef0123456789abcdef");
  EXPECT_EQ(a.phone_number, "+40264123456");
  EXPECT_EQ(a.friendly_name, "Birou Cluj");
  EXPECT_EQ(a.voice_url, "https://demo.example/twilio/voice");
  EXPECT_EQ(a.voice_method, "POST");
  // An empty text in the answer stays an empty text, while the null members checked next read as
  // absent. Later code can tell the two apart.
  EXPECT_EQ(a.status_callback, "");
  EXPECT_FALSE(a.trunk_sid);
  EXPECT_FALSE(a.voice_application_sid);
  EXPECT_EQ(a.capabilities, (twilio::NumberCapabilities{true, true}));
  // The second number lists voice alone, so the flag missing from its capabilities reads as false.
  EXPECT_EQ(page->incoming_phone_numbers[1].capabilities, (twilio::NumberCapabilities{true, false}));
  EXPECT_FALSE(page->next_page_uri);
}

// Only sid and phone_number are required. Errors from a text read end with a position: a missing
// field is reported at the closing brace, so the 21 characters of the second input give column 21,
// while a wrong type is reported at the value, here the 5 in column 46.
TEST(CarrierNumbers, TwilioRecordRules) {
  expect_text_reads<twilio::RawNumber>({
      {R"({"sid":"PN1","phone_number":"+1"})",
       R"({"sid":"PN1","phone_number":"+1","friendly_name":null,"voice_url":null,"voice_method":null,)"
       R"("status_callback":null,"status_callback_method":null,"voice_application_sid":null,"trunk_sid":null,"capabilities":null})"},
      {R"({"phone_number":"+1"})", "missing field `sid` at line 1 column 21"},
      {R"({"sid":"PN1"})", "missing field `phone_number` at line 1 column 13"},
      {R"({"sid":"PN1","phone_number":"+1","voice_url":5})", "invalid type: integer `5`, expected a string at line 1 column 46"},
      {R"(["PN1"])", "invalid length 1, expected struct RawNumber with 10 elements at line 1 column 7"},
      {"5", "invalid type: integer `5`, expected struct RawNumber at line 1 column 1"},
  });
  // An empty object is a valid page with no numbers. One bad number fails the whole page: its
  // closing brace is character 48 of the text, after 27 characters of outer object and 20 of its
  // own.
  expect_text_reads<twilio::NumberPage>({
      {"{}", R"({"incoming_phone_numbers":[],"next_page_uri":null})"},
      {R"({"incoming_phone_numbers":[{"phone_number":"+1"}]})", "missing field `sid` at line 1 column 48"},
  });
}

// Takes the other route: the answer is parsed into a tree first and the list is read from its data
// member. Errors from a tree have no line or column, which is why the messages below are shorter
// than the Twilio ones.
TEST(CarrierNumbers, TelnyxFromValueTree) {
  auto doc = json::parse(kTelnyxPage);
  ASSERT_TRUE(doc.ok());
  auto list = json::read_value<std::vector<telnyx::RawNumber>>(doc.value()["data"]);
  ASSERT_TRUE(list.ok()) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  telnyx::RawNumber first{"1293384261075731499", "+40371234567", "active", "1293384261075731400",
                          "corvane-sip", "abc85f64-5717-4562-b3fc-2c9600000000", {"birou", "alerte"}};
  EXPECT_EQ((*list)[0], first);
  // The sample gives null for status and connection_id and leaves out the names and tags. Null and
  // missing both end as absent, and missing tags as an empty list.
  EXPECT_EQ((*list)[1], (telnyx::RawNumber{"2", "+40371234568", {}, {}, {}, {}, {}}));

  // A missing tags list defaults to empty, but an explicit null is an error. The array form may
  // stop early once the required members are there: two elements are enough, while one lacks
  // phone_number and fails.
  expect_value_reads<telnyx::RawNumber>({
      {R"({"id":"1","phone_number":"+4"})",
       R"({"id":"1","phone_number":"+4","status":null,"connection_id":null,"connection_name":null,"messaging_profile_id":null,"tags":[]})"},
      {R"({"id":"1","phone_number":"+4","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"1","phone_number":"+4","tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"phone_number":"+4"})", "missing field `id`"},
      {R"("x")", "invalid type: string \"x\", expected struct RawNumber"},
      {R"(["1","+4"])",
       R"({"id":"1","phone_number":"+4","status":null,"connection_id":null,"connection_name":null,"messaging_profile_id":null,"tags":[]})"},
      {R"(["1"])", "invalid length 1, expected struct RawNumber with 7 elements"},
  });
}

// Fills just what the forwarding searches look at. The fallback is optional because an absent
// number and an empty one give different results in some of them.
NumberRecord stored(std::string id, std::optional<std::string> fallback, std::string sid = "") {
  NumberRecord n;
  n.id = std::move(id);
  n.sid = std::move(sid);
  n.fallback_number = std::move(fallback);
  return n;
}

// Each carrier's raw numbers become picker entries in the same order, with a label and a flag for
// numbers already known by sid. Repeated sids are not merged: PN1 appears twice and both entries
// are flagged.
TEST(CarrierLists, PickerEntries) {
  std::vector<twilio::RawNumber> tw(3);
  tw[0].sid = "PN1";
  tw[0].phone_number = "+401";
  tw[1].sid = "PN2";
  tw[1].phone_number = "+402";
  tw[1].friendly_name = "";
  tw[1].voice_url = "";
  tw[2].sid = "PN1";
  tw[2].phone_number = "+403";
  tw[2].friendly_name = "Sediu";
  tw[2].voice_url = "https://x";
  // Sids match by exact case, so pn2 in the set does not flag PN2.
  auto t = twilio_list_entries(tw, SidSet{"PN1", "pn2"});
  ASSERT_EQ(t.size(), 3u);
  // With no friendly name the number itself serves as the label. An empty friendly name, as in the
  // next entry, is kept as it is, whereas an empty voice URL turns into an absent one.
  EXPECT_EQ(t[0], (TwilioListEntry{"PN1", "+401", "+401", std::nullopt, true}));
  EXPECT_EQ(t[1], (TwilioListEntry{"PN2", "+402", "", std::nullopt, false}));
  EXPECT_EQ(t[2], (TwilioListEntry{"PN1", "+403", "Sediu", "https://x", true}));

  std::vector<telnyx::RawNumber> tx = {{"1", "+40371", "active", "c", "", "m", {"t"}},
                                       {"2", "+40372", {}, {}, "corvane", {}, {}}};
  auto x = telnyx_list_entries(tx, SidSet{"2"});
  // For Telnyx an empty connection name counts as absent, unlike the empty Twilio friendly name.
  EXPECT_EQ(x[0], (TelnyxListEntry{"1", "+40371", std::nullopt, false}));
  EXPECT_EQ(x[1], (TelnyxListEntry{"2", "+40372", "corvane", true}));

  std::vector<ZadarmaNumberEntry> z = {{"z1", "0040 721-000 111", "", "100"},
                                       {"z2", "+40721000222", std::nullopt, ""},
                                       {"z3", "40721000333", "sip-3", "x"},
                                       {"z4", "40721000444", std::nullopt, std::nullopt}};
  // The sid holds the number as listed; its E.164 form in a sid names nothing.
  auto zl = zadarma_list_entries(z, SidSet{"zadarma:0040 721-000 111", "zadarma:+40721000222", "zadarma:+40721000444"},
                                 SidSet{"+40721000333"});
  // The label comes from the third value, or from the fourth when the third is absent or empty, so
  // z1 gets 100. The number is shown normalised, yet the flag comes from the sid that holds the
  // listed text with its spaces and dash.
  EXPECT_EQ(zl[0], (ZadarmaListEntry{"z1", "+40721000111", "100", true}));
  // An empty fourth value is kept as the label when the third is absent; z4, with both absent, has
  // no label.
  EXPECT_EQ(zl[1], (ZadarmaListEntry{"z2", "+40721000222", "", true}));
  // No sid names z3. It is flagged because its normalised number is in the second set.
  EXPECT_EQ(zl[2], (ZadarmaListEntry{"z3", "+40721000333", "sip-3", true}));
  // The set holds this number with a plus sign, but the carrier listed it without one, so the sid
  // does not match and the entry stays unflagged.
  EXPECT_EQ(zl[3], (ZadarmaListEntry{"z4", "+40721000444", std::nullopt, false}));
}

TEST(CarrierLists, ForwardingSearches) {
  std::vector<NumberRecord> ns = {stored("a", std::nullopt, "s-a"), stored("b", "", "s-b"),
                                  stored("c", "+40722", "s-c"), stored("d", "+40733", "s-d")};
  // Both a, with no forwarding, and b, with an empty one, are passed over, so the first usable
  // number is that of c.
  EXPECT_EQ(first_forwarding_number(ns), "+40722");
  // Leaving out c by id moves the search on to d. With no id given, nothing is left out and the
  // result is that of c again.
  EXPECT_EQ(exchange_forwarding_of_other(ns, std::string_view("c")), "+40733");
  EXPECT_EQ(exchange_forwarding_of_other(ns, std::nullopt), "+40722");
  EXPECT_EQ(first_forwarding_number({stored("a", ""), stored("b", std::nullopt)}), std::nullopt);

  // Own forwarding absent: the first other number with any forwarding, the
  // empty text included (the conflict search compares texts).
  auto conflict = conflicting_forwarding(ns, ns[0]);
  // Stops the test here when nothing is found, because the next line dereferences the result.
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->id, "b");
  // A number is never in conflict with itself, so a list holding just that number gives nothing.
  // Two numbers with the same forwarding do not conflict either.
  EXPECT_EQ(conflicting_forwarding({ns[2]}, ns[2]), std::nullopt);
  std::vector<NumberRecord> same = {stored("x", "+1"), stored("y", "+1")};
  EXPECT_EQ(conflicting_forwarding(same, same[0]), std::nullopt);

  // Numbers are listed in their stored order whether or not they have forwarding.
  EXPECT_EQ(telnyx_sms_sids(ns), (std::vector<std::string>{"s-a", "s-b", "s-c", "s-d"}));
  // Spaces and dashes are dropped and the leading 00 becomes a plus: 00 40-721 turns into 0040721
  // and then +40721.
  EXPECT_EQ(zadarma_normalise_number("00 40-721"), "+40721");
}

}  // namespace
}  // namespace corvane::numbers
