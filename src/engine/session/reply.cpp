/*
 * Produces one agent reply: it streams the model's answer, speaks it sentence by sentence while it
 * still arrives, runs the tools the model asks for, and asks the model again with their results.
 * Progress goes to the session as events that carry the reply's generation; a finished round or
 * scripted line is one Done record, and the task ends with Final or Failed. The reply's ReplyStart
 * is shared state: a language switch rewrites it midway, so later rounds use the new prompt, voice
 * and tools. A failure carries stage 1 for the model and 2 for speech. Speech and tool hooks are
 * process-wide, behind one mutex.
 */
#include "engine/session/reply.hpp"

#include <array>
#include <map>
#include <mutex>

#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include "engine/languages/language_names.hpp"
#include "engine/languages/profiles.hpp"
#include "engine/session/speech.hpp"
#include "engine/session/voice_build.hpp"
#include "engine/turn/phrases.hpp"
#include "i18n/text.hpp"
#include "json/arg_text.hpp"
#include "base/log.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kSpeechCrashed, "engine/session.speech_crashed", "Sinteza vocală s-a oprit neașteptat: {}",
             "Speech synthesis stopped unexpectedly: {}", "La sintesi vocale si è interrotta inaspettatamente: {}",
             "La síntesis de voz se ha detenido inesperadamente: {}");
CORVANE_TEXT(kSpeechMissing, "engine/session.speech_missing",
             "Sinteza vocală nu este disponibilă în această versiune.",
             "Speech synthesis isn't available in this version.",
             "La sintesi vocale non è disponibile in questa versione.",
             "La síntesis de voz no está disponible en esta versión.");

