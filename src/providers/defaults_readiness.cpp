// Whether an agent's stage choices can work on this machine now, the default
// choice of a stage, and the stage cards with their fixes.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "json/value.hpp"
#include "models/agent/new_agent.hpp"
#include "base/log.hpp"
#include "providers/catalogue_filters.hpp"
#include "providers/chatgpt/state.hpp"
#include "providers/defaults.hpp"
#include "providers/local_helpers.hpp"
#include "providers/fallback.hpp"
#include "providers/fallback_relay.hpp"
#include "providers/http/base_url.hpp"
#include "providers/hub.hpp"
#include "providers/ids.hpp"
#include "providers/texts.hpp"
#include "providers/voice/deepgram_hint.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane {
namespace texts {
// clang-format off
CORVANE_TEXT(kReadyStageStt, "providers.readiness.stage.stt", "Ascultă", "Listens", "Ascolta", "Escucha");
// kReadyStageNotOffered quotes this label through a placeholder, but kReadyChatgptTextOnly spells
// it out by hand in each language. A new wording here has to be copied there too.
CORVANE_TEXT(kReadyStageLlm, "providers.readiness.stage.llm", "Gândește", "Thinks", "Pensa", "Piensa");
CORVANE_TEXT(kReadyStageTts, "providers.readiness.stage.tts", "Vorbește", "Speaks", "Parla", "Habla");
CORVANE_TEXT(kReadyNotFound, "providers.readiness.not_found",
             "Furnizorul „{}” nu există în această versiune.", "Provider “{}” doesn't exist in this version.",
             "Il fornitore «{}» non esiste in questa versione.", "El proveedor «{}» no existe en esta versión.");
CORVANE_TEXT(kReadyComingSoon, "providers.readiness.coming_soon",
             "{} nu este încă disponibil („În curând”).", "{} isn't available yet (“Coming soon”).",
             "{} non è ancora disponibile («In arrivo»).", "{} aún no está disponible («Próximamente»).");
// Provider name first, stage label second. The placeholders are filled by position, so a
// translation that swaps them would swap the two names.
CORVANE_TEXT(kReadyStageNotOffered, "providers.readiness.stage_not_offered",
             "{} nu oferă etapa „{}”.", "{} doesn't provide the “{}” stage.",
             "{} non offre la fase «{}».", "{} no ofrece la fase «{}».");
// Used in place of kReadyStageNotOffered when the provider is "chatgpt", whatever other stage was
// asked for.
CORVANE_TEXT(kReadyChatgptTextOnly, "providers.readiness.chatgpt_text_only",
             "Abonamentul ChatGPT oferă doar „Gândește” (text), nu și voce.",
             "The ChatGPT plan only provides “Thinks” (text), not voice.",
             "L'abbonamento ChatGPT offre solo «Pensa» (testo), non la voce.",
             "La suscripción de ChatGPT solo ofrece «Piensa» (texto), no la voz.");
CORVANE_TEXT(kReadyMissingKey, "providers.readiness.missing_key",
             "{} nu are o cheie API salvată.", "{} has no saved API key.",
             "{} non ha una chiave API salvata.", "{} no tiene una clave API guardada.");
// The second placeholder takes the numeric status kept in StageProblem::status, not an error text.
CORVANE_TEXT(kReadyKeyRefused, "providers.readiness.key_refused",
             "{}: ultimul test al cheii a eșuat ({})", "{}: the last key test failed ({})",
             "{}: l'ultimo test della chiave non è riuscito ({})", "{}: la última prueba de la clave falló ({})");
CORVANE_TEXT(kReadyChatgptNotEnabled, "providers.readiness.chatgpt_not_enabled",
             "Contul ChatGPT e conectat, dar fără permisiunea de a folosi abonamentul.",
             "The ChatGPT account is connected, but without permission to use the plan.",
             "L'account ChatGPT è collegato, ma senza il permesso di usare l'abbonamento.",
             "La cuenta de ChatGPT está conectada, pero sin permiso para usar la suscripción.");
CORVANE_TEXT(kReadyChatgptReconnect, "providers.readiness.chatgpt_reconnect",
             "Sesiunea ChatGPT a expirat sau a fost revocată.", "The ChatGPT session expired or was revoked.",
             "La sessione ChatGPT è scaduta o è stata revocata.", "La sesión de ChatGPT ha caducado o se ha revocado.");
CORVANE_TEXT(kReadyChatgptSignedOut, "providers.readiness.chatgpt_signed_out",
             "Nu ești conectat cu ChatGPT.", "You're not connected to ChatGPT.",
             "Non sei collegato a ChatGPT.", "No estás conectado con ChatGPT.");
CORVANE_TEXT(kReadyVoiceMissing, "providers.readiness.voice_missing",
             "Vocea „{}” nu este descărcată.", "The voice “{}” isn't downloaded.",
             "La voce «{}» non è scaricata.", "La voz «{}» no está descargada.");
// Shown for a named model of a provider outside the three voice engines; those get
// kReadyVoiceMissing instead.
CORVANE_TEXT(kReadyModelMissing, "providers.readiness.model_missing",
             "Modelul „{}” nu este descărcat.", "The model “{}” isn't downloaded.",
             "Il modello «{}» non è scaricato.", "El modelo «{}» no está descargado.");
CORVANE_TEXT(kReadyNoPiperVoice, "providers.readiness.no_piper_voice",
             "Nicio voce Piper descărcată.", "No Piper voice downloaded.",
             "Nessuna voce Piper scaricata.", "Ninguna voz de Piper descargada.");
// The text for a missing local model without a name, for any provider but Piper. Kokoro and
// Supertonic never get here from stage_check, since their problems always name a model.
CORVANE_TEXT(kReadyNoWhisperModel, "providers.readiness.no_whisper_model",
             "Niciun model Whisper descărcat.", "No Whisper model downloaded.",
             "Nessun modello Whisper scaricato.", "Ningún modelo de Whisper descargado.");
CORVANE_TEXT(kReadyServerDown, "providers.readiness.server_down",
             "Serverul LLM local (Ollama / LM Studio) nu răspunde.",
             "The local LLM server (Ollama / LM Studio) isn't responding.",
             "Il server LLM locale (Ollama / LM Studio) non risponde.",
             "El servidor LLM local (Ollama / LM Studio) no responde.");
CORVANE_TEXT(kReadyServerEmpty, "providers.readiness.server_empty",
             "Serverul LLM local nu are niciun model.", "The local LLM server has no models.",
             "Il server LLM locale non ha nessun modello.", "El servidor LLM local no tiene ningún modelo.");
CORVANE_TEXT(kReadyNotOnServer, "providers.readiness.not_on_server",
             "Modelul „{}” nu există pe serverul LLM local.", "The model “{}” doesn't exist on the local LLM server.",
             "Il modello «{}» non esiste sul server LLM locale.", "El modelo «{}» no existe en el servidor LLM local.");
// Reaches the card through StageProblem::hint, already translated and filled in, unlike most texts
// here, which stage_problem_text picks from the problem's kind.
CORVANE_TEXT(kReadyNoRomanianStt, "providers.readiness.no_romanian_stt",
             "{} nu transcrie româna: în apel, transcrierea va eșua (sau va trece pe rezerva locală, dacă e pornită). Alege un furnizor care știe româna.",
             "{} doesn't transcribe Romanian: during calls the transcription will fail (or switch to the local backup, if it's on). Choose a provider that supports Romanian.",
             "{} non trascrive il rumeno: durante la chiamata la trascrizione non funzionerà (o passerà alla riserva locale, se attiva). Scegli un fornitore che supporta il rumeno.",
             "{} no transcribe el rumano: durante la llamada la transcripción fallará (o pasará al respaldo local, si está activado). Elige un proveedor que admita el rumano.");
CORVANE_TEXT(kReadyNoRomanianTts, "providers.readiness.no_romanian_tts",
             "{} nu are voci românești: agentul va citi textul românesc cu pronunția altei limbi. Alege o voce care știe româna.",
             "{} has no Romanian voices: the agent will read Romanian text with another language's pronunciation. Choose a voice that speaks Romanian.",
             "{} non ha voci rumene: l'agente leggerà il testo rumeno con la pronuncia di un'altra lingua. Scegli una voce che parla rumeno.",
             "{} no tiene voces en rumano: el agente leerá el texto rumano con la pronunciación de otro idioma. Elige una voz que hable rumano.");
// Backup name first, then the provider the agent was set up with. It replaces the nested problem
// sentence of kReadyOnBackup when the key was refused.
CORVANE_TEXT(kReadyOnBackupKeyRefused, "providers.readiness.on_backup_key_refused",
             "Preia apelurile pe rezervă ({}): cheia {} a fost refuzată",
             "Takes calls on its backup ({}): {}'s key was refused",
             "Accetta le chiamate con la riserva ({}): la chiave di {} è stata rifiutata",
             "Atiende las llamadas con la reserva ({}): la clave de {} fue rechazada");
// The second placeholder takes a whole sentence from stage_problem_text, so this one ends without
// a full stop of its own.
CORVANE_TEXT(kReadyOnBackup, "providers.readiness.on_backup",
             "Preia apelurile pe rezervă ({}): {}", "Takes calls on its backup ({}): {}",
             "Accetta le chiamate con la riserva ({}): {}", "Atiende las llamadas con la reserva ({}): {}");
CORVANE_TEXT(kReadyVoiceNotChosen, "providers.readiness.voice_not_chosen",
             "Nu ai ales nicio voce {}.", "No {} voice is chosen.",
             "Non hai scelto nessuna voce {}.", "No has elegido ninguna voz de {}.");
// Labels of the "use" fixes.
CORVANE_TEXT(kUseChatgpt, "providers.readiness.use.chatgpt",
             "Folosește abonamentul ChatGPT", "Use the ChatGPT plan", "Usa l'abbonamento ChatGPT",
             "Usar la suscripción de ChatGPT");
CORVANE_TEXT(kUsePiper, "providers.readiness.use.local_piper",
             "Folosește vocea Piper locală", "Use the local Piper voice", "Usa la voce Piper locale",
             "Usar la voz Piper local");
CORVANE_TEXT(kUseKokoro, "providers.readiness.use.local_kokoro",
             "Folosește vocea Kokoro locală", "Use the local Kokoro voice", "Usa la voce Kokoro locale",
             "Usar la voz Kokoro local");
CORVANE_TEXT(kUseSupertonic, "providers.readiness.use.local_supertonic",
             "Folosește vocea Supertonic locală", "Use the local Supertonic voice", "Usa la voce Supertonic locale",
             "Usar la voz Supertonic local");
CORVANE_TEXT(kUseLocalLlm, "providers.readiness.use.local_openai",
             "Folosește LLM-ul local", "Use the local LLM", "Usa l'LLM locale", "Usar el LLM local");
CORVANE_TEXT(kUseWhisper, "providers.readiness.use.local_whisper",
             "Folosește Whisper local", "Use local Whisper", "Usa Whisper locale", "Usar Whisper local");
CORVANE_TEXT(kUseProvider, "providers.readiness.use.other",
             "Folosește {}", "Use {}", "Usa {}", "Usar {}");
// The model named here must stay the one stage_check_with_fixes writes into the suggested
// configuration, or the button would promise something other than what it sets.
CORVANE_TEXT(kUseNova3, "providers.readiness.use.nova3",
             "Folosește nova-3 (acceptă româna)", "Use nova-3 (supports Romanian)",
             "Usa nova-3 (supporta il rumeno)", "Usar nova-3 (admite el rumano)");
// Labels of the fixes that open a screen.
CORVANE_TEXT(kFixAddKey, "providers.readiness.fix.add_key",
             "Adaugă cheia {}", "Add the {} key", "Aggiungi la chiave {}", "Añadir la clave de {}");
CORVANE_TEXT(kFixTestAgain, "providers.readiness.fix.test_again",
             "Testează din nou", "Test again", "Prova di nuovo", "Probar de nuevo");
CORVANE_TEXT(kFixChangeKey, "providers.readiness.fix.change_key",
             "Schimbă cheia", "Change key", "Cambia chiave", "Cambiar clave");
CORVANE_TEXT(kFixAllowPlan, "providers.readiness.fix.allow_plan",
             "Permite folosirea abonamentului", "Allow use of the plan", "Consenti l'uso dell'abbonamento",
             "Permitir el uso de la suscripción");
CORVANE_TEXT(kFixReconnect, "providers.readiness.fix.reconnect",
             "Reconectează-te cu ChatGPT", "Reconnect with ChatGPT", "Ricollegati con ChatGPT",
             "Vuelve a conectarte con ChatGPT");
CORVANE_TEXT(kFixConnect, "providers.readiness.fix.connect",
             "Conectează-te cu ChatGPT", "Connect with ChatGPT", "Collegati con ChatGPT", "Conéctate con ChatGPT");
CORVANE_TEXT(kFixDownload, "providers.readiness.fix.download",
             "Descarcă din Modele locale", "Download from Local models", "Scarica da Modelli locali",
             "Descargar desde Modelos locales");
CORVANE_TEXT(kFixOpenLocal, "providers.readiness.fix.open_local",
             "Deschide Modele locale", "Open Local models", "Apri Modelli locali", "Abrir Modelos locales");
CORVANE_TEXT(kFixChooseVoice, "providers.readiness.fix.choose_voice",
             "Alege o voce", "Choose a voice", "Scegli una voce", "Elige una voz");
// clang-format on
}  // namespace texts

