#pragma once
// List operations of the carrier number commands: the import-picker entries
// built from a carrier's numbers, and searches of the stored numbers for
// forwarding numbers. Every operation keeps its input order.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/numbers/carrier_numbers.hpp"
#include "models/numbers/number_record.hpp"

namespace corvane::numbers {

struct TwilioListEntry {
  std::string sid;
  std::string e164;
  std::string friendly_name;
  std::optional<std::string> voice_url;
  bool imported = false;
  friend bool operator==(const TwilioListEntry&, const TwilioListEntry&) = default;
};

struct TelnyxListEntry {
  std::string id;
  std::string phone_number;
  std::optional<std::string> connection_name;
  bool imported = false;
  friend bool operator==(const TelnyxListEntry&, const TelnyxListEntry&) = default;
};

// A Zadarma number as the Zadarma client lists it: its id, the number as
// the carrier writes it, and its SIP line id and name.
struct ZadarmaNumberEntry {
  std::string id;
  std::string number;
  std::optional<std::string> sip_first;
  std::optional<std::string> sip_second;
};

struct ZadarmaListEntry {
  std::string id;
  std::string e164;
  std::optional<std::string> sip;
  bool imported = false;
  friend bool operator==(const ZadarmaListEntry&, const ZadarmaListEntry&) = default;
};

using SidSet = std::set<std::string, std::less<>>;

std::vector<TwilioListEntry> twilio_list_entries(std::vector<twilio::RawNumber> numbers,
                                                 const SidSet& stored_sids);
std::vector<TelnyxListEntry> telnyx_list_entries(std::vector<telnyx::RawNumber> numbers,
                                                 const SidSet& stored_sids);
std::vector<ZadarmaListEntry> zadarma_list_entries(std::vector<ZadarmaNumberEntry> numbers,
                                                   const SidSet& stored_sids,
                                                   const SidSet& stored_e164s);

// Digits only, one leading "00" dropped, "+" in front.
std::string zadarma_normalise_number(std::string_view number);

// The `sid` of every given number (the stored Telnyx numbers), in order.
std::vector<std::string> telnyx_sms_sids(std::vector<NumberRecord> telnyx_numbers);

// The first non-empty fallback number among the numbers other than `skip_id`.
std::optional<std::string> exchange_forwarding_of_other(const std::vector<NumberRecord>& numbers,
                                                        std::optional<std::string_view> skip_id);

// The first other number whose fallback number differs from `number`'s
// (absent and present differ; two absent are equal; texts compared exactly).
std::optional<NumberRecord> conflicting_forwarding(const std::vector<NumberRecord>& numbers,
                                                   const NumberRecord& number);

// The first non-empty fallback number of the list.
std::optional<std::string> first_forwarding_number(const std::vector<NumberRecord>& numbers);

}  // namespace corvane::numbers
