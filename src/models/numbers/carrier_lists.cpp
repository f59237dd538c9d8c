#include "models/numbers/carrier_lists.hpp"

namespace corvane::numbers {

std::vector<TwilioListEntry> twilio_list_entries(std::vector<twilio::RawNumber> numbers,
                                                 const SidSet& stored_sids) {
  std::vector<TwilioListEntry> out;
  out.reserve(numbers.size());
  for (auto& n : numbers) {
    TwilioListEntry e;
    e.imported = stored_sids.count(n.sid) > 0;
    e.friendly_name = n.friendly_name ? std::move(*n.friendly_name) : n.phone_number;
    if (n.voice_url && !n.voice_url->empty()) e.voice_url = std::move(n.voice_url);
    e.sid = std::move(n.sid);
    e.e164 = std::move(n.phone_number);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<TelnyxListEntry> telnyx_list_entries(std::vector<telnyx::RawNumber> numbers,
                                                 const SidSet& stored_sids) {
  std::vector<TelnyxListEntry> out;
  out.reserve(numbers.size());
  for (auto& n : numbers) {
    TelnyxListEntry e;
    e.imported = stored_sids.count(n.id) > 0;
    if (n.connection_name && !n.connection_name->empty()) e.connection_name = std::move(n.connection_name);
    e.id = std::move(n.id);
    e.phone_number = std::move(n.phone_number);
    out.push_back(std::move(e));
  }
  return out;
}

std::string zadarma_normalise_number(std::string_view number) {
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.rfind("00", 0) == 0) digits.erase(0, 2);
  return "+" + digits;
}

std::vector<ZadarmaListEntry> zadarma_list_entries(std::vector<ZadarmaNumberEntry> numbers,
                                                   const SidSet& stored_sids,
                                                   const SidSet& stored_e164s) {
  std::vector<ZadarmaListEntry> out;
  out.reserve(numbers.size());
  for (auto& n : numbers) {
    ZadarmaListEntry e;
    e.e164 = zadarma_normalise_number(n.number);
    // Imported numbers keep the number as the carrier lists it in their sid.
    e.imported = stored_sids.count("zadarma:" + n.number) > 0 || stored_e164s.count(e.e164) > 0;
    e.id = std::move(n.id);
    if (n.sip_first && !n.sip_first->empty()) {
      e.sip = std::move(n.sip_first);
    } else if (n.sip_second) {
      e.sip = std::move(n.sip_second);
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> telnyx_sms_sids(std::vector<NumberRecord> telnyx_numbers) {
  std::vector<std::string> out;
  out.reserve(telnyx_numbers.size());
  for (auto& n : telnyx_numbers) out.push_back(std::move(n.sid));
  return out;
}

namespace {
bool has_forwarding(const NumberRecord& n) {
  return n.fallback_number && !n.fallback_number->empty();
}
}  // namespace

std::optional<std::string> exchange_forwarding_of_other(const std::vector<NumberRecord>& numbers,
                                                        std::optional<std::string_view> skip_id) {
  for (const auto& n : numbers) {
    if (skip_id && n.id == *skip_id) continue;
    if (has_forwarding(n)) return n.fallback_number;
  }
  return std::nullopt;
}

std::optional<NumberRecord> conflicting_forwarding(const std::vector<NumberRecord>& numbers,
                                                   const NumberRecord& number) {
  for (const auto& n : numbers) {
    if (n.id == number.id) continue;
    if (n.fallback_number != number.fallback_number) return n;
  }
  return std::nullopt;
}

std::optional<std::string> first_forwarding_number(const std::vector<NumberRecord>& numbers) {
  for (const auto& n : numbers) {
    if (has_forwarding(n)) return n.fallback_number;
  }
  return std::nullopt;
}

}  // namespace corvane::numbers
