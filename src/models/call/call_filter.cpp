/*
 * Reads what the call pages ask for and works out the paging numbers. A CallFilter is mapped by
 * the field macro, while the CallSelection union has a hand-written codec: it reads the `kind`
 * tag, picks the variant's record description and stores the result. Text input is parsed to a
 * value first and then takes the same path as a value argument.
 */
#include "models/call/call_filter.hpp"

#include <algorithm>

namespace corvane {

// No member is required: `{}` is the empty query, and a short array leaves
// the remaining members unset.
CORVANE_JSON_FIELDS(CallFilter, "CallFilter",
                    json::field<&CallFilter::query>("query", json::Default),
                    json::field<&CallFilter::agent_id>("agent_id", json::Default),
                    json::field<&CallFilter::status>("status", json::Default),
                    json::field<&CallFilter::outcome>("outcome", json::Default),
                    json::field<&CallFilter::mode>("mode", json::Default),
                    json::field<&CallFilter::source>("source", json::Default),
                    json::field<&CallFilter::from_ms>("from_ms", json::Default),
                    json::field<&CallFilter::to_ms>("to_ms", json::Default),
                    json::field<&CallFilter::tests>("tests", json::Default),
                    json::field<&CallFilter::finished>("finished", json::Default),
                    json::field<&CallFilter::page>("page", json::Default),
                    json::field<&CallFilter::page_size>("page_size", json::Default))
CORVANE_JSON_REGISTER(CallFilter);

namespace {

// A union variant is named "struct variant CallSelection::Ids" in errors.
template <class T>
json::RecordDesc variant_desc(std::string_view variant, std::initializer_list<json::FieldDesc> fields) {
  json::RecordDesc d = json::record<T>("CallSelection::" + std::string(variant), fields);
  // Replaces the expected text after the record is built, because it reuses the full name held in
  // d.name.
  d.expected = "struct variant " + d.name;
  return d;
}

}  // namespace

// The description is built on the first call and kept for the program's life, so the returned
// reference stays valid.
const json::RecordDesc& json_record(json::Tag<CallSelectionIds>) {
  static const json::RecordDesc d =
      variant_desc<CallSelectionIds>("Ids", {json::field<&CallSelectionIds::ids>("ids")});
  return d;
}
const json::RecordDesc& json_record(json::Tag<CallSelectionFilter>) {
  static const json::RecordDesc d =
      variant_desc<CallSelectionFilter>("Filter", {json::field<&CallSelectionFilter::filter>("filter")});
  return d;
}
// Both members are listed without json::Default; the filter itself may be `{}`.
const json::RecordDesc& json_record(json::Tag<CallSelectionCallers>) {
  static const json::RecordDesc d = variant_desc<CallSelectionCallers>(
      "Callers", {json::field<&CallSelectionCallers::call_ids>("call_ids"),
                  json::field<&CallSelectionCallers::filter>("filter")});
  return d;
}

std::uint32_t call_page_number(std::optional<std::uint32_t> page) {
  // The dereference is reached only when page holds a nonzero value.
  return page.value_or(0) == 0 ? 1 : *page;
}

std::uint32_t call_page_size(std::optional<std::uint32_t> page_size, std::uint32_t fallback) {
  // The fallback is returned as given, outside the clamp, so a caller must pass one already in
  // range.
  if (!page_size) return fallback;
  return std::clamp<std::uint32_t>(*page_size, 1, kCallPageSizeMax);
}

std::uint64_t call_page_offset(std::uint32_t page, std::uint32_t page_size) {
  // Page 3 of 25 skips 50. Page 0 is caught before the subtraction, which would wrap to
  // 4294967295, and the cast comes first so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(page == 0 ? 0 : page - 1) * page_size;
}

Result<std::optional<CallFilter>> call_filter_arg_read(const json::Value* arg) {
  // Null ends here as success with none; a value of the wrong shape is an error instead.
  if (arg == nullptr || arg->is_null()) return std::optional<CallFilter>();
  CV_TRY(filter, json::read_value<CallFilter>(*arg));
  return std::optional<CallFilter>(std::move(filter));
}

}  // namespace corvane

namespace corvane::json {

namespace {

constexpr std::string_view kSelectionExpected = "internally tagged enum CallSelection";

template <class T>
bool read_variant(ValueReader& c, const Value& v, CallSelection& out) {
  // Reads into a local first, so a failed read leaves the caller's selection as it was.
  T variant;
  if (!Codec<T>::read_value(c, v, variant)) return false;
  // The alternative stored here also decides kind(), which casts the variant index; the
  // enumerators must therefore keep the order of the variant's alternatives.
  out.v = std::move(variant);
  return true;
}

}  // namespace

// The whole object is held first, so `kind` may stand anywhere; the tag is
// then an extra key for the variant's reader, which skips it.
bool Codec<CallSelection>::read_value(ValueReader& c, const Value& v, CallSelection& out) {
  if (!v.is_object()) return c.fail(invalid_type(describe(v), kSelectionExpected));
  auto tag = v.find("kind");
  if (tag == v.end()) return c.fail("missing field `kind`");
  CallSelectionKind kind{};
  if (!Codec<CallSelectionKind>::read_value(c, *tag, kind)) return false;
  switch (kind) {
    case CallSelectionKind::ids: return read_variant<CallSelectionIds>(c, v, out);
    case CallSelectionKind::filter: return read_variant<CallSelectionFilter>(c, v, out);
    case CallSelectionKind::callers: return read_variant<CallSelectionCallers>(c, v, out);
  }
  // Reached only if kind holds a value outside the three cases.
  return c.fail("missing field `kind`");
}

bool Codec<CallSelection>::read_text(TextReader& r, CallSelection& out) {
  int ch = r.peek_ws();
  if (ch < 0) return r.fail_peek("EOF while parsing a value");
  // Rejects anything but an object before parsing, with the same expected text as the value path.
  if (ch != '{') return r.invalid_type_here(kSelectionExpected);
  Value v;
  if (!r.parse_value(v)) return false;
  ValueReader c;
  if (!read_value(c, v, out)) {
    // The message was collected by the value reader, so it is moved to the text reader, whose
    // caller looks there.
    r.fail(std::move(c.error));
    return r.fix();
  }
  return true;
}

void Codec<CallSelection>::write(std::string& out, const CallSelection& s) {
  // The variant's own object with the tag put first.
  std::string body;
  std::visit([&](const auto& variant) { json::append_text(body, variant); }, s.v);
  out += "{\"kind\":";
  Codec<CallSelectionKind>::write(out, s.kind());
  // An empty body is `{}`, two characters, and needs no comma after the tag.
  if (body.size() > 2) out += ',';
  // Copying from index 1 drops the body's opening brace, already written before the tag:
  // `{"ids":["a"]}` becomes `{"kind":"ids","ids":["a"]}`.
  out.append(body, 1, std::string::npos);
}

Value Codec<CallSelection>::to_value(const CallSelection& s) {
  Value v = std::visit([](const auto& variant) { return json::to_value(variant); }, s.v);
  // The tag is added to the variant's own object, so its members stay beside `kind` and not under
  // it.
  v["kind"] = Codec<CallSelectionKind>::to_value(s.kind());
  return v;
}

}  // namespace corvane::json

namespace corvane {
CORVANE_JSON_REGISTER(CallSelection);
}  // namespace corvane
