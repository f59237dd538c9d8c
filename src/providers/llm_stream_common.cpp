/*
 * Gives stream parsers tolerant access to JSON and renders finished events as text. The readers
 * build on one member lookup that answers nullptr for anything absent, so a parser can probe a
 * chunk of unknown shape without checking each level. Pointers and views returned here refer into
 * the caller's value or event, which must outlive them.
 */
#include "providers/llm_stream_common.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kLlmStreamInvalid, "providers.llm.stream_invalid",
             "Răspunsul în streaming al modelului este invalid.",
             "The model's streaming response is invalid.",
             "La risposta in streaming del modello non è valida.",
             "La respuesta en streaming del modelo no es válida.");
CORVANE_TEXT(kLlmUnknownError, "providers.llm.unknown_error",
             "eroare necunoscută",
             "unknown error",
             "errore sconosciuto",
             "error desconocido");
}  // namespace texts

namespace llm_stream {

std::string_view trimmed_data(const SseEvent& ev) { return util::trim(ev.data); }

// A member that is present but JSON null gives a valid pointer to a null value; nullptr means it
// is absent or `v` is not an object.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Follows a path of object keys, one '/' part per round. For "/usage/total" the first round takes
// "usage" and moves `pos` from 0 to 6, the second takes "total". An empty path gives `v` itself,
// and one without a leading '/' gives nullptr. Arrays are not entered, so "/choices/0" finds
// nothing in a list, and '~' escapes are not decoded.
const json::Value* at_pointer(const json::Value& v, std::string_view pointer) {
  const json::Value* cur = &v;
  std::size_t pos = 0;
  while (pos < pointer.size() && cur) {
    if (pointer[pos] != '/') return nullptr;
    std::size_t next = pointer.find('/', pos + 1);
    if (next == std::string_view::npos) next = pointer.size();
    cur = member(*cur, pointer.substr(pos + 1, next - pos - 1));
    pos = next;
  }
  return cur;
}

std::optional<std::string> string_member(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A missing member and an empty string look the same here; use `string_member` where the
// difference matters.
std::string text_member(const json::Value& v, std::string_view key) {
  auto s = string_member(v, key);
  return s ? std::move(*s) : std::string();
}

// Null, negative numbers, fractions and non-numbers all give nullopt, so an absent count is not
// mistaken for 0.
std::optional<std::uint32_t> count_of(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> count_member(const json::Value& v, std::string_view key) {
  return count_of(member(v, key));
}

// The `type` inside the JSON wins over the event name of the stream, which serves as the fallback;
// with neither, the kind is empty.
std::string event_kind(const json::Value& chunk, const SseEvent& ev) {
  if (auto t = string_member(chunk, "type")) return std::move(*t);
  if (ev.event) return *ev.event;
  return {};
}

std::string invalid_stream_message() { return i18n::tr(texts::kLlmStreamInvalid); }
std::string unknown_error_words() { return i18n::tr(texts::kLlmUnknownError); }

}  // namespace llm_stream

std::string_view stop_reason_word(StopReason r) {
  switch (r) {
    case StopReason::Stop: return "stop";
    case StopReason::ToolCalls: return "tool_calls";
    case StopReason::MaxTokens: return "max_tokens";
    // Leaves the switch so that `Other` and values outside the enum share the word below.
    case StopReason::Other: break;
  }
  return "other";
}

// Text is inserted unescaped, so a delta that contains a line break spreads over several lines.
std::string llm_event_line(const LlmStreamEvent& ev) {
  // One overload per alternative of the event variant; `std::visit` stops compiling if a new
  // alternative has none.
  struct Line {
    std::string operator()(const llm::TextDelta& e) const { return "text: " + e.text; }
    std::string operator()(const llm::ToolCallStart& e) const {
      return fmt::format("tool_call_start: {} {} {}", e.index, e.id, e.name);
    }
    std::string operator()(const llm::ToolCallArgsDelta& e) const {
      return fmt::format("tool_call_args: {} {}", e.index, e.text);
    }
    std::string operator()(const llm::ProviderTurnContent& e) const { return "provider_data: " + json::dump(e.value); }
    std::string operator()(const llm::Finished& e) const {
      // The dash keeps unreported usage apart from zero tokens: "done: stop -" against "done: stop
      // 0/0".
      if (!e.usage) return fmt::format("done: {} -", stop_reason_word(e.reason));
      return fmt::format("done: {} {}/{}", stop_reason_word(e.reason), e.usage->input_tokens, e.usage->output_tokens);
    }
  };
  return std::visit(Line{}, ev);
}
}  // namespace corvane
