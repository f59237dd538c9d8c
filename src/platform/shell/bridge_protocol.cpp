#include "platform/shell/bridge_protocol.hpp"

#include <nlohmann/json.hpp>

#include "i18n/phrase.hpp"
#include "json/escape.hpp"
#include "json/text_reader.hpp"
#include "util/text.hpp"

namespace corvane::shell {

using nlohmann::json;

namespace {
// ASCII-only output: nothing in it can end a script or a string early.
std::string dump_ascii(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

bool is_json_text(std::string_view text) {
  corvane::json::TextReader r(text);
  return r.skip_value() && r.end_of_text();
}

// Checked JSON text goes out as it is, its non-ASCII characters as \u
// escapes (outside strings JSON is ASCII, so only strings change). A large
// result is never parsed into a tree and written again.
void append_ascii(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto escape = [&](char32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
  };
  out.reserve(out.size() + text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    util::Utf8Char ch = util::utf8_next(text, i);
    char32_t c = ch.valid ? ch.code : U'\uFFFD';
    if (c >= 0x10000) {
      c -= 0x10000;
      escape(0xD800 + (c >> 10));
      escape(0xDC00 + (c & 0x3FF));
    } else {
      escape(c);
    }
    i += ch.size;
  }
}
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
  const bool id_ok = is_json_text(id_json);
  if (outcome.ok() && is_json_text(outcome.value())) {
    std::string reply = "{\"id\":";
    append_ascii(reply, id_ok ? id_json : "null");
    reply += ",\"result\":";
    append_ascii(reply, outcome.value());
    reply += '}';
    return reply;
  }
  json out = json::object();
  json id = id_ok ? json::parse(id_json, nullptr, false) : json(nullptr);
  out["id"] = id.is_discarded() ? json(nullptr) : id;
  if (outcome.ok()) {
    out["error"] = {{"code", "internal"}, {"message", "command result is not JSON"}};
    return dump_ascii(out);
  }
  const AppError& error = outcome.error();
  out["error"] = {{"code", error.code}, {"message", error.message}};
  // An error made from the catalogue carries its words in each interface
  // language (ro, en, it, es): a line that keeps it on screen follows a
  // change of language.
  if (error.words) {
    json messages = json::array();
    for (std::uint8_t lang = 0; lang < 4; ++lang) messages.push_back(i18n::phrase_text(*error.words, lang));
    out["error"]["messages"] = std::move(messages);
  }
  return dump_ascii(out);
}

Result<std::string> bridge_event_json(std::string_view name, std::string_view payload_json) {
  if (!is_json_text(payload_json)) {
    return app_error_invalid_input("bridge: payload of event " + std::string(name) + " is not JSON");
  }
  std::string message = "{\"event\":";
  append_ascii(message, corvane::json::quoted(name));
  message += ",\"payload\":";
  append_ascii(message, payload_json);
  message += '}';
  return message;
}

}  // namespace corvane::shell