namespace {

constexpr std::string_view kLog = "providers/defaults";
// How long a readiness check waits for the local model server. When it runs out, the model list
// stays unset and stage_check reports the server as down.
constexpr auto kProbeLimit = std::chrono::milliseconds(1500);
// Wait allowed for one provider's model list; past it the default model comes from the static
// catalogue. It applies to each lookup separately, not to the whole set.
constexpr auto kModelListBudget = std::chrono::milliseconds(2500);
// 1 << 20 is 1,048,576 bytes, the limit passed to read_all for the server's model list.
constexpr std::size_t kProbeBodyLimit = 1u << 20;

// Process-wide hooks, with one mutex over both members. Readers copy a hook under the lock and
// call the copy after releasing it, so a hook may itself ask for the hooks: std::mutex isn't
// recursive, and calling under the lock would deadlock there.
struct Hooks {
  std::mutex mu;
  LocalCatalogueHooks catalogue;
  LocalServerProbeFn probe;
  // A function-local static is built on first use, and that is thread-safe, so installing a hook
  // doesn't depend on the initialisation order of other globals.
  static Hooks& get() {
    static Hooks h;
    return h;
  }
};

// Goes by the id's prefix alone: "local_openai" is local, "openai" is not. It sets the kind of a
// trial configuration and keeps local providers out of the network model lookups, so a new local
// provider needs the prefix.
bool is_local(std::string_view id) { return id.starts_with("local_"); }

bool offers(const ProviderDescriptor& p, PipelineStage stage) {
  switch (stage) {
    case PipelineStage::stt:
      return p.stt;
    case PipelineStage::llm:
      return p.llm;
    case PipelineStage::tts:
      return p.tts;
  }
  // Reached only by a value outside the enum; such a stage counts as not offered.
  return false;
}

// Exact, case-sensitive comparison. Server model names must go through with_tag on both sides
// before they are compared here.
bool has(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// An id missing from the catalogue comes back as it is, so a message about an unknown provider
// still names it.
std::string display_name(std::string_view id) {
  const ProviderDescriptor* p = provider_lookup(id);
  return p ? provider_label(*p) : std::string(id);
}

// Falls back to the raw id both when no hook is installed and when the hook doesn't know the
// model.
std::string local_model_name(std::string_view id) {
  auto hooks = local_catalogue_hooks();
  if (hooks.display_name) {
    if (auto name = hooks.display_name(id)) return *name;
  }
  return std::string(id);
}

// The voice a new agent in `language` is given when none is downloaded
// yet: a local one in that language where the catalogue has one, else the
// Romanian Piper voice.
StageConfig voice_to_download(AgentLanguage language) {
  auto hooks = local_catalogue_hooks();
  if (hooks.voice_to_download) {
    if (auto stage = hooks.voice_to_download(agent_language_code(language))) return std::move(*stage);
  }
  // Piper takes its voice from the model field, which is where stage_check looks for it, so the
  // last field stays empty.
  return StageConfig{StageKind::local, "local_piper", "piper-ro_RO-mihai-medium", std::nullopt};
}

// False for everything while no hook is installed; the choices built on it then fall to their next
// rule.
bool catalogue_recommends(std::string_view id) {
  auto hooks = local_catalogue_hooks();
  return hooks.recommended && hooks.recommended(id);
}

// A server model name without a tag counts as the name with ":latest".
std::string with_tag(std::string_view name) {
  // "abc" becomes "abc:latest" and "abc:7b" stays as it is, so "abc" matches "abc:latest" on the
  // server but not "abc:7b".
  return name.find(':') == std::string_view::npos ? std::string(name) + ":latest" : std::string(name);
}

// "ro_RO" and "RO-ro" both give "ro". With no separator the search returns npos, and substr then
// keeps the whole tag.
std::string primary_code(std::string_view tag) {
  return util::ascii_lower(tag.substr(0, tag.find_first_of("-_")));
}

// Builds a problem with its details blank; the caller fills in those its kind uses. The signed_out
// value is a filler, read only when the kind is chatgpt_not_ready.
StageProblem problem_of(StageProblemKind kind) { return StageProblem{kind, ChatGptLoginState::signed_out, {}, {}}; }

// An empty `model` means that no particular model was asked for, and stage_problem_text then says
// that none is downloaded instead of naming one.
StageProblem local_missing(std::optional<std::string> model) {
  StageProblem p = problem_of(StageProblemKind::local_model_missing);
  p.model = std::move(model);
  return p;
}

// Turns an empty model name into no name, so that a message never quotes an empty string.
std::optional<std::string> given(const std::string& model) {
  return model.empty() ? std::nullopt : std::optional<std::string>(model);
}

// The pointer leads into the caller's list and lasts no longer than it. Null covers two cases, no
// entry for the pair and an entry whose fetch failed; both send default_stage_model to the static
// catalogue.
const std::vector<ModelEntry>* known_models(std::span<const KnownModelList> known, std::string_view provider,
                                            PipelineStage stage) {
  for (const KnownModelList& k : known) {
    // The first entry for the provider and stage decides, even without models; a later duplicate
    // isn't looked at.
    if (k.provider == provider && k.stage == stage) return k.models ? &*k.models : nullptr;
  }
  return nullptr;
}

// Every failure ends in a normal result. An unset `reachable` means no successful answer came;
// `reachable` with no models means the server answered but gave no usable list. Stage_check tells
// the two apart as server down and server empty.
Async<LocalServerProbe> models_probe(ProviderHttp http, std::string address) {
  LocalServerProbe out;
  // Spaces around the address and slashes at its end are dropped, so " host/v1// " asks for
  // "host/v1/models" and not "host/v1///models".
  std::string base(util::trim(address));
  while (base.ends_with('/')) base.pop_back();
  auto send = http.send(HttpRequest::get(base + "/models"));
  auto response = co_await std::move(send);
  // A response with an error status counts as unreachable, just like a failed connection.
  if (!response || !response->success()) co_return out;
  // Set before the body is read: from here on a broken or unexpected body gives an empty list, not
  // a server that is down.
  out.reachable = true;
  auto read = response->read_all(kProbeBodyLimit);
  auto body = co_await std::move(read);
  if (!body) co_return out;
  auto value = json::parse(*body);
  if (!value || !value->is_object()) co_return out;
  auto data = value->find("data");
  if (data == value->end()) co_return out;
  // Takes the value of "data" alone, not the whole reply.
  out.models = ollama_models_collect(*data);
  co_return out;
}

}  // namespace

// ---------------------------------------------------------------- hooks

void local_catalogue_hooks_install(LocalCatalogueHooks hooks) {
  Hooks& h = Hooks::get();
  std::lock_guard lock(h.mu);
  h.catalogue = std::move(hooks);
}

// Returns a copy, so the caller can go on using the hooks without the lock while another thread
// installs new ones. A caller that keeps the copy doesn't see that later change.
LocalCatalogueHooks local_catalogue_hooks() {
  Hooks& h = Hooks::get();
  std::lock_guard lock(h.mu);
  return h.catalogue;
}

// Without a reader hook the list is empty and the folder isn't even walked. A folder the reader
// doesn't recognise is skipped without an error.
std::vector<InstalledLocalModel> local_models_installed_list(const std::filesystem::path& folder) {
  auto read = local_catalogue_hooks().installed_read;
  std::vector<InstalledLocalModel> out;
  if (!read) return out;
  for (const auto& dir : model_folders(folder)) {
    if (auto model = read(dir)) out.push_back(std::move(*model));
  }
  return out;
}

// An installed probe takes the place of the HTTP request altogether; installing an empty function
// brings models_probe back.
void local_server_probe_install(LocalServerProbeFn probe) {
  Hooks& h = Hooks::get();
  std::lock_guard lock(h.mu);
  h.probe = std::move(probe);
}

// The lock lives in an inner scope so that it is released before the first co_await. A coroutine
// may resume on another thread, and a std::mutex must be unlocked by the thread that locked it.
Async<LocalServerProbe> local_server_probe(ProviderHttp http, std::string address) {
  LocalServerProbeFn probe;
  {
    Hooks& h = Hooks::get();
    std::lock_guard lock(h.mu);
    probe = h.probe;
  }
  // The installed probe gets the address as the caller gave it; trimming and slash removal belong
  // to models_probe.
  if (probe) {
    auto op = probe(std::move(http), std::move(address));
    co_return co_await std::move(op);
  }
  auto op = models_probe(std::move(http), std::move(address));
  co_return co_await std::move(op);
}

// ---------------------------------------------------------------- checks

std::string stage_label(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::stt:
      return i18n::tr(texts::kReadyStageStt);
    case PipelineStage::llm:
      return i18n::tr(texts::kReadyStageLlm);
    case PipelineStage::tts:
      return i18n::tr(texts::kReadyStageTts);
  }
  // A value outside the enum gives an empty label.
  return {};
}

