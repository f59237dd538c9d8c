#pragma once
// What each module does after the interface's language changed: it sends
// its stored statuses again, worded in the new language. A registry of its
// own below the commands, so that a module beneath them (MCP, the server)
// can put its reaction in without reaching up to the settings command.
#include <functional>
#include <string>

namespace corvane {

struct App;

// Sets (or replaces) the reaction of one module.
void language_reaction_set(const std::string& module, std::function<void(const App&)> reaction);

// Runs every module's reaction, in the modules' name order.
void language_reactions_run(const App& app);

}  // namespace corvane
