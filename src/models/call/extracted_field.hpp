#pragma once
// One fact the end-of-call summary pulled out of the transcript; a call keeps
// a list of them (`calls.extracted`).
#include <string>

#include "json/record.hpp"

namespace corvane {

struct ExtractedField {
  std::string key;    // snake_case kind of information
  std::string label;  // for people
  std::string value;  // as said in the call
  bool operator==(const ExtractedField&) const = default;
};
CORVANE_JSON_RECORD(ExtractedField);

}  // namespace corvane