// Takes one blocking snapshot of keys, local models and sign-in state, on which the later checks
// all work. It leaves local_llm_models unset, and stage_check reads that as a local server that is
// down; stage_readiness_check adds the server's answer afterwards.
ReadinessContext readiness_context_build(const ProviderContext& ctx, const std::filesystem::path& models_folder) {
  ReadinessContext rc;
  for (const ProviderDescriptor& p : provider_catalogue()) {
    // The same conditions as the common key test in stage_check. If they drifted apart, a provider
    // could be told its key is missing though nobody had looked for it.
    if (p.auth != ProviderAuth::api_key || !p.requires_key || p.coming_soon) continue;
    // An entry that can't be read counts as no saved key.
    auto stored = secret_get_known(ctx.vault, fmt::format("provider:{}", p.id));
    // Two layers: the read itself succeeded, and the vault held a value.
    if (stored && stored->has_value()) rc.keys.emplace_back(p.id);
  }
  // Models of a kind not listed below are left out. Whisper and Piper keep their ids because the
  // agent picks one by name; for Kokoro and Supertonic a flag is enough.
  for (InstalledLocalModel& m : local_models_installed_list(models_folder)) {
    if (m.kind == "whisper") {
      rc.whisper_models.push_back(m.id);
    } else if (m.kind == "piper") {
      // The language tag goes along, since an agent with no voice chosen needs a downloaded voice
      // in its own language.
      rc.piper_voices.push_back(local_models::InstalledVoice{m.id, m.language});
    } else if (m.kind == "supertonic") {
      rc.supertonic_installed = true;
    } else if (m.kind == "kokoro") {
      rc.kokoro_installed = true;
    }
  }
  // No session object reads as signed out, so the card offers to connect.
  rc.chatgpt_state = ctx.account_session ? ctx.account_session->state() : ChatGptLoginState::signed_out;
  rc.refused_keys = ctx.refused_keys;
  return rc;
}

