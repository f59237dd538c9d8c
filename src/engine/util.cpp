/*
 * Gathers small, mostly stateless helpers for calls: masking numbers for display, choosing how an
 * agent opens, wording end reasons and after-call notes, and announcing data changes. Text is
 * trimmed before it is tested, so blank input counts as absent. The end-reason maker and the label
 * function work as a pair, since the first leaves the detail unset exactly when the second should
 * add no colon.
 */
#include "engine/util.hpp"

#include <array>

#include "engine/hooks/hooks.hpp"
#include "i18n/text.hpp"
#include "models/agent/new_agent.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane::engine {

namespace {

// Looked up by the numeric value of `EndReasonKind`, so the order must follow that enum. Index 12,
// "eroare", is also the fallback, so an entry inserted before it shifts both.
constexpr std::array<std::string_view, 14> kEndReasonLabels = {
    "clientul a închis",
    "agentul a închis (inchide_apelul)",
    "agentul a transferat apelul",
    "plasa de siguranță: tăcere după ultima instrucțiune a agentului",
    "tăcere prelungită",
    "clientul n-a răspuns la „Mai sunteți la telefon?”",
    "durata maximă a apelului",
    "închis din aplicație (Panou live)",
    "testul a fost oprit",
    "aplicația s-a oprit",
    "„Preia apeluri” a fost oprit",
    "legătura cu linia s-a întrerupt",
    "eroare",
    "robotul nu a putut răspunde; apel redirecționat la proprietar",
};

// A missing number stays missing and isn't turned into a masked empty one.
std::optional<std::string> masked(const std::optional<std::string>& number) {
  if (!number) return std::nullopt;
  return phone_mask(*number);
}

}  // namespace

// Each translation holds one `{}`, which takes the joined server messages.
CORVANE_TEXT(kNoToolNote, "engine/util.after_call_no_tool",
             "Niciun instrument disponibil, deci modelul nu a fost apelat. {}",
             "No tool available, so the model wasn't called. {}",
             "Nessuno strumento disponibile, quindi il modello non è stato chiamato. {}",
             "Ninguna herramienta disponible, así que no se ha llamado al modelo. {}");

// Works on its own copy, so the caller's record keeps the full numbers when it is passed as an
// lvalue.
CallRecord call_to_view(CallRecord call, const Settings& settings) {
  if (!settings.mask_numbers) return call;
  call.from_number = masked(call.from_number);
  call.to_number = masked(call.to_number);
  call.forwarded_from = masked(call.forwarded_from);
  return call;
}

std::string_view builtin_greeting(std::uint8_t language) {
  return builtin_default_greeting(language);
}

bool is_builtin_greeting(std::string_view text) {
  std::string_view t = util::trim(text);
  // All four languages are tried, so a greeting left over from another language still counts as
  // built in.
  for (std::uint8_t l = 0; l < 4; ++l)
    if (t == builtin_default_greeting(l)) return true;
  return false;
}

// The first match wins: an explicit opening overrides the caller-first flag, which overrides the
// first message. A greeting the user has edited no longer equals a built-in one and is therefore
// `fixed`.
OpeningMode opening_mode_resolve(const AgentInput& agent) {
  if (agent.advanced.opening) return *agent.advanced.opening;
  if (agent.advanced.caller_speaks_first) return OpeningMode::caller_first;
  std::string_view first = util::trim(agent.first_message);
  if (first.empty() || is_builtin_greeting(first)) return OpeningMode::generated;
  return OpeningMode::fixed;
}

std::string end_reason_text(const CallEndReason& reason) {
  auto index = static_cast<std::size_t>(reason.kind);
  // A kind beyond the table gets the general error label and no out-of-range read. With the detail
  // "x" it reads "eroare: x".
  std::string text(index < kEndReasonLabels.size() ? kEndReasonLabels[index] : kEndReasonLabels[12]);
  if (reason.detail) {
    text += ": ";
    text += *reason.detail;
  }
  return text;
}

CallEndReason end_reason_make(EndReasonKind kind, std::string_view text) {
  CallEndReason reason{kind, std::nullopt};
  std::string_view t = util::trim(text);
  if (!t.empty()) reason.detail = std::string(t);
  return reason;
}

void emit_data_changed(EngineHost& host, DataEntity entity, const std::optional<std::string>& id) {
  json::Value payload;
  // Only building the payload is guarded, and a failure there drops the event silently. An
  // exception from `emit` itself still reaches the caller.
  try {
    payload = data_changed_payload(entity, id);
  } catch (const std::exception&) {
    return;  // nothing to emit
  }
  host.emit("data:changed", std::move(payload));
}

std::string quote_trim_cut(std::string_view text) { return util::truncate_with_ellipsis(util::trim(text), 160); }

runtime::TimePoint dictation_hold_until(runtime::TimePoint speech_end, std::uint8_t patience_level) {
  return speech_end + (patience_level == 2 ? std::chrono::milliseconds(2300) : std::chrono::milliseconds(1600));
}

std::optional<std::string> after_call_no_tool_note(std::size_t tools_gathered,
                                                   const std::vector<AfterCallServerProblem>& servers) {
  // Having no servers at all isn't a problem to report, and a single tool found is enough to need
  // no note.
  if (servers.empty() || tools_gathered > 0) return std::nullopt;
  std::string joined;
  for (const auto& s : servers) {
    // Servers without a message are skipped. The space goes in only once there is text, so "A",
    // none and "B" give "A B".
    if (!s.message) continue;
    if (!joined.empty()) joined += ' ';
    joined += *s.message;
  }
  return i18n::tr(kNoToolNote, joined);
}

// Matches the exact lower-case code: "RO" or "en-US" has no index.
std::optional<std::uint8_t> language_index_of(std::string_view code) {
  if (code == "ro") return 0;
  if (code == "en") return 1;
  if (code == "it") return 2;
  if (code == "es") return 3;
  return std::nullopt;
}

}  // namespace corvane::engine
