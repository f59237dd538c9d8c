#pragma once
// The shell's own commands, which the interface calls by keys of the form
// "plugin:<plug-in>|<command>" through the same bridge as the application's
// commands. Every back-end hands such a call here before anything else: the
// permission grant admits it or refuses it ("Command {} not allowed by
// ACL"), then the built ones run against the shell host:
//   window|set_theme, window|start_dragging, opener|open_url (the opener's
//   URL scope first), opener|reveal_item_in_dir, dialog|open, dialog|save.
// Other admitted keys answer "Command {} not found". Refusals are error
// records with the code `internal`.
#include <string_view>

#include "platform/shell/shell_host.hpp"

namespace corvane::shell {

struct PluginCaller {
  std::string_view window_label = "main";
  bool local = true;  // from the application's own page
};

// True for a name of the "plugin:" form.
bool is_plugin_command(std::string_view name);

// Handles a "plugin:" call and answers it through call.reply; false (the
// call untouched) for any other name.
bool plugin_command_handle(ShellHost& shell, CommandCall& call, const PluginCaller& caller = {});

}  // namespace corvane::shell