// Looks at the recorded refusals alone and doesn't ask whether a key is saved. Providers that need
// no key never yield a problem, even with an entry in the map.
std::optional<StageProblem> stage_key_refusal(const std::map<std::string, std::uint32_t>& refused,
                                              std::string_view provider) {
  const ProviderDescriptor* p = provider_lookup(provider);
  if (!p || p->auth != ProviderAuth::api_key || !p->requires_key) return std::nullopt;
  auto it = refused.find(std::string(provider));
  if (it == refused.end()) return std::nullopt;
  StageProblem pr = problem_of(StageProblemKind::key_refused);
  // Kept so that the message can show what the last test answered.
  pr.status = it->second;
  return pr;
}

// Returns the first problem found, or nothing when the stage can work. The order runs from general
// to particular: known provider, available, offers the stage, its own conditions, its key, then
// Romanian. It judges the snapshot `rc` and contacts nobody, so it can be run over a whole list of
// candidates.
std::optional<StageProblem> stage_check(const ReadinessContext& rc, PipelineStage stage, const StageConfig& config,
                                        AgentLanguage language) {
  const ProviderDescriptor* p = provider_lookup(config.provider);
  // Must come first: everything below dereferences `p`.
  if (!p) return problem_of(StageProblemKind::provider_not_found);
  if (p->coming_soon) return problem_of(StageProblemKind::coming_soon);
  if (!offers(*p, stage)) return problem_of(StageProblemKind::stage_not_offered);
  // A model of spaces alone counts as none chosen, which sends the local providers down their
  // "anything installed will do" path.
  const std::string model(util::trim(config.model));
  const std::string_view id = config.provider;
  bool key_checked = false;  // the provider's own rule stands for the key test
  if (id == "chatgpt") {
    if (rc.chatgpt_state != ChatGptLoginState::connected) {
      StageProblem pr = problem_of(StageProblemKind::chatgpt_not_ready);
      // The exact state goes along because it decides both the sentence and the fix: allow the
      // plan, reconnect or connect.
      pr.chatgpt_state = rc.chatgpt_state;
      return pr;
    }
    // Sets the flag instead of returning, so the language test at the end still applies. The local
    // providers below do the same.
    key_checked = true;
  } else if (id == "deepgram" && stage == PipelineStage::stt && has(rc.keys, "deepgram")) {
    // "auto" has no code of its own: judged as Romanian.
    const std::string code = agent_language_code(language);
    // Runs only with a saved key. Without one the branch isn't entered and the common test reports
    // the missing key, the more basic problem.
    if (auto hint = deepgram_model_hint(model, code)) {
      StageProblem pr = problem_of(StageProblemKind::language_hint);
      pr.hint = std::move(*hint);
      return pr;
    }
    // The key is there; whether the provider refused it is the common test's.
  } else if (id == "local_piper") {
    // With "x" configured the message names "x"; with nothing configured it says that no Piper
    // voice is downloaded.
    if (rc.piper_voices.empty()) return local_missing(given(model));
    if (!model.empty()) {
      // A voice chosen by name has to be present, but its language isn't compared with the
      // agent's. The language counts only in the next branch, where no voice was named.
      if (!local_models::installed_voice_present(rc.piper_voices, model)) return local_missing(model);
    } else if (!local_models::installed_voice_for_language(rc.piper_voices, language)) {
      return local_missing(std::nullopt);
    }
    key_checked = true;
  } else if (id == "local_kokoro") {
    // The engine has a single model here, so the configured name plays no part and the problem
    // carries a fixed id. That id matches the one default_stage_model returns.
    if (!rc.kokoro_installed) return local_missing(std::string("kokoro-82m-v1"));
    key_checked = true;
  } else if (id == "local_supertonic") {
    if (!rc.supertonic_installed) return local_missing(std::string("supertonic-3"));
    key_checked = true;
  } else if (id == "local_openai") {
    // Three states: unset means no answer from the server, an empty list means it has no models,
    // and a filled list can be searched. Reading an unset list as empty would give the wrong
    // advice.
    if (!rc.local_llm_models) return problem_of(StageProblemKind::local_server_down);
    if (rc.local_llm_models->empty()) return problem_of(StageProblemKind::local_server_empty);
    if (!model.empty()) {
      // Both names are brought to the tagged form, so a missing ":latest" on either side doesn't
      // hide an installed model.
      const std::string wanted = with_tag(model);
      const bool found = std::any_of(rc.local_llm_models->begin(), rc.local_llm_models->end(),
                                     [&](const std::string& m) { return with_tag(m) == wanted; });
      if (!found) {
        StageProblem pr = problem_of(StageProblemKind::local_model_not_on_server);
        // Keeps the name as configured, without the added tag, so the message shows what the user
        // chose.
        pr.model = model;
        return pr;
      }
    }
    key_checked = true;
  } else if (id == "local_whisper") {
    if (rc.whisper_models.empty()) return local_missing(given(model));
    // With no model named, any downloaded Whisper model is enough to pass.
    if (!model.empty() && !local_models::installed_model_present(rc.whisper_models, model)) return local_missing(model);
    key_checked = true;
  }
  if (!key_checked && p->auth == ProviderAuth::api_key && p->requires_key) {
    // A missing key goes before a refused one: a refusal recorded earlier means nothing once the
    // key is gone.
    if (!has(rc.keys, id)) return problem_of(StageProblemKind::missing_key);
    if (auto refused = stage_key_refusal(rc.refused_keys, id)) return refused;
  }
  if (language == AgentLanguage::ro_RO) {
    // The LLM stage has no such limit and always gives false. An agent set to auto isn't judged
    // here, since the outer test asks for Romanian exactly.
    const bool without = stage == PipelineStage::stt   ? p->without_romanian.stt
                         : stage == PipelineStage::tts ? p->without_romanian.tts
                                                       : false;
    if (without) {
      StageProblem pr = problem_of(StageProblemKind::language_hint);
      // The sentence is made now, in the current language, and stage_problem_text later hands it
      // back unchanged.
      pr.hint = romanian_unsupported_text(provider_label(*p), stage);
      return pr;
    }
  }
  return std::nullopt;
}

