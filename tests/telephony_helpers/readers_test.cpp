// The carrier and SIP record readers by their edge lists: Twilio numbers,
// pages, the account and the kept voice configuration; the Zadarma
// redirections; the stored SIP configuration with its carrier resources and
// the after-call records; the Telnyx number and resources.
#include <gtest/gtest.h>

#include "models/after_call/after_call_records.hpp"
#include "models/agent/after_call.hpp"
#include "models/numbers/carrier_numbers.hpp"
#include "models/results/provider_results.hpp"
#include "models/sip/sip_config.hpp"
#include "records_misc/record_cases.hpp"

namespace corvane {
namespace {

using testing::expect_text_reads;
using namespace numbers::twilio;

TEST(TwilioReaders, RawNumberEdges) {
  // The run of null fields shared by the expected records: an optional field is written as null
  // and in a fixed place, never left out.
  const std::string none = R"("friendly_name":null,"voice_url":null,"voice_method":null,"status_callback":null,)"
                           R"("status_callback_method":null,"voice_application_sid":null,"trunk_sid":null)";
  // Each case pairs an input with either the record written back or the error message. Unknown
  // keys are skipped, even nested ones, and a capability that isn't given reads as false, but a
  // null one is refused. An array fills the fields in order, so two elements are enough for the
  // two required ones. Columns count from 1 and point to the end of the offending token: in
  // `{"sid":null` the null ends at column 11, and the second `"sid"` of the duplicate case ends at
  // 18.
  expect_text_reads<RawNumber>({
      {R"({"sid":"PN1","phone_number":"+1","beta":false,"x":{"y":[1,{"z":null}]},)"
       R"("capabilities":{"voice":true,"mms":true,"fax":false}})",
       R"({"sid":"PN1","phone_number":"+1",)" + none + R"(,"capabilities":{"voice":true,"sms":false}})"},
      {R"({"sid":"PN1","phone_number":"+1","capabilities":{}})",
       R"({"sid":"PN1","phone_number":"+1",)" + none + R"(,"capabilities":{"voice":false,"sms":false}})"},
      {R"({"sid":"PN1","phone_number":"+1","capabilities":null})",
       R"({"sid":"PN1","phone_number":"+1",)" + none + R"(,"capabilities":null})"},
      {R"({"sid":"PN1","phone_number":"+1","voice_url":null})",
       R"({"sid":"PN1","phone_number":"+1",)" + none + R"(,"capabilities":null})"},
      {R"({"sid":null,"phone_number":"+1"})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"sid":"PN1"})", "missing field `phone_number` at line 1 column 13"},
      {R"({"sid":"PN1","sid":"PN2","phone_number":"+1"})", "duplicate field `sid` at line 1 column 18"},
      {R"(["PN1","+1"])", R"({"sid":"PN1","phone_number":"+1",)" + none + R"(,"capabilities":null})"},
      {"[]", "invalid length 0, expected struct RawNumber with 10 elements at line 1 column 2"},
      {R"({"sid":"PN1","phone_number":"+1","capabilities":{"voice":null}})",
       "invalid type: null, expected a boolean at line 1 column 61"},
      {R"({"sid":"PN1","phone_number":"+1"} x)", "trailing characters at line 1 column 35"},
  });
}

TEST(TwilioReaders, PageAccountAndVoiceConfigEdges) {
  // A missing list reads as empty, but a null one is an error. An empty `next_page_uri` stays an
  // empty string and isn't turned into null. One incomplete number fails the whole page, so no
  // shortened list is returned.
  expect_text_reads<NumberPage>({
      {R"({"page":0})", R"({"incoming_phone_numbers":[],"next_page_uri":null})"},
      {R"({"incoming_phone_numbers":[],"next_page_uri":""})", R"({"incoming_phone_numbers":[],"next_page_uri":""})"},
      {R"({"incoming_phone_numbers":null})", "invalid type: null, expected a sequence at line 1 column 30"},
      {R"({"incoming_phone_numbers":[{"sid":"a","phone_number":"+1"},{"sid":"b"}]})",
       "missing field `phone_number` at line 1 column 70"},
  });
  // Both fields may be missing, so even an empty object is a valid account; the extra `type` is
  // skipped.
  expect_text_reads<Account>({
      {"{}", R"({"friendly_name":null,"status":null})"},
      {R"({"friendly_name":"Salon","status":"active","type":"Full"})", R"({"friendly_name":"Salon","status":"active"})"},
  });
  // Here the last two fields default to an empty string when missing, and null is refused, whereas
  // a RawNumber takes null for the same names. The array form follows the same rule: four elements
  // are enough, three lack `status_callback_method`.
  expect_text_reads<VoiceConfig>({
      {R"({"voice_url":"a","voice_method":"POST","status_callback":"","status_callback_method":"POST"})",
       R"({"voice_url":"a","voice_method":"POST","status_callback":"","status_callback_method":"POST",)"
       R"("voice_application_sid":"","trunk_sid":""})"},
      {R"({"voice_url":"a","voice_method":"POST","status_callback":""})",
       "missing field `status_callback_method` at line 1 column 60"},
      {R"({"voice_url":"a","voice_method":"POST","status_callback":"","status_callback_method":"POST","trunk_sid":null})",
       "invalid type: null, expected a string at line 1 column 108"},
      {R"(["a","GET","b","GET"])",
       R"({"voice_url":"a","voice_method":"GET","status_callback":"b","status_callback_method":"GET",)"
       R"("voice_application_sid":"","trunk_sid":""})"},
      {R"(["a","GET","b"])", "invalid length 3, expected struct VoiceConfig with 6 elements at line 1 column 15"},
  });
}

TEST(ZadarmaReaders, RedirectionEdges) {
  // Empty destinations are valid values and come back as empty strings, not as null.
  expect_text_reads<Redirection>({
      {R"({"status":"off","condition":"always","destination":"","destination_value":""})",
       R"({"status":"off","condition":"always","destination":"","destination_value":""})"},
  });
  // Keys may come in any order and are written back in the record's own order, without the unknown
  // `pbx_id`. That order also governs arrays: the three elements given are status, kind and
  // destination, so the condition is missing.
  expect_text_reads<PbxRedirection>({
      {R"({"condition":"noanswer","pbx_id":7,"destination":"+40","kind":"phone","status":"on"})",
       R"({"status":"on","kind":"phone","destination":"+40","condition":"noanswer"})"},
      {R"({"status":"on","kind":"phone","destination":"+40"})", "missing field `condition` at line 1 column 50"},
      {R"({"status":"on","kind":null,"destination":"+40","condition":"x"})",
       "invalid type: null, expected a string at line 1 column 26"},
      {R"(["on","phone","+40"])", "invalid length 3, expected struct PbxRedirection with 4 elements at line 1 column 20"},
  });
  // `prev` and `pbx_prev` are independent and may each be null or absent, which reads the same;
  // both are then written as null. Only `sip_id` is required.
  expect_text_reads<SavedRedirection>({
      {R"({"sip_id":"100","prev":null,"pbx_prev":{"status":"on","kind":"phone","destination":"d","condition":"c"}})",
       R"({"sip_id":"100","prev":null,"pbx_prev":{"status":"on","kind":"phone","destination":"d","condition":"c"}})"},
      {R"({"sip_id":"100"})", R"({"sip_id":"100","prev":null,"pbx_prev":null})"},
      {R"({"prev":null})", "missing field `sip_id` at line 1 column 13"},
      {"[]", "invalid length 0, expected struct SavedRedirection with 3 elements at line 1 column 2"},
  });
  // The record is written and read again, so a field lost or swapped on the way would break the
  // equality.
  Redirection r{"on", "always", "phone", "+40700000000"};
  auto back = json::read_text<Redirection>(json::to_text(r));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), r);
}

