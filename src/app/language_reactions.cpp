/*
 * Keeps one reaction per module name in a process-wide map behind a mutex and runs a copy of it on
 * demand.
 */
#include "app/language_reactions.hpp"

#include <map>
#include <mutex>

namespace corvane {
namespace {

std::mutex& reactions_mu() {
  // Built on first use, so a module may register even while other globals are still being set up.
  static std::mutex mu;
  return mu;
}

std::map<std::string, std::function<void(const App&)>>& reactions() {
  static std::map<std::string, std::function<void(const App&)>> map;
  return map;
}

}  // namespace

void language_reaction_set(const std::string& module, std::function<void(const App&)> reaction) {
  std::lock_guard lock(reactions_mu());
  reactions()[module] = std::move(reaction);
}

void language_reactions_run(const App& app) {
  std::map<std::string, std::function<void(const App&)>> copy;
  {
    std::lock_guard lock(reactions_mu());
    copy = reactions();
  }
  // Outside the lock: a reaction may send events whose listeners set reactions.
  for (const auto& [module, reaction] : copy) {
    // An empty function is skipped, so setting one switches a module's reaction off.
    if (reaction) reaction(app);
  }
}

}  // namespace corvane
