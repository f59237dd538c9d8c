/*
 * Builds the single line that describes a run from its status, its steps, its answer or error and
 * the number of model rounds. after_call_outcome_line first separates refused steps from the rest,
 * then picks a sentence by status. Where at least one step was not refused, it has
 * after_call_called_list_text write the tool list, which then stands alone or inside a longer
 * sentence. Several texts are fragments that carry their own spaces and letter case, so a change
 * to one has to be checked in the sentence that receives it. Nothing is stored between calls.
 */
#include "engine/after_call/outcome.hpp"

#include "engine/after_call/text.hpp"
#include "engine/text/list_texts.hpp"

namespace corvane::engine {

CORVANE_TEXT(kOutcomeWaiting, "engine/after_call.outcome_waiting", "În așteptare", "Waiting", "In attesa",
             "En espera");
CORVANE_TEXT(kOutcomeReading, "engine/after_call.outcome_reading", "Modelul citește convorbirea…",
             "The model is reading the conversation…", "Il modello sta leggendo la conversazione…",
             "El modelo está leyendo la conversación…");
CORVANE_TEXT(kOutcomeWorking, "engine/after_call.outcome_working", "Modelul lucrează (pasul {})…",
             "The model is working (step {})…", "Il modello sta lavorando (passaggio {})…",
             "El modelo está trabajando (paso {})…");
CORVANE_TEXT(kOutcomeCalling, "engine/after_call.outcome_calling", "Apelează {}…", "Calling {}…", "Chiama {}…",
             "Llamando a {}…");
CORVANE_TEXT(kOutcomeVerb, "engine/after_call.outcome_verb", "A apelat", "Called", "Ha chiamato", "Ha llamado");
CORVANE_TEXT(kOutcomeDryVerb, "engine/after_call.outcome_dry_verb", "Ar fi apelat", "Would have called",
             "Avrebbe chiamato", "Habría llamado");
// Lower case, and an infinitive in Italian and Spanish, because it lands in the middle of
// kOutcomeInterruptedAfter: "Interrupted after it called …", "Interrotto dopo aver chiamato …".
CORVANE_TEXT(kOutcomeInterruptedVerb, "engine/after_call.outcome_interrupted_verb", "a apelat", "it called",
             "aver chiamato", "haber llamado");
// The leading space is needed: this is appended straight after the last listed step.
CORVANE_TEXT(kOutcomeMore, "engine/after_call.outcome_more", " și încă {}", " and {} more", " e altri {}",
             " y {} más");
// Goes into the first placeholder of kOutcomeNothingCalled, which follows the verb without a gap,
// hence the leading space.
CORVANE_TEXT(kOutcomeOneRefused, "engine/after_call.outcome_one_refused", " (o cerere refuzată)",
             " (one request refused)", " (una richiesta rifiutata)", " (una solicitud rechazada)");
CORVANE_TEXT(kOutcomeSeveralRefused, "engine/after_call.outcome_several_refused", " ({} cereri refuzate)",
             " ({} requests refused)", " ({} richieste rifiutate)", " ({} solicitudes rechazadas)");
CORVANE_TEXT(kOutcomeNothingCalled, "engine/after_call.outcome_nothing_called", "Nu a apelat nimic{}: {}",
             "Didn't call anything{}: {}", "Non ha chiamato nulla{}: {}", "No llamó a nada{}: {}");
CORVANE_TEXT(kOutcomeNoTools, "engine/after_call.outcome_no_tools",
             "Fără instrumente conectate — a descris doar ce ar face: {}",
             "No tools connected — it only described what it would do: {}",
             "Nessuno strumento collegato — ha solo descritto cosa farebbe: {}",
             "Ninguna herramienta conectada — solo describió lo que haría: {}");
CORVANE_TEXT(kOutcomeNoAnswerKept, "engine/after_call.outcome_no_answer_kept", "fără răspuns păstrat",
             "no answer kept", "nessuna risposta conservata", "no se conservó ninguna respuesta");
CORVANE_TEXT(kOutcomeUnknownError, "engine/after_call.outcome_unknown_error", "eroare necunoscută", "unknown error",
             "errore sconosciuto", "error desconocido");
CORVANE_TEXT(kOutcomeFailed, "engine/after_call.outcome_failed", "Eșuat: {}", "Failed: {}", "Fallito: {}",
             "Fallido: {}");
CORVANE_TEXT(kOutcomeThenFailed, "engine/after_call.outcome_then_failed", "{}; apoi eșuat: {}", "{}; then failed: {}",
             "{}; poi fallito: {}", "{}; después falló: {}");
CORVANE_TEXT(kOutcomeInterrupted, "engine/after_call.outcome_interrupted",
             "Întrerupt: aplicația s-a oprit în timpul rulării", "Interrupted: the app stopped during the run",
             "Interrotto: l'app si è fermata durante l'esecuzione",
             "Interrumpido: la aplicación se detuvo durante la ejecución");
CORVANE_TEXT(kOutcomeInterruptedAfter, "engine/after_call.outcome_interrupted_after", "Întrerupt după ce {}",
             "Interrupted after {}", "Interrotto dopo {}", "Interrumpido después de {}");
CORVANE_TEXT(kOutcomeUnknownReason, "engine/after_call.outcome_unknown_reason", "motiv necunoscut", "unknown reason",
             "motivo sconosciuto", "motivo desconocido");
CORVANE_TEXT(kOutcomeDidNotRun, "engine/after_call.outcome_did_not_run", "Nu a rulat: {}", "Didn't run: {}",
             "Non eseguito: {}", "No se ejecutó: {}");

namespace {

// The fallback is used only when the text is absent; a text that is present but empty stays empty.
std::string clipped_or(const std::optional<std::string>& text, const i18n::Text& fallback, std::size_t max) {
  return text_one_line_clip(text ? std::string_view(*text) : std::string_view(i18n::pick(fallback)), max);
}

}  // namespace

// With five steps the first two are joined by a comma and 5 - 2 = 3 gives "and 3 more"; with two
// steps nothing is appended. The limit of 2 given to after_call_steps_brief and the 2 subtracted
// below have to stay equal, or the count would be off. An empty list would leave the verb with
// nothing after it, so the callers here check for that first.
std::string after_call_called_list_text(std::string_view verb, const std::vector<after_call::AfterCallStep>& called) {
  std::string joined;
  for (const auto& brief : after_call_steps_brief(called, 2)) {
    if (!joined.empty()) joined += ", ";
    joined += brief;
  }
  // The size test also keeps the unsigned subtraction from wrapping for lists shorter than two.
  std::string more = called.size() >= 3 ? i18n::tr(kOutcomeMore, called.size() - 2) : std::string();
  return fmt::format("{} {}{}", verb, joined, more);
}

std::string after_call_outcome_line(RunStatus status, bool dry, const std::optional<std::string>& answer,
                                    const std::optional<std::string>& error,
                                    const std::vector<after_call::AfterCallStep>& steps, std::uint64_t rounds,
                                    const std::optional<std::vector<std::string>>& tools) {
  // Everything but a refusal counts as called, including steps still running. Of five steps with
  // two refused, three land here and `refused` becomes 2.
  std::vector<after_call::AfterCallStep> called;
  for (const auto& s : steps)
    if (s.status != StepStatus::refused) called.push_back(s);
  const std::size_t refused = steps.size() - called.size();
  const i18n::Text& verb = dry ? kOutcomeDryVerb : kOutcomeVerb;
  switch (status) {
    case RunStatus::pending:
      return i18n::tr(kOutcomeWaiting);
    case RunStatus::running: {
      // Searched from the end, so when several steps are running the latest one is named.
      for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (it->status == StepStatus::running) return i18n::tr(kOutcomeCalling, it->tool);
      // No round yet means the first answer is still awaited; with two rounds the line says "step
      // 2".
      return rounds == 0 ? i18n::tr(kOutcomeReading) : i18n::tr(kOutcomeWorking, rounds);
    }
    case RunStatus::done: {
      // One step that was not refused is enough to show the list; the answer and the number of
      // refusals are then left out.
      if (!called.empty()) return after_call_called_list_text(i18n::pick(verb), called);
      // A finished run without an answer shows its error instead, and the fallback text when both
      // are absent.
      const std::optional<std::string>& shown = answer ? answer : error;
      const std::string text = clipped_or(shown, kOutcomeNoAnswerKept, 150);
      // Only a list known to be empty gives this sentence. When the offered tools are not known,
      // the run is reported below as having called nothing.
      if (tools && tools->empty()) return i18n::tr(kOutcomeNoTools, text);
      std::string refused_part;
      // Stays empty without refusals, so the sentence reads "Didn't call anything: …"; one refusal
      // gives "(one request refused)" and three give "(3 requests refused)".
      if (refused == 1) refused_part = i18n::tr(kOutcomeOneRefused);
      if (refused > 1) refused_part = i18n::tr(kOutcomeSeveralRefused, refused);
      return i18n::tr(kOutcomeNothingCalled, refused_part, text);
    }
    case RunStatus::error: {
      const std::string text = clipped_or(error, kOutcomeUnknownError, 140);
      if (called.empty()) return i18n::tr(kOutcomeFailed, text);
      // The calls come before the failure because they were requested before it, as in "Called …;
      // then failed: …"; a dry run starts with "Would have called".
      return i18n::tr(kOutcomeThenFailed, after_call_called_list_text(i18n::pick(verb), called), text);
    }
    case RunStatus::interrupted:
      if (called.empty()) return i18n::tr(kOutcomeInterrupted);
      return i18n::tr(kOutcomeInterruptedAfter,
                      after_call_called_list_text(i18n::pick(kOutcomeInterruptedVerb), called));
    case RunStatus::skipped:
      break;
  }
  // Reached from `skipped` through the break. It stands after the switch so that the function
  // returns a text on every path.
  return i18n::tr(kOutcomeDidNotRun, clipped_or(error, kOutcomeUnknownReason, 140));
}

}  // namespace corvane::engine
