/*
 * Chooses the SIP region and supplies the values from which a Telnyx credential connection is
 * built. The region found from phone numbers and time zone leads to an ordered list of registrar
 * hosts, held in constant tables. A generated name satisfies the credential name rule, and the
 * settings body is put together from the names and password given. The functions share no changing
 * state and can be called in any order.
 */
#include "telephony/telnyx/connection.hpp"

#include <array>

#include "db/numbers_rules.hpp"
#include "util/ids.hpp"

namespace corvane::telnyx {

namespace {

constexpr std::array<std::string_view, 8> kCanadianZones = {
    "America/Toronto",  "America/Halifax",  "America/Montreal",  "America/Edmonton",
    "America/Winnipeg", "America/St_Johns", "America/Vancouver", "America/Regina"};

constexpr std::string_view kGlobalHost = "sip.telnyx.com";
constexpr std::array<std::string_view, 3> kEuropeHosts = {"sip.telnyx.eu", "eu.sip.telnyx.com", kGlobalHost};
constexpr std::array<std::string_view, 2> kAustraliaHosts = {"au.sip.telnyx.com", kGlobalHost};
constexpr std::array<std::string_view, 2> kCanadaHosts = {"ca.sip.telnyx.com", kGlobalHost};
constexpr std::array<std::string_view, 1> kDefaultHosts = {kGlobalHost};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Each number votes by country code: 61 for Australia, a first digit of 3 or 4 for Europe, the
// rest for other. So +40 counts as Europe and +1 as other. Numbers without a code do not vote.
TelnyxRegion telnyx_region_pick(std::span<const std::string> numbers, std::optional<std::string_view> time_zone) {
  std::size_t europe = 0, australia = 0, other = 0;
  for (const auto& number : numbers) {
    const auto code = db::number_country_code(number);
    if (!code || code->empty()) continue;
    if (*code == "61") {
      ++australia;
    } else if ((*code)[0] == '3' || (*code)[0] == '4') {
      ++europe;
    } else {
      ++other;
    }
  }
  const std::string_view zone = time_zone.value_or("");
  bool canadian = false;
  for (auto z : kCanadianZones) canadian = canadian || (time_zone && zone == z);
  // What the votes for other stand for: Canada when the time zone is one of the listed ones, the
  // default region otherwise.
  const TelnyxRegion fallback = canadian ? TelnyxRegion::canada : TelnyxRegion::default_;
  if (europe == 0 && australia == 0) {
    // Votes for other outrank the time zone's continent: a single +1 number with Europe/Rome gives
    // the default region, while no coded number at all with that zone gives Europe.
    if (other > 0) return fallback;
    if (zone.starts_with("Europe/") || zone.starts_with("Africa/")) return TelnyxRegion::europe;
    if (zone.starts_with("Australia/") || zone.starts_with("Pacific/Auckland")) return TelnyxRegion::australia;
    return fallback;
  }
  // A later group wins a tie with an earlier one.
  TelnyxRegion best = TelnyxRegion::europe;
  // With counts 2, 2 and 1, Australia replaces Europe on the tie and other stays behind, as 1 is
  // less than 2. The tests for more than zero keep a group without votes from winning.
  std::size_t best_count = europe;
  if (australia > 0 && australia >= best_count) best = TelnyxRegion::australia, best_count = australia;
  if (other > 0 && other >= best_count) best = fallback;
  return best;
}

// The spans point into constants that live as long as the program, so callers may keep them. A
// value outside the enum also gets the default list.
std::span<const std::string_view> telnyx_region_hosts(TelnyxRegion region) {
  switch (region) {
    case TelnyxRegion::europe: return kEuropeHosts;
    case TelnyxRegion::australia: return kAustraliaHosts;
    case TelnyxRegion::canada: return kCanadaHosts;
    case TelnyxRegion::default_: break;
  }
  return kDefaultHosts;
}

bool telnyx_credential_name_valid(std::string_view name) {
  if (name.size() < 4 || name.size() > 32 || !ascii_letter(name[0])) return false;
  for (char c : name) {
    if (!ascii_letter(c) && !ascii_digit(c)) return false;
  }
  return true;
}

// Five bytes give ten digits, a byte of 0xA7 becoming "a7". The name is 7 + 10 = 17 characters and
// starts with a letter, so it passes telnyx_credential_name_valid. The version and variant bits of
// a UUID lie beyond these bytes, so all ten digits are random.
std::string telnyx_connection_name() {
  static constexpr char hex[] = "0123456789abcdef";
  const auto bytes = ids_detail::uuid_v4_bytes();
  std::string out = "corvane";
  for (std::size_t i = 0; i < 5; ++i) {
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0x0F];
  }
  return out;
}

json::Value telnyx_connection_settings(std::string_view user_name, std::string_view password,
                                       std::string_view connection_name) {
  // nlohmann's object keeps its keys sorted: the body goes out in byte order.
  json::Value inbound = json::Value::object();
  inbound["ani_number_format"] = "+E.164";
  inbound["codecs"] = json::Value::array({"G722", "G711U", "G711A"});
  inbound["dnis_number_format"] = "+e164";
  json::Value body = json::Value::object();
  body["active"] = true;
  body["anchorsite_override"] = "Latency";
  body["connection_name"] = std::string(connection_name);
  body["dtmf_type"] = "RFC 2833";
  body["inbound"] = std::move(inbound);
  body["password"] = std::string(password);
  body["sip_uri_calling_preference"] = "disabled";
  body["user_name"] = std::string(user_name);
  return body;
}

// An empty id is treated as absent, so callers need only test whether there is a value.
std::optional<std::string> sip_account_telnyx_connection_id(const sip::SipAccount& account) {
  const auto& telnyx = account.config.telnyx;
  if (!telnyx || !telnyx->connection_id || telnyx->connection_id->empty()) return std::nullopt;
  return telnyx->connection_id;
}

}  // namespace corvane::telnyx