// Kept out of stage_check on purpose of the defaults: trial_config sets no voice, so testing it
// there would rule these providers out in default_stage_provider. Callers that need a voice test
// it themselves.
bool speech_needs_voice(std::string_view provider) {
  return provider == "elevenlabs" || provider == "cartesia" || provider == "rime";
}

// Any stage other than speech recognition gets the voice wording; stage_check asks for this text
// for stt and tts only.
std::string romanian_unsupported_text(std::string_view display_name, PipelineStage stage) {
  return i18n::tr(stage == PipelineStage::stt ? texts::kReadyNoRomanianStt : texts::kReadyNoRomanianTts,
                  display_name);
}

// Gives the phrase and its arguments, not finished text; stage_problem_text turns it into text
// with phrase_text.
i18n::Phrase key_refused_phrase(std::string_view provider, std::uint32_t status) {
  return i18n::phrase(texts::kReadyKeyRefused, display_name(provider), status);
}

// `config` must be the configuration the problem was found on: the provider named in the sentence
// comes from there, not from the problem.
std::string stage_problem_text(PipelineStage stage, const StageConfig& config, const StageProblem& problem) {
  const std::string& id = config.provider;
  // These three speak of a missing voice; a missing Whisper model is called a model.
  const bool voice_engine = id == "local_piper" || id == "local_kokoro" || id == "local_supertonic";
  switch (problem.kind) {
    case StageProblemKind::provider_not_found:
      return i18n::tr(texts::kReadyNotFound, id);
    case StageProblemKind::coming_soon:
      return i18n::tr(texts::kReadyComingSoon, display_name(id));
    case StageProblemKind::stage_not_offered:
      if (id == "chatgpt") return i18n::tr(texts::kReadyChatgptTextOnly);
      return i18n::tr(texts::kReadyStageNotOffered, display_name(id), stage_label(stage));
    case StageProblemKind::missing_key:
      return i18n::tr(texts::kReadyMissingKey, display_name(id));
    case StageProblemKind::key_refused:
      return i18n::phrase_text(key_refused_phrase(id, problem.status));
    case StageProblemKind::chatgpt_not_ready:
      if (problem.chatgpt_state == ChatGptLoginState::not_enabled) return i18n::tr(texts::kReadyChatgptNotEnabled);
      if (problem.chatgpt_state == ChatGptLoginState::reconnect_required) {
        return i18n::tr(texts::kReadyChatgptReconnect);
      }
      // Every state other than the two above reads as not connected.
      return i18n::tr(texts::kReadyChatgptSignedOut);
    case StageProblemKind::local_model_missing:
      if (problem.model) {
        return i18n::tr(voice_engine ? texts::kReadyVoiceMissing : texts::kReadyModelMissing,
                        local_model_name(*problem.model));
      }
      // Reached without a model name, which stage_check produces for Piper and Whisper alone.
      return i18n::tr(id == "local_piper" ? texts::kReadyNoPiperVoice : texts::kReadyNoWhisperModel);
    case StageProblemKind::local_server_down:
      return i18n::tr(texts::kReadyServerDown);
    case StageProblemKind::local_server_empty:
      return i18n::tr(texts::kReadyServerEmpty);
    case StageProblemKind::local_model_not_on_server:
      return i18n::tr(texts::kReadyNotOnServer, problem.model.value_or(std::string()));
    case StageProblemKind::language_hint:
      return problem.hint;
    case StageProblemKind::voice_not_chosen:
      return i18n::tr(texts::kReadyVoiceNotChosen, display_name(id));
  }
  return {};
}

// ---------------------------------------------------------------- default choice

namespace {

// The order is the ranking: default_stage_provider takes the first id that passes. The arrays are
// static because the returned span only points at them and would dangle over locals. A provider
// absent from its stage's list is never picked as a default.
std::span<const std::string_view> preference_order(PipelineStage stage) {
  static constexpr std::string_view kStt[] = {"openai",        "groq",   "deepgram", "local_whisper",
                                              "gemini",        "gladia", "soniox",   "sarvam"};
  static constexpr std::string_view kLlm[] = {"chatgpt", "openai",   "anthropic",   "gemini",
                                              "groq",    "deepseek", "local_openai"};
  static constexpr std::string_view kTts[] = {"local_supertonic", "local_piper", "elevenlabs", "azure_speech",
                                              "cartesia",         "gemini",      "openai",     "deepgram",
                                              "rime",             "sarvam",      "local_kokoro"};
  switch (stage) {
    case PipelineStage::stt:
      return kStt;
    case PipelineStage::llm:
      return kLlm;
    case PipelineStage::tts:
      return kTts;
  }
  return {};
}

// Leaves model and voice empty, so stage_check answers a wider question: could this provider work
// with anything it has? For "local_openai" one model on the server is enough.
StageConfig trial_config(std::string_view provider) {
  StageConfig c;
  c.kind = is_local(provider) ? StageKind::local : StageKind::cloud;
  c.provider = std::string(provider);
  return c;
}

}  // namespace

// With keys for groq and gemini alone, and no language limit on either, stt gives "groq": "openai"
// stops at the missing key and "groq" is next in the order.
std::optional<std::string> default_stage_provider(const ReadinessContext& rc, PipelineStage stage,
                                                  AgentLanguage language) {
  for (std::string_view id : preference_order(stage)) {
    if (!stage_check(rc, stage, trial_config(id), language)) return std::string(id);
  }
  // A trial without a voice fails for Piper when no downloaded voice speaks the agent's language.
  // If nothing else is ready either, a voice in another language is still taken, and
  // default_stage_model then names the first one downloaded.
  if (stage == PipelineStage::tts && !rc.piper_voices.empty()) return std::string("local_piper");
  return std::nullopt;
}

// An empty string when the static list has nothing for this provider and stage.
std::string catalogue_first_model(std::string_view provider, PipelineStage stage) {
  auto list = provider_model_list(provider, stage);
  return list.empty() ? std::string() : list.front().id;
}

