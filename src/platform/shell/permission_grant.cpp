/*
 * Expands a fixed list of permissions into a table of command keys and answers two questions from
 * it: may this window call the command, and may the opener open this URL. permission_grant_build
 * writes the table, permission_grant keeps one instance for the process, and grant_admit and
 * grant_opener_url only read the grant they are passed. Both refuse by default: a missing key or
 * scope is a refusal. wildcard_match serves window labels, web-view labels and URLs alike.
 */
#include "platform/shell/permission_grant.hpp"

#include <fmt/format.h>


namespace corvane {

namespace {

// The views point at string literals, so copies stay valid for the life of the program; text built
// at run time must not be put here.
struct Permission {
  std::string_view id;
  std::string_view plugin;  // short name used in the command key
  std::vector<std::string_view> commands;
};

// The permissions the capability lists, with the commands each grants.
// `core:default` stands for its nine member sets.
const std::vector<Permission>& capability_permissions() {
  static const std::vector<Permission> list = {
      {"core:path:default", "path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"core:event:default", "event", {"emit", "emit_to", "listen", "unlisten"}},
      {"core:window:default", "window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
      {"core:webview:default", "webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"core:app:default", "app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "supports_multiple_windows", "version"}},
      {"core:image:default", "image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"core:resources:default", "resources", {"close"}},
      {"core:menu:default", "menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"core:tray:default", "tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"core:window:allow-set-theme", "window", {"set_theme"}},
      {"core:window:allow-start-dragging", "window", {"start_dragging"}},
      {"core:app:allow-version", "app", {"version"}},
      {"dialog:default", "dialog", {"message", "open", "save"}},
      {"log:default", "log", {"log"}},
      {"notification:default", "notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
      {"opener:default", "opener", {"open_url", "reveal_item_in_dir"}},
      {"opener:allow-reveal-item-in-dir", "opener", {"reveal_item_in_dir"}},
  };
  return list;
}

}  // namespace

// The same entry is copied under each key. It names a window but no web view, so admission rests
// on the window label "main" alone.
PermissionGrant permission_grant_build() {
  PermissionGrant g;
  GrantEntry entry;
  entry.local = true;
  entry.windows = {"main"};
  for (const auto& p : capability_permissions()) {
    for (auto command : p.commands) {
      // Permission "dialog:default" with command "open" gives "plugin:dialog|open". A command
      // listed by two permissions, such as "plugin:app|version", gets two equal entries; that
      // changes nothing, as grant_admit stops at the first match.
      g.allowed["plugin:" + std::string(p.plugin) + "|" + std::string(command)].push_back(entry);
    }
  }
  GrantScope opener;
  // opener_check_url keeps its own prefix list, so a new scheme must be added in both places to
  // pass both checks.
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back({{"url", url}});
  g.global_scopes["opener"] = std::move(opener);
  return g;
}

// The static is initialised once even when several threads make the first call, and is const from
// then on, so readers need no lock.
const PermissionGrant& permission_grant() {
  static const PermissionGrant grant = permission_grant_build();
  return grant;
}

// Matches the whole text, with case. Example: "a*c" against "abcc": the star first takes nothing,
// then "b", then "bc" after the first "c" leaves text over, and the last "c" ends both.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one back-tracking point per star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a star in the pattern is a wildcard even where the
    // text has a star too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the latest star take one more character and retry what follows it. Earlier stars need
      // no second try, since the latest one can absorb whatever they could have.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over means the text ended too soon: "main" does not match "mai".
  return p == pattern.size();
}

Status grant_admit(const PermissionGrant& grant, const GrantRequest& request) {
  const bool plugin = request.command.starts_with("plugin:");
  // Application commands pass without a lookup only from local pages and while
  // app_command_permissions is off; otherwise they need a table entry just like plug-in commands.
  if (!plugin && request.local && !grant.app_command_permissions) return {};
  auto refused = [&] {
    return app_error_new(codes::internal, fmt::format("Command {} not allowed by ACL", request.command));
  };
  auto it = grant.allowed.find(std::string(request.command));
  if (it == grant.allowed.end()) return refused();
  // A non-empty denial wins over the allowed entries for all windows and contexts; its own entries
  // are not compared with the request.
  if (auto d = grant.denied.find(std::string(request.command)); d != grant.denied.end() && !d->second.empty()) {
    return refused();
  }
  for (const auto& e : it->second) {
    // Contexts must be equal both ways: a local entry does not admit a remote request, nor the
    // reverse.
    if (e.local != request.local) continue;
    bool matches = false;
    for (const auto& w : e.windows) matches = matches || wildcard_match(w, request.window_label);
    // One matching label of either kind is enough, and an entry with both lists empty admits
    // nobody.
    for (const auto& w : e.webviews) matches = matches || wildcard_match(w, request.webview_label);
    if (matches) return {};
  }
  return refused();
}

// A URL passes when an allow pattern matches and no deny pattern does. Entries without a text
// under "url" are ignored on both sides.
Status grant_opener_url(const PermissionGrant& grant, std::string_view url) {
  auto it = grant.global_scopes.find("opener");
  if (it != grant.global_scopes.end()) {
    for (const auto& a : it->second.allow) {
      auto u = a.find("url");
      if (u != a.end() && u->is_string() && wildcard_match(u->get_ref<const std::string&>(), url)) {
        bool denied = false;
        for (const auto& d : it->second.deny) {
          auto du = d.find("url");
          if (du != d.end() && du->is_string() && wildcard_match(du->get_ref<const std::string&>(), url)) denied = true;
        }
        if (!denied) return {};
      }
    }
  }
  // The opener's own wording, the same in every interface language.
  return app_error_new(codes::internal, fmt::format("Not allowed to open url {}", url));
}

}  // namespace corvane
