#pragma once
// What the interface may call of the shell's and the plug-ins' commands: the
// one capability of window "main" resolved into a table of allowed command
// keys ("plugin:<plug-in>|<command>"), with the opener's URL scope, and the
// admission check both shell back-ends make before a plug-in command runs.
// The application's own commands need no entry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace corvane {

struct GrantEntry {
  bool local = true;                // requests from the application's own pages
  std::string remote_url_pattern;   // for a remote context
  std::vector<std::string> windows; // wildcard patterns of window labels
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope;
};

struct GrantScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionGrant {
  std::map<std::string, std::vector<GrantEntry>> allowed;  // ascending key order
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<std::uint64_t, GrantScope> command_scopes;
  std::map<std::string, GrantScope> global_scopes;  // by plug-in name
  bool app_command_permissions = false;
};

// The grant of this application, built once.
const PermissionGrant& permission_grant();
// The same built afresh (tests compare the two).
PermissionGrant permission_grant_build();

// "*" stands for any run of characters (also none).
bool wildcard_match(std::string_view pattern, std::string_view text);

struct GrantRequest {
  std::string_view command;
  std::string_view window_label = "main";
  std::string_view webview_label = "main";
  bool local = true;
};

// Whether a call may run. A plug-in command needs an entry of its key with
// the request's context and a matching window or web-view label; an
// application command from the application's own pages needs none.
// Refusal: "Command {} not allowed by ACL" (code internal).
Status grant_admit(const PermissionGrant& grant, const GrantRequest& request);

// The opener's scope: only URLs matching one of its allow patterns.
// Refusal: "Not allowed to open url {}" (code internal).
Status grant_opener_url(const PermissionGrant& grant, std::string_view url);

}  // namespace corvane
