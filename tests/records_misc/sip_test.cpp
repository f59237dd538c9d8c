// SIP account configuration, the account input, carrier SIP resources and
// the Twilio SIP request.
#include <gtest/gtest.h>

#include "models/sip/sip_config.hpp"
#include "record_cases.hpp"

namespace corvane::sip {
namespace {

using corvane::testing::expect_round_trip;
using corvane::testing::expect_text_reads;
using corvane::testing::expect_value_reads;

// The exact text a default SipConfig writes, in field order and without spaces; the adjacent
// literals join into one string. Most expectations in this part are built from it, so a changed
// default or a new field has to be entered here too. The codec order is significant: g722 comes
// first here, although the error messages list pcmu first.
constexpr const char* kDefault =
    R"({"mode":"register","server":"","port":null,"transport":"udp","username":"","auth_username":null,)"
    R"("realm":null,"outbound_proxy":null,"register_expires":600,"keepalive":true,"keepalive_interval_s":25,)"
    R"("codecs":["g722","pcmu","pcma"],"dtmf_mode":"rfc4733","transfer_mode":"refer","did_source":"to",)"
    R"("did_header":null,"tls_verify":true,"max_calls":4,"twilio_edge":null,"twilio":null,"telnyx":null})";

// Builds an expected text by replacing the first occurrence of from in kDefault. The fragment
// therefore has to include the field name: a bare null would hit port, the first null in the text.
// For example, replacing "port":null with "port":5061 changes that field and leaves the rest as it
// was.
std::string with(std::string_view from, std::string_view to) {
  std::string s = kDefault;
  auto at = s.find(from);
  // A fatal assertion cannot be used in a function that returns a value. If the fragment is
  // missing, this line names it, and the replace below then throws out_of_range because npos lies
  // past the end.
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

// Each pair is an input followed by either the text the record writes back or the error message.
// Missing fields take defaults, even in a short array, and the unknown key password is ignored.
// Null is accepted for port but not for server or keepalive. Enum names are case sensitive, and
// {"tls":null} counts as tls.
TEST(SipConfigRecord, DefaultsAndOverrides) {
  EXPECT_EQ(json::to_text(SipConfig{}), kDefault);
  // A given list replaces the default list instead of being merged with it: ["pcma"] leaves one
  // codec, duplicates are kept, and an empty list stays empty. Value errors carry no position,
  // while the text errors further down do: in {"port":65536} column 13 is the last digit of the
  // number.
  expect_value_reads<SipConfig>({
      {"{}", kDefault},
      {"[]", kDefault},
      {R"(["register","pbx.example.ro"])", with(R"("server":"")", R"("server":"pbx.example.ro")")},
      {R"({"server":"pbx","username":"201"})",
       with(R"("server":"","port":null,"transport":"udp","username":"")",
            R"("server":"pbx","port":null,"transport":"udp","username":"201")")},
      {R"({"codecs":["pcma"]})", with(R"(["g722","pcmu","pcma"])", R"(["pcma"])")},
      {R"({"codecs":["g722","g722"]})", with(R"(["g722","pcmu","pcma"])", R"(["g722","g722"])")},
      {R"({"codecs":[]})", with(R"(["g722","pcmu","pcma"])", "[]")},
      {R"({"keepalive":false})", with(R"("keepalive":true)", R"("keepalive":false)")},
      {R"({"port":null})", kDefault},
      {R"({"port":5061,"password":"secret"})", with(R"("port":null)", R"("port":5061)")},
      {R"({"transport":{"tls":null}})", with(R"("transport":"udp")", R"("transport":"tls")")},
      {R"({"transfer_mode":"none","did_source":"header"})",
       with(R"("transfer_mode":"refer","did_source":"to")", R"("transfer_mode":"none","did_source":"header")")},
      {R"({"mode":"ip_trunk"})", with(R"("mode":"register")", R"("mode":"ip_trunk")")},
      {R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"port":"5060"})", "invalid type: string \"5060\", expected u16"},
      {R"({"server":null})", "invalid type: null, expected a string"},
      {R"({"keepalive":null})", "invalid type: null, expected a boolean"},
      {R"({"transport":"TLS"})", "unknown variant `TLS`, expected one of `udp`, `tcp`, `tls`"},
      {R"({"mode":"ip-trunk"})", "unknown variant `ip-trunk`, expected `register` or `ip_trunk`"},
      {R"({"codecs":["opus"]})", "unknown variant `opus`, expected one of `pcmu`, `pcma`, `g722`"},
      {R"({"codecs":["G722"]})", "unknown variant `G722`, expected one of `pcmu`, `pcma`, `g722`"},
      {R"({"dtmf_mode":"rfc2833"})", "unknown variant `rfc2833`, expected one of `rfc4733`, `info`, `both`"},
      {R"({"transfer_mode":"twilio"})", "unknown variant `twilio`, expected one of `refer`, `rest_twilio`, `none`"},
      {R"({"did_source":"uri"})", "unknown variant `uri`, expected one of `to`, `request_uri`, `diversion`, `header`"},
      {R"({"register_expires":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"twilio":{"domain_sid":5}})", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected struct SipConfig"},
  });
  // Text reading (the stored column) follows the same rules and names the place.
  expect_text_reads<SipConfig>({
      {"{}", kDefault},
      {R"({"port":65535})", with(R"("port":null)", R"("port":65535)")},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {R"({"port":1,"port":2})", "duplicate field `port` at line 1 column 16"},
      {R"({"transport":{"tls":1}})", "invalid type: integer `1`, expected unit at line 1 column 21"},
  });
}

TEST(SipConfigRecord, RoundTripWithResources) {
  SipConfig c;
  c.server = "sip.example.ro";
  c.port = 5080;
  c.transport = SipTransport::tls;
  c.username = "201";
  c.auth_username = "auth201";
  c.realm = "example";
  c.outbound_proxy = "proxy.example.ro";
  c.codecs = {Codec::pcma};
  c.dtmf_mode = DtmfMode::both;
  c.transfer_mode = TransferMode::rest_twilio;
  c.did_source = DidSource::header;
  c.did_header = "X-Called";
  c.twilio_edge = "frankfurt";
  // The optional must be given a value before the arrows below may be used on it. The two fields
  // set next are filled and the others stay absent, so the nested object is partly null.
  c.twilio = TwilioSipResources{};
  c.twilio->domain_name = "corvane-x.sip.twilio.com";
  c.twilio->code_hash = "abc";
  c.telnyx = TelnyxSipResources{"conn-1", std::nullopt};
  expect_round_trip(c);
  // Compares the records field by field as well as their text. A field that the writer left out
  // would give the same text twice, but would show up here as a difference.
  auto back = json::read_text<SipConfig>(json::to_text(c));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), c);
}