TEST(SipReaders, ConfigEdges) {
  // No field is required, so a partial stored configuration still loads, with defaults in the
  // gaps.
  auto empty = json::read_text<sip::SipConfig>("{}");
  ASSERT_TRUE(empty.ok());
  // Pins the defaults, the key names and their order all at once; changing a default makes this
  // comparison fail.
  EXPECT_EQ(json::to_text(empty.value()),
            R"({"mode":"register","server":"","port":null,"transport":"udp","username":"","auth_username":null,)"
            R"("realm":null,"outbound_proxy":null,"register_expires":600,"keepalive":true,"keepalive_interval_s":25,)"
            R"("codecs":["g722","pcmu","pcma"],"dtmf_mode":"rfc4733","transfer_mode":"refer","did_source":"to",)"
            R"("did_header":null,"tls_verify":true,"max_calls":4,"twilio_edge":null,"twilio":null,"telnyx":null})");
  // Returns the rewritten record or the error message as one string, so that both outcomes can be
  // compared in a single line.
  auto read = [](std::string_view text) {
    auto r = json::read_text<sip::SipConfig>(text);
    return r ? json::to_text(r.value()) : r.error().message;
  };
  // 65535 is the largest 16-bit value, so 65536 is the first port that doesn't fit; it is refused,
  // not wrapped to 0.
  EXPECT_EQ(read(R"({"port":65536})"), "invalid value: integer `65536`, expected u16 at line 1 column 13");
  // A number written with a decimal point is refused even when it is whole.
  EXPECT_EQ(read(R"({"port":5060.0})"), "invalid type: floating point `5060.0`, expected u16 at line 1 column 14");
  // Variant names are case-sensitive, and the message lists the accepted ones.
  EXPECT_EQ(read(R"({"transport":"TLS"})"),
            "unknown variant `TLS`, expected one of `udp`, `tcp`, `tls` at line 1 column 18");
  EXPECT_EQ(read(R"({"mode":1})"), "expected value at line 1 column 9");
  // A repeated key is an error; neither the first nor the last value silently wins.
  EXPECT_EQ(read(R"({"port":1,"port":2})"), "duplicate field `port` at line 1 column 16");
  // A mode may also be given as an object with the variant as its key and null as its value; it is
  // written back as a plain string.
  EXPECT_TRUE(read(R"({"mode":{"ip_trunk":null}})").find(R"("mode":"ip_trunk")") != std::string::npos);
  EXPECT_TRUE(read(R"({"port":null})").find(R"("port":null)") != std::string::npos);
  // Key names are case-sensitive too, but a wrong one is merely an unknown key: it is skipped and
  // the port stays null.
  EXPECT_TRUE(read(R"({"Port":5})").find(R"("port":null)") != std::string::npos);
  // An explicit empty list stays empty and doesn't bring back the three default codecs.
  EXPECT_TRUE(read(R"({"codecs":[]})").find(R"("codecs":[])") != std::string::npos);
  // Repeated codecs are kept as given, so code that needs a list without duplicates can't rely on
  // the reader for it.
  EXPECT_TRUE(read(R"({"codecs":["pcma","pcma"]})").find(R"("codecs":["pcma","pcma"])") != std::string::npos);
  auto twilio = json::read_text<sip::SipConfig>(R"({"twilio":{}})");
  ASSERT_TRUE(twilio.ok());
  // An empty object gives resources that are present with default values, while null gives none at
  // all. Code can therefore tell the two apart.
  EXPECT_EQ(twilio->twilio, sip::TwilioSipResources{});
  EXPECT_FALSE(json::read_text<sip::SipConfig>(R"({"twilio":null})")->twilio);
}