// Picks from what the account really lists, in three steps: the first entry of the static openai
// list that is also listed, then a name holding one of three markers, then the first listed. With
// a static order of a, b and an account list of c, b, the result is b.
std::optional<std::string> chatgpt_default_model(const std::vector<ModelEntry>& known) {
  if (known.empty()) return std::nullopt;
  auto listed = [&](std::string_view id) {
    return std::any_of(known.begin(), known.end(), [&](const ModelEntry& m) { return m.id == id; });
  };
  for (const ModelEntry& m : provider_model_list("openai", PipelineStage::llm)) {
    if (listed(m.id)) return m.id;
  }
  for (const ModelEntry& m : known) {
    if (m.id.find("luna") != std::string::npos || m.id.find("mini") != std::string::npos ||
        m.id.find("nano") != std::string::npos) {
      return m.id;
    }
  }
  return known.front().id;
}

// Always answers for the provider given, ready or not. `known` is the fetched list, or null when
// there is none; the local providers ignore it and go by `rc`. The result is empty when the local
// server has no models or the catalogue none to offer.
std::string default_stage_model(const ReadinessContext& rc, std::string_view provider, PipelineStage stage,
                                AgentLanguage language, const std::vector<ModelEntry>* known) {
  if (provider == "chatgpt") {
    // An empty list gives no model, and the static entry below is used just as for a list that
    // never came.
    if (known) {
      if (auto m = chatgpt_default_model(*known)) return *m;
    }
    return catalogue_first_model("chatgpt", stage);
  }
  if (provider == "local_piper") {
    const auto& voices = rc.piper_voices;
    if (voices.empty()) {
      StageConfig wanted = voice_to_download(language);
      // The voice to download may belong to another engine. Its id would mean nothing to Piper, so
      // a fixed Piper voice stands in.
      return wanted.provider == "local_piper" ? wanted.model : std::string("piper-ro_RO-mihai-medium");
    }
    // With no set language there is nothing to match, so a recommended voice wins over the order
    // of download folders, and the first voice is the last resort.
    if (language == AgentLanguage::auto_) {
      for (const auto& v : voices) {
        if (catalogue_recommends(v.id)) return v.id;
      }
      return voices.front().id;
    }
    const std::string code = agent_language_code(language);
    // A voice with no language tag never matches; it can still be returned as the very first voice
    // below.
    auto speaks = [&](const local_models::InstalledVoice& v) { return v.language && primary_code(*v.language) == code; };
    for (const auto& v : voices) {
      // Recommended and in the language goes first, then any voice in the language, then the first
      // at all. Language thus outranks recommendation: a recommended Italian voice loses to a
      // plain Romanian one for a Romanian agent.
      if (catalogue_recommends(v.id) && speaks(v)) return v.id;
    }
    for (const auto& v : voices) {
      if (speaks(v)) return v.id;
    }
    return voices.front().id;
  }
  if (provider == "local_kokoro") return "kokoro-82m-v1";
  if (provider == "local_supertonic") return "supertonic-3";
  if (provider == "local_whisper") {
    // Ranked best choice first among the models present; one outside this list is used only when
    // none of these is downloaded.
    static constexpr std::string_view kPreferred[] = {"whisper-large-v3-turbo", "whisper-large-v3-turbo-q5_0",
                                                      "whisper-medium", "whisper-small", "whisper-base"};
    for (std::string_view m : kPreferred) {
      if (has(rc.whisper_models, m)) return std::string(m);
    }
    if (!rc.whisper_models.empty()) return rc.whisper_models.front();
    // Nothing is downloaded, so this names the model to fetch; stage_check will report it as
    // missing by that name.
    return "whisper-large-v3-turbo";
  }
  if (provider == "local_openai") {
    // Unset and empty both end here, which keeps front() below from running on an empty list.
    if (!rc.local_llm_models || rc.local_llm_models->empty()) return {};
    std::vector<std::string> recommended;
    if (auto names = local_catalogue_hooks().recommended_server_models) {
      for (const std::string& n : names()) recommended.push_back(with_tag(n));
    }
    // The order is the server's, not that of the recommendations: the first server model found
    // among them wins. The server's own spelling is returned, without an added tag.
    for (const std::string& m : *rc.local_llm_models) {
      if (has(recommended, with_tag(m))) return m;
    }
    return rc.local_llm_models->front();
  }
  if (known && !known->empty()) return known->front().id;
  return catalogue_first_model(provider, stage);
}

// The choice when no provider is ready. It usually isn't ready itself; it gives the agent a
// complete configuration whose card can say what to download or which key to add.
StageConfig fallback_stage_config(PipelineStage stage, AgentLanguage language) {
  switch (stage) {
    case PipelineStage::stt:
      return StageConfig{StageKind::local, "local_whisper", "whisper-large-v3-turbo", std::nullopt};
    case PipelineStage::llm:
      return StageConfig{StageKind::cloud, "openai", catalogue_first_model("openai", PipelineStage::llm),
                         std::nullopt};
    case PipelineStage::tts:
      break;
  }
  return voice_to_download(language);
}

namespace {

// With nothing ready for the stage, the first provider whose only fault is
// the key its last test refused: the owner gave that key, and the stage
// then says what it needs (test it again, change it) where a model to
// download would have been chosen without a word.
std::optional<std::string> refused_key_provider(const ReadinessContext& rc, PipelineStage stage,
                                                AgentLanguage language) {
  // Same order as default_stage_provider, so among several refused keys the one of the best-ranked
  // provider is chosen.
  for (std::string_view id : preference_order(stage)) {
    auto problem = stage_check(rc, stage, trial_config(id), language);
    if (problem && problem->kind == StageProblemKind::key_refused) return std::string(id);
  }
  return std::nullopt;
}

}  // namespace

// Three steps: a provider that is ready, else one whose key was refused, else the fixed fallback.
// The fallback is already complete, so the model choice below runs only for the first two.
StageConfig default_stage_config(const ReadinessContext& rc, PipelineStage stage, AgentLanguage language,
                                 std::span<const KnownModelList> known) {
  auto provider = default_stage_provider(rc, stage, language);
  if (!provider) provider = refused_key_provider(rc, stage, language);
  if (!provider) return fallback_stage_config(stage, language);
  // No voice is set here. For a provider that needs one, the card made by stage_check_with_fixes
  // then asks the user to choose it.
  StageConfig c = trial_config(*provider);
  c.model = default_stage_model(rc, *provider, stage, language, known_models(known, *provider, stage));
  return c;
}

// Never fails: timeout, listing error and success all return an entry for the same provider and
// stage, and only success fills `models`. Callers can therefore treat a slow provider and a broken
// one alike.
Async<KnownModelList> provider_models_within_budget(runtime::Runtime& rt, std::string provider, PipelineStage stage,
                                                    Async<Result<std::vector<ModelEntry>>> listing) {
  // Copies `provider` instead of moving it, because the log lines below still use it.
  KnownModelList out{provider, stage, std::nullopt};
  auto wait = fallback_await_with_deadline<Result<std::vector<ModelEntry>>>(rt, kModelListBudget, std::move(listing));
  auto got = co_await std::move(wait);
  // Two layers: `got` is empty when time ran out, and `*got` holds an error when the listing came
  // back but failed.
  if (!got) {
    log::info(kLog, "implicite: lista de modele {} nu a venit la timp; folosesc lista statică", provider);
  } else if (!*got) {
    log::info(kLog, "implicite: modelele {} nu au putut fi citite ({})", provider, got->error().text());
  } else {
    out.models = std::move(*got).value();
  }
  co_return out;
}

