/*
 * Turns each server-sent event of an answer into zero or more stream events, or into an error.
 * What later events need is held in one ResponsesStreamState: the index of each tool call, whether
 * its argument text was already sent, the output items and whether the answer is closed. The
 * completed and incomplete events are closed by responses_answer_close, the failures worded by
 * responses_stream_error. Once `finished` is set, neither further events nor finish() yield
 * anything.
 */
#include "providers/openai_responses/stream.hpp"

#include <fmt/format.h>

#include "providers/llm_stream_common.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kResponsesFailedNoDetails, "providers.llm.responses_failed",
             "răspunsul a eșuat fără detalii",
             "the response failed without details",
             "la risposta non è riuscita, senza dettagli",
             "la respuesta ha fallado sin detalles");
}  // namespace texts

using namespace llm_stream;

namespace {

std::optional<std::string> string_at(const json::Value& v, std::string_view pointer) {
  const auto* m = at_pointer(v, pointer);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// An id that is absent or was not announced by a function_call item gives no index, and the
// callers then drop its argument text.
std::optional<std::uint32_t> call_index(const ResponsesStreamState& s, const std::optional<std::string>& item_id) {
  if (!item_id) return std::nullopt;
  auto it = s.call_indexes.find(*item_id);
  if (it == s.call_indexes.end()) return std::nullopt;
  return it->second;
}

}  // namespace

AppError responses_stream_error(const ResponsesStreamState& s, const std::optional<std::string>& code,
                                std::string message, const std::optional<std::string>& param) {
  // An unset mapping must not be called: an empty std::function throws. A mapping that answers
  // nullopt falls through to the "label: message" wording.
  if (s.account_errors) {
    if (auto mapped = s.account_errors(code, param)) return std::move(*mapped);
  }
  return app_error_with_message(codes::provider, fmt::format("{}: {}", s.label, message));
}

std::vector<LlmStreamEvent> responses_answer_close(ResponsesStreamState& s, const json::Value& event,
                                                   StopReason reason) {
  s.finished = true;
  std::vector<LlmStreamEvent> out;
  json::Value items;
  const auto* output = at_pointer(event, "/response/output");
  // The closing event's own list wins; the items gathered from the output_item.done events stand
  // in when it is missing or empty.
  if (output && output->is_array() && !output->empty()) {
    items = *output;
  } else {
    items = json::Value::array();
    for (auto& it : s.output_items) items.push_back(std::move(it));
    s.output_items.clear();
  }
  if (!items.empty()) out.emplace_back(llm::ProviderTurnContent{std::move(items)});
  // Without a usage member the usage stays absent, not zero; with one, a count that can't be had
  // becomes 0.
  std::optional<TokenUsage> usage;
  if (const auto* u = at_pointer(event, "/response/usage")) {
    usage = TokenUsage{count_member(*u, "input_tokens").value_or(0), count_member(*u, "output_tokens").value_or(0)};
  }
  // Stop alone is replaced, so an answer cut by the token limit keeps MaxTokens even when it holds
  // calls.
  if (reason == StopReason::Stop && !s.call_indexes.empty()) reason = StopReason::ToolCalls;
  out.emplace_back(llm::Finished{usage, reason});
  return out;
}

std::vector<LlmStreamEvent> ResponsesStreamParser::finish() {
  if (state_.finished) return {};
  state_.finished = true;
  return {llm::Finished{std::nullopt, state_.call_indexes.empty() ? StopReason::Stop : StopReason::ToolCalls}};
}

Result<std::vector<LlmStreamEvent>> responses_stream_event(ResponsesStreamState& s, const SseEvent& ev) {
  const auto data = trimmed_data(ev);
  std::vector<LlmStreamEvent> out;
  // "[DONE]" is not valid JSON, so it has to be caught before the parse or it would end as an
  // error.
  if (data.empty() || data == "[DONE]" || s.finished) return out;
  auto parsed = json::parse(data);
  if (!parsed) return app_error_with_message(codes::provider, invalid_stream_message());
  const auto& e = parsed.value();
  const std::string type = event_kind(e, ev);

  if (type == "response.output_text.delta") {
    if (auto d = string_member(e, "delta"); d && !d->empty()) out.emplace_back(llm::TextDelta{std::move(*d)});
  } else if (type == "response.output_item.added") {
    const auto* item = member(e, "item");
    if (item && string_member(*item, "type") == std::optional<std::string>("function_call")) {
      // Taken before the insertion below, so the first call gets 0 and the second 1.
      const auto index = static_cast<std::uint32_t>(s.call_indexes.size());
      const std::string item_id = text_member(*item, "id");
      s.call_indexes[item_id] = index;
      auto call_id = string_member(*item, "call_id");
      // Argument events refer to the item id, hence the map's key; the call_id goes out to the
      // consumer, with the item id as fallback.
      out.emplace_back(llm::ToolCallStart{call_id ? *call_id : item_id, text_member(*item, "name"), index});
      if (auto args = string_member(*item, "arguments"); args && !args->empty()) {
        s.args_seen[item_id] = true;
        out.emplace_back(llm::ToolCallArgsDelta{std::move(*args), index});
      }
    }
  } else if (type == "response.function_call_arguments.delta") {
    auto item_id = string_member(e, "item_id");
    auto index = call_index(s, item_id);
    auto delta = string_member(e, "delta");
    if (index && delta && !delta->empty()) {
      s.args_seen[*item_id] = true;
      out.emplace_back(llm::ToolCallArgsDelta{std::move(*delta), *index});
    }
  } else if (type == "response.function_call_arguments.done") {
    auto item_id = string_member(e, "item_id");
    auto index = call_index(s, item_id);
    // The whole text is sent when no piece of it went out before; after any delta it would repeat
    // the arguments.
    if (index && !s.args_seen[*item_id]) {
      if (auto args = string_member(e, "arguments")) out.emplace_back(llm::ToolCallArgsDelta{std::move(*args), *index});
    }
  } else if (type == "response.output_item.done") {
    if (const auto* item = member(e, "item")) s.output_items.push_back(*item);
  } else if (type == "response.completed") {
    return responses_answer_close(s, e, StopReason::Stop);
  } else if (type == "response.incomplete") {
    // A missing reason compares unequal and ends as Other.
    const bool max = string_at(e, "/response/incomplete_details/reason") == std::optional<std::string>("max_output_tokens");
    return responses_answer_close(s, e, max ? StopReason::MaxTokens : StopReason::Other);
  } else if (type == "response.failed") {
    auto msg = string_at(e, "/response/error/message");
    return responses_stream_error(s, string_at(e, "/response/error/code"),
                                  msg ? std::move(*msg) : i18n::tr(texts::kResponsesFailedNoDetails),
                                  string_at(e, "/response/error/param"));
  } else if (type == "error") {
    // The fields may stand at the top level or under "error"; the top level is tried first.
    auto pick = [&](std::string_view key, std::string_view pointer) {
      auto v = string_member(e, key);
      return v ? v : string_at(e, pointer);
    };
    auto msg = pick("message", "/error/message");
    return responses_stream_error(s, pick("code", "/error/code"), msg ? std::move(*msg) : unknown_error_words(),
                                  pick("param", "/error/param"));
  }
  // Event types not handled above give an empty list, not an error.
  return out;
}

}  // namespace corvane