namespace {

constexpr char kModule[] = "engine/session";
// Counts model requests within one reply, starting at 1. Tools asked for in the sixth round still
// run, but the model is not asked again with their results, so a model that keeps calling tools
// cannot hold the reply forever.
constexpr std::uint32_t kRoundLimit = 6;
constexpr std::uint32_t kReplyMaxTokens = 700;
constexpr std::uint32_t kOpeningMaxTokens = 200;

using Four = std::array<std::string_view, 4>;
// An index above 3 falls back to entry 0, the Romanian text, so the lookup stays inside the array
// for any value.
std::string_view in(const Four& t, std::uint8_t lang) { return t[lang <= 3 ? lang : 0]; }

// Said only when the model asks for a transfer without text of its own in that round; otherwise
// its own words stand as the announcement.
constexpr Four kTransferAnnouncement = {
    "Vă transfer acum către un coleg. Vă rog să rămâneți la telefon.",
    "I'm transferring you to a colleague now. Please stay on the line.",
    "La trasferisco ora a un collega. Resti in linea, per favore.",
    "Le paso ahora con un compañero. Por favor, no cuelgue.",
};

// Goes back to the model as the failed result of its inchide_apelul call, in the call's language.
// It is not spoken to the caller.
constexpr Four kGuardText = {
    "Apelul NU s-a închis: ai folosit inchide_apelul fără să-i spui nimic clientului. Dacă nu i-ai dat încă "
    "instrucțiunea finală din scenariu, continuă acum cu pasul următor; un răspuns nehotărât („nu știu”) nu e motiv "
    "de închidere. Dacă apelul chiar trebuie încheiat acum (clientul și-a luat la revedere sau refuză definitiv), "
    "spune replica de încheiere potrivită și folosește din nou inchide_apelul.",
    "The call was NOT ended: you used inchide_apelul without saying anything to the caller. If you have not yet given "
    "the final instruction of your scenario, continue now with the next step; an undecided answer (\"I don't know\") "
    "is not a reason to end the call. If the call really has to end now (the caller said goodbye or definitively "
    "refuses), say the appropriate closing line and use inchide_apelul again.",
    "La chiamata NON è stata chiusa: hai usato inchide_apelul senza dire nulla al chiamante. Se non hai ancora dato "
    "l'istruzione finale del tuo scenario, continua ora con il passo successivo; una risposta indecisa («non so») non "
    "è un motivo per chiudere. Se la chiamata deve davvero terminare ora (il chiamante ha salutato o rifiuta "
    "definitivamente), di' la frase di chiusura adatta e usa di nuovo inchide_apelul.",
    "La llamada NO se ha cerrado: has usado inchide_apelul sin decirle nada a quien llama. Si aún no le has dado la "
    "instrucción final de tu guion, continúa ahora con el paso siguiente; una respuesta indecisa («no sé») no es "
    "motivo para cerrar. Si la llamada de verdad debe terminar ahora (quien llama se ha despedido o se niega de "
    "forma definitiva), di la frase de cierre adecuada y usa de nuevo inchide_apelul.",
};

// Language switch results, by the call language the switch was asked in.
constexpr Four kUnknownLanguageCode = {
    "Codul de limbă „{0}” nu e cunoscut. Folosește un cod ISO 639-1 (de exemplu en). Apelul rămâne în {1}.",
    "The language code \"{0}\" is not known. Use an ISO 639-1 code (for example en). The call stays in {1}.",
    "Il codice di lingua «{0}» non è conosciuto. Usa un codice ISO 639-1 (ad esempio en). La chiamata resta in {1}.",
    "El código de idioma «{0}» no es conocido. Usa un código ISO 639-1 (por ejemplo en). La llamada sigue en {1}.",
};
constexpr Four kAlreadyInLanguage = {
    "Apelul e deja în {0}.",
    "The call is already in {0}.",
    "La chiamata è già in {0}.",
    "La llamada ya está en {0}.",
};
constexpr Four kNotAgentLanguage = {
    "Nu vorbești {0}: limbile tale sunt {1}. Rămâi în {2}, spune-i clientului pe scurt, în {2}, că nu vorbești {0}, "
    "și continuă.",
    "You don't speak {0}: your languages are {1}. Stay in {2}, briefly tell the caller, in {2}, that you don't speak "
    "{0}, and go on.",
    "Non parli {0}: le tue lingue sono {1}. Resta in {2}, di' brevemente al chiamante, in {2}, che non parli {0}, e "
    "continua.",
    "No hablas {0}: tus idiomas son {1}. Sigue en {2}, dile brevemente a quien llama, en {2}, que no hablas {0}, y "
    "continúa.",
};
constexpr Four kSttDoesNotRecogniseLanguage = {
    "Nu pot trece pe {0}: transcrierea configurată nu recunoaște această limbă. Rămâi în {1}, spune-i clientului pe "
    "scurt, în {1}, că nu poți vorbi {0}, și continuă.",
    "I can't switch to {0}: the configured transcription doesn't recognise this language. Stay in {1}, briefly tell "
    "the caller, in {1}, that you can't speak {0}, and go on.",
    "Non posso passare a {0}: la trascrizione configurata non riconosce questa lingua. Resta in {1}, di' brevemente "
    "al chiamante, in {1}, che non puoi parlare {0}, e continua.",
    "No puedo pasar a {0}: la transcripción configurada no reconoce este idioma. Sigue en {1}, dile brevemente a "
    "quien llama, en {1}, que no puedes hablar {0}, y continúa.",
};
constexpr Four kLanguageNotDownloaded = {
    "Nu pot trece pe {0}: vocea sau transcrierea acestei limbi nu e descărcată pe acest calculator. Rămâi în {1}, "
    "spune-i clientului pe scurt, în {1}, că nu poți vorbi {0} acum, și continuă.",
    "I can't switch to {0}: the voice or transcription for this language isn't downloaded on this computer. Stay in "
    "{1}, briefly tell the caller, in {1}, that you can't speak {0} right now, and go on.",
    "Non posso passare a {0}: la voce o la trascrizione di questa lingua non è scaricata su questo computer. Resta in "
    "{1}, di' brevemente al chiamante, in {1}, che ora non puoi parlare {0}, e continua.",
    "No puedo pasar a {0}: la voz o la transcripción de este idioma no está descargada en este ordenador. Sigue en "
    "{1}, dile brevemente a quien llama, en {1}, que ahora no puedes hablar {0}, y continúa.",
};
constexpr Four kComponentUnavailable = {
    "Nu pot trece pe {0}: {1} pentru această limbă nu e disponibilă acum. Rămâi în {2}, spune-i clientului pe scurt, "
    "în {2}, că nu poți vorbi {0} acum, și continuă.",
    "I can't switch to {0}: the {1} for this language isn't available right now. Stay in {2}, briefly tell the "
    "caller, in {2}, that you can't speak {0} right now, and go on.",
    "Non posso passare a {0}: la {1} per questa lingua non è disponibile ora. Resta in {2}, di' brevemente al "
    "chiamante, in {2}, che ora non puoi parlare {0}, e continua.",
    "No puedo pasar a {0}: la {1} para este idioma no está disponible ahora. Sigue en {2}, dile brevemente a quien "
    "llama, en {2}, que ahora no puedes hablar {0}, y continúa.",
};
// Both words fill {1} of kComponentUnavailable. The Romanian ones carry their article in the
// ending because that template has none before {1}; the other three templates write the article
// themselves.
constexpr Four kTranscriptionWord = {"transcrierea", "transcription", "trascrizione", "transcripción"};
constexpr Four kVoiceWord = {"vocea", "voice", "voce", "voz"};
constexpr Four kLanguageSwitched = {
    "Gata: apelul continuă în {0}; vocea și transcrierea au fost schimbate. Vorbește de acum în {0}.",
    "Done: the call continues in {0}; the voice and the transcription have been changed. From now on speak {0}.",
    "Fatto: la chiamata continua in {0}; la voce e la trascrizione sono state cambiate. Da ora parla in {0}.",
    "Hecho: la llamada sigue en {0}; la voz y la transcripción se han cambiado. A partir de ahora habla en {0}.",
};
constexpr Four kReplyAlreadySpoken = {
    "Replica ta a fost deja rostită clientului: „{0}”. Nu o repeta.",
    "Your reply has already been spoken to the caller: \"{0}\". Do not repeat it.",
    "La tua risposta è già stata detta al chiamante: «{0}». Non ripeterla.",
    "Tu respuesta ya se le ha dicho a quien llama: «{0}». No la repitas.",
};

// The template is picked at run time, so the compiler cannot check it against the arguments: a
// placeholder without its argument throws when the text is built. Keep the argument order the same
// in all four translations of a table. Braces inside an argument, such as text from the model, are
// copied as they are and not read as placeholders.
template <class... Args>
std::string word(const Four& t, std::uint8_t lang, const Args&... args) {
  return fmt::format(fmt::runtime(in(t, lang)), args...);
}

// Guards both slots below. The slot functions return bare references, so they are to be called
// with this lock held; the installed_ functions copy under the lock, so nothing holds it while a
// tool or speech task runs.
std::mutex g_hooks_mu;
struct ToolResources {
  std::shared_ptr<DocumentSearcherSlot> documents;
  std::shared_ptr<McpToolCaller> mcp;
};
// The searcher slot exists from the start, so that the knowledge base and
// the MCP service can install their parts in either order without one
// putting back what the other replaced.
ToolResources& resources_slot() {
  static ToolResources r{std::make_shared<DocumentSearcherSlot>(), nullptr};
  return r;
}
// Starts as session_tts_task, so speech works without an install; session_speech_task_install
// replaces it for speech spawned afterwards.
SpeechTask& speech_slot() {
  static SpeechTask t = session_tts_task;
  return t;
}
ToolResources installed_resources() {
  std::lock_guard lock(g_hooks_mu);
  return resources_slot();
}
SpeechTask installed_speech() {
  std::lock_guard lock(g_hooks_mu);
  return speech_slot();
}

// Wraps the event with the reply's generation, which tells the session which reply it belongs to.
void send(const ReplyStart& start, ReplyEvent event) {
  MailboxSender tx = start.events_tx;  // a copy: sending never waits
  tx.try_send(MailboxItem(SessionEvent(event::Reply{start.generation, std::move(event)})));
}

// A time point later than now gives 0; without the check the negative count would turn into a huge
// unsigned number. Parts of a millisecond are cut off: 1999 µs gives 1.
std::uint64_t ms_since(runtime::Clock& clock, runtime::TimePoint t) {
  auto d = clock.now() - t;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Values past 32 bits stay at the maximum instead of wrapping round to a small, believable time.
std::uint32_t ms32(std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

std::string trimmed(std::string_view s) { return std::string(util::trim(s)); }

bool says_goodbye(std::string_view text) { return turn_says_goodbye(text); }
bool invites_answer(std::string_view text) { return reply_invites_answer(text); }

ChatMessage assistant_message(std::string content) {
  ChatMessage m;
  m.role = ChatRole::assistant;
  m.content = std::move(content);
  return m;
}

}  // namespace

// Replaces both parts at once, so a null argument clears that part. A turn loop already running
// keeps the pointers it copied when it began.
void session_tool_resources_install(std::shared_ptr<DocumentSearcherSlot> documents,
                                    std::shared_ptr<McpToolCaller> mcp) {
  std::lock_guard lock(g_hooks_mu);
  resources_slot() = ToolResources{std::move(documents), std::move(mcp)};
}

std::shared_ptr<DocumentSearcherSlot> session_document_searcher() { return installed_resources().documents; }
std::shared_ptr<McpToolCaller> session_mcp_caller() { return installed_resources().mcp; }

void session_speech_task_install(SpeechTask task) {
  std::lock_guard lock(g_hooks_mu);
  speech_slot() = std::move(task);
}

bool agent_line_invites_answer(std::string_view line) { return invites_answer(line); }
bool caller_line_says_goodbye(std::string_view line) { return says_goodbye(line); }

// `component` is the already translated word for the voice or the transcription. `code` goes only
// to the log; the model reads the language names.
std::string language_switch_refusal_text(std::uint8_t language_index, std::string_view requested_name,
                                         std::string_view component, std::string_view current_name,
                                         std::string_view code) {
  std::string text = word(kComponentUnavailable, language_index, requested_name, component, current_name);
  log::info(kModule, "limbi: comutarea pe {} refuzată ({})", code, text);
  return text;
}

std::string_view transfer_announcement(std::uint8_t language_index) {
  return in(kTransferAnnouncement, language_index);
}

// Copies of the observer share one sender through the pointer, and each notice is sent through a
// fresh copy of it. Unlike the events of a reply, these carry no generation.
SwitchObserver chain_switch_observer(MailboxSender events_tx) {
  auto tx = std::make_shared<MailboxSender>(std::move(events_tx));
  return [tx](const StageSwitchNotice& notice) {
    MailboxSender copy = *tx;
    copy.try_send(MailboxItem(SessionEvent(event::StageSwitched{notice})));
  };
}

bool conversation_has_open_question(const std::vector<ChatMessage>& history) {
  if (history.empty() || history.back().role != ChatRole::user) return false;
  if (says_goodbye(history.back().content)) return false;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->role != ChatRole::assistant) continue;
    if (util::trim(it->content).empty()) continue;
    return invites_answer(it->content);
  }
  return true;
}

