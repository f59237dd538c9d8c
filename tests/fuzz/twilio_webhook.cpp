// A carrier webhook as the loopback server hands it over: the input's first
// line is the request target, then header lines ("name: value") up to a
// blank line, then the form body. The form is decoded (and, written again,
// must decode the same), and the signature check runs on it as received
// and once more signed with the account's token over the URL it called,
// which must pass.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "telephony/routes/request_verify.hpp"
#include "telephony/signature.hpp"
#include "util/percent.hpp"

using namespace corvane;
using namespace corvane::telephony;

namespace {

std::string_view line_take(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view target = line_take(rest);
  HeaderList headers;
  while (!rest.empty()) {
    const std::string_view line = line_take(rest);
    if (line.empty()) break;
    const auto colon = line.find(':');
    headers.emplace_back(std::string(line.substr(0, colon)),
                         colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
  }
  auto form = util::form_decode(rest);
  if (!form) return 0;
  if (util::form_decode(util::form_body(*form)) != form) {
    std::fprintf(stderr, "a form we wrote did not decode the same\n");
    std::abort();
  }
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string base = "https://calls.example.test";
  (void)twilio_request_verify_with(token, base, headers, target, *form);
  (void)twilio_signature_url_variants(target);
  // The server hands over an origin-form target: the path and query.
  if (!target.starts_with('/')) return 0;
  HeaderList signed_headers = headers;
  const std::string url = base + std::string(target);
  signed_headers.insert(signed_headers.begin(), {"X-Twilio-Signature", twilio_signature_compute(token, url, *form)});
  auto outcome = twilio_request_verify_with(token, base, signed_headers, target, *form);
  if (!std::holds_alternative<VerifiedRequest>(outcome)) {
    std::fprintf(stderr, "a request signed with the account's token was refused\n");
    std::abort();
  }
  return 0;
}
