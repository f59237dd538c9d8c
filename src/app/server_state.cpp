/*
 * Reports the local server's status: a copy of the stored one when an attempt has left one,
 * otherwise a not-running status built from the settings' port.
 */
#include "app/server_state.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"

namespace corvane {

CORVANE_TEXT(kServerStillStarting, "server.still_starting",
             "Serverul local încă pornește.",
             "The local server is still starting.",
             "Il server locale si sta ancora avviando.",
             "El servidor local todavía se está iniciando.");

std::string server_local_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

services::ServerStatus server_status_build(AppState& state) {
  // Read before the server lock is taken, so the two are not nested.
  const std::uint16_t port = app_state_settings(state).server_port;
  {
    std::lock_guard lock(state.server.mu);
    if (state.server.status) {
      services::ServerStatus shown = *state.server.status;
      // Rewords the copy; the stored status stays as written.
      i18n::phrase_reword(shown.error, shown.error_phrase);
      return shown;
    }
  }
  return services::ServerStatus{false, port, server_local_url(port), i18n::tr(kServerStillStarting)};
}

}  // namespace corvane
