#pragma once
// Small address and language helpers of the provider clients.
#include <string>
#include <string_view>

#include "models/enums.hpp"

namespace corvane {

// The websocket form of an HTTP base address: trailing "/" removed, then
// "https://" -> "wss://" and "http://" -> "ws://" (case-sensitive); any
// other text stays as it is. Nothing else is checked here.
std::string normalize_base_url(std::string_view base);

// A request address: the base without its trailing "/" characters, then
// the path (which starts with "/" and may carry its own query).
std::string provider_url(std::string_view base, std::string_view path);

// The text before the first "-" or "_", ASCII letters lower-cased.
std::string language_primary_code(std::string_view tag);

// "ro", "en", "it" or "es"; `auto` reads as Romanian.
std::string agent_language_code(AgentLanguage lang);

}  // namespace corvane