// ---- speech ----

SpeechHandle session_tts_spawn(const ReplyStart& start, std::shared_ptr<TtsChain> chain,
                               std::optional<std::string> voice) {
  // The channel is unbounded, so the model's text is queued without waiting for synthesis, which
  // may be much slower.
  auto [tx, rx] = runtime::unbounded_channel<std::string>();
  SpeechTaskInput input{std::move(voice), std::move(rx), start.events_tx, start.generation, std::move(chain)};
  SpeechTask task = installed_speech();
  // The lambda captures nothing and takes its values as parameters, which are kept in the
  // coroutine's frame. Captures would live in the lambda object, which is gone once this function
  // returns, while the coroutine still runs.
  auto body = [](SpeechTask task, SpeechTaskInput input) -> boost::asio::awaitable<Result<std::optional<SpeechOutcome>>> {
    // A null task can be installed; it becomes an ordinary error result that the caller meets on
    // joining, not a crash on the call.
    if (!task) {
      log::error(kModule, "motor: sinteza vocală nu este instalată");
      co_return Result<std::optional<SpeechOutcome>>(app_error_with_message(codes::internal, i18n::tr(kSpeechMissing)));
    }
    co_return co_await task(std::move(input));
  };
  // The current language override is handed on explicitly, so that texts translated inside the
  // spawned task follow the language of the code that started it.
  SpeechHandle handle{std::move(tx), start.rt->spawn(body(std::move(task), std::move(input)),
                                                     runtime::SpawnOptions{runtime::current_language_override()})};
  return handle;
}

