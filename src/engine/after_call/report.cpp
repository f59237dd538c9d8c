/*
 * Turns the stored record of one after-call run into a plain-text report in the interface
 * language. The labels are four-language entries whose slots `i18n::tr` fills, and small helpers
 * turn statuses, sources, durations and JSON arguments into text. The report grows as a list of
 * strings that are joined with LF at the end, so an empty element shows as a blank line and one
 * element may itself hold several lines. The step block appends to the same kind of list and can
 * also be called without the rest of the report. Nothing is kept between calls; the result depends
 * on the record, the time offset and the current language.
 */
#include "engine/after_call/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "engine/after_call/text.hpp"
#include "engine/text/list_texts.hpp"
#include "i18n/text.hpp"
#include "json/value.hpp"
#include "util/datetime.hpp"

namespace corvane::engine {

namespace {

using after_call::AfterCallRunDetail;
using after_call::AfterCallStep;

// In these entries the languages run Romanian, English, Italian, Spanish. Slots are filled by
// position, so a text needs the same slots in the same order in all four, matching the arguments
// of its `tr` call.
CORVANE_TEXT(kRunPending, "engine/after_call.report_run_pending", "în lucru", "in progress", "in corso", "en curso");
CORVANE_TEXT(kRunDone, "engine/after_call.report_run_done", "gata", "done", "completato", "completado");
CORVANE_TEXT(kRunError, "engine/after_call.report_run_error", "eșuat", "failed", "fallito", "fallido");
CORVANE_TEXT(kRunInterrupted, "engine/after_call.report_run_interrupted", "întrerupt", "interrupted", "interrotto",
             "interrumpido");
CORVANE_TEXT(kRunSkipped, "engine/after_call.report_run_skipped", "nerulat", "not run", "non eseguito",
             "no ejecutado");
CORVANE_TEXT(kSourcePhone, "engine/after_call.report_source_phone", "apel telefonic", "phone call",
             "chiamata telefonica", "llamada telefónica");
CORVANE_TEXT(kSourceVoice, "engine/after_call.report_source_voice", "test vocal din aplicație",
             "voice test in the app", "prova vocale nell'app", "prueba de voz en la aplicación");
CORVANE_TEXT(kSourceChat, "engine/after_call.report_source_chat", "test prin chat din aplicație",
             "chat test in the app", "prova in chat nell'app", "prueba en chat en la aplicación");
CORVANE_TEXT(kNoCaller, "engine/after_call.report_no_caller", "număr necunoscut", "unknown number",
             "numero sconosciuto", "número desconocido");
CORVANE_TEXT(kProbe, "engine/after_call.report_probe",
             "PROBĂ — nu s-a apelat nimic (setările din editor, pe un apel existent)",
             "DRY RUN — nothing was called (the editor settings, on an existing call)",
             "PROVA — non è stato chiamato nulla (le impostazioni dell'editor, su una chiamata esistente)",
             "PRUEBA — no se ha llamado a nada (los ajustes del editor, sobre una llamada existente)");
// The second slot takes the whole run part or an empty string. The separator therefore belongs to
// the optional part: call `abc` with run 2 ends in "call abc · run 2", and without a run number
// simply in "call abc".
CORVANE_TEXT(kTitle, "engine/after_call.report_title", "„După apel” · apelul {}{}", "“After the call” · call {}{}",
             "«Dopo la chiamata» · chiamata {}{}", "«Después de la llamada» · llamada {}{}");
CORVANE_TEXT(kTitleRun, "engine/after_call.report_title_run", " · rularea {}", " · run {}", " · esecuzione {}",
             " · ejecución {}");
// The last slot is the dry-run remark, which brings its own separator, or nothing.
CORVANE_TEXT(kDateLine, "engine/after_call.report_date_line", "Data: {} · Stare: {}{}", "Date: {} · Status: {}{}",
             "Data: {} · Stato: {}{}", "Fecha: {} · Estado: {}{}");
CORVANE_TEXT(kDryPart, "engine/after_call.report_dry_part", " · fără efecte (test din aplicație)",
             " · no effects (test in the app)", " · senza effetti (prova nell'app)",
             " · sin efectos (prueba en la aplicación)");
CORVANE_TEXT(kCallLine, "engine/after_call.report_call_line", "Apel: {} · {}{}", "Call: {} · {}{}",
             "Chiamata: {} · {}{}", "Llamada: {} · {}{}");
// The first slot is the provider with its trailing separator, or empty when the provider isn't
// known, so the line never begins with a stray " · ".
CORVANE_TEXT(kModelLine, "engine/after_call.report_model_line", "Model: {}{}", "Model: {}{}", "Modello: {}{}",
             "Modelo: {}{}");
CORVANE_TEXT(kResult, "engine/after_call.report_result", "REZULTAT", "RESULT", "RISULTATO", "RESULTADO");
CORVANE_TEXT(kDecision, "engine/after_call.report_decision", "DECIZIA (răspunsul final al modelului):",
             "DECISION (the model's final answer):", "DECISIONE (la risposta finale del modello):",
             "DECISIÓN (la respuesta final del modelo):");
CORVANE_TEXT(kWhyNotRun, "engine/after_call.report_why_not_run", "DE CE NU A RULAT:", "WHY IT DIDN'T RUN:",
             "PERCHÉ NON È STATO ESEGUITO:", "POR QUÉ NO SE EJECUTÓ:");
CORVANE_TEXT(kErrorHeading, "engine/after_call.report_error", "EROAREA:", "ERROR:", "ERRORE:", "ERROR:");
CORVANE_TEXT(kWarnings, "engine/after_call.report_warnings",
             "AVERTISMENTE (instrumente configurate care nu au putut fi oferite):",
             "WARNINGS (configured tools that couldn't be offered):",
             "AVVISI (strumenti configurati che non hanno potuto essere offerti):",
             "AVISOS (herramientas configuradas que no se pudieron ofrecer):");
CORVANE_TEXT(kInstruction, "engine/after_call.report_instruction", "INSTRUCȚIUNEA (la momentul rulării):",
             "INSTRUCTION (at the time of the run):", "ISTRUZIONE (al momento dell'esecuzione):",
             "INSTRUCCIÓN (en el momento de la ejecución):");
// Stands where the instruction would be when the record holds none, so the heading above it never
// has an empty body.
CORVANE_TEXT(kInstructionMissing, "engine/after_call.report_instruction_missing",
             "(nepăstrată: rulare dinaintea jurnalului complet)", "(not kept: run from before the full log)",
             "(non conservata: esecuzione precedente al registro completo)",
             "(no conservada: ejecución anterior al registro completo)");
CORVANE_TEXT(kToolsOffered, "engine/after_call.report_tools_offered", "INSTRUMENTE OFERITE MODELULUI:",
             "TOOLS OFFERED TO THE MODEL:", "STRUMENTI OFFERTI AL MODELLO:", "HERRAMIENTAS OFRECIDAS AL MODELO:");
CORVANE_TEXT(kSteps, "engine/after_call.report_steps", "PAȘII:", "STEPS:", "PASSAGGI:", "PASOS:");
// The leading spaces here and in the round and step texts are part of the layout. The bodies are
// indented in code by two to four spaces more than their headings, so a change here needs one
// there.
CORVANE_TEXT(kNoSteps, "engine/after_call.report_no_steps", "  (niciun pas)", "  (no steps)", "  (nessun passaggio)",
             "  (ningún paso)");
CORVANE_TEXT(kRoundLine, "engine/after_call.report_round_line", "  [{}] Răspunsul {} al modelului{}{}",
             "  [{}] Model answer {}{}{}", "  [{}] Risposta {} del modello{}{}", "  [{}] Respuesta {} del modelo{}{}");
// Starts with a comma because it is glued to what precedes it in the round line, with or without a
// duration.
CORVANE_TEXT(kRoundTokens, "engine/after_call.report_round_tokens", ", tokeni {}/{}", ", tokens {}/{}",
             ", token {}/{}", ", tokens {}/{}");
CORVANE_TEXT(kReasoning, "engine/after_call.report_reasoning", "    Raționament (cum l-a întors furnizorul):",
             "    Reasoning (as returned by the provider):", "    Ragionamento (come restituito dal fornitore):",
             "    Razonamiento (tal como lo devolvió el proveedor):");
CORVANE_TEXT(kReasoningHidden, "engine/after_call.report_reasoning_hidden",
             "    Raționament: ascuns de furnizor (nu e disponibil ca text).",
             "    Reasoning: hidden by the provider (not available as text).",
             "    Ragionamento: nascosto dal fornitore (non disponibile come testo).",
             "    Razonamiento: oculto por el proveedor (no disponible como texto).");
CORVANE_TEXT(kRoundText, "engine/after_call.report_round_text", "    Text:", "    Text:", "    Testo:", "    Texto:");
CORVANE_TEXT(kRoundError, "engine/after_call.report_round_error", "    Eroare: {}", "    Error: {}", "    Errore: {}",
             "    Error: {}");
CORVANE_TEXT(kTechnical, "engine/after_call.report_technical", "DATE TEHNICE:", "TECHNICAL DATA:", "DATI TECNICI:",
             "DATOS TÉCNICOS:");
CORVANE_TEXT(kTechCall, "engine/after_call.report_tech_call", "  Apelul: {} · rularea: {}", "  Call: {} · run: {}",
             "  Chiamata: {} · esecuzione: {}", "  Llamada: {} · ejecución: {}");
CORVANE_TEXT(kTechModel, "engine/after_call.report_tech_model", "  Model: {}", "  Model: {}", "  Modello: {}",
             "  Modelo: {}");
CORVANE_TEXT(kTechTokens, "engine/after_call.report_tech_tokens", "  Tokeni: {} intrare / {} ieșire",
             "  Tokens: {} input / {} output", "  Token: {} input / {} output",
             "  Tokens: {} de entrada / {} de salida");
CORVANE_TEXT(kTechDuration, "engine/after_call.report_tech_duration", "  Durata: {}", "  Duration: {}",
             "  Durata: {}", "  Duración: {}");
// The amount arrives already formatted with four decimals; the dollar sign is plain text, not part
// of the slot.
CORVANE_TEXT(kTechCost, "engine/after_call.report_tech_cost", "  Cost estimat: ${}", "  Estimated cost: ${}",
             "  Costo stimato: ${}", "  Coste estimado: ${}");
CORVANE_TEXT(kTechLimit, "engine/after_call.report_tech_limit", "  Limită atinsă: {}", "  Limit reached: {}",
             "  Limite raggiunto: {}", "  Límite alcanzado: {}");
CORVANE_TEXT(kReceived, "engine/after_call.report_received", "CE A PRIMIT MODELUL:", "WHAT THE MODEL RECEIVED:",
             "COSA HA RICEVUTO IL MODELLO:", "LO QUE RECIBIÓ EL MODELO:");
CORVANE_TEXT(kSystemPrompt, "engine/after_call.report_system_prompt", "--- instrucțiunile de sistem ---",
             "--- system instructions ---", "--- istruzioni di sistema ---", "--- instrucciones del sistema ---");
CORVANE_TEXT(kUserPrompt, "engine/after_call.report_user_prompt", "--- datele apelului ---", "--- call data ---",
             "--- dati della chiamata ---", "--- datos de la llamada ---");
CORVANE_TEXT(kStepLine, "engine/after_call.report_step_line", "    [{}] Instrument {} → {}", "    [{}] Tool {} → {}",
             "    [{}] Strumento {} → {}", "    [{}] Herramienta {} → {}");
CORVANE_TEXT(kStepArgs, "engine/after_call.report_step_args", "      Argumente:", "      Arguments:",
             "      Argomenti:", "      Argumentos:");
CORVANE_TEXT(kStepResult, "engine/after_call.report_step_result", "      Rezultat:", "      Result:",
             "      Risultato:", "      Resultado:");

// Gives pending and running the same word, as both mean the outcome isn't there yet.
std::string run_status_word(RunStatus s) {
  switch (s) {
    case RunStatus::pending:
    case RunStatus::running:
      return i18n::tr(kRunPending);
    case RunStatus::done:
      return i18n::tr(kRunDone);
    case RunStatus::error:
      return i18n::tr(kRunError);
    case RunStatus::interrupted:
      return i18n::tr(kRunInterrupted);
    case RunStatus::skipped:
      // Leaves the switch for the return at the end, which gives the function a result on every
      // path. With no `default`, compilers that check switches can point out a status added later.
      break;
  }
  return i18n::tr(kRunSkipped);
}

// Both telephone sources read the same to the user; only the two in-app tests are told apart. The
// chat test takes the final return, as the skipped status does above.
std::string source_word(CallSource s) {
  switch (s) {
    case CallSource::twilio:
    case CallSource::sip:
      return i18n::tr(kSourcePhone);
    case CallSource::test_voice:
      return i18n::tr(kSourceVoice);
    case CallSource::test_chat:
      break;
  }
  return i18n::tr(kSourceChat);
}

// "{:.1} s" above 999 ms, else "{} ms".
std::string duration_text(std::int64_t ms) {
  // 999 stays "999 ms", 1000 becomes "1.0 s" and 61500 becomes "61.5 s"; there is no step up to
  // minutes.
  if (ms > 999) return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
  return fmt::format("{} ms", ms);
}

// Pretty JSON: two spaces per level, one member or element per line, empty
// containers on one line.
void append_pretty(std::string& out, const json::Value& v, int depth) {
  // Members sit one level deeper than the bracket that closes them. `{"a":[1]}` at depth 0 puts
  // `"a": [` after two spaces, `1` after four, the `]` after two and the final `}` at the margin.
  const std::string pad(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string close_pad(static_cast<std::size_t>(depth) * 2, ' ');
  // An empty object fails this test and falls to the last branch, which writes it on one line; the
  // same goes for an empty array.
  if (v.is_object() && !v.empty()) {
    out += "{\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The comma goes before each member but the first, so none trails after the last one.
      if (!first) out += ",\n";
      first = false;
      out += pad;
      // The key is written as a JSON string value, so quotes and control characters in it are
      // escaped by the same writer as the values.
      json::append_value(out, json::Value(it.key()));
      out += ": ";
      // The nested call writes no leading indent of its own, so its opening bracket stays on the
      // key's line.
      append_pretty(out, it.value(), depth + 1);
    }
    out += "\n" + close_pad + "}";
  } else if (v.is_array() && !v.empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      append_pretty(out, e, depth + 1);
    }
    out += "\n" + close_pad + "]";
  } else {
    // Strings, numbers, booleans, null and empty containers: nothing to break over lines.
    json::append_value(out, v);
  }
}

// Arguments that don't parse are returned as they stand. They come from the model and may be
// malformed, and the report should still show what was asked for.
std::string args_text(const std::string& args) {
  auto value = json::parse(args);
  if (!value) return args;
  std::string out;
  append_pretty(out, *value, 0);
  return out;
}

// The whole block becomes a single element, however many lines it has; the final join only adds
// the LF around it.
void push_indented(std::vector<std::string>& el, std::string_view text, std::string_view indent) {
  el.push_back(text_indent_lines(text, indent));
}

}  // namespace

