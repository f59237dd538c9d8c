#pragma once
// The built-in model catalogue: the model choices offered for a provider and
// a stage when the provider can't be asked, with a short description in the
// interface language, and the base a provider's own list is laid over. Also
// the listing of a provider's models for one stage, which asks the provider
// and falls back to the catalogue; and the readiness of an agent's stages on
// this machine with the default choice of a stage (below).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/phrase.hpp"
#include "models/enums.hpp"
#include "models/local_models/piper_voices.hpp"
#include "providers/provider.hpp"
#include "providers/stage_checks.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane {

class ProviderHub;

// The catalogue list of the pair in its order, descriptions in the current
// interface language; empty for a pair without one. Lists held by a
// provider's own client come from the list that client registered.
std::vector<ModelEntry> provider_model_list(std::string_view provider, PipelineStage stage);

// A catalogue entry: the id as name, the description (none when empty),
// source static.
ModelEntry model_choice_new(std::string_view id, std::string description);

// The provider's fetched list laid over the catalogue: the catalogue when
// nothing was fetched; the fetched list as it came for `chatgpt`; otherwise
// the catalogue entries the provider still offers (its name and source, the
// catalogue's description) in catalogue order — for `deepgram` speech-to-text
// every catalogue entry — then the provider's other entries in its order.
std::vector<ModelEntry> model_catalogue_merge(std::string_view provider, PipelineStage stage,
                                              std::vector<ModelEntry> fetched);
inline std::vector<ModelEntry> provider_models_merge(std::string_view provider, PipelineStage stage,
                                                     std::vector<ModelEntry> fetched) {
  return model_catalogue_merge(provider, stage, std::move(fetched));
}

// "1 model available", "{n} models available", Romanian "{n} de modele
// disponibile" when the last two digits are 00 or 20..99 (n not 0).
std::string model_count_text(std::uint64_t count);
// The same unworded.
i18n::Phrase model_count_phrase(std::uint64_t count);

// The models a provider offers for one stage: `not_found` for an id outside
// the catalogue; empty when the provider lacks the stage (no client built);
// otherwise the provider's own list merged with the catalogue. When building
// the client or listing fails, the catalogue answers (and the failure is
// logged) unless it is empty, then the error does.
Async<Result<std::vector<ModelEntry>>> provider_models_for_stage(const ProviderHub& hub, ProviderContext ctx,
                                                                 std::string id, PipelineStage stage);

// The provider's own list for one stage, unmerged: the provider object of
// the stage (kind local for "local_" ids, empty model, no voice) built and
// asked; the build's or the listing's error as it is.
Async<Result<std::vector<ModelEntry>>> provider_stage_models(const ProviderHub& hub, ProviderContext ctx,
                                                             std::string id, PipelineStage stage);

// A model list held by a provider's client, joined to the catalogue with one
// registration in the client's source file:
//   static const CatalogueListRegistration kReg{"rime", PipelineStage::tts, rime_model_list};
using CatalogueListFn = std::vector<ModelEntry> (*)();
void provider_model_list_register(std::string provider, PipelineStage stage, CatalogueListFn list);
struct CatalogueListRegistration {
  CatalogueListRegistration(std::string_view provider, PipelineStage stage, CatalogueListFn list) {
    provider_model_list_register(std::string(provider), stage, list);
  }
};

// ---------------------------------------------------------------- readiness

// A model found in the local models folder: its catalogue id, its kind
// ("whisper", "piper", "supertonic", "kokoro", ...) and, for voices, the
// language tag.
struct InstalledLocalModel {
  std::string id;
  std::string kind;
  std::optional<std::string> language;
};

// What the local model catalogue tells the readiness checks; installed by
// the local models module. Without it nothing counts as installed, ids are
// shown as they are and nothing is recommended.
struct LocalCatalogueHooks {
  // The record of one folder of the models folder; none: not an installed
  // model of the catalogue.
  std::function<std::optional<InstalledLocalModel>(const std::filesystem::path&)> installed_read;
  // The display name of a catalogue id.
  std::function<std::optional<std::string>(std::string_view id)> display_name;
  // Whether the catalogue recommends the id.
  std::function<bool(std::string_view id)> recommended;
  // The server model names of the recommended language models.
  std::function<std::vector<std::string>()> recommended_server_models;
  // The local voice to download for an agent in the language (a primary
  // code such as "en"): the catalogue's Piper voice in it (the recommended
  // one first), else a Kokoro voice that speaks it; none when neither does.
  std::function<std::optional<StageConfig>(std::string_view code)> voice_to_download;
};
void local_catalogue_hooks_install(LocalCatalogueHooks hooks);
LocalCatalogueHooks local_catalogue_hooks();

