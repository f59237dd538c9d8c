// The Twilio number list: reading one page of 1000 numbers in the shape
// Twilio sends them (every member of the resource, most of them skipped),
// and turning 100,000 listed numbers into the import picker's items against
// 10,000 stored numbers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/numbers/carrier_lists.hpp"
#include "models/numbers/carrier_numbers.hpp"
#include "telephony/helpers.hpp"

namespace {

using namespace corvane;

// The number is written as 32 zero-padded hexadecimal digits: sid_of("PN", 255) ends in "ff" after
// 30 zeros. With a two-letter prefix that is 34 characters, well within the buffer. The same
// prefix and index always give the same sid, which is how stored records are matched to listed
// numbers below.
std::string sid_of(const char* prefix, int i) {
  char sid[40];
  std::snprintf(sid, sizeof sid, "%s%032x", prefix, i);
  return sid;
}

// One number as Twilio's IncomingPhoneNumber resource.
std::string number_json(int i) {
  // The index runs through the sid, the friendly name and the phone number, so no two entries of a
  // page are alike: 5 gives "+40311000005".
  const std::string sid = sid_of("PN", i);
  const std::string acc = "ACa1b2c3d4e5f60718293a4b5c6d7e8f90";
  const std::string base = "/2010-04-01/Accounts/" + acc + "/IncomingPhoneNumbers/" + sid;
  return R"({"account_sid":")" + acc +
         R"(","address_requirements":"none","address_sid":null,"api_version":"2010-04-01","beta":false,)"
         R"("capabilities":{"fax":false,"mms":true,"sms":true,"voice":true},)"
         R"("date_created":"Thu, 30 Jul 2015 23:19:04 +0000","date_updated":"Thu, 30 Jul 2015 23:19:04 +0000",)"
         R"("emergency_status":"Active","emergency_address_sid":null,"emergency_address_status":"unregistered",)"
         R"("friendly_name":"Birou )" + std::to_string(i) + R"(","identity_sid":null,"origin":"twilio",)"
         R"("phone_number":"+4031)" + std::to_string(1000000 + i) + R"(","sid":")" + sid +
         R"(","sms_application_sid":"","sms_fallback_method":"POST","sms_fallback_url":"","sms_method":"POST",)"
         R"("sms_url":"","status_callback":"https://pub.example/twilio/status","status_callback_method":"POST",)"
         R"("trunk_sid":null,"uri":")" + base + R"(.json","voice_receive_mode":"voice","voice_application_sid":"",)"
         R"("voice_caller_id_lookup":false,"voice_fallback_method":"POST","voice_fallback_url":null,)"
         R"("voice_method":"POST","voice_url":"https://pub.example/twilio/voice","bundle_sid":null,)"
         R"("subresource_uris":{"assigned_add_ons":")" + base + R"(/AssignedAddOns.json"},"status":"in-use","type":"local"})";
}

std::string page_json(int count) {
  std::string out = R"({"end":999,"first_page_uri":"/x?PageSize=1000&Page=0","incoming_phone_numbers":[)";
  for (int i = 0; i < count; ++i) {
    // The comma goes before every entry but the first, so the array stays valid JSON for any
    // count, zero included.
    if (i) out += ',';
    out += number_json(i);
  }
  // The paging members are fixed for a page of 1000 and do not follow count. The next page address
  // is only text to be read here; nothing fetches it.
  out += R"(],"next_page_uri":"/2010-04-01/Accounts/AC/IncomingPhoneNumbers.json?PageSize=1000&Page=1",)"
         R"("page":0,"page_size":1000,"previous_page_uri":null,"start":0,"uri":"/x?PageSize=1000&Page=0"})";
  return out;
}

void BM_NumberPage1000(benchmark::State& state) {
  const std::string text = page_json(1000);
  for (auto _ : state) {
    auto page = json::read_text<numbers::twilio::NumberPage>(text);
    // The size is checked as well as the result, so a reader that drops entries cannot pass for a
    // fast one.
    if (!page || page->incoming_phone_numbers.size() != 1000) state.SkipWithError("page not read");
    benchmark::DoNotOptimize(page);
  }
  // Iterations times the length of the body lets the library report bytes per second.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_NumberPage1000)->Unit(benchmark::kMillisecond);

void BM_TwilioListItems(benchmark::State& state) {
  std::vector<numbers::twilio::RawNumber> listed;
  for (int i = 0; i < 100000; ++i) {
    numbers::twilio::RawNumber n;
    n.sid = sid_of("PN", i);
    n.phone_number = "+4031" + std::to_string(1000000 + i);
    // Every third number, starting with the first, has no friendly name, and every second has an
    // empty voice address, so the conversion meets both filled and missing values.
    if (i % 3) n.friendly_name = "Birou " + std::to_string(i);
    n.voice_url = i % 2 ? "https://pub.example/twilio/voice" : "";
    listed.push_back(std::move(n));
  }
  std::vector<numbers::NumberRecord> stored;
  // Steps of ten over the same indexes give 10,000 records whose sids all occur in the list, index
  // 0 among them. The record's own id takes another prefix and so differs from its sid.
  for (int i = 0; i < 100000; i += 10) {
    numbers::NumberRecord r;
    r.id = sid_of("nr", i);
    r.sid = sid_of("PN", i);
    stored.push_back(std::move(r));
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Both calls below consume their input by move, so each iteration needs fresh copies, made
    // while the clock is stopped. Moving from listed or stored directly would leave nothing
    // dependable for the second iteration.
    auto numbers = listed;
    auto records = stored;
    state.ResumeTiming();
    numbers::SidSet sids;
    // The set has to be filled before the list is built, because the entries take their imported
    // mark from it.
    telephony::carrier_numbers_collect(std::move(records), sids);
    auto items = numbers::twilio_list_entries(std::move(numbers), sids);
    // Entry 0 must be marked, as its sid is among the stored ones. The size is compared first, so
    // an empty result is reported without being indexed.
    if (items.size() != 100000 || !items[0].imported) state.SkipWithError("wrong items");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_TwilioListItems)->Unit(benchmark::kMillisecond);

}  // namespace
