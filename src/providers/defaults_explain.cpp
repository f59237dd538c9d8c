#include "providers/defaults_explain.hpp"

#include "i18n/text.hpp"
#include "providers/ids.hpp"
#include "providers/texts.hpp"

namespace corvane {

namespace texts {
// clang-format off
CORVANE_TEXT(kExplainHead, "providers.explain.head", "„{}”: {}", "“{}”: {}", "«{}»: {}", "«{}»: {}");
CORVANE_TEXT(kAdviceKey, "providers.explain.advice.key",
             "adaugă cheia {} în Furnizori cloud", "add the {} key in Cloud providers",
             "aggiungi la chiave {} in Fornitori cloud", "añade la clave de {} en Proveedores en la nube");
CORVANE_TEXT(kAdviceAllowPlan, "providers.explain.advice.allow_plan",
             "permite folosirea abonamentului în Furnizori cloud → ChatGPT",
             "allow use of the plan in Cloud providers → ChatGPT",
             "consenti l'uso dell'abbonamento in Fornitori cloud → ChatGPT",
             "permite el uso de la suscripción en Proveedores en la nube → ChatGPT");
CORVANE_TEXT(kAdviceReconnect, "providers.explain.advice.reconnect",
             "reconectează-te cu ChatGPT în Furnizori cloud", "reconnect with ChatGPT in Cloud providers",
             "ricollegati con ChatGPT in Fornitori cloud", "vuelve a conectarte con ChatGPT en Proveedores en la nube");
CORVANE_TEXT(kAdviceConnect, "providers.explain.advice.connect",
             "conectează-te cu ChatGPT în Furnizori cloud", "connect with ChatGPT in Cloud providers",
             "collegati con ChatGPT in Fornitori cloud", "conéctate con ChatGPT en Proveedores en la nube");
CORVANE_TEXT(kAdviceVoice, "providers.explain.advice.voice",
             "descarcă vocea din Modele locale", "download the voice from Local models",
             "scarica la voce da Modelli locali", "descarga la voz desde Modelos locales");
CORVANE_TEXT(kAdviceModel, "providers.explain.advice.model",
             "descarcă modelul din Modele locale", "download the model from Local models",
             "scarica il modello da Modelli locali", "descarga el modelo desde Modelos locales");
CORVANE_TEXT(kAdviceServer, "providers.explain.advice.server",
             "pornește Ollama sau LM Studio (vezi Modele locale)", "start Ollama or LM Studio (see Local models)",
             "avvia Ollama o LM Studio (vedi Modelli locali)", "inicia Ollama o LM Studio (consulta Modelos locales)");
CORVANE_TEXT(kAdviceServerModel, "providers.explain.advice.server_model",
             "descarcă un model din Modele locale", "download a model from Local models",
             "scarica un modello da Modelli locali", "descarga un modelo desde Modelos locales");
CORVANE_TEXT(kAdviceNova3, "providers.explain.advice.nova3",
             "alege nova-3 în etapa „Ascultă”", "choose nova-3 in the “Listens” stage",
             "scegli nova-3 nella fase «Ascolta»", "elige nova-3 en la fase «Escucha»");
CORVANE_TEXT(kAdviceRomanian, "providers.explain.advice.romanian",
             "alege un furnizor care știe româna", "choose a provider that supports Romanian",
             "scegli un fornitore che supporta il rumeno", "elige un proveedor que admita el rumano");
CORVANE_TEXT(kTailUse, "providers.explain.tail.use",
             " Apasă „{}” pe cardul „{}” din editorul agentului.",
             " Click “{}” on the “{}” card in the agent editor.",
             " Premi «{}» sulla scheda «{}» nell'editor dell'agente.",
             " Pulsa «{}» en la tarjeta «{}» del editor del agente.");
CORVANE_TEXT(kTailUseOrAdvice, "providers.explain.tail.use_or_advice",
             " Apasă „{}” pe cardul „{}” din editorul agentului sau {}.",
             " Click “{}” on the “{}” card in the agent editor, or {}.",
             " Premi «{}» sulla scheda «{}» nell'editor dell'agente oppure {}.",
             " Pulsa «{}» en la tarjeta «{}» del editor del agente o {}.");
CORVANE_TEXT(kTailOther, "providers.explain.tail.other",
             " Alege alt furnizor pentru această etapă.", " Choose another provider for this stage.",
             " Scegli un altro fornitore per questa fase.", " Elige otro proveedor para esta fase.");
CORVANE_TEXT(kTailAdviceOrOther, "providers.explain.tail.advice_or_other",
             " {} sau alege alt furnizor.", " {}, or choose another provider.",
             " {} oppure scegli un altro fornitore.", " {} o elige otro proveedor.");
// clang-format on
}  // namespace texts

namespace {

std::string display_name_of(std::string_view id) {
  const ProviderDescriptor* p = provider_lookup(id);
  return p ? provider_label(*p) : std::string(id);
}

bool is_local_voice(std::string_view provider) {
  return provider == "local_piper" || provider == "local_kokoro" || provider == "local_supertonic";
}

std::optional<std::string> advice_of(PipelineStage stage, const StageConfig& config, const StageProblem& problem) {
  switch (problem.kind) {
    case StageProblemKind::missing_key:
      return i18n::tr(texts::kAdviceKey, display_name_of(config.provider));
    case StageProblemKind::chatgpt_not_ready:
      if (problem.chatgpt_state == ChatGptLoginState::not_enabled) return i18n::tr(texts::kAdviceAllowPlan);
      if (problem.chatgpt_state == ChatGptLoginState::reconnect_required) return i18n::tr(texts::kAdviceReconnect);
      return i18n::tr(texts::kAdviceConnect);
    case StageProblemKind::local_model_missing:
      return i18n::tr(is_local_voice(config.provider) ? texts::kAdviceVoice : texts::kAdviceModel);
    case StageProblemKind::local_server_down:
      return i18n::tr(texts::kAdviceServer);
    case StageProblemKind::local_server_empty:
    case StageProblemKind::local_model_not_on_server:
      return i18n::tr(texts::kAdviceServerModel);
    case StageProblemKind::language_hint:
      if (config.provider == "deepgram" && stage == PipelineStage::stt) return i18n::tr(texts::kAdviceNova3);
      return i18n::tr(texts::kAdviceRomanian);
    case StageProblemKind::provider_not_found:
    case StageProblemKind::coming_soon:
    case StageProblemKind::stage_not_offered:
    case StageProblemKind::voice_not_chosen:
    case StageProblemKind::key_refused:  // the key test's own words say it
      break;
  }
  return std::nullopt;
}

// The first letter upper-cased; the advice texts all begin with a letter of
// the Latin-1 or Latin Extended-A ranges, or ASCII.
std::string capitalised(std::string text) {
  if (text.empty()) return text;
  auto c = static_cast<unsigned char>(text[0]);
  if (c >= 'a' && c <= 'z') {
    text[0] = static_cast<char>(c - 'a' + 'A');
  } else if (c == 0xC3 && text.size() > 1) {
    auto d = static_cast<unsigned char>(text[1]);
    if (d >= 0xA0 && d <= 0xBE && d != 0xB7) text[1] = static_cast<char>(d - 0x20);
  }
  return text;
}

}  // namespace

std::optional<std::string> stage_problem_explain(const ReadinessContext& rc, PipelineStage stage,
                                                 const StageConfig& config, AgentLanguage language) {
  auto problem = stage_check(rc, stage, config, language);
  if (!problem) return std::nullopt;
  const std::string label = stage_label(stage);
  std::string out = i18n::tr(texts::kExplainHead, label, stage_problem_text(stage, config, *problem));
  auto alternative = default_stage_provider(rc, stage, language);
  if (alternative && *alternative == config.provider) alternative.reset();
  auto advice = advice_of(stage, config, *problem);
  if (alternative && advice) {
    out += i18n::tr(texts::kTailUseOrAdvice, stage_fix_use_label(*alternative), label, *advice);
  } else if (alternative) {
    out += i18n::tr(texts::kTailUse, stage_fix_use_label(*alternative), label);
  } else if (advice) {
    out += i18n::tr(texts::kTailAdviceOrOther, capitalised(std::move(*advice)));
  } else {
    out += i18n::tr(texts::kTailOther);
  }
  return out;
}

AppError stage_error_explain(const ProviderContext& ctx, const std::filesystem::path& models_folder,
                             PipelineStage stage, const StageConfig& config, AgentLanguage language, AppError error) {
  if (config.provider == "local_openai") return error;
  if (!error.is(codes::provider) && !error.is(codes::missing_key) && !error.is(codes::coming_soon) &&
      !error.is(codes::invalid_input))
    return error;
  ReadinessContext rc = readiness_context_build(ctx, models_folder);
  if (auto explained = stage_problem_explain(rc, stage, config, language)) error.message = std::move(*explained);
  return error;
}

}  // namespace corvane
