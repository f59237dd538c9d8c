#pragma once
// The ChatGPT account's status listener, from the application handle.
#include "app/app_state_handle.hpp"

namespace corvane::chatgpt {

// Puts the status listener of the program (or tool) in place.
void chatgpt_status_listener_install(const App& app);

}  // namespace corvane::chatgpt
