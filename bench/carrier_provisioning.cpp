// Carrier provisioning's per-request work: the Zadarma signature of one
// request (its sorted, encoded parameters and the Authorization header;
// target 5 µs), and one page of 250 Telnyx numbers read into records
// (target 2 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "telephony/telnyx/calls.hpp"
#include "telephony/zadarma/sign.hpp"

namespace {

using namespace corvane;

void BM_ZadarmaSign(benchmark::State& state) {
  for (auto _ : state) {
    const std::string query = zadarma::sorted_query_string({{"number", "0040310000001"}, {"sip_id", "555001"}});
    std::string header =
        zadarma::zadarma_authorization("zk0123456789abcdef", "/v1/direct_numbers/set_sip_id/", query, "zs0123456789abcdef");
    benchmark::DoNotOptimize(header);
  }
}
BENCHMARK(BM_ZadarmaSign);

// A listing page as Telnyx writes it: each number with the members the
// carrier sends, most of them skipped by the reader.
std::string telnyx_page(int count) {
  std::string body = R"({"data":[)";
  for (int i = 0; i < count; ++i) {
    if (i) body += ',';
    const std::string n = std::to_string(1000000 + i);
    body += R"({"id":"1293384261075731)" + n + R"(","record_type":"phone_number","phone_number":"+1312)" + n +
            R"(","status":"active","tags":["tag_1","tag_2"],"external_pin":null,"connection_id":"1293384261075731499",)"
            R"("connection_name":"Corvane corvane0123456789","customer_reference":"MY REF 001",)"
            R"("messaging_profile_id":"abc85f64-5717-4562-b3fc-2c9600000000","messaging_profile_name":"regional",)"
            R"("billing_group_id":"86f58db9-0fe3-4adc-9d1f-46e66e6e9323","emergency_enabled":true,)"
            R"("emergency_address_id":"1315261609962112019","call_forwarding_enabled":true,"cnam_listing_enabled":true,)"
            R"("caller_id_name_enabled":true,"call_recording_enabled":true,"t38_fax_gateway_enabled":true,)"
            R"("purchased_at":"2019-10-23T18:10:00.000Z","created_at":"2019-10-23T18:10:00.000Z",)"
            R"("updated_at":"2019-10-24T18:10:00.000Z","number_level_routing":"disabled","phone_number_type":"local"})";
  }
  body += R"(],"meta":{"total_pages":3,"total_results":610,"page_number":1,"page_size":250}})";
  return body;
}

void BM_TelnyxNumberPage(benchmark::State& state) {
  const std::string body = telnyx_page(250);
  for (auto _ : state) {
    auto page = telnyx::telnyx_number_page_read(body);
    if (!page || page->numbers.size() != 250) state.SkipWithError("page not read");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(BM_TelnyxNumberPage)->Unit(benchmark::kMicrosecond);

}  // namespace
