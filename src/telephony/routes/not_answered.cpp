#include "telephony/routes/not_answered.hpp"

#include "db/access.hpp"
#include "engine/context.hpp"
#include "engine/hooks/hooks.hpp"
#include "engine/session_start.hpp"
#include "providers/defaults.hpp"
#include "telephony/routes/webhooks.hpp"

namespace corvane::telephony {

i18n::Phrase not_answered_reason(const AppError& error) {
  return i18n::phrase_of_error(error).value_or(i18n::phrase_from_words(error.message));
}

void call_not_answered_notify(engine::EngineContext& context, const AgentInput& agent, const AppError& error,
                              i18n::Phrase body, std::optional<std::string> caller) {
  auto services = engine::engine_services(context);
  if (!services || !services->env.host) return;
  NoticeWords words{i18n::phrase(texts::kCallNotAnsweredTitle), std::move(body), std::move(caller), std::nullopt};
  // A refused key fails the call before any of its providers is asked: the
  // first of the agent's stages, in the order a call builds them, whose key
  // was refused at its last test.
  if (error.is(codes::unauthorized)) {
    const auto refused = db::db_provider_keys_refused(*context.db(), context.vault());
    for (const StageConfig* stage : {&agent.llm, &agent.stt, &agent.tts}) {
      if (!stage_key_refusal(refused, stage->provider)) continue;
      words.key = stage->provider;
      break;
    }
  }
  services->env.host->notify_words(engine::NotifyKind::error, std::move(words));
}

}  // namespace corvane::telephony
