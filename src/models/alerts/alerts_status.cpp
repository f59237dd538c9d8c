#include "models/alerts/alerts_status.hpp"

#include "models/alerts/mask.hpp"

namespace corvane::alerts {

std::string web2sms_api_key_mask(std::string_view key) {
  return mask_ends(key, 4).value_or("••••");
}

bool web2sms_api_key_is_mask_of(std::string_view given, std::string_view stored) {
  return given == web2sms_api_key_mask(stored);
}

}  // namespace corvane::alerts
