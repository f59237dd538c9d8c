#include "platform/shell/bridge_protocol.hpp"

#include <nlohmann/json.hpp>

namespace corvane::shell {

using nlohmann::json;

namespace {
// ASCII-only output: nothing in it can end a script or a string early.
std::string dump_ascii(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }
}  // namespace

Result<BridgeRequest> bridge_request_parse(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return app_error_invalid_input("bridge: message is not a JSON object");
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return app_error_invalid_input("bridge: message has no command name");
  }
  BridgeRequest r;
  r.cmd = cmd->get<std::string>();
  auto id = j.find("id");
  r.id_json = id == j.end() ? "null" : dump_ascii(*id);
  auto args = j.find("args");
  if (args == j.end() || args->is_null()) {
    r.args_json = "{}";
  } else if (args->is_object()) {
    r.args_json = dump_ascii(*args);
  } else {
    return app_error_invalid_input("bridge: command arguments are not an object");
  }
  return r;
}

std::string bridge_reply_json(std::string_view id_json, const Result<std::string>& outcome) {
  json out = json::object();
  json id = json::parse(id_json, nullptr, false);
  out["id"] = id.is_discarded() ? json(nullptr) : id;
  if (outcome.ok()) {
    json result = json::parse(outcome.value(), nullptr, false);
    if (!result.is_discarded()) {
      out["result"] = std::move(result);
      return dump_ascii(out);
    }
    out["error"] = {{"code", "internal"}, {"message", "command result is not JSON"}};
    return dump_ascii(out);
  }
  out["error"] = {{"code", outcome.error().code}, {"message", outcome.error().message}};
  return dump_ascii(out);
}

Result<std::string> bridge_event_json(std::string_view name, std::string_view payload_json) {
  json payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) {
    return app_error_invalid_input("bridge: payload of event " + std::string(name) + " is not JSON");
  }
  json out = {{"event", std::string(name)}, {"payload", std::move(payload)}};
  return dump_ascii(out);
}

}  // namespace corvane::shell