// Closing comes before the join: it tells the task that no more sentences follow, and a task
// reading until the end of the channel would otherwise never finish. Cancellation counts as
// success without an outcome, while other exceptions become error results, so callers handle one
// kind of failure.
boost::asio::awaitable<Result<std::optional<SpeechOutcome>>> speech_task_finish(SpeechHandle handle) {
  handle.sentences.close();
  try {
    co_return co_await handle.task.join();
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) co_return std::optional<SpeechOutcome>();
    co_return Result<std::optional<SpeechOutcome>>(
        app_error_with_message(codes::internal, i18n::tr(kSpeechCrashed, e.what())));
  } catch (const std::exception& e) {
    co_return Result<std::optional<SpeechOutcome>>(
        app_error_with_message(codes::internal, i18n::tr(kSpeechCrashed, e.what())));
  }
}

// Speaks a complete text through the same path as streamed text and returns when the speech task
// has ended. `start` is held by reference and must outlive the await.
boost::asio::awaitable<Result<std::optional<SpeechOutcome>>> session_speak_text(const ReplyStart& start,
                                                                              std::shared_ptr<TtsChain> chain,
                                                                              std::optional<std::string> voice,
                                                                              std::string text) {
  SpeechHandle handle = session_tts_spawn(start, std::move(chain), std::move(voice));
  SentenceSplitter splitter;
  for (auto& s : sentence_splitter_push(splitter, text)) handle.sentences.try_send(std::move(s));
  // Text after the last sentence boundary is still held by the splitter; without this step a line
  // with no final punctuation could lose its end.
  if (auto rest = sentence_splitter_finish(splitter)) handle.sentences.try_send(std::move(*rest));
  co_return co_await speech_task_finish(std::move(handle));
}

// ---- the task ----

boost::asio::awaitable<std::variant<std::optional<SpeechOutcome>, ReplyFailure>> reply_speak_scripted(
    const ReplyStart& start, std::string line) {
  runtime::Clock& clock = start.rt->clock();
  // Taken before speaking, so the record is placed where the line began in the call and not where
  // it ended.
  std::uint64_t at_ms = ms_since(clock, start.call_started);
  send(start, reply::Phase{CallPhase::speaking, std::nullopt});
  send(start, reply::TextSoFar{line});
  std::optional<SpeechOutcome> outcome;
  // A call without a speech chain still gets its text and its record, only with no audio times. If
  // speech fails, the function returns before Done, so no record claims the line was spoken.
  if (start.speech_ctx) {
    auto r = co_await session_speak_text(start, start.speech_ctx, start.voice, line);
    if (!r) co_return ReplyFailure{2, std::move(r).error()};
    outcome = r.value();
  }
  auto record = std::make_shared<TurnRecord>();
  record->message = assistant_message(line);
  record->spoken_text = line;
  if (outcome) {
    record->first_audio_ms = outcome->first_audio_ms;
    record->tts_on_backup = outcome->on_backup;
  }
  record->at_ms = at_ms;
  send(start, reply::Done{std::move(record)});
  co_return outcome;
}

