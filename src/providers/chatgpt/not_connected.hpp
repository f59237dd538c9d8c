#pragma once
// The answer given wherever the ChatGPT account is needed while no account
// is connected (the language-model factory, the provider test).
#include "base/app_error.hpp"

namespace corvane {

// `missing_key`: "You're not connected to ChatGPT. Connect in Cloud
// providers → ChatGPT." in the interface language.
AppError chatgpt_not_connected_error();

namespace texts {
extern const i18n::Text kChatgptNotConnected;
}

}  // namespace corvane
