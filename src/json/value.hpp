#pragma once
// General JSON values: any JSON held as nlohmann::json, whose objects keep
// each key once, in ascending byte order. Read and written only through the
// functions here (never nlohmann's parse/dump): strict reading with exact
// error texts, compact writing with the shortest float forms.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace corvane::json {

using Value = nlohmann::json;

// Reads exactly one JSON value (white space around it allowed). A key given
// twice keeps its later value. Error message: "... at line L column C".
Result<Value> parse(std::string_view text);

// Compact text: no white space, keys in the value's (byte) order, integers
// exact, floats in shortest form ("1.0", "1e16"), non-finite floats as null,
// invalid UTF-8 in strings as U+FFFD.
std::string dump(const Value& v);
void append_value(std::string& out, const Value& v);

// The member `name` of an object, or null (not an object, or no such member).
const Value* member(const Value& v, std::string_view name);
// The member when it is a string, else null.
const std::string* string_member(const Value& v, std::string_view name);

// The error record of a failed read: code invalid_input, message exactly the
// reader's text (callers wrap it as their own rules say).
AppError read_error(std::string message);

}  // namespace corvane::json
