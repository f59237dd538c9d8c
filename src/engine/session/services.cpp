/*
 * Keeps two process-wide hooks under one mutex; the getters return copies, so a caller runs its
 * hook with the lock released, and a later install leaves copies already taken unchanged.
 */
#include "engine/session/services.hpp"

#include <mutex>

namespace corvane::engine {

namespace {
std::mutex g_mu;
PreCallFetch g_pre_call;
CallerMemoryLoader g_memory;
}  // namespace

void session_pre_call_fetch_install(PreCallFetch fetch) {
  std::lock_guard lock(g_mu);
  g_pre_call = std::move(fetch);
}
PreCallFetch session_pre_call_fetch() {
  std::lock_guard lock(g_mu);
  return g_pre_call;
}
void session_caller_memory_install(CallerMemoryLoader loader) {
  std::lock_guard lock(g_mu);
  g_memory = std::move(loader);
}
CallerMemoryLoader session_caller_memory() {
  std::lock_guard lock(g_mu);
  return g_memory;
}

}  // namespace corvane::engine