namespace {

// What one round of the reply loop has gathered; the language switch adds
// to it.
struct RoundState {
  // Empty when the call has no speech chain, and again once the task has been finished, whether by
  // a language switch or by the end of the round.
  std::optional<SpeechHandle> speech;
  std::optional<SpeechOutcome> speech_outcome;
  std::string answer;
  // What the language switch spoke itself, beside the streamed answer. It completes the record's
  // spoken text and tells the loop that the caller has already heard a reply.
  std::string loop_spoken;
  std::optional<LanguageSwitchNote> switch_note;
};

// `text` is what the model reads as the tool's result. `ok` also decides whether the switch may
// speak the line that came with the call.
struct SwitchResult {
  std::string text;
  bool ok = false;
};

std::string refused(std::string_view code, std::string text) {
  log::info(kModule, "limbi: comutarea pe {} refuzată ({})", code, text);
  return text;
}

// The speech chain of a stage for the new language, built on the blocking
// pool; its switches reach the session like those of the call's own chains.
template <class Chain, class Build>
boost::asio::awaitable<Result<std::shared_ptr<Chain>>> switch_chain_build(const ReplyStart& start, Build build) {
  auto job = start.rt->spawn_blocking(std::move(build));
  auto built = co_await std::move(job);
  // Attached only to a chain that was built; on failure there is nothing to observe and the error
  // goes back as it is.
  if (built) fallback_set_observer(*built.value(), voice_chain_observer(start.events_tx));
  co_return built;
}

// `schimba_limba`: the call goes on in another of the agent's languages.
// Every text is worded in the language the call was in when asked.
boost::asio::awaitable<std::variant<SwitchResult, ReplyFailure>> language_switch_run(
    ReplyStart& start, const ToolCall& call, RoundState& round, std::vector<ChatMessage>& working,
    ToolReplyContext& tool_ctx, bool& said_something) {
  // What the model said before the switch is heard in the old voice.
  if (round.speech) {
    auto finish = speech_task_finish(std::move(*round.speech));
    auto r = co_await std::move(finish);
    // Moving from the handle leaves the optional filled. The reset is what keeps the turn loop, or
    // a second switch in the same round, from finishing the same task again.
    round.speech.reset();
    if (!r) co_return ReplyFailure{2, std::move(r).error()};
    // The first outcome of a round is kept, so the recorded first audio time is that of the first
    // speech and not of a later line.
    if (!round.speech_outcome) round.speech_outcome = r.value();
  }
  const SessionLanguageState& ctx = *start.language_ctx;
  // A copy, since start.language_index changes below while the result text must stay in the
  // language the switch was asked in.
  const std::uint8_t lang = start.language_index;
  std::optional<std::string> raspuns = json::json_string_arg(call.arguments, "raspuns");
  if (raspuns) raspuns = trimmed(*raspuns);
  std::string limba = json::json_string_arg(call.arguments, "limba").value_or("");
  std::string current_name = lang_text_pick(start.language_code, lang);

  SwitchResult out;
  std::optional<std::string> code = language_code_normalize(limba);
  if (!code) co_return SwitchResult{word(kUnknownLanguageCode, lang, limba, current_name), false};
  std::string requested_name = lang_text_pick(*code, lang);

  // Not a refusal: nothing is rebuilt, but ok is true, so a line that came with the call is still
  // spoken, in the current voice.
  if (*code == start.language_code) {
    out = SwitchResult{word(kAlreadyInLanguage, lang, requested_name), true};
  } else {
    auto plan_or = language_switch_plan(ctx.set, *code);
    if (auto* err = std::get_if<LanguageSwitchError>(&plan_or)) {
      std::string text;
      // Each kind has its own wording because the model is to explain the refusal to the caller;
      // all of them return before `start` has changed.
      switch (err->kind) {
        case LanguageSwitchErrorKind::no_profile: {
          std::vector<std::uint8_t> langs = call_language_list(ctx.set);
          text = word(kNotAgentLanguage, lang, requested_name, language_names_join(lang, langs), current_name);
          break;
        }
        case LanguageSwitchErrorKind::stt_unsupported:
          text = word(kSttDoesNotRecogniseLanguage, lang, requested_name, current_name);
          break;
        case LanguageSwitchErrorKind::stage_unavailable:
          text = word(kLanguageNotDownloaded, lang, requested_name, current_name);
          break;
      }
      co_return SwitchResult{refused(*code, std::move(text)), false};
    }
    LanguageSwitchPlan plan = std::get<LanguageSwitchPlan>(std::move(plan_or));
    ChainLanguage chain_lang = language_code_index(*code).value_or(4);
    // Null when there is no context; both chain builds below are then skipped.
    std::shared_ptr<const ProviderHub> hub = start.context ? start.context->providers() : nullptr;

    // A null chain in the note means that this stage got no new chain. The note reaches the
    // session with the round's record.
    LanguageSwitchNote note{*code, nullptr, nullptr};
    std::optional<LinkIdentity> stt_identity = start.stt_identity;
    // Transcription is rebuilt only if the planned link differs from the one in use, so a model
    // that serves both languages goes on without interruption. With no known current link it is
    // built.
    if (plan.stt && hub && (!start.stt_identity || !(*start.stt_identity == link_identity_of(*plan.stt)))) {
      StageFallbacks fallbacks;
      fallbacks.stt = plan.stt_reserve;
      runtime::Runtime* rt = start.rt;
      // The job and the awaitable are named: a temporary inside a co_await
      // expression is destroyed twice by this compiler.
      auto build = [rt, stage = *plan.stt, fallbacks, local = ctx.fallback_local, chain_lang, hub,
                    providers = start.providers]() mutable {
        return fallback_build_stt_chain_blocking(*rt, stage, fallbacks, local, chain_lang, hub, std::move(providers));
      };
      auto op = switch_chain_build<SttFallbackChain>(start, std::move(build));
      auto built = co_await std::move(op);
      if (!built) {
        log::warn(kModule, "limbi: transcrierea pentru {} nu a putut fi pregătită: {}", *code, built.error().message);
        co_return SwitchResult{language_switch_refusal_text(lang, requested_name, in(kTranscriptionWord, lang),
                                                            current_name, *code),
                               false};
      }
      note.stt = std::move(built).value();
      // Read from the finished chain's primary link, so that the next switch compares with what
      // was really built.
      stt_identity = link_identity_of(fallback_primary_identity(*note.stt));
    }
    // The voice is built even when the link is the same, and only on calls that speak.
    if (start.speech_ctx && plan.tts && hub) {
      StageFallbacks fallbacks;
      fallbacks.tts = plan.tts_reserve;
      runtime::Runtime* rt = start.rt;
      auto build = [rt, stage = *plan.tts, fallbacks, local = ctx.fallback_local, chain_lang, hub,
                    providers = start.providers]() mutable {
        return fallback_build_tts_chain_blocking(*rt, stage, fallbacks, local, chain_lang, hub, std::move(providers));
      };
      auto op = switch_chain_build<TtsFallbackChain>(start, std::move(build));
      auto built = co_await std::move(op);
      // A voice that cannot be prepared refuses the whole switch. `start` is untouched so far and
      // a transcription chain just built goes away with the note, so the call never ends up
      // hearing one language and speaking another.
      if (!built) {
        log::warn(kModule, "limbi: vocea pentru {} nu a putut fi pregătită: {}", *code, built.error().message);
        co_return SwitchResult{
            language_switch_refusal_text(lang, requested_name, in(kVoiceWord, lang), current_name, *code), false};
      }
      note.tts = std::make_shared<TtsChain>(std::move(built).value());
    }

    // The switch holds: later rounds of this reply speak the new language.
    start.language_code = *code;
    // A language without an index leaves the previous one in place, so fixed texts go on in the
    // language used before.
    if (auto idx = language_code_index(*code)) start.language_index = *idx;
    start.voice = language_locale_tag(*code);
    if (note.tts) start.speech_ctx = note.tts;
    start.stt_identity = stt_identity;
    if (const LanguageProfile* profile = language_profile_find(ctx.set, *code)) {
      // A blank goodbye in the profile does not erase the one already held.
      if (!util::trim(profile->goodbye_message).empty()) start.goodbye_text = trimmed(profile->goodbye_message);
    }
    auto [prompt, tools] = reply_context_for_language(ctx.contexts, *code);
    // Only the leading system message is replaced; what was said so far stays, so the model goes
    // on with the same conversation under the new prompt. Without a system message in front, none
    // is added.
    if (!working.empty() && working.front().role == ChatRole::system) working.front().content = std::move(prompt);
    if (tools) start.tool_set = std::move(tools);
    // tool_ctx holds a bare pointer into start.tool_set. It has to be refreshed after the set is
    // replaced, or it would go on pointing at the old set, which may already be freed.
    tool_ctx.tools = start.tool_set.get();
    tool_ctx.text_language = start.language_index;
    round.switch_note = std::move(note);
    out = SwitchResult{word(kLanguageSwitched, lang, requested_name), true};
  }

  // `start` already holds the new voice here, so the line is heard in the new language even though
  // the model wrote it in the same round as the request.
  if (out.ok && raspuns) {
    send(start, reply::Phase{CallPhase::speaking, std::nullopt});
    // The text shown so far includes the answer from before the switch: "Un moment." and "Hello!"
    // give "Un moment. Hello!". If the answer is empty, the outer trim removes the joining space.
    send(start, reply::TextSoFar{trimmed(trimmed(round.answer) + " " + *raspuns)});
    if (start.speech_ctx) {
      auto speak = session_speak_text(start, start.speech_ctx, start.voice, *raspuns);
      auto r = co_await std::move(speak);
      if (!r) co_return ReplyFailure{2, std::move(r).error()};
      if (!round.speech_outcome) round.speech_outcome = r.value();
    }
    round.loop_spoken = *raspuns;
    said_something = true;
    // Tells the model that the caller has heard this line, in case other calls of the round lead
    // to one more request.
    out.text += " " + word(kReplyAlreadySpoken, lang, *raspuns);
  }
  co_return out;
}

}  // namespace