// The installed models: every folder of `folder` (the filtered walk) read by
// the catalogue's reader. Blocking.
std::vector<InstalledLocalModel> local_models_installed_list(const std::filesystem::path& folder);

// What the local language-model server answered: reachable, and the chat
// models it lists.
struct LocalServerProbe {
  bool reachable = false;
  std::vector<std::string> models;
};
using LocalServerProbeFn = std::function<Async<LocalServerProbe>(ProviderHttp http, std::string address)>;
// Replaces the probe (the local models module installs its own).
void local_server_probe_install(LocalServerProbeFn probe);
// The installed probe; by default GET "{address}/models": reachable on a
// 2xx answer, the `id`s of its `data` that don't contain "embed". Never fails.
Async<LocalServerProbe> local_server_probe(ProviderHttp http, std::string address);

// One snapshot of what the machine has for the stage checks.
struct ReadinessContext {
  std::vector<std::string> keys;  // providers with a saved API key, catalogue order
  std::vector<std::string> whisper_models;
  std::vector<local_models::InstalledVoice> piper_voices;
  std::optional<std::vector<std::string>> local_llm_models;  // none: the server wasn't asked or didn't answer
  bool supertonic_installed = false;
  bool kokoro_installed = false;
  ChatGptLoginState chatgpt_state = ChatGptLoginState::signed_out;
  // Saved keys the provider refused at their last test, with its status.
  std::map<std::string, std::uint32_t> refused_keys;
};

enum class StageProblemKind {
  provider_not_found,
  coming_soon,
  stage_not_offered,
  missing_key,
  key_refused,
  chatgpt_not_ready,
  local_model_missing,
  local_server_down,
  local_server_empty,
  local_model_not_on_server,
  language_hint,
  voice_not_chosen,
};

// Why a stage choice can't work; the payload members its kind uses.
struct StageProblem {
  StageProblemKind kind = StageProblemKind::provider_not_found;
  ChatGptLoginState chatgpt_state = ChatGptLoginState::signed_out;  // chatgpt_not_ready
  std::optional<std::string> model;  // local_model_missing, local_model_not_on_server
  std::string hint;                  // language_hint
  std::uint32_t status = 0;          // key_refused: the provider's answer at the last test
  bool operator==(const StageProblem&) const = default;
};

// Keys from the context's vault, installed models from the folder, the
// ChatGPT account state; the local server's list left absent. Blocking.
ReadinessContext readiness_context_build(const ProviderContext& ctx, const std::filesystem::path& models_folder);
// Nothing when the choice can serve the language now. A speech provider's
// voice is not asked for: a bare choice (a default, a suggestion) has none yet.
std::optional<StageProblem> stage_check(const ReadinessContext& rc, PipelineStage stage, const StageConfig& config,
                                        AgentLanguage language);
// A saved key the provider refused when last tested fails every call's
// first request: as good as none until it passes a test again. The problem
// when `provider` takes an API key and `refused` lists it (the stage checks
// ask it, and so does every build of a call's provider).
std::optional<StageProblem> stage_key_refusal(const std::map<std::string, std::uint32_t>& refused,
                                              std::string_view provider);
// "{provider}: the last key test failed ({status})", unworded.
i18n::Phrase key_refused_phrase(std::string_view provider, std::uint32_t status);
// Whether the text-to-speech provider speaks only with a voice the agent
// names (it has none of its own to fall back on).
bool speech_needs_voice(std::string_view provider);
// The sentence naming the problem, in the interface language.
std::string stage_problem_text(PipelineStage stage, const StageConfig& config, const StageProblem& problem);
std::string romanian_unsupported_text(std::string_view display_name, PipelineStage stage);
// "Ascultă", "Gândește", "Vorbește" in the interface language.
std::string stage_label(PipelineStage stage);

// Default choice of a stage: the first ready provider of the stage's
// preference order (text-to-speech: local Piper when a voice is installed).
std::optional<std::string> default_stage_provider(const ReadinessContext& rc, PipelineStage stage,
                                                  AgentLanguage language);
