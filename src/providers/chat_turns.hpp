#pragma once
// The provider-side conversation of the Anthropic and Gemini clients: a list
// of (role, items) turns where the items are already JSON in the provider's
// own form (text blocks, tool calls, tool results, replayed parts), built
// with one merging append and written as the body's `messages` or
// `contents` array.
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/chat_records.hpp"

namespace corvane {

struct ProviderTurn {
  std::string role;
  std::vector<json::Value> items;
};
using ProviderTurns = std::vector<ProviderTurn>;

// Appends a turn: no items change nothing; the same role as the last turn
// (byte for byte) extends that turn; anything else starts a new turn. Only
// the last turn is looked at.
void provider_turn_push(ProviderTurns& turns, std::string_view role, std::vector<json::Value> items);

// When the conversation is not empty and does not start with a "user" turn,
// a "user" turn holding `item` is put in front.
void provider_turns_open_with_user(ProviderTurns& turns, json::Value item);

// One object per turn, in order: {"content": [items], "role": role}.
json::Value anthropic_messages_json(ProviderTurns turns);
// One object per turn, in order: {"parts": [items], "role": role}.
json::Value gemini_contents_json(ProviderTurns turns);

// A tool call's argument text as the object it spells; an empty object for
// text that is not exactly one JSON value (white space around it allowed)
// or whose value is not an object.
json::Value tool_arguments_object(std::string_view text);

// True for a text of white space only (the empty text included).
bool chat_text_blank(std::string_view text);

// The contents of the system messages joined by a blank line, and whether
// there was any system message.
struct SystemText {
  std::string text;
  bool present = false;
};
SystemText chat_system_text(const std::vector<ChatMessage>& messages);

// "(the call has started)" and its twins, by the language instruction the
// system prompt carries ("Speak in English." and its twins); "(apelul a
// început)" when none is found. The Anthropic and Gemini bodies open with it.
std::string call_started_marker(const std::vector<ChatMessage>& messages);

// The provider state's data when it was written by `provider` and is an
// array: the turn to send back unchanged.
const json::Value* replayed_turn(const ChatMessage& message, std::string_view provider);

}  // namespace corvane
