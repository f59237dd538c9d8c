// Round-trip property of these records: what a writer produces, the readers
// (text and general value) read back into a record that writes the same.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "json/value.hpp"
#include "models/after_call/after_call_records.hpp"
#include "models/alerts/alerts_status.hpp"
#include "models/knowledge/knowledge_records.hpp"
#include "models/local_models/server_records.hpp"
#include "models/numbers/carrier_numbers.hpp"
#include "models/numbers/number_record.hpp"
#include "models/services/service_status.hpp"
#include "models/sip/sip_config.hpp"
#include "models/transfer/transfer_records.hpp"
#include "record_cases.hpp"

namespace corvane {
namespace {

using corvane::testing::expect_round_trip;

// Each string is looked up in the registry at run time, so an entry has to match a registered name
// exactly, and a record left out of the list is not covered by the default sweep below.
const char* const kOurRecords[] = {
    "AfterCallCursor", "AfterCallHistoryItem", "AfterCallHistoryPage", "AfterCallHistoryQuery",
    "AfterCallProgress", "AfterCallRound", "AfterCallRunDetail", "AfterCallStep", "AfterCallSummary",
    "AfterCallToolInfo", "AlertTestChannel", "AlertTestResult", "AlertsStatus", "Availability",
    "AvailabilityAction", "AvailabilityLevel", "BackupFileInfo", "DocVersion", "Encryption", "Entry",
    "ExportOptions", "ExportResult", "ForwardRule", "ForwardRules", "Header", "ImportAction", "ImportItem",
    "ImportItemKind", "ImportOptions", "ImportPreview", "ImportResult", "ImportTelephony", "ImportTodo",
    "ImportTodoKind", "IndexProgress", "KdfParams", "KnowledgeDocument", "KnowledgeFindHit",
    "KnowledgeFolder", "KnowledgeNodePatch", "KnowledgeNodeRef", "MissingModel", "ModelRef",
    "NumberAvailability", "NumberCapabilities", "NumberPage", "NumberPatch", "NumberReadiness",
    "NumberRecord", "NumberSyncResult", "OllamaDetails", "OllamaModel", "PublicUrlSource", "PullLine",
    "PublicUrlStatus", "Release", "ReleaseAsset", "Resp", "Schedule", "ScheduleInterval", "SearchHit",
    "ServerStatus", "SipAccountInput", "SipConfig", "StorageEstimate", "Tags", "TelegramAlertStatus",
    "TelegramChat", "TelnyxRawNumber", "TelnyxSipResources", "Throttle", "TransferCounts",
    "TransferProgress", "TrashItem", "TunnelPhase", "TunnelState", "TwilioAccount", "TwilioRawNumber",
    "TwilioSipRequest", "TwilioSipResources", "TwilioStatus", "VoiceConfig", "Web2SmsAlertStatus", "Web2SmsInput",
};

TEST(RecordsRoundTrip, EveryRegisteredRecordFromItsDefault) {
  for (const char* name : kOurRecords) {
    const json::RegisteredType* t = json::find_registered(name);
    // This has to be fatal because t is dereferenced on the next line. The first unregistered name
    // ends the whole sweep, so names after it are not checked in that run.
    ASSERT_NE(t, nullptr) << name << " is not registered";
    std::string text = t->default_text();
    // First path: text to record to text. The comparison is on the exact string, so field order,
    // nulls and number formatting all have to come out the same.
    auto again = t->text_to_text(text);
    ASSERT_TRUE(again.ok()) << name << ": " << again.error().message;
    EXPECT_EQ(again.value(), text) << name;
    // Second path: the same text is parsed into a general value first and the record is read from
    // that. This catches a value reader that disagrees with the text reader.
    auto value = json::parse(text);
    ASSERT_TRUE(value.ok());
    auto via_value = t->value_to_text(value.value());
    ASSERT_TRUE(via_value.ok()) << name << ": " << via_value.error().message;
    EXPECT_EQ(via_value.value(), text) << name;
    // Third path, ending in a general value. Both sides are dumped to text, so the check compares
    // content as written.
    auto as_value = t->text_to_value(text);
    ASSERT_TRUE(as_value.ok()) << name;
    EXPECT_EQ(json::dump(as_value.value()), json::dump(t->default_value())) << name;
  }
}

TEST(RecordsRoundTrip, FilledRecords) {
  numbers::twilio::RawNumber tw;
  tw.sid = "PN1";
  tw.phone_number = "+40311234567";
  tw.friendly_name = "Birou";
  tw.voice_url = "https://x/twilio/voice";
  tw.voice_method = "POST";
  tw.trunk_sid = "TK1";
  tw.capabilities = numbers::twilio::NumberCapabilities{true, false};
  // The same number appears twice and the optional-style last member is filled, so the page covers
  // a list with more than one element together with a present string.
  expect_round_trip(numbers::twilio::NumberPage{{tw, tw}, std::string("/next?Page=1")});
  // These initialisers are positional. Swapping two string members in the struct would still
  // compile here but would put the values in other fields.
  expect_round_trip(numbers::telnyx::RawNumber{"1", "+40371", "active", "c", "n", "m", {"a", "b"}});
  // The second interval carries a zero, which has to be written and read as a value like any
  // other.
  expect_round_trip(numbers::Schedule{false, "Program", {{0, 540, 1020}, {6, 0, 1440}}});
  // The second rule ends in an empty string, which must come back as an empty string.
  expect_round_trip(numbers::ForwardRules{{{"+401", "a"}, {"+402", ""}}, std::string("u")});

  sip::SipAccountInput in;
  in.label = "Birou";
  in.enabled = true;
  in.config.server = "sip.example.ro";
  in.config.port = 5060;
  // The last letter takes two bytes in UTF-8, so this also checks that text outside ASCII survives
  // the trip.
  in.password = "parolă";
  expect_round_trip(in);
  expect_round_trip(sip::TwilioSipRequest{"dublin", SipTransport::tcp, {"n1", "n2"}});

  after_call::AfterCallHistoryQuery q{"a", HistoryFilter::no_action, "crm", after_call::AfterCallCursor{5, "c", 2}, 50};
  expect_round_trip(q);
  // Only the call id and one warning are set; the other fields stay at their defaults. The item is
  // reused twice in the page and once in the progress record.
  after_call::AfterCallHistoryItem it;
  it.call_id = "c";
  it.warnings = {"w"};
  expect_round_trip(after_call::AfterCallHistoryPage{{it, it}, after_call::AfterCallCursor{1, "c", 1}, 9});
  expect_round_trip(after_call::AfterCallProgress{std::string("agent"), it});

  knowledge::KnowledgeDocument d;
  d.id = "d";
  d.kind = DocKind::pdf;
  d.size_bytes = 123;
  // 0.6f has no exact binary form, so the written text has to read back into a float that prints
  // the same digits.
  d.progress = 0.6f;
  d.tags = {"t"};
  d.deleted_at = 7;
  expect_round_trip(d);
  // An absent optional and a present but empty list sit side by side. If the empty list came back
  // as absent, the second writing would differ from the first.
  expect_round_trip(knowledge::KnowledgeNodePatch{"n", std::nullopt, std::vector<std::string>{}, true, false, std::nullopt});
  expect_round_trip(knowledge::TrashItem{KnowledgeNodeKind::doc, "d", "D", DocKind::csv, "/A", 1, 1, 2});

  // The encryption block holds its own nested group, {65536, 3, 4}, so objects inside objects are
  // covered in one record.
  transfer::Header h{1, 23, "1.0.0", 5, "gzip",
                     transfer::Encryption{"argon2id", 19, {65536, 3, 4}, "s", "xchacha20poly1305-stream-be32", "n", 65536}};
  expect_round_trip(h);
  expect_round_trip(transfer::ExportOptions{true, std::string("parolă-lungă"), true, false});
  expect_round_trip(transfer::ImportOptions{ImportMode::merge, true});

  alerts::AlertsStatus st;
  st.telegram = {true, std::string("bot"), std::string("chat")};
  st.web2sms = {true, std::string("abcd…wxyz"), std::string("Corvane")};
  expect_round_trip(st);
  // The id is far below the 32-bit minimum of -2147483648, so it survives only if the field and
  // both readers keep 64 signed bits.
  expect_round_trip(alerts::TelegramChat{-1001234567890, "Echipa"});

  services::Availability av;
  av.level = services::AvailabilityLevel::partial;
  av.numbers = {services::NumberAvailability{"n", "+40", "", std::string("a"), std::string("A"), "stream", "Twilio",
                                             services::NumberReadiness::paused, "r", std::nullopt}};
  expect_round_trip(av);

  // The details hold a string followed by an explicitly built list, so a filled list is covered
  // three levels down.
  local_models::Tags tags{{{"m", 5, {"llama", std::vector<std::string>{"llama", "clip"}}}}};
  expect_round_trip(tags);
  // 0.5 and -1 are exact in binary, so rounding plays no part here. The second row is empty and
  // must stay in the outer list as an empty row.
  expect_round_trip(local_models::Resp{{{0.5f, -1.0f}, {}}});
  expect_round_trip(local_models::Release{{{"a", "https://x/a", std::string("sha256:00")}}});
}

}  // namespace
}  // namespace corvane
