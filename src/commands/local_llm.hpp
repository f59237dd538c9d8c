#pragma once
// The commands `local_llm_status` and `local_llm_set_endpoint` (registered
// in the command table by their own unit).
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

// The typed address without blanks around it or trailing "/"; an empty one
// is `invalid_input` naming the default address as the example.
Result<std::string> local_llm_endpoint_clean(std::string_view url);

}  // namespace corvane
