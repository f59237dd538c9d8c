/*
 * Rewrites provider addresses and language tags as plain text, without parsing or checking them,
 * and keeps no state.
 */
#include "providers/http/base_url.hpp"

#include "util/text.hpp"

namespace corvane {

std::string normalize_base_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.starts_with("https://")) return "wss://" + std::string(base.substr(8));
  if (base.starts_with("http://")) return "ws://" + std::string(base.substr(7));
  return std::string(base);
}

std::string provider_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url.append(path);
  return url;
}

std::string language_primary_code(std::string_view tag) {
  // Without a separator the search gives npos and substr keeps the whole tag: "ro-RO" gives "ro",
  // "EN" gives "en".
  return util::ascii_lower(tag.substr(0, tag.find_first_of("-_")));
}

std::string agent_language_code(AgentLanguage lang) {
  switch (lang) {
    case AgentLanguage::en_US: return "en";
    case AgentLanguage::it_IT: return "it";
    case AgentLanguage::es_ES: return "es";
    case AgentLanguage::ro_RO:
    case AgentLanguage::auto_: break;
  }
  // Reached by the two cases that break, and by a value outside the enum.
  return "ro";
}

}  // namespace corvane
