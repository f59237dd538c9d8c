#pragma once
// Small pieces shared by the language-model stream parsers: reading members
// of a provider's JSON chunk leniently, and the texts every parser words its
// errors with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "json/value.hpp"
#include "providers/llm_event.hpp"
#include "providers/sse.hpp"

namespace corvane::llm_stream {

// The event's data without white space at both ends.
std::string_view trimmed_data(const SseEvent& ev);

// The member `key` of `v` when `v` is an object and the member exists.
const json::Value* member(const json::Value& v, std::string_view key);
// The value at a JSON pointer such as "/response/usage", when present.
const json::Value* at_pointer(const json::Value& v, std::string_view pointer);

// The member as a string, when it is one.
std::optional<std::string> string_member(const json::Value& v, std::string_view key);
// The member as text: a string's own text, anything else the empty text.
std::string text_member(const json::Value& v, std::string_view key);
// A non-negative integer as a count (kept to its low 32 bits), else nothing.
std::optional<std::uint32_t> count_of(const json::Value* v);
std::optional<std::uint32_t> count_member(const json::Value& v, std::string_view key);

// The event kind: the member "type" when a string, else the SSE event name,
// else the empty text.
std::string event_kind(const json::Value& chunk, const SseEvent& ev);

// "The model's streaming response is invalid."
std::string invalid_stream_message();
// "unknown error" in the current language.
std::string unknown_error_words();

}  // namespace corvane::llm_stream

namespace corvane {
// "stop", "tool_calls", "max_tokens" or "other".
std::string_view stop_reason_word(StopReason r);
// One record as one line: "text: T", "tool_call_start: INDEX ID NAME",
// "tool_call_args: INDEX FRAGMENT", "provider_data: JSON" (compact),
// "done: REASON IN/OUT" ("-" without usage).
std::string llm_event_line(const LlmStreamEvent& ev);
}  // namespace corvane

namespace corvane::texts {
extern const i18n::Text kLlmStreamInvalid;
extern const i18n::Text kLlmUnknownError;
}  // namespace corvane::texts