namespace {

// The listing owns the hub while it runs: it may outlive the budget's wait.
Async<Result<std::vector<ModelEntry>>> owned_stage_models(std::shared_ptr<const ProviderHub> hub, ProviderContext ctx,
                                                          std::string provider, PipelineStage stage) {
  auto op = provider_stage_models(*hub, std::move(ctx), std::move(provider), stage);
  co_return co_await std::move(op);
}

}  // namespace

Async<KnownModelList> candidate_model_list(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                           ProviderContext ctx, std::string provider, PipelineStage stage) {
  // `provider` is copied here and moved in the next statement. The two can't be merged into one
  // call, as arguments are evaluated in no fixed order and the copy could be taken after the move.
  auto listing = owned_stage_models(std::move(hub), std::move(ctx), provider, stage);
  auto op = provider_models_within_budget(rt, std::move(provider), stage, std::move(listing));
  co_return co_await std::move(op);
}

// ---------------------------------------------------------------- stage cards

std::string stage_fix_use_label(std::string_view provider) {
  if (provider == "chatgpt") return i18n::tr(texts::kUseChatgpt);
  if (provider == "local_piper") return i18n::tr(texts::kUsePiper);
  if (provider == "local_kokoro") return i18n::tr(texts::kUseKokoro);
  if (provider == "local_supertonic") return i18n::tr(texts::kUseSupertonic);
  if (provider == "local_openai") return i18n::tr(texts::kUseLocalLlm);
  if (provider == "local_whisper") return i18n::tr(texts::kUseWhisper);
  // A provider without a label of its own gets the general one with its name, so a new provider
  // works here unchanged.
  return i18n::tr(texts::kUseProvider, display_name(provider));
}

// Turns a problem into the card's text and buttons. The suggestion goes first, then the fixes that
// belong to the problem; a usable stage leaves early with neither.
StageCheck stage_check_with_fixes(const ReadinessContext& rc, PipelineStage stage, const StageConfig& config,
                                  AgentLanguage language, const std::optional<StageConfig>& suggestion) {
  StageCheck check;
  check.stage = stage;
  auto problem = stage_check(rc, stage, config, language);
  // Tested only when nothing else is wrong, so a missing key isn't hidden behind a missing voice.
  // A voice of spaces alone counts as not chosen.
  if (!problem && stage == PipelineStage::tts && speech_needs_voice(config.provider) &&
      util::trim(config.voice.value_or(std::string())).empty()) {
    problem = problem_of(StageProblemKind::voice_not_chosen);
  }
  if (!problem) {
    check.usable = true;
    return check;
  }
  check.usable = false;
  check.problem = stage_problem_text(stage, config, *problem);
  // The suggestion is offered only if it names another provider and passes the check itself;
  // otherwise the button would lead from one problem to the same or the next.
  if (suggestion && suggestion->provider != config.provider && !stage_check(rc, stage, *suggestion, language)) {
    check.fixes.push_back(StageFix{stage_fix_use_label(suggestion->provider), StageFixKind::use, *suggestion});
  }
  // These fixes open a screen or start a test and carry no configuration, unlike the "use" fixes.
  auto open = [&](std::string label, StageFixKind kind) {
    check.fixes.push_back(StageFix{std::move(label), kind, std::nullopt});
  };
  switch (problem->kind) {
    case StageProblemKind::language_hint:
      if (config.provider == "deepgram" && stage == PipelineStage::stt) {
        // A copy of the user's configuration with just the model changed. It goes in at the front,
        // ahead of the suggestion, since it keeps the provider the user chose.
        StageConfig nova = config;
        nova.model = "nova-3";
        check.fixes.insert(check.fixes.begin(), StageFix{i18n::tr(texts::kUseNova3), StageFixKind::use, nova});
      }
      break;
    case StageProblemKind::missing_key:
      open(i18n::tr(texts::kFixAddKey, display_name(config.provider)), StageFixKind::open_providers);
      break;
    case StageProblemKind::key_refused:
      open(i18n::tr(texts::kFixTestAgain), StageFixKind::test_key);
      open(i18n::tr(texts::kFixChangeKey), StageFixKind::open_providers);
      break;
    case StageProblemKind::chatgpt_not_ready:
      // The label follows the sign-in state, in step with the sentence from stage_problem_text,
      // while the screen it opens is the same for all three.
      open(i18n::tr(problem->chatgpt_state == ChatGptLoginState::not_enabled          ? texts::kFixAllowPlan
                    : problem->chatgpt_state == ChatGptLoginState::reconnect_required ? texts::kFixReconnect
                                                                                      : texts::kFixConnect),
           StageFixKind::open_providers);
      break;
    case StageProblemKind::local_model_missing:
      open(i18n::tr(texts::kFixDownload), StageFixKind::open_local_models);
      break;
    case StageProblemKind::local_server_down:
    case StageProblemKind::local_server_empty:
    case StageProblemKind::local_model_not_on_server:
      open(i18n::tr(texts::kFixOpenLocal), StageFixKind::open_local_models);
      break;
    case StageProblemKind::voice_not_chosen:
      open(i18n::tr(texts::kFixChooseVoice), StageFixKind::choose_voice);
      break;
    // Nothing on this machine can cure these, so the suggestion above, if there is one, is the
    // only button.
    case StageProblemKind::provider_not_found:
    case StageProblemKind::coming_soon:
    case StageProblemKind::stage_not_offered:
      break;
  }
  return check;
}

namespace {

// What keeps a choice from being built at a call's start: a missing or
// refused key, a model not downloaded, … A language hint or a voice not
// chosen leaves it buildable, and the call runs on it as it is.
bool stops_the_build(const StageProblem& problem) {
  return problem.kind != StageProblemKind::language_hint && problem.kind != StageProblemKind::voice_not_chosen;
}

// A link the call can run on: no problem, and a voice where its speech needs one.
bool link_runs(const ReadinessContext& rc, PipelineStage stage, const StageConfig& link, AgentLanguage language) {
  // Stricter than stops_the_build: a backup with a language hint or without its voice is passed
  // over, though a first choice with the same problem would be kept.
  if (stage_check(rc, stage, link, language)) return false;
  return !(stage == PipelineStage::tts && speech_needs_voice(link.provider) &&
           util::trim(link.voice.value_or(std::string())).empty());
}

}  // namespace

// The result has three shapes: no problem; a problem without a backup, either because the call
// still runs on the choice or because no link works; and a problem with the first link that runs.
StageChainJudgement stage_chain_judge(const ReadinessContext& rc, PipelineStage stage, const StageConfig& config,
                                      const StageFallbacks& fallbacks, bool fallback_local, AgentLanguage language) {
  StageChainJudgement out;
  out.problem = stage_check(rc, stage, config, language);
  // A choice that can be built is never replaced, so no backup is looked for.
  if (!out.problem || !stops_the_build(*out.problem)) return out;
  const std::vector<StageConfig> links =
      fallback_chain_links(stage, config, fallbacks, fallback_local, agent_language_text_index(language), false);
  // Starts at 1, so the head of the chain is never offered as its own backup. With one link or
  // none the loop doesn't run.
  for (std::size_t i = 1; i < links.size(); ++i) {
    if (link_runs(rc, stage, links[i], language)) {
      out.backup = links[i];
      break;
    }
  }
  return out;
}

