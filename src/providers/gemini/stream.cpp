/*
 * Turns the server-sent events of one Gemini answer into provider-neutral stream events. A state
 * object carries what must last between chunks: usage, raw parts, the tool-call count and the
 * finish reason. The event step handles each chunk as it arrives; the finish step then hands over
 * the collected parts and closes with the Finished event. When a chunk brings an error, that error
 * is returned in place of the events already gathered from it.
 */
#include "providers/gemini/stream.hpp"

#include <fmt/format.h>

#include "providers/llm_stream_common.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kGeminiStreamError, "providers.gemini.stream_error",
             "Gemini a întrerupt răspunsul: {}",
             "Gemini stopped the response: {}",
             "Gemini ha interrotto la risposta: {}",
             "Gemini ha interrumpido la respuesta: {}");
// The {} takes the raw finishReason, such as SAFETY, untranslated.
CORVANE_TEXT(kGeminiSafetyStop, "providers.gemini.safety_stop",
             "Gemini a oprit răspunsul din motive de siguranță ({}).",
             "Gemini stopped the response for safety reasons ({}).",
             "Gemini ha interrotto la risposta per motivi di sicurezza ({}).",
             "Gemini ha detenido la respuesta por motivos de seguridad ({}).");
CORVANE_TEXT(kGeminiToolCallFailed, "providers.gemini.tool_call_failed",
             "Gemini nu a putut apela instrumentul ({}).",
             "Gemini couldn't call the tool ({}).",
             "Gemini non è riuscito a chiamare lo strumento ({}).",
             "Gemini no ha podido llamar a la herramienta ({}).");
CORVANE_TEXT(kGeminiBlocked, "providers.gemini.blocked",
             "Gemini a blocat cererea ({}).",
             "Gemini blocked the request ({}).",
             "Gemini ha bloccato la richiesta ({}).",
             "Gemini ha bloqueado la solicitud ({}).");
}  // namespace texts

using namespace llm_stream;

namespace {
// Missing counters count as 0, so the sums below work with any subset of them.
std::uint32_t count0(const json::Value& v, std::string_view key) { return count_member(v, key).value_or(0); }
}  // namespace

Result<std::vector<LlmStreamEvent>> gemini_stream_event(GeminiStreamState& s, const SseEvent& ev) {
  std::vector<LlmStreamEvent> out;
  auto parsed = json::parse(trimmed_data(ev));
  // Data that is not JSON is skipped without ending the stream.
  if (!parsed) return out;
  const auto& chunk = parsed.value();
  if (const auto* err = member(chunk, "error")) {
    auto msg = string_member(*err, "message");
    return app_error_with_message(codes::provider,
                                  i18n::tr(texts::kGeminiStreamError, msg ? *msg : unknown_error_words()));
  }
  if (const auto* u = member(chunk, "usageMetadata")) {
    // Replaces the earlier usage instead of adding to it, so the last chunk with counts decides. A
    // prompt of 100 with 20 tool-use tokens, and 50 candidate with 30 thought tokens, gives 120
    // and 80.
    s.usage = TokenUsage{count0(*u, "promptTokenCount") + count0(*u, "toolUsePromptTokenCount"),
                         count0(*u, "candidatesTokenCount") + count0(*u, "thoughtsTokenCount")};
  }
  const auto* candidates = member(chunk, "candidates");
  // A chunk without candidates is normal, for instance one with usage alone; it is an error only
  // when it names a block reason.
  if (!candidates || !candidates->is_array() || candidates->empty()) {
    const auto* block = at_pointer(chunk, "/promptFeedback/blockReason");
    if (block && block->is_string()) {
      return app_error_with_message(codes::provider, i18n::tr(texts::kGeminiBlocked, block->get<std::string>()));
    }
    return out;
  }
  const auto& cand = (*candidates)[0];
  if (const auto* parts = at_pointer(cand, "/content/parts"); parts && parts->is_array()) {
    for (const auto& part : *parts) {
      // Stored before any filtering, thoughts and signatures included, so that the turn can be
      // replayed later just as it came.
      s.parts.push_back(part);
      const auto* thought = member(part, "thought");
      // Thought text produces no delta; it lives on only in the stored parts.
      const bool is_thought = thought && thought->is_boolean() && thought->get<bool>();
      if (auto text = string_member(part, "text"); text && !text->empty() && !is_thought) {
        out.emplace_back(llm::TextDelta{std::move(*text)});
      }
      if (const auto* call = member(part, "functionCall")) {
        // Counts across chunks, so a call in a later chunk gets a new index. Without an id of its
        // own, the first call becomes "gemini_call_0".
        const std::uint32_t index = s.tool_call_count++;
        auto id = string_member(*call, "id");
        const auto* args = member(*call, "args");
        out.emplace_back(llm::ToolCallStart{id ? *id : fmt::format("gemini_call_{}", index),
                                            text_member(*call, "name"), index});
        // The arguments come whole with the call, so a single delta carries them all; missing ones
        // become an empty object.
        out.emplace_back(llm::ToolCallArgsDelta{args ? json::dump(*args) : std::string("{}"), index});
      }
    }
  }
  // Read after the parts, since the last chunk may hold both content and the reason.
  if (auto reason = string_member(cand, "finishReason")) {
    s.finish_reason = *reason;
    const auto& r = *reason;
    if (r == "SPII" || r == "SAFETY" || r == "BLOCKLIST" || r == "RECITATION" || r == "PROHIBITED_CONTENT") {
      return app_error_with_message(codes::provider, i18n::tr(texts::kGeminiSafetyStop, r));
    }
    if (r == "MALFORMED_FUNCTION_CALL" || r == "MISSING_THOUGHT_SIGNATURE") {
      return app_error_with_message(codes::provider, i18n::tr(texts::kGeminiToolCallFailed, r));
    }
  }
  return out;
}

std::vector<LlmStreamEvent> gemini_stream_finish(GeminiStreamState& s) {
  std::vector<LlmStreamEvent> out;
  // A second call returns nothing, so Finished is emitted at most once.
  if (s.finished) return out;
  s.finished = true;
  if (!s.parts.empty()) {
    json::Value arr = json::Value::array();
    for (auto& p : s.parts) arr.push_back(std::move(p));
    s.parts.clear();
    out.emplace_back(llm::ProviderTurnContent{std::move(arr)});
  }
  StopReason reason;
  // Tool calls decide first: an answer with a call ends as ToolCalls even if its reason is STOP. A
  // stream that ended without any reason counts as Stop.
  if (s.tool_call_count != 0) reason = StopReason::ToolCalls;
  else if (!s.finish_reason || *s.finish_reason == "STOP") reason = StopReason::Stop;
  else if (*s.finish_reason == "MAX_TOKENS") reason = StopReason::MaxTokens;
  else reason = StopReason::Other;
  out.emplace_back(llm::Finished{s.usage, reason});
  return out;
}

}  // namespace corvane
