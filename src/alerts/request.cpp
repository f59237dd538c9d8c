/*
 * Supplies what the alert channels share around a request: a localized error for an exchange that
 * failed, and the base address to build URLs on.
 */
#include "alerts/request.hpp"

#include "db/access.hpp"
#include "util/text.hpp"

namespace corvane::alerts {

namespace texts {
// After the key come the Romanian, English, Italian and Spanish wordings; their placeholders are
// filled in the order of the i18n::tr arguments.
CORVANE_TEXT(kAlertTimeout, "alerts.request.timeout", "{} nu a răspuns la timp.", "{} didn't respond in time.",
             "{} non ha risposto in tempo.", "{} no respondió a tiempo.");
CORVANE_TEXT(kAlertNetwork, "alerts.request.network", "Nu am putut contacta {}: {}", "Couldn't reach {}: {}",
             "Impossibile contattare {}: {}", "No se ha podido contactar con {}: {}");
}  // namespace texts

AppError http_error_brief(std::string_view service, const HttpError& error) {
  if (error.kind == HttpError::Kind::timeout) {
    return app_error_with_message(codes::timeout, i18n::tr(texts::kAlertTimeout, service));
  }
  return app_error_with_message(codes::network,
                                i18n::tr(texts::kAlertNetwork, service, error.description_without_url()));
}

std::string alerts_api_base_pick(const std::optional<std::string>& stored, std::string_view fallback) {
  // Only this view is shortened, not the stored text: "host/v1//" gives "host/v1", and a value of
  // nothing but slashes ends up empty.
  std::string_view base = stored && !util::trim(*stored).empty() ? std::string_view(*stored) : fallback;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string alerts_api_base(db::DbLock& db, std::string_view key, std::string_view fallback) {
  auto stored = db::db_setting_get_string(db, key);
  return alerts_api_base_pick(stored ? stored.value() : std::nullopt, fallback);
}

}  // namespace corvane::alerts