// Runs rounds of one model request plus its tools until a round needs no further answer. Returns
// the closing the session is to carry out, nothing when the call goes on, or a failure. `start` is
// not const because a language switch changes it for the rounds that follow.
boost::asio::awaitable<std::variant<std::optional<ClosingRequest>, ReplyFailure>> session_turn_loop(
    ReplyStart& start) {
  runtime::Clock& clock = start.rt->clock();
  // The rounds extend this copy; start.history stays as it was when the reply began, and the check
  // for an open question relies on that.
  std::vector<ChatMessage> working = start.history;
  // Covers the whole reply, not one round: text from an earlier round makes a later silent hang-up
  // acceptable.
  bool said_something = false;
  bool guard_used = false;
  ToolResources resources = installed_resources();
  ToolReplyContext tool_ctx;
  tool_ctx.text_language = start.language_index;
  tool_ctx.transfer_number = start.transfer_number;
  tool_ctx.tools = start.tool_set.get();
  tool_ctx.agent_id = start.agent_id;
  if (start.agent) tool_ctx.knowledge_doc_ids = start.agent->knowledge_doc_ids;
  tool_ctx.runtime = start.rt;
  tool_ctx.documents = resources.documents;
  tool_ctx.mcp = resources.mcp;
  // These point into `start`, which therefore has to outlive the loop.
  tool_ctx.http = &start.providers.http;
  tool_ctx.vault = &start.providers.vault;

  for (std::uint32_t round = 1;; ++round) {
    send(start, reply::Phase{CallPhase::thinking, std::nullopt});
    std::uint64_t at_ms = ms_since(clock, start.call_started);
    runtime::TimePoint request_at = clock.now();

    ChatRequest request;
    request.messages = working;
    // Read again in each round, since a language switch may have replaced the set in the one
    // before.
    if (start.tool_set) request.tools = start.tool_set->tools;
    request.temperature = start.temperature;
    request.max_tokens = kReplyMaxTokens;
    auto stream_r = co_await start.llm_chain->stream(std::move(request));
    if (!stream_r) co_return ReplyFailure{1, std::move(stream_r).error()};
    LlmEventStream stream = std::move(stream_r).value();

    RoundState round_state;
    std::optional<SpeechHandle>& speech = round_state.speech;
    // Started before any text arrives, so that the first complete sentence can be synthesised
    // while the model is still writing the rest.
    if (start.speech_ctx) speech.emplace(session_tts_spawn(start, start.speech_ctx, start.voice));

    std::string& answer = round_state.answer;
    SentenceSplitter splitter;
    // Fragments of several calls can arrive interleaved, so each is collected under its index. The
    // map is ordered: starts for 1 and then 0 still run as 0, 1.
    std::map<std::uint32_t, ToolCall> table;
    std::optional<json::Value> provider_value;
    std::optional<TokenUsage> usage;
    std::optional<std::uint32_t> first_output_ms;
    std::optional<SpeechOutcome>& speech_outcome = round_state.speech_outcome;
    PendingCallAction pending;
    std::string& loop_spoken = round_state.loop_spoken;
    std::vector<ToolRun> runs;
    std::optional<LanguageSwitchNote>& switch_note = round_state.switch_note;

    // Text and tool calls both count as first output; usage and provider content do not.
    auto mark_output = [&] {
      if (!first_output_ms) first_output_ms = ms32(ms_since(clock, request_at));
    };

    while (true) {
      auto item = co_await stream.recv();
      if (!item) break;
      if (auto* err = std::get_if<AppError>(&*item)) co_return ReplyFailure{1, std::move(*err)};
      auto& ev = std::get<LlmStreamEvent>(*item);
      if (auto* d = std::get_if<llm::TextDelta>(&ev)) {
        mark_output();
        answer += d->text;
        send(start, reply::TextSoFar{answer});
        if (speech) {
          for (auto& s : sentence_splitter_push(splitter, d->text)) speech->sentences.try_send(std::move(s));
        }
      } else if (auto* s = std::get_if<llm::ToolCallStart>(&ev)) {
        mark_output();
        table[s->index] = ToolCall{s->id, s->name, ""};
      } else if (auto* a = std::get_if<llm::ToolCallArgsDelta>(&ev)) {
        mark_output();
        // Arguments are only appended to a call that has started; a fragment with an unknown index
        // is dropped.
        if (auto it = table.find(a->index); it != table.end()) it->second.arguments += a->text;
      } else if (auto* p = std::get_if<llm::ProviderTurnContent>(&ev)) {
        provider_value = p->value;
      } else if (auto* f = std::get_if<llm::Finished>(&ev)) {
        // A finish event without usage leaves an earlier figure standing.
        if (f->usage) usage = f->usage;
      }
    }

    if (speech) {
      // Queues the last piece but leaves the channel open: the tools below run while this text is
      // being spoken, and the task is finished after them or by a language switch.
      if (auto rest = sentence_splitter_finish(splitter)) speech->sentences.try_send(std::move(*rest));
    }
    // Read after the stream has ended, so that usage and the backup flag name the link in use at
    // that point. Index 0 is the primary.
    auto [link, link_index] = start.llm_chain->active_link();
    bool on_backup = link_index != 0;
    send(start, reply::LlmTiming{ModelUsage{link, usage}});

    std::vector<ToolCall> calls;
    calls.reserve(table.size());
    for (auto& [index, call] : table) calls.push_back(std::move(call));

    ChatMessage message = assistant_message(trimmed(answer));
    message.tool_calls = calls;
    // The provider's name is kept with its opaque content, so the state can be matched to the
    // provider it came from.
    if (provider_value) message.provider_state = ProviderState{link.provider, std::move(*provider_value)};

    bool answer_empty = util::trim(answer).empty();
    bool guard = false;
    if (answer_empty && !said_something && !guard_used &&
        std::any_of(calls.begin(), calls.end(), [](const ToolCall& c) { return c.name == "inchide_apelul"; }) &&
        conversation_has_open_question(start.history)) {
      guard = true;
      guard_used = true;
      log::info(kModule,
                "motor: modelul a cerut închiderea fără nicio replică, la o întrebare încă deschisă; i se cere o dată "
                "să continue sau să încheie explicit");
    }
    if (!answer_empty) said_something = true;

    for (const auto& call : calls) {
      // The language switch is handled here and not by the dispatcher because it changes this
      // loop's own state: the prompt, the tools and the running speech.
      if (call.name == kToolLanguage && start.language_ctx) {
        auto switched = co_await language_switch_run(start, call, round_state, working, tool_ctx, said_something);
        if (auto* f = std::get_if<ReplyFailure>(&switched)) co_return std::move(*f);
        auto& result = std::get<SwitchResult>(switched);
        runs.push_back(ToolRun{call, std::move(result.text), result.ok});
        continue;
      }
      send(start, reply::Phase{CallPhase::tool, call.name});
      // The refused close never reaches the dispatcher, so it leaves no pending action. Other
      // tools of the same round still run.
      if (guard && call.name == "inchide_apelul") {
        runs.push_back(ToolRun{call, std::string(in(kGuardText, start.language_index)), false});
        continue;
      }
      // The tools see the conversation up to the previous round; this round's message is appended
      // only after all of them have run.
      tool_ctx.conversation = &working;
      ToolCallOutcome outcome = co_await session_tool_dispatch(tool_ctx, call, pending);
      runs.push_back(ToolRun{call, std::move(outcome.text), outcome.ok});
    }

    // The round's speech must end before Done is sent, as the record carries its outcome. After a
    // language switch there is nothing left to finish here.
    if (speech) {
      auto r = co_await speech_task_finish(std::move(*speech));
      speech.reset();
      if (!r) co_return ReplyFailure{2, std::move(r).error()};
      if (!speech_outcome) speech_outcome = r.value();
    }

    auto record = std::make_shared<TurnRecord>();
    record->message = message;
    // For the answer "One moment." and a switch line "Hello!" the record holds "One moment.
    // Hello!", all that was spoken in the round; message.content keeps only the streamed answer.
    record->spoken_text = trimmed(trimmed(answer) + " " + loop_spoken);
    record->tool_runs = runs;
    record->first_output_ms = first_output_ms;
    record->llm_on_backup = on_backup;
    if (speech_outcome) {
      record->first_audio_ms = speech_outcome->first_audio_ms;
      record->tts_on_backup = speech_outcome->on_backup;
    }
    record->at_ms = at_ms;
    record->language_switch = switch_note;
    send(start, reply::Done{std::move(record)});

    // The order matters to chat models: first the assistant message with its calls, then one
    // result per call, matched by id.
    working.push_back(std::move(message));
    for (const auto& run : runs) {
      ChatMessage tool;
      tool.role = ChatRole::tool;
      tool.content = run.result;
      tool.tool_call_id = run.call.id;
      working.push_back(std::move(tool));
    }

    // The check for an empty list is needed because all_of is true for one.
    bool only_switch = !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const ToolCall& c) {
      return c.name == "schimba_limba";
    });
    // When a switch was the only request and its line has been spoken, the caller has the reply.
    // Another round would make the agent speak twice in a row.
    if (!loop_spoken.empty() && only_switch) co_return std::optional<ClosingRequest>();
    std::optional<ClosingRequest> closing;
    // A plain close has no target, and a transfer carries its number there; the choice of the
    // spoken line below depends on it.
    if (pending.kind == PendingCallAction::Kind::close) closing = ClosingRequest{};
    if (pending.kind == PendingCallAction::Kind::transfer) closing = ClosingRequest{pending.number, pending.reason};
    if (closing) {
      // If the model wrote text in this round, that text is the farewell. If not, the fixed line
      // is spoken, with a Done record of its own, before the closing is returned. An empty goodbye
      // closes without a word.
      if (answer_empty) {
        std::string line = closing->target ? std::string(transfer_announcement(start.language_index))
                                           : start.goodbye_text;
        if (!line.empty()) {
          auto r = co_await reply_speak_scripted(start, std::move(line));
          if (auto* f = std::get_if<ReplyFailure>(&r)) co_return std::move(*f);
        }
      }
      co_return closing;
    }
    if (!calls.empty()) {
      // The check comes after the closing, so a close or transfer asked for in the last round is
      // still honoured.
      if (round >= kRoundLimit) co_return std::optional<ClosingRequest>();
      continue;
    }
    co_return std::optional<ClosingRequest>();
  }
}