// Run after stage_check_with_fixes, on the card it made. When a backup takes over, the card turns
// usable and the problem moves into the backup sentence, but the fixes stay, so the user can still
// repair the first choice.
void stage_check_chain(const ReadinessContext& rc, StageCheck& check, const StageConfig& config,
                       const StageFallbacks& fallbacks, bool fallback_local, AgentLanguage language) {
  if (check.usable) return;
  const StageChainJudgement judged = stage_chain_judge(rc, check.stage, config, fallbacks, fallback_local, language);
  // A voice not chosen also leaves here: stage_check doesn't know that problem, so the judgement
  // comes back empty and the card stays unusable.
  if (!judged.problem || !judged.backup) return;
  const std::string backup = display_name(judged.backup->provider);
  check.backup = judged.problem->kind == StageProblemKind::key_refused
                     ? i18n::tr(texts::kReadyOnBackupKeyRefused, backup, display_name(config.provider))
                     : i18n::tr(texts::kReadyOnBackup, backup, stage_problem_text(check.stage, config, *judged.problem));
  check.usable = true;
  check.problem.reset();
}

namespace {

// Ties the functions above to the StageRules interface for the shared suggestion and card code. It
// holds no state, which is why one const instance can serve every caller.
class ReadinessRules final : public StageRules<ReadinessContext> {
 public:
  std::optional<std::string> stage_first_provider_for_language(PipelineStage stage, const ReadinessContext& rc,
                                                               AgentLanguage language) const override {
    return default_stage_provider(rc, stage, language);
  }
  StageConfig stage_suggested_config(PipelineStage stage, const ReadinessContext& rc, AgentLanguage language,
                                     std::span<const ModelPreference> preferences) const override {
    // The preferences are the fetched lists, one entry per model.
    std::vector<KnownModelList> known;
    // Regroups the flat preferences into one list per provider and stage. Entries keep their
    // order, which matters because default_stage_model may take the front one.
    for (const ModelPreference& pref : preferences) {
      auto it = std::find_if(known.begin(), known.end(), [&](const KnownModelList& k) {
        return k.provider == pref.provider && k.stage == pref.stage;
      });
      // The new entry starts with an empty vector, not an unset one, because the next line
      // dereferences `models`.
      if (it == known.end()) it = known.insert(known.end(), KnownModelList{pref.provider, pref.stage, std::vector<ModelEntry>{}});
      it->models->push_back(ModelEntry{pref.model, pref.model, std::nullopt, ModelSource::api});
    }
    return default_stage_config(rc, stage, language, known);
  }
  StageCheck stage_check_build(PipelineStage stage, const ReadinessContext& rc, const StageConfig& config,
                               AgentLanguage language, const std::optional<StageConfig>& suggestion) const override {
    return stage_check_with_fixes(rc, stage, config, language, suggestion);
  }
  // False on any problem stage_check finds, a missing key as much as a language limit.
  bool stage_supports_language(const ReadinessContext& rc, PipelineStage stage, const StageConfig& config,
                               AgentLanguage language) const override {
    return !stage_check(rc, stage, config, language);
  }
};

// Flattens the lists for the StageRules interface. Lists that are unset or empty leave no trace,
// so after regrouping known_models finds no entry and the static catalogue is used.
std::vector<ModelPreference> preferences_of(const std::vector<KnownModelList>& lists) {
  std::vector<ModelPreference> out;
  for (const KnownModelList& k : lists) {
    if (!k.models) continue;
    for (const ModelEntry& m : *k.models) out.push_back(ModelPreference{k.provider, k.stage, m.id});
  }
  return out;
}

}  // namespace

const StageRules<ReadinessContext>& readiness_rules() {
  static const ReadinessRules rules;
  return rules;
}

// ---------------------------------------------------------------- gathering

Async<ReadinessContext> stage_readiness_check(runtime::Runtime& rt, std::filesystem::path models_folder,
                                              ProviderContext ctx) {
  // The lambda refers to this coroutine's own parameters. That holds because the work is awaited
  // at once, so the frame outlives it; detaching the task would break it.
  auto build = rt.spawn_blocking([&ctx, &models_folder] { return readiness_context_build(ctx, models_folder); });
  ReadinessContext rc = co_await std::move(build);
  const std::string address(util::trim(ctx.local_llm_address));
  // Without an address nothing is probed, and the unset list makes stage_check report the local
  // server as down.
  if (address.empty()) co_return rc;
  auto wait = fallback_await_with_deadline<LocalServerProbe>(rt, kProbeLimit, local_server_probe(ctx.http, address));
  auto probe = co_await std::move(wait);
  // A timeout and an unreachable server both leave the list unset. A server with no models sets it
  // to an empty list, which gives a different message.
  if (probe && probe->reachable) rc.local_llm_models = std::move(probe->models);
  co_return rc;
}

// Fetches the model lists of the cloud candidates side by side. A failed lookup still gives an
// entry, without models, so the result has one entry for each candidate that isn't local.
Async<std::vector<KnownModelList>> stage_status_collect(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                                        ProviderContext ctx,
                                                        std::vector<ProviderSuggestion> candidates) {
  std::vector<runtime::JoinHandle<KnownModelList>> lookups;
  for (const ProviderSuggestion& c : candidates) {
    // Local models are already in the readiness context, so there is nothing to fetch.
    if (is_local(c.provider)) continue;
    // The hub and context are copied into each task. The language override is handed over
    // explicitly, so that the task works in the caller's language.
    lookups.push_back(rt.spawn(candidate_model_list(rt, hub, ctx, c.provider, c.stage),
                               runtime::SpawnOptions{runtime::current_language_override()}));
  }
  std::vector<KnownModelList> out;
  // Joined only after all have been started, so the waits overlap: three slow providers cost about
  // 2.5 seconds, not 7.5. The results keep the order of the candidates.
  for (auto& lookup : lookups) {
    auto join = lookup.join();
    out.push_back(co_await std::move(join));
  }
  co_return out;
}

// The order matters: the context comes first because the candidates are chosen from it, the model
// lists next because the suggestions need them, then the cards, and last the backups, which
// rewrite cards already made.
Async<std::vector<StageCheck>> agent_stage_status_run(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                                      ProviderContext ctx, std::filesystem::path models_folder,
                                                      EngineSnapshot engine, AgentLanguage language,
                                                      StageFallbacks fallbacks, bool fallback_local) {
  // `ctx` is copied here because it is needed again for the model lists, where it is moved.
  auto gather = stage_readiness_check(rt, std::move(models_folder), ctx);
  ReadinessContext rc = co_await std::move(gather);
  const StagePair pairs[] = {{PipelineStage::stt, engine.stt}, {PipelineStage::llm, engine.llm},
                             {PipelineStage::tts, engine.tts}};
  const StageRules<ReadinessContext>& rules = readiness_rules();
  auto candidates = stage_language_suggestions(rules, pairs, rc, language);
  auto collect = stage_status_collect(rt, std::move(hub), std::move(ctx), std::move(candidates));
  std::vector<KnownModelList> lists = co_await std::move(collect);
  const std::vector<ModelPreference> preferences = preferences_of(lists);
  std::vector<StageCheck> checks = agent_stage_checks(rules, pairs, rc, language, preferences);
  // Card i is matched with pair i, so agent_stage_checks has to return its cards in the order of
  // `pairs`.
  for (std::size_t i = 0; i < checks.size(); ++i)
    stage_check_chain(rc, checks[i], pairs[i].config, fallbacks, fallback_local, language);
  co_return checks;
}

}  // namespace corvane
