/*
 * Turns chat-completions chunks into stream events, with ChatStreamState carrying what spans
 * several chunks. chat_stream_event emits text and tool-call pieces at once but only records
 * usage, reasoning and the finish reason. chat_stream_finish, called after the last event, turns
 * those records into the closing events.
 */
#include "providers/openai/chat_stream.hpp"

#include <fmt/format.h>

#include "providers/llm_stream_common.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kChatStreamError, "providers.llm.chat_stream_error",
             "Modelul a întors o eroare: {}",
             "The model returned an error: {}",
             "Il modello ha restituito un errore: {}",
             "El modelo ha devuelto un error: {}");
}  // namespace texts

using namespace llm_stream;

namespace {

void read_usage(const json::Value* u, std::optional<TokenUsage>& usage) {
  // A chunk without usage leaves earlier counts standing, while a later one with counts replaces
  // both numbers. With only a prompt count of 12, the result is 12 in and 0 out.
  if (!u || u->is_null()) return;
  auto prompt = count_member(*u, "prompt_tokens");
  if (auto completion = count_member(*u, "completion_tokens")) {
    usage = TokenUsage{prompt.value_or(0), *completion};
  } else if (prompt) {
    usage = TokenUsage{*prompt, 0};
  }
}

StopReason reason_of(std::string_view r) {
  if (r == "stop") return StopReason::Stop;
  if (r == "length") return StopReason::MaxTokens;
  if (r == "tool_calls" || r == "function_call") return StopReason::ToolCalls;
  return StopReason::Other;
}

void tool_call_piece(ChatStreamState& s, const json::Value& piece, std::vector<LlmStreamEvent>& out) {
  auto idx = count_member(piece, "index");
  // A piece without an index takes the number of calls known so far: with calls 0 and 1 present it
  // becomes 2. The size must be read before the map access below adds an entry.
  const std::uint32_t index = idx ? *idx : static_cast<std::uint32_t>(s.tool_calls.size());
  auto& entry = s.tool_calls[index];
  // Empty ids and names in later pieces don't overwrite what an earlier piece gave.
  if (auto id = string_member(piece, "id"); id && !id->empty()) entry.id = std::move(*id);
  std::string args;
  if (const auto* fn = member(piece, "function")) {
    if (auto name = string_member(*fn, "name"); name && !name->empty()) entry.name = std::move(*name);
    if (const auto* a = member(*fn, "arguments")) {
      // Arguments sent as a JSON object instead of text are written out as JSON text, so consumers
      // get one form.
      if (a->is_string()) args = a->get<std::string>();
      else if (!a->is_null()) args = json::dump(*a);
    }
  }
  // The order is start, held-back text, then this piece's own text. If `{"a"` comes before the
  // name and `:1}` with it, the events are the start, `{"a"` and `:1}`. A missing id becomes, say,
  // "call_2" for index 2, and an id arriving later no longer changes the announced one.
  if (!entry.started && entry.name) {
    entry.started = true;
    out.emplace_back(llm::ToolCallStart{entry.id ? *entry.id : fmt::format("call_{}", index), *entry.name, index});
    if (!entry.pending_args.empty()) {
      out.emplace_back(llm::ToolCallArgsDelta{std::move(entry.pending_args), index});
      entry.pending_args.clear();
    }
  }
  if (!args.empty()) {
    if (entry.started) out.emplace_back(llm::ToolCallArgsDelta{std::move(args), index});
    else entry.pending_args += args;
  }
}

}  // namespace

Result<std::vector<LlmStreamEvent>> chat_stream_event(ChatStreamState& s, const SseEvent& ev) {
  const auto data = trimmed_data(ev);
  // The end marker produces nothing by itself; the closing events come from chat_stream_finish.
  if (data.empty() || data == "[DONE]") return std::vector<LlmStreamEvent>{};
  auto parsed = json::parse(data);
  if (!parsed) return app_error_with_message(codes::provider, invalid_stream_message());
  const auto& chunk = parsed.value();
  if (const auto* err = member(chunk, "error")) {
    auto msg = err->is_object() ? string_member(*err, "message") : std::nullopt;
    return app_error_with_message(codes::provider,
                                  i18n::tr(texts::kChatStreamError, msg ? *msg : unknown_error_words()));
  }
  std::vector<LlmStreamEvent> out;
  read_usage(member(chunk, "usage"), s.usage);
  // Groq may put its usage here; read second, it wins when both are present.
  read_usage(at_pointer(chunk, "/x_groq/usage"), s.usage);
  const auto* choices = member(chunk, "choices");
  // The chunk that brings the usage can have an empty choices array, so the first element is read
  // only after this test.
  if (choices && choices->is_array() && !choices->empty()) {
    const auto& choice = (*choices)[0];
    if (const auto* delta = member(choice, "delta")) {
      if (s.collect_reasoning) {
        if (auto r = string_member(*delta, "reasoning_content")) s.reasoning += *r;
      }
      if (auto c = string_member(*delta, "content"); c && !c->empty()) out.emplace_back(llm::TextDelta{std::move(*c)});
      if (const auto* calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
        for (const auto& piece : *calls) tool_call_piece(s, piece, out);
      }
    }
    if (auto fr = string_member(choice, "finish_reason")) s.finish_reason = reason_of(*fr);
  }
  return out;
}

std::vector<LlmStreamEvent> chat_stream_finish(ChatStreamState& s) {
  std::vector<LlmStreamEvent> out;
  // A second call gives no events, so Finished is emitted once at most.
  if (s.finished) return out;
  s.finished = true;
  bool any_started = false;
  for (const auto& [_, e] : s.tool_calls) any_started = any_started || e.started;
  StopReason reason;
  // Calls whose name never came don't count as started. With a started call, "stop" or no reason
  // at all becomes ToolCalls, but MaxTokens stays, since the arguments may be cut short.
  if (any_started) {
    if (s.finish_reason == StopReason::MaxTokens) reason = StopReason::MaxTokens;
    else if (s.finish_reason == StopReason::Other) reason = StopReason::Other;
    else reason = StopReason::ToolCalls;
  } else {
    reason = s.finish_reason.value_or(StopReason::Stop);
  }
  if (!s.reasoning.empty()) {
    json::Value v = json::Value::object();
    // The member name must match the one deepseek_reasoning in chat_body.cpp reads.
    v["reasoning_content"] = std::move(s.reasoning);
    s.reasoning.clear();
    out.emplace_back(llm::ProviderTurnContent{std::move(v)});
  }
  out.emplace_back(llm::Finished{s.usage, reason});
  return out;
}

}  // namespace corvane
