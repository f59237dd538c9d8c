#pragma once
// Checks of a model's tool arguments against the tool's input schema (a
// subset of JSON Schema: anyOf, type, enum, required, properties, items),
// and the reasoning a provider returned with an answer reduced to text.
// Messages are worded in the interface language.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "i18n/text.hpp"
#include "json/value.hpp"

namespace corvane::engine {

extern const i18n::Text kToolArgsNotJson;
extern const i18n::Text kToolArgsNotObject;
extern const i18n::Text kSchemaTopLabel;
extern const i18n::Text kSchemaNoForm;
extern const i18n::Text kSchemaWrongType;
extern const i18n::Text kSchemaNotAllowed;
extern const i18n::Text kSchemaRequiredMissing;
extern const i18n::Text kSchemaUnknownArgument;

// The argument object, or the message of the first problem. Blank text
// stands for an empty object.
std::variant<json::Value, std::string> tool_args_validate(const json::Value& schema, std::string_view args);

// None when the value fits, else the message of the first problem. Below
// depth 12 values are accepted unchecked.
std::optional<std::string> json_schema_check(const json::Value& schema, const json::Value& value,
                                             std::string_view path, std::size_t depth);

struct ReasoningText {
  std::optional<std::string> reasoning;
  bool reasoning_hidden = false;
  bool operator==(const ReasoningText&) const = default;
};

// The readable reasoning of one answer (chat-style object or list of
// content parts); hidden when something was withheld and nothing is readable.
ReasoningText reasoning_text_extract(const std::optional<json::Value>& raw);

}  // namespace corvane::engine
