#pragma once
// The message forms of the command and event bridge, the same for every
// shell back-end:
//   interface -> core  {"id": <any>, "cmd": "name", "args": {...}}
//   core -> interface  {"id": <same>, "result": <json>}
//                    | {"id": <same>, "error": {"code": "...", "message": "...",
//                                           "messages": [ro, en, it, es] (when worded from the catalogue)}}
//   core -> interface  {"event": "name", "payload": <json>}
// In the page the shell offers `window.corvaneBridge` with
// `invoke(cmd, args) -> Promise` (rejecting with the error record) and
// `listen(event, handler) -> unlisten function`.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::shell {

struct BridgeRequest {
  std::string id_json;    // the caller's id as JSON text ("null" when absent)
  std::string cmd;
  std::string args_json;  // "{}" when absent or null
};

// Reads a request. Fails (invalid_input) on text that is not a JSON object
// with a non-empty text "cmd" and, when present, an object "args".
Result<BridgeRequest> bridge_request_parse(std::string_view text);

// The reply to a request. A result that is not JSON text becomes an
// internal error record (a handler fault never reaches the page as text).
std::string bridge_reply_json(std::string_view id_json, const Result<std::string>& outcome);

// An event message. Fails when the payload is not JSON text. The output is
// plain ASCII JSON, safe to place into a script as an expression.
Result<std::string> bridge_event_json(std::string_view name, std::string_view payload_json);

}  // namespace corvane::shell
