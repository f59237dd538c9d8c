#pragma once
// One row of a record table: a record read from an input and written back,
// or the read error it must give.
#include <string>
#include <vector>

#include "json/record.hpp"

namespace corvane::rectest {

enum class From { Text, Value };

struct Case {
  std::string record;  // registered record name, "AgentInput"
  std::string input;
  // The record written back as compact text, or the error that the read
  // must fail with (without the " at line … column …" tail) when `fails`.
  std::string expect;
  bool fails = false;
  From from = From::Text;
};

inline Case ok(std::string record, std::string input, std::string out) {
  return Case{std::move(record), std::move(input), std::move(out), false, From::Text};
}
inline Case bad(std::string record, std::string input, std::string error) {
  return Case{std::move(record), std::move(input), std::move(error), true, From::Text};
}
inline Case ok_value(std::string record, std::string input, std::string out) {
  return Case{std::move(record), std::move(input), std::move(out), false, From::Value};
}
inline Case bad_value(std::string record, std::string input, std::string error) {
  return Case{std::move(record), std::move(input), std::move(error), true, From::Value};
}

// Runs every row through the registered record; failures name the row.
void run_cases(const std::vector<Case>& cases);

// A general value parsed by the project's reader (the input must be valid).
json::Value parse_value(std::string_view text);
// A record turned into a general value and written (keys in byte order).
template <class T>
std::string value_text(const T& rec) {
  return json::dump(json::to_value(rec));
}

}  // namespace corvane::rectest
