/*
 * Builds the turn list for two providers' request bodies and reads what those bodies need from the
 * neutral messages. Turns are appended with merging, may be given an opening user turn, and are
 * then consumed by one of the two writers, which differ only in the key that holds the items.
 */
#include "providers/chat_turns.hpp"

#include <array>
#include <utility>

#include "util/text.hpp"

namespace corvane {

void provider_turn_push(ProviderTurns& turns, std::string_view role, std::vector<json::Value> items) {
  if (items.empty()) return;
  // Pushing "user" [a] and then "user" [b] leaves one turn [a, b]. A list built only through this
  // function therefore never has two neighbours with the same role.
  if (!turns.empty() && turns.back().role == role) {
    auto& into = turns.back().items;
    into.insert(into.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return;
  }
  turns.push_back(ProviderTurn{std::string(role), std::move(items)});
}

void provider_turns_open_with_user(ProviderTurns& turns, json::Value item) {
  // Call it after the turns are pushed, as an empty list stays empty. The new turn goes before a
  // non-user turn, so roles still differ between neighbours.
  if (turns.empty() || turns.front().role == "user") return;
  std::vector<json::Value> items;
  items.push_back(std::move(item));
  turns.insert(turns.begin(), ProviderTurn{"user", std::move(items)});
}

namespace {
// Takes the turns by value and moves their items out, so large JSON parts aren't copied when
// callers move the list in.
json::Value turns_json(ProviderTurns turns, const char* items_key) {
  json::Value out = json::Value::array();
  for (auto& t : turns) {
    json::Value items = json::Value::array();
    for (auto& i : t.items) items.push_back(std::move(i));
    json::Value obj = json::Value::object();
    obj[items_key] = std::move(items);
    obj["role"] = std::move(t.role);
    out.push_back(std::move(obj));
  }
  return out;
}
}  // namespace

json::Value anthropic_messages_json(ProviderTurns turns) { return turns_json(std::move(turns), "content"); }
json::Value gemini_contents_json(ProviderTurns turns) { return turns_json(std::move(turns), "parts"); }

json::Value tool_arguments_object(std::string_view text) {
  auto parsed = json::parse(text);
  if (parsed && parsed->is_object()) return std::move(parsed).value();
  return json::Value::object();
}

bool chat_text_blank(std::string_view text) { return util::trim(text).empty(); }

SystemText chat_system_text(const std::vector<ChatMessage>& messages) {
  SystemText out;
  for (const auto& m : messages) {
    if (m.role != ChatRole::system) continue;
    // Tests `present` and not whether text is empty: contents "" and "B" give "\n\nB".
    if (out.present) out.text += "\n\n";
    out.text += m.content;
    out.present = true;
  }
  return out;
}

// The pointer leads into `message`, so it is valid only while that message lives unchanged.
const json::Value* replayed_turn(const ChatMessage& message, std::string_view provider) {
  if (!message.provider_state || message.provider_state->provider != provider) return nullptr;
  if (!message.provider_state->data.is_array()) return nullptr;
  return &message.provider_state->data;
}

std::string call_started_marker(const std::vector<ChatMessage>& messages) {
  // The line break is part of each needle: an instruction not followed by one isn't found, and the
  // Romanian marker is returned.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kSearch = {{
      {"Speak in English.\n", "(the call has started)"},
      {"Parla in italiano.\n", "(la chiamata è iniziata)"},
      {"Habla en español de España y trata a quien llama de usted.\n", "(la llamada ha comenzado)"},
  }};
  // Table order wins over message order: an English instruction in a later message beats an
  // Italian one in an earlier message.
  for (const auto& [needle, marker] : kSearch) {
    for (const auto& m : messages) {
      if (m.role == ChatRole::system && m.content.find(needle) != std::string::npos) return std::string(marker);
    }
  }
  return "(apelul a început)";
}

}  // namespace corvane
