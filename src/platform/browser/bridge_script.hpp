#pragma once
// The page side of the bridge in browser mode (window.corvaneBridge over
// the /ipc socket), as the bridge serves it, and the tag that puts it in
// front of the page's own scripts.
#include <string>
#include <string_view>

namespace corvane::shell {

inline constexpr std::string_view kBridgePath = "/__corvane/bridge.js";

// The bridge script as served: its texts in the four languages, and the
// file dialogs unless a script answers them.
std::string bridge_script(bool browser_files);
// Puts the bridge script in front of the page's own scripts.
std::string with_bridge_script(std::string html);

}  // namespace corvane::shell