// A provider's own list for one stage, where it was fetched.
struct KnownModelList {
  std::string provider;
  PipelineStage stage = PipelineStage::stt;
  std::optional<std::vector<ModelEntry>> models;  // none: not fetched (in time)
};
// The default stage with its model: the default provider; with none ready,
// the first provider whose key only failed its last test; else the
// fallback stage below.
StageConfig default_stage_config(const ReadinessContext& rc, PipelineStage stage, AgentLanguage language,
                                 std::span<const KnownModelList> known);
std::string default_stage_model(const ReadinessContext& rc, std::string_view provider, PipelineStage stage,
                                AgentLanguage language, const std::vector<ModelEntry>* known);
std::string catalogue_first_model(std::string_view provider, PipelineStage stage);
std::optional<std::string> chatgpt_default_model(const std::vector<ModelEntry>& known);
// The stage of an agent in `language` when nothing is ready: the voice is
// a local one to download in that language when the catalogue has one.
StageConfig fallback_stage_config(PipelineStage stage, AgentLanguage language = AgentLanguage::ro_RO);

// Awaits a provider's listing for at most 2.5 s; a late or failed listing
// gives a list without models (logged), never an error.
Async<KnownModelList> provider_models_within_budget(runtime::Runtime& rt, std::string provider, PipelineStage stage,
                                                    Async<Result<std::vector<ModelEntry>>> listing);
// The live list of one candidate within that budget.
Async<KnownModelList> candidate_model_list(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                           ProviderContext ctx, std::string provider, PipelineStage stage);

// The label of a fix that switches a stage to the provider.
std::string stage_fix_use_label(std::string_view provider);
// The stage card: ready, or the problem with the fixes to offer (a ready
// suggestion of another provider first, then the problem's own fix). A
// speech stage whose provider needs a voice and names none isn't ready; its
// fix opens the stage's picker.
StageCheck stage_check_with_fixes(const ReadinessContext& rc, PipelineStage stage, const StageConfig& config,
                                  AgentLanguage language, const std::optional<StageConfig>& suggestion);

// A stage as a call builds it, with its backups (the chain's links): the
// own choice's problem, and when that problem keeps the choice from being
// built (a key missing or refused, a model not downloaded, …) the first
// later link that has none, which the call then runs on. A choice that
// builds but serves the stage poorly (a language hint) is what the call
// runs on: no backup is named for it.
struct StageChainJudgement {
  std::optional<StageProblem> problem;
  std::optional<StageConfig> backup;
};
StageChainJudgement stage_chain_judge(const ReadinessContext& rc, PipelineStage stage, const StageConfig& config,
                                      const StageFallbacks& fallbacks, bool fallback_local, AgentLanguage language);
// The card of a stage whose own choice can't run, judged with the chain:
// when a backup takes its calls the card turns usable and says so in
// `backup` ("Takes calls on its backup (Groq): OpenAI's key was refused"),
// its fixes kept for the own choice.
void stage_check_chain(const ReadinessContext& rc, StageCheck& check, const StageConfig& config,
                       const StageFallbacks& fallbacks, bool fallback_local, AgentLanguage language);

// The rules behind the stage list builders, over a readiness context.
const StageRules<ReadinessContext>& readiness_rules();

// The context for the stage checks: built on the blocking pool, then the
// local server (when an address is set) asked within 1.5 s. Never fails.
Async<ReadinessContext> stage_readiness_check(runtime::Runtime& rt, std::filesystem::path models_folder,
                                              ProviderContext ctx);
// The candidates' live lists, fetched at the same time (local providers
// skipped), in the candidates' order. Never fails.
Async<std::vector<KnownModelList>> stage_status_collect(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                                        ProviderContext ctx,
                                                        std::vector<ProviderSuggestion> candidates);
// The three stage cards of an engine choice for a language, stt, llm, tts,
// each judged with its backups as the agent's calls build them.
Async<std::vector<StageCheck>> agent_stage_status_run(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                                      ProviderContext ctx, std::filesystem::path models_folder,
                                                      EngineSnapshot engine, AgentLanguage language,
                                                      StageFallbacks fallbacks = {}, bool fallback_local = false);

}  // namespace corvane
