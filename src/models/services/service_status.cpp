#include "models/services/service_status.hpp"

#include "models/alerts/mask.hpp"

namespace corvane::services {

std::string twilio_sid_mask(std::string_view sid) {
  return alerts::mask_ends(sid, 4).value_or(std::string(sid));
}

}  // namespace corvane::services