// Owns `start` by value, which keeps it alive for the coroutines below that hold it by reference.
// A fixed line skips the model and cannot ask for a closing. Final or Failed is sent last, after
// the Done records.
boost::asio::awaitable<void> reply_task_run(ReplyStart start) {
  if (start.fixed_line) {
    auto r = co_await reply_speak_scripted(start, *start.fixed_line);
    if (auto* f = std::get_if<ReplyFailure>(&r)) {
      send(start, reply::Failed{f->stage, std::move(f->error)});
    } else {
      send(start, reply::Final{std::nullopt});
    }
    co_return;
  }
  auto r = co_await session_turn_loop(start);
  if (auto* f = std::get_if<ReplyFailure>(&r)) {
    send(start, reply::Failed{f->stage, std::move(f->error)});
  } else {
    send(start, reply::Final{std::get<std::optional<ClosingRequest>>(std::move(r))});
  }
}

// Collects a whole opening line without events, tools or speech. An error in the middle of the
// stream discards the text gathered so far and returns the error.
boost::asio::awaitable<Result<OpeningText>> opening_generation_task(std::vector<ChatMessage> messages,
                                                                    std::shared_ptr<LlmChain> chain,
                                                                    float temperature) {
  ChatRequest request;
  request.messages = std::move(messages);
  request.temperature = temperature;
  request.max_tokens = kOpeningMaxTokens;
  auto stream_r = co_await chain->stream(std::move(request));
  if (!stream_r) co_return std::move(stream_r).error();
  LlmEventStream stream = std::move(stream_r).value();
  std::string text;
  std::optional<TokenUsage> usage;
  while (auto item = co_await stream.recv()) {
    if (auto* err = std::get_if<AppError>(&*item)) co_return std::move(*err);
    auto& ev = std::get<LlmStreamEvent>(*item);
    if (auto* d = std::get_if<llm::TextDelta>(&ev)) text += d->text;
    if (auto* f = std::get_if<llm::Finished>(&ev)) {
      if (f->usage) usage = f->usage;
    }
  }
  std::string_view t = util::trim(text);
  // Curly quotes take several bytes in UTF-8, so they are compared as strings and not as single
  // characters.
  static constexpr std::array<std::string_view, 4> kQuotes = {"\"", "“", "”", "„"};
  bool changed = true;
  // Strips nested quotes until a pass removes nothing: for "“Hello”" the straight pair goes first,
  // then the curly marks, and the second pass ends the loop. Each end is handled separately, so an
  // unpaired mark goes too.
  while (changed && !t.empty()) {
    changed = false;
    for (auto q : kQuotes) {
      if (t.size() >= q.size() && t.substr(0, q.size()) == q) {
        t.remove_prefix(q.size());
        changed = true;
      }
      if (t.size() >= q.size() && t.substr(t.size() - q.size()) == q) {
        t.remove_suffix(q.size());
        changed = true;
      }
    }
  }
  // Spaces that stood inside the quotes are at the ends only now, so the text is trimmed again.
  // The result may be empty, which is still returned as success.
  t = util::trim(t);
  OpeningText out;
  out.text = std::string(t);
  out.usage = ModelUsage{chain->active_link().first, usage};
  co_return out;
}

}  // namespace corvane::engine