TEST(SipResources, EmptyAndPartial) {
  // Every field is optional, so {} reads successfully and is written back with each one as an
  // explicit null. In the failing case column 15 is the digit 5 itself.
  expect_text_reads<TwilioSipResources>({
      {"{}",
       R"({"domain_name":null,"domain_sid":null,"credential_list_sid":null,"credential_sid":null,)"
       R"("registration_mapping_sid":null,"service_sid":null,"service_unique_name":null,"environment_sid":null,)"
       R"("function_sid":null,"build_sid":null,"function_domain":null,"code_hash":null})"},
      {R"({"domain_sid":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
  });
  // A bare number is rejected as a whole, with the struct name in the message, before any field is
  // considered.
  expect_text_reads<TelnyxSipResources>({
      {R"({"connection_id":"c1"})", R"({"connection_id":"c1","connection_name":null})"},
      {"7", "invalid type: integer `7`, expected struct TelnyxSipResources at line 1 column 1"},
  });
}

TEST(SipAccountInputRecord, Reads) {
  // Unlike SipConfig, this record has required fields. An empty config expands to the full
  // default, but label and enabled must be present, and the array form needs all four elements,
  // password included. With both label and config missing, the error names label.
  expect_value_reads<SipAccountInput>({
      {R"({"label":"Birou","enabled":true,"config":{},"password":null})",
       std::string(R"({"label":"Birou","enabled":true,"config":)") + kDefault + R"(,"password":null})"},
      {R"(["Birou",true,{},null])",
       std::string(R"({"label":"Birou","enabled":true,"config":)") + kDefault + R"(,"password":null})"},
      {R"(["Birou",true,{}])", "invalid length 3, expected struct SipAccountInput with 4 elements"},
      {R"({"label":"Birou","config":{}})", "missing field `enabled`"},
      {R"({"enabled":true})", "missing field `label`"},
      {R"({"label":"x","enabled":"yes","config":{}})", "invalid type: string \"yes\", expected a boolean"},
  });
}

// The function gives a value only when there is a password to store. Absent, empty and starting
// with the run of bullets all mean no new one. The last case shows that a bullet inside the text
// does not count as a mask: it comes back unchanged.
TEST(SipAccountInputRecord, NewPassword) {
  SipAccountInput in;
  EXPECT_EQ(sip_input_new_password(in), std::nullopt);
  in.password = "";
  EXPECT_EQ(sip_input_new_password(in), std::nullopt);
  in.password = "••••word";
  EXPECT_EQ(sip_input_new_password(in), std::nullopt);
  in.password = "p4ss•word";
  EXPECT_EQ(sip_input_new_password(in), "p4ss•word");
}

// Nothing here has a default. An empty number_ids list is accepted, but leaving the key out is an
// error, and when edge and transport are both missing the message names edge.
TEST(TwilioSipRequestRecord, Reads) {
  expect_value_reads<TwilioSipRequest>({
      {R"({"edge":"dublin","transport":"tls","number_ids":[]})", R"({"edge":"dublin","transport":"tls","number_ids":[]})"},
      {R"({"edge":"dublin","transport":"TLS","number_ids":[]})", "unknown variant `TLS`, expected one of `udp`, `tcp`, `tls`"},
      {R"({"edge":"dublin","transport":"udp"})", "missing field `number_ids`"},
      {R"({"number_ids":["n1"]})", "missing field `edge`"},
      {R"({"edge":null,"transport":"udp","number_ids":[]})", "invalid type: null, expected a string"},
      {R"(["e","udp"])", "invalid length 2, expected struct TwilioSipRequest with 3 elements"},
  });
}

}  // namespace
}  // namespace corvane::sip