TEST(SipReaders, CarrierResourcesAndAfterCallEdges) {
  // Both fields are optional, so a one-element array is enough. With too many elements the error
  // names the first extra one: in `["a","b","c"]` the third begins at column 10.
  expect_text_reads<sip::TelnyxSipResources>({
      {"{}", R"({"connection_id":null,"connection_name":null})"},
      {R"(["a"])", R"({"connection_id":"a","connection_name":null})"},
      {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {R"({"connection_id":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
  });
  // Missing fields take defaults, but null is accepted only where the field is optional, as with
  // `llm`; for `enabled` it is an error.
  expect_text_reads<AfterCall>({
      {R"({"enabled":true})",
       R"({"enabled":true,"llm":null,"instructions":"","mcp_servers":[],"run_on_tests":false})"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"llm":null})", R"({"enabled":false,"llm":null,"instructions":"","mcp_servers":[],"run_on_tests":false})"},
  });
  // `parameters` is required and holds text, so passing a JSON object directly is refused; it has
  // to be given as a string.
  expect_text_reads<after_call::AfterCallToolInfo>({
      {R"({"server_name":"s","tool":"t","description":"d"})", "missing field `parameters` at line 1 column 48"},
      {R"(["s","t","d"])", "invalid length 3, expected struct AfterCallToolInfo with 4 elements at line 1 column 13"},
      {R"({"server_name":"s","tool":"t","description":"d","parameters":{}})",
       "invalid type: map, expected a string at line 1 column 61"},
  });
}

TEST(TelnyxReaders, NumberEdges) {
  // Only `id` and `phone_number` are needed. Missing tags read as an empty list, while the other
  // missing fields become null.
  expect_text_reads<numbers::telnyx::RawNumber>({
      {R"({"id":"1","phone_number":"+1"})",
       R"({"id":"1","phone_number":"+1","status":null,"connection_id":null,"connection_name":null,)"
       R"("messaging_profile_id":null,"tags":[]})"},
      {R"({"id":"1"})", "missing field `phone_number` at line 1 column 10"},
  });
  // The column counts from the start of the whole text, not of the record: the second object's
  // closing brace is character 53. One bad record fails the list, even after a good one.
  auto page = json::read_text<std::vector<numbers::telnyx::RawNumber>>(
      R"([{"id":"1","phone_number":"+1"},{"phone_number":"+2"}])");
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().message, "missing field `id` at line 1 column 53");
}

}  // namespace
}  // namespace corvane
