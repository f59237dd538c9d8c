/*
 * Translates the server-sent events of one Messages answer into LlmStreamEvent records and
 * rebuilds the content blocks along the way. anthropic_stream_event is called per event: it
 * returns text and tool-call pieces at once and gathers blocks, token counts and the stop reason
 * in AnthropicStreamState. anthropic_stream_finish is called after the last event, completes the
 * tool inputs and emits the whole turn followed by the Finished record. Blocks are keyed by the
 * event's index, so pieces of different blocks may interleave.
 */
#include "providers/anthropic/stream.hpp"

#include "providers/llm_stream_common.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kAnthropicOverloaded, "providers.anthropic.overloaded",
             "Anthropic este supraîncărcat momentan. Reîncearcă peste câteva secunde. ({})",
             "Anthropic is overloaded right now. Try again in a few seconds. ({})",
             "Anthropic è sovraccarico in questo momento. Riprova tra qualche secondo. ({})",
             "Anthropic está sobrecargado en este momento. Inténtalo de nuevo dentro de unos segundos. ({})");
CORVANE_TEXT(kAnthropicStreamError, "providers.anthropic.stream_error",
             "Anthropic a întrerupt răspunsul: {}",
             "Anthropic stopped the response: {}",
             "Anthropic ha interrotto la risposta: {}",
             "Anthropic ha interrumpido la respuesta: {}");
}  // namespace texts

using namespace llm_stream;