// Times are shifted by the same offset as in the rest of the report. The headings carry six spaces
// and the bodies get eight, so a step reads as nested below the round line, which has two.
void after_call_report_step_block(std::vector<std::string>& el, const AfterCallStep& step,
                                  std::int32_t offset_minutes) {
  // Without a server name the tool name stands alone, with no separator before it.
  const std::string label = step.server_name.empty() ? step.tool : fmt::format("{} · {}", step.server_name, step.tool);
  el.push_back(i18n::tr(kStepLine, format_datetime_local(step.started_at, offset_minutes), label,
                        step_status_label(step.status)));
  el.push_back(i18n::tr(kStepArgs));
  push_indented(el, args_text(step.args), "        ");
  // A step with no stored result ends after its arguments. A result that is stored but empty still
  // gets its heading.
  if (step.result) {
    el.push_back(i18n::tr(kStepResult));
    push_indented(el, *step.result, "        ");
  }
}

// Builds the sections in a fixed order: head, result, instruction, offered tools, steps, technical
// data and the prompts. Optional fields drop their own line, or the whole section, rather than
// print a blank value.
std::string after_call_run_report_text(const AfterCallRunDetail& d, std::int32_t offset_minutes) {
  const auto& item = d.item;
  std::vector<std::string> el;
  // Comes before the title, so that a reader of a copied report sees first that no tool was
  // called.
  if (d.probe) el.push_back(i18n::tr(kProbe));
  // Run number 0 means there is no run to name, and the run part is left out.
  el.push_back(
      i18n::tr(kTitle, item.call_id, item.run != 0 ? i18n::tr(kTitleRun, item.run) : std::string()));
  // A probe has already said at the top that nothing was called, so the dry-run remark is kept for
  // real test runs.
  el.push_back(i18n::tr(kDateLine, format_datetime_local(item.created_at, offset_minutes),
                        run_status_word(item.status), item.dry && !d.probe ? i18n::tr(kDryPart) : std::string()));
  // The call's length is cut to whole seconds, not rounded: 59999 ms shows as "59 s". A missing
  // length leaves out the separator too.
  el.push_back(i18n::tr(kCallLine, item.caller ? *item.caller : i18n::tr(kNoCaller), source_word(item.call_source),
                        item.call_duration_ms ? fmt::format(" · {} s", *item.call_duration_ms / 1000)
                                              : std::string()));
  // The line hangs on the model: a provider without a model isn't shown.
  if (item.model)
    el.push_back(i18n::tr(kModelLine, item.provider ? fmt::format("{} · ", *item.provider) : std::string(),
                          *item.model));
  el.emplace_back();
  el.push_back(i18n::tr(kResult));
  el.push_back("  " + item.outcome);
  if (d.answer) {
    el.push_back(i18n::tr(kDecision));
    push_indented(el, *d.answer, "  ");
  }
  if (d.error) {
    // For a skipped run the error field holds the reason it didn't go ahead, so the heading asks
    // why instead of announcing an error.
    el.push_back(i18n::tr(item.status == RunStatus::skipped ? kWhyNotRun : kErrorHeading));
    push_indented(el, *d.error, "  ");
  }
  if (!item.warnings.empty()) {
    el.push_back(i18n::tr(kWarnings));
    for (const auto& w : item.warnings) el.push_back("  - " + w);
  }
  el.emplace_back();
  el.push_back(i18n::tr(kInstruction));
  // The stored text is viewed rather than copied, which also gives both sides of the choice a
  // common type. Only an absent instruction brings up the note; an empty one counts as kept.
  push_indented(el, d.instructions ? std::string_view(*d.instructions) : i18n::pick(kInstructionMissing), "  ");
  if (!d.tools.empty()) {
    el.emplace_back();
    el.push_back(i18n::tr(kToolsOffered));
    // Descriptions are brought to one line and clipped, so that a long one can't push the steps
    // out of sight.
    for (const auto& t : d.tools)
      el.push_back(fmt::format("  - {} · {}: {}", t.server_name, t.tool, text_one_line_clip(t.description, 200)));
  }
  el.emplace_back();
  el.push_back(i18n::tr(kSteps));
  // Needs both lists to be empty: steps can exist without a round and are then printed further
  // down.
  if (d.rounds.empty() && d.steps.empty()) el.push_back(i18n::tr(kNoSteps));
  for (const auto& r : d.rounds) {
    // A round that never finished has no duration. With both parts present the line reads "Model
    // answer 1, 2.3 s, tokens 900/40".
    const std::string took =
        r.finished_at ? ", " + duration_text(*r.finished_at - r.started_at) : std::string();
    // Shown only when both counts are known; half a pair would be misread.
    const std::string tokens = r.input_tokens && r.output_tokens
                                   ? i18n::tr(kRoundTokens, *r.input_tokens, *r.output_tokens)
                                   : std::string();
    // Rounds are stored from 0 and shown from 1. The index is widened before the addition, so the
    // sum can't wrap in a narrower type.
    el.push_back(i18n::tr(kRoundLine, format_datetime_local(r.started_at, offset_minutes),
                          static_cast<std::uint64_t>(r.idx) + 1, took, tokens));
    // Reasoning text wins over the hidden flag; the note appears only when there is no text to
    // show. With neither, the round says nothing about reasoning.
    if (r.reasoning) {
      el.push_back(i18n::tr(kReasoning));
      push_indented(el, *r.reasoning, "      ");
    } else if (r.reasoning_hidden) {
      el.push_back(i18n::tr(kReasoningHidden));
    }
    if (!r.text.empty()) {
      el.push_back(i18n::tr(kRoundText));
      push_indented(el, r.text, "      ");
    }
    if (r.error) el.push_back(i18n::tr(kRoundError, *r.error));
    // Goes through all steps for each round, which keeps their stored order within the round. A
    // step without a round compares unequal to every index and is left for the pass below.
    for (const auto& s : d.steps)
      if (s.round == r.idx) after_call_report_step_block(el, s, offset_minutes);
  }
  // Picks up the steps that no round claimed: those without a round and those whose round isn't in
  // the list. With distinct round indexes, each step is printed exactly once.
  for (const auto& s : d.steps) {
    // The check of `s.round` must come first, since the lambda reads its value without asking
    // again.
    const bool placed = s.round && std::any_of(d.rounds.begin(), d.rounds.end(),
                                               [&](const after_call::AfterCallRound& r) { return r.idx == *s.round; });
    if (!placed) after_call_report_step_block(el, s, offset_minutes);
  }
  el.emplace_back();
  el.push_back(i18n::tr(kTechnical));
  // Gives the run number as stored, even the 0 that the title leaves out.
  el.push_back(i18n::tr(kTechCall, item.call_id, item.run));
  if (item.model) el.push_back(i18n::tr(kTechModel, *item.model));
  if (d.input_tokens && d.output_tokens) el.push_back(i18n::tr(kTechTokens, *d.input_tokens, *d.output_tokens));
  if (item.duration_ms) el.push_back(i18n::tr(kTechDuration, duration_text(*item.duration_ms)));
  // Four decimals, because a run often costs less than a cent: 0.01234 shows as "0.0123".
  if (item.cost_usd) el.push_back(i18n::tr(kTechCost, fmt::format("{:.4f}", *item.cost_usd)));
  if (d.limit_hit) el.push_back(i18n::tr(kTechLimit, after_call_limit_text(*d.limit_hit)));
  // The section appears if at least one prompt was kept, and each prompt brings its own heading.
  // Both go in without an indent, so they read as the model got them.
  if (d.prompt_system || d.prompt_user) {
    el.emplace_back();
    el.push_back(i18n::tr(kReceived));
    if (d.prompt_system) {
      el.push_back(i18n::tr(kSystemPrompt));
      el.push_back(*d.prompt_system);
    }
    if (d.prompt_user) {
      el.push_back(i18n::tr(kUserPrompt));
      el.push_back(*d.prompt_user);
    }
  }
  // The LF goes before each element but the first, so the text doesn't end in an added one: "a",
  // "" and "b" give "a", a blank line and "b".
  std::string out;
  for (std::size_t i = 0; i < el.size(); ++i) {
    if (i) out += '\n';
    out += el[i];
  }
  return out;
}

}  // namespace corvane::engine
