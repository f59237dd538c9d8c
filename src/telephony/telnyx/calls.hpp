#pragma once
// The Telnyx calls about the account and its numbers: the balance, every
// number page by page, one number, a number's connection and its call
// forwarding. Each chooses its label, builds its address and body, sends
// through telnyx_request and reads what it needs of the answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/numbers/carrier_numbers.hpp"
#include "telephony/telnyx/api.hpp"

namespace corvane::telnyx {

using RawNumber = numbers::telnyx::RawNumber;

inline constexpr std::uint32_t kNumberPageSize = 250;
inline constexpr std::uint32_t kNumberPageLimit = 200;

struct TelnyxBalance {
  std::string currency;  // "USD" when the answer names none
  double balance = 0;
  double available_credit = 0;  // the balance when the answer gives none
};

// One page of the number listing: its records and the page count the
// answer gives (1 when it gives none that is usable).
struct TelnyxNumberPage {
  std::vector<RawNumber> numbers;
  std::uint64_t total_pages = 1;
};

Async<Result<TelnyxBalance>> telnyx_balance(TelnyxClient client);
// Every number of the account, pages of 250 read one after another (200
// pages at most); any failure drops what was read.
Async<Result<std::vector<RawNumber>>> telnyx_numbers_list(TelnyxClient client);
Async<Result<RawNumber>> telnyx_number_get(TelnyxClient client, std::string id);
// PATCH {"connection_id": id or null}.
Async<Status> telnyx_number_set_connection(TelnyxClient client, std::string id,
                                           std::optional<std::string> connection_id);
// PATCH of the number's voice settings: forwarding on failure to the target,
// or off (an empty target) without one.
Async<Status> telnyx_number_voice_update(TelnyxClient client, std::string id, std::optional<std::string> forwards_to);
// PATCH {"hd_voice_enabled": true}.
Async<Status> telnyx_number_hd_voice(TelnyxClient client, std::string id);

// The balance answer read (`data.balance` required).
Result<TelnyxBalance> telnyx_balance_read(const json::Value& doc);
// One listing page's body read: `data` must be a list of readable records.
Result<TelnyxNumberPage> telnyx_number_page_read(std::string_view body);

}  // namespace corvane::telnyx