namespace {

// Copies the string at a JSON pointer; a missing path and a value of another type both give none.
std::optional<std::string> string_at(const json::Value& v, std::string_view pointer) {
  const auto* m = at_pointer(v, pointer);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// The block's member `key` extended by `piece` (a missing or non-text member
// reads as empty).
void append_member(json::Value& block, const char* key, std::string_view piece) {
  // Indexing by key needs an object, so a block of another type is replaced by an empty one first.
  if (!block.is_object()) block = json::Value::object();
  std::string cur = text_member(block, key);
  cur.append(piece);
  block[key] = std::move(cur);
}

}  // namespace

Result<std::vector<LlmStreamEvent>> anthropic_stream_event(AnthropicStreamState& s, const SseEvent& ev) {
  std::vector<LlmStreamEvent> out;
  auto parsed = json::parse(trimmed_data(ev));
  // Data that is not valid JSON is skipped with no records, and the stream goes on.
  if (!parsed) return out;
  const auto& e = parsed.value();
  const std::string kind = event_kind(e, ev);
  // An event without an index counts as belonging to block 0.
  const std::uint32_t index = count_member(e, "index").value_or(0);

  if (kind == "error") {
    auto msg = string_at(e, "/error/message");
    std::string words = msg ? std::move(*msg) : unknown_error_words();
    // A missing type compares unequal to "overloaded_error", so such an error gets the general
    // wording.
    const bool overloaded = string_at(e, "/error/type") == std::optional<std::string>("overloaded_error");
    return app_error_with_message(
        codes::provider, i18n::tr(overloaded ? texts::kAnthropicOverloaded : texts::kAnthropicStreamError, words));
  }
  if (kind == "content_block_start") {
    const auto* cb = member(e, "content_block");
    // Copied, because later deltas extend the block after the parsed event is gone.
    json::Value block = cb ? *cb : json::Value::object();
    if (string_member(block, "type") == std::optional<std::string>("tool_use")) {
      out.emplace_back(llm::ToolCallStart{text_member(block, "id"), text_member(block, "name"), index});
    }
    // A start event may already carry text. It is reported here and stays in the stored block, so
    // later deltas append to it.
    if (auto text = string_member(block, "text"); text && !text->empty()) {
      out.emplace_back(llm::TextDelta{std::move(*text)});
    }
    // Assignment replaces an earlier entry of the same index and starts with no gathered input
    // pieces.
    s.blocks[index] = AnthropicBlockEntry{std::string(), std::move(block)};
  } else if (kind == "content_block_delta") {
    // try_emplace keeps an existing entry as it is; a delta whose start was never seen gets an
    // empty object to build on.
    auto [it, inserted] = s.blocks.try_emplace(index, AnthropicBlockEntry{std::string(), json::Value::object()});
    auto& entry = it->second;
    const auto* delta = member(e, "delta");
    // Stands in for a missing delta. It has to outlive d, which is a reference, and its empty type
    // matches none of the branches below.
    const json::Value empty;
    const json::Value& d = delta ? *delta : empty;
    const std::string dtype = text_member(d, "type");
    if (dtype == "text_delta") {
      const std::string text = text_member(d, "text");
      append_member(entry.block, "text", text);
      // An empty piece still creates the "text" member in the block but sends no record to the
      // caller.
      if (!text.empty()) out.emplace_back(llm::TextDelta{text});
    } else if (dtype == "thinking_delta") {
      // Thinking text and its signature go into the block only; no record is emitted for them.
      append_member(entry.block, "thinking", text_member(d, "thinking"));
    } else if (dtype == "signature_delta") {
      append_member(entry.block, "signature", text_member(d, "signature"));
    } else if (dtype == "input_json_delta") {
      if (auto pj = string_member(d, "partial_json"); pj && !pj->empty()) {
        // Appended before the move below empties the string. A piece such as {"day": is not valid
        // JSON alone, so parsing waits for anthropic_stream_finish.
        entry.partial_json += *pj;
        out.emplace_back(llm::ToolCallArgsDelta{std::move(*pj), index});
      }
    }
  } else if (kind == "message_start") {
    if (const auto* u = at_pointer(e, "/message/usage")) {
      // Cached tokens count as input: 10 plain, 2000 read from the cache and none written give
      // 2010. Missing counts add 0.
      s.input_tokens = count_member(*u, "input_tokens").value_or(0) +
                       count_member(*u, "cache_read_input_tokens").value_or(0) +
                       count_member(*u, "cache_creation_input_tokens").value_or(0);
    }
  } else if (kind == "message_delta") {
    // Fields absent from this event leave the stored values alone, and a later output count
    // replaces the earlier one instead of adding to it.
    if (auto r = string_at(e, "/delta/stop_reason")) s.stop_reason = std::move(*r);
    if (auto n = count_of(at_pointer(e, "/usage/output_tokens"))) s.output_tokens = *n;
  }
  return out;
}

std::vector<LlmStreamEvent> anthropic_stream_finish(AnthropicStreamState& s) {
  std::vector<LlmStreamEvent> out;
  // A second call returns nothing, so the turn and the Finished record are emitted once at most.
  if (s.finished) return out;
  s.finished = true;
  auto blocks = std::move(s.blocks);
  s.blocks.clear();
  if (!blocks.empty()) {
    json::Value arr = json::Value::array();
    // The map iterates by rising index, which puts the blocks in the turn's order even if their
    // events interleaved.
    for (auto& [_, entry] : blocks) {
      json::Value& block = entry.block;
      if (string_member(block, "type") == std::optional<std::string>("tool_use")) {
        // The pieces {"day": and "luni"} join into one object that becomes the input. Empty text
        // or a non-object such as [1] falls to the branch below.
        auto parsed = json::parse(entry.partial_json);
        if (parsed && parsed->is_object()) {
          block["input"] = std::move(parsed.value());
        } else {
          const auto* own = member(block, "input");
          // A non-empty input object from the start event is kept; otherwise the input becomes {},
          // so a tool_use block always has an object there.
          if (!(own && own->is_object() && !own->empty())) block["input"] = json::Value::object();
        }
      }
      arr.push_back(std::move(block));
    }
    out.emplace_back(llm::ProviderTurnContent{std::move(arr)});
  }
  std::optional<TokenUsage> usage;
  // Tests whether a count was received, not whether it is above zero: input 12 with no output
  // count gives 12 and 0, and neither count gives no usage at all.
  if (s.input_tokens || s.output_tokens) usage = TokenUsage{s.input_tokens.value_or(0), s.output_tokens.value_or(0)};
  StopReason reason = StopReason::Other;
  // No stop reason counts as a normal stop, while one not listed here stays Other.
  if (!s.stop_reason || *s.stop_reason == "end_turn" || *s.stop_reason == "stop_sequence") reason = StopReason::Stop;
  else if (*s.stop_reason == "tool_use") reason = StopReason::ToolCalls;
  else if (*s.stop_reason == "max_tokens") reason = StopReason::MaxTokens;
  out.emplace_back(llm::Finished{usage, reason});
  return out;
}

}  // namespace corvane
