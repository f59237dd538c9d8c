/*
 * Translates between Telnyx JSON and the program's types for the balance and for phone numbers.
 * The reading functions take an answer already in memory and do no I/O; the coroutines fetch it
 * and hand it to them. The changes to a number go through one PATCH helper that reports only
 * success or failure. The listing walks page by page until the carrier's page count, an empty page
 * or a fixed limit ends it.
 */
#include "telephony/telnyx/calls.hpp"

#include <cmath>

#include "db/numbers.hpp"
#include "json/record.hpp"
#include "telephony/carrier_answers.hpp"
#include "util/text.hpp"

namespace corvane::telnyx {

namespace {

// The listing answer as read: the records, and `meta` left as it came.
struct NumberPageDoc {
  // Optional, to tell a missing list, which is an error, from an empty one, which ends the
  // listing.
  std::optional<std::vector<RawNumber>> data;
  // Kept as raw JSON so that an odd page count does not make the records unreadable;
  // total_pages_of judges it later.
  std::optional<json::Value> meta;
};
CORVANE_JSON_RECORD(NumberPageDoc);
CORVANE_JSON_FIELDS(NumberPageDoc, "NumberPage",
                    json::field<&NumberPageDoc::data>("data", json::Default),
                    json::field<&NumberPageDoc::meta>("meta", json::Default))

const i18n::Text& number_label() { return db::texts::kNumberSubject; }

// Falls back to 1 for an unusable count, which makes the listing stop after the page in hand. A
// count of 3 or 3.0 gives 3, while 2.5, -1 or the text "3" gives 1.
std::uint64_t total_pages_of(const std::optional<json::Value>& meta) {
  if (!meta) return 1;
  const json::Value* total = json::member(*meta, "total_pages");
  if (!total) return 1;
  if (total->is_number_unsigned()) return total->get<std::uint64_t>();
  if (total->is_number_integer()) return total->get<std::int64_t>() >= 0 ? std::uint64_t(total->get<std::int64_t>()) : 1;
  if (total->is_number_float()) {
    const double d = total->get<double>();
    // The upper bound lies just under 2^64, beyond which converting the double would be undefined.
    if (d >= 0 && std::floor(d) == d && d < 1.8e19) return std::uint64_t(d);
  }
  return 1;
}

Async<Status> patch(TelnyxClient client, std::string path, json::Value body) {
  // The address is built first because the next statement moves the client away.
  std::string url = telnyx_url(client, path);
  auto op = telnyx_request_text(std::move(client), HttpRequest::make("PATCH", std::move(url)).json(body),
                                number_label());
  auto sent = co_await std::move(op);
  if (!sent) co_return std::move(sent).error();
  co_return Status{};
}

}  // namespace

Result<TelnyxBalance> telnyx_balance_read(const json::Value& doc) {
  static const json::Value null_value;
  const json::Value* data = json::member(doc, "data");
  // A missing "data" is replaced by null, so it ends in the same error as a missing balance
  // instead of a null pointer access.
  if (!data) data = &null_value;
  auto balance = telephony::json_amount(json::member(*data, "balance"));
  if (!balance) return telnyx_response_error(texts::kLabelBalance, "balance");
  TelnyxBalance out;
  out.balance = *balance;
  // Without a usable credit the balance itself stands in: a balance of 12.5 and nothing else gives
  // an available credit of 12.5 in USD.
  out.available_credit = telephony::json_amount(json::member(*data, "available_credit")).value_or(*balance);
  const std::string* currency = json::string_member(*data, "currency");
  out.currency = currency ? *currency : "USD";
  return out;
}

Result<TelnyxNumberPage> telnyx_number_page_read(std::string_view body) {
  auto doc = json::read_text<NumberPageDoc>(body);
  if (!doc) return telnyx_unexpected_response_error(texts::kLabelNumberList, doc.error().message);
  // The answer was readable JSON but had no list, so it is an error and not an account without
  // numbers.
  if (!doc->data) return telnyx_unexpected_response_error(texts::kLabelNumberList, "data: not a list");
  TelnyxNumberPage page;
  page.numbers = std::move(*doc->data);
  page.total_pages = total_pages_of(doc->meta);
  return page;
}

Async<Result<TelnyxBalance>> telnyx_balance(TelnyxClient client) {
  std::string url = telnyx_url(client, "/balance");
  auto op = telnyx_request(std::move(client), HttpRequest::get(std::move(url)), texts::kLabelBalance);
  auto doc = co_await std::move(op);
  if (!doc) co_return std::move(doc).error();
  co_return telnyx_balance_read(doc.value());
}

Async<Result<std::vector<RawNumber>>> telnyx_numbers_list(TelnyxClient client) {
  std::vector<RawNumber> out;
  // With a page count of 3, pages 1 to 3 are fetched and the loop ends there. Reaching the page
  // limit is not an error: the numbers gathered so far are returned as the result.
  for (std::uint32_t page = 1; page <= kNumberPageLimit; ++page) {
    HttpRequest request = HttpRequest::get(telnyx_url(client, "/phone_numbers"));
    request.query("page[number]", std::to_string(page));
    request.query("page[size]", std::to_string(kNumberPageSize));
    // The client is copied on each turn because the next page needs it again.
    auto op = telnyx_request_text(client, std::move(request), texts::kLabelNumberList);
    auto body = co_await std::move(op);
    // A failure on a later page discards the earlier ones, so a failed request cannot pass for a
    // shorter list.
    if (!body) co_return std::move(body).error();
    auto read = telnyx_number_page_read(body.value());
    if (!read) co_return std::move(read).error();
    if (read->numbers.empty()) break;
    out.insert(out.end(), std::make_move_iterator(read->numbers.begin()), std::make_move_iterator(read->numbers.end()));
    // The count comes from the page just read, so a total that changes during the listing is
    // followed.
    if (page >= read->total_pages) break;
  }
  co_return out;
}

Async<Result<RawNumber>> telnyx_number_get(TelnyxClient client, std::string id) {
  std::string url = telnyx_url(client, "/phone_numbers/" + telnyx_path_segment(id));
  auto op = telnyx_request(std::move(client), HttpRequest::get(std::move(url)), number_label());
  auto doc = co_await std::move(op);
  if (!doc) co_return std::move(doc).error();
  static const json::Value null_value;
  const json::Value* data = json::member(doc.value(), "data");
  // Without "data" the record reader gets null, and its own message ends up in the error.
  auto number = json::read_value<RawNumber>(data ? *data : null_value);
  if (!number) co_return telnyx_unexpected_response_error(number_label(), number.error().message);
  co_return std::move(number).value();
}

Async<Status> telnyx_number_set_connection(TelnyxClient client, std::string id,
                                           std::optional<std::string> connection_id) {
  json::Value body = json::Value::object();
  // No connection is sent as an explicit null, which differs from leaving the field out of a
  // PATCH: it asks for the present connection to be cleared.
  body["connection_id"] = connection_id ? json::Value(*connection_id) : json::Value();
  return patch(std::move(client), "/phone_numbers/" + telnyx_path_segment(id), std::move(body));
}

Async<Status> telnyx_number_voice_update(TelnyxClient client, std::string id, std::optional<std::string> forwards_to) {
  json::Value forwarding = json::Value::object();
  // The presence of a number is the switch: with none, forwarding is sent as off with an empty
  // target.
  forwarding["call_forwarding_enabled"] = forwards_to.has_value();
  forwarding["forwards_to"] = forwards_to.value_or("");
  forwarding["forwarding_type"] = "on-failure";
  json::Value body = json::Value::object();
  body["call_forwarding"] = std::move(forwarding);
  return patch(std::move(client), "/phone_numbers/" + telnyx_path_segment(id) + "/voice", std::move(body));
}

Async<Status> telnyx_number_hd_voice(TelnyxClient client, std::string id) {
  json::Value body = json::Value::object();
  // Uses the same path as the connection change but names only its own field, so the connection is
  // not part of this request.
  body["hd_voice_enabled"] = true;
  return patch(std::move(client), "/phone_numbers/" + telnyx_path_segment(id), std::move(body));
}

}  // namespace corvane::telnyx
