#include <cmath>

#include "db/access.hpp"
#include "db/calls.hpp"
#include "engine/languages/profiles.hpp"
#include "engine/session/prompt.hpp"
#include "engine/session/reply.hpp"
#include "engine/session/chain.hpp"
#include "engine/session/session.hpp"
#include "engine/session/speech.hpp"
#include "engine/session/voice_build.hpp"
#include "engine/util.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "models/call/live_events.hpp"
#include "providers/defaults_explain.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "util/ids.hpp"
#include "util/mask.hpp"
#include "util/owner_lock.hpp"

namespace corvane::engine {

CORVANE_TEXT(kHiddenNumber, "engine/session.hidden_number", "număr ascuns", "hidden number", "numero nascosto",
             "número oculto");
CORVANE_TEXT(kNewCallTitle, "engine/session.new_call_title", "Apel nou · {}", "New call · {}",
             "Nuova chiamata · {}", "Nueva llamada · {}");

namespace {

std::uint8_t chain_language(AgentLanguage language) { return prompt_text_language(language); }

std::int64_t wall_ms(runtime::Clock& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string language_code_of(AgentLanguage language) {
  switch (language) {
    case AgentLanguage::en_US:
      return "en";
    case AgentLanguage::it_IT:
      return "it";
    case AgentLanguage::es_ES:
      return "es";
    default:
      return "ro";
  }
}

// The engines the call starts on: a stage whose own choice could not be
// built starts on the backup its chain moved to, and the call's record says
// so. A stage the call has no chain for keeps the agent's choice.
EngineSnapshot started_engines(const AgentInput& agent, const LlmChain& llm, const VoiceChains& voice) {
  EngineSnapshot e{agent.stt, agent.llm, agent.tts};
  if (auto [link, index] = llm.active_link(); index != 0) e.llm = stage_config_of(link);
  if (voice.stt) {
    if (auto link = fallback_active_link(*voice.stt); link.index != 0) e.stt = link.config;
  }
  if (voice.tts && voice.tts->links) {
    if (auto link = fallback_active_link(*voice.tts->links); link.index != 0) e.tts = link.config;
  }
  return e;
}

}  // namespace

float session_speech_speed(float tts_speed) {
  return (std::isfinite(tts_speed) && tts_speed > 0) ? std::clamp(tts_speed, 0.8f, 1.6f) : 1.0f;
}

Result<CallSessionHandle> call_session_build(const EngineEnv& env, CallStartRequest request) {
  if (!env.rt || !env.host) return app_error_new(codes::internal, "engine environment incomplete");
  std::shared_ptr<EngineContext> context = env.host->context();
  std::shared_ptr<ProviderHub> hub = context ? context->providers() : nullptr;
  if (!hub) return app_error_new(codes::internal, "engine environment incomplete");
  runtime::Clock& clock = env.rt->clock();

  // 1. The agent's language: automatic becomes Romanian, and without
  // profiles of its own the agent gets one for each other language its
  // pipeline can speak with what is installed; the profiles keep only the
  // other languages.
  AgentInput agent = std::move(request.agent);
  if (agent.language == AgentLanguage::auto_) {
    agent.language = AgentLanguage::ro_RO;
    if (agent.languages.empty()) agent.languages = default_language_profiles(agent, language_support_for_app(*context));
  }
  std::erase_if(agent.languages, [&](const LanguageProfile& p) { return p.language == agent.language; });

  // 2. The call's provider context with the agent's speaking speed and the
  // network threads, where live transcription streams run their task.
  ProviderContext ctx = provider_context_build(*hub, context->vault(), context->settings().local_llm_endpoint);
  ctx.io = &env.rt->io();
  ctx.speed = session_speech_speed(agent.advanced.tts_speed);
  // The keys the stage checks call refused: no link of the call is built on
  // one, as none is built on a missing key.
  ctx.refused_keys = db::db_provider_keys_refused(*context->db(), context->vault());

  // 3. Chains: the language model always; speech only for voice calls.
  LlmChainSpec spec{agent.llm, agent.fallbacks, agent.fallback_local, chain_language(agent.language)};
  auto built = llm_chain_builder()(*hub, ProviderContext(ctx), spec);
  if (!built)
    return stage_error_explain(ctx, context->dirs().models, PipelineStage::llm, agent.llm, agent.language,
                               std::move(built).error());
  std::shared_ptr<LlmChain> llm = std::move(built).value();
  VoiceChains voice_chains;
  if (request.voice_input || request.voice_output) {
    auto voice = voice_chains_build(*env.rt, hub, ProviderContext(ctx), agent, chain_language(agent.language),
                                    request.voice_input, request.voice_output);
    if (!voice) return std::move(voice).error();
    voice_chains = std::move(voice).value();
  }

  // 4-5. The call row.
  db::NewCall row;
  row.agent_id = request.agent_id;
  row.agent_name = agent.name;
  row.source = request.source;
  row.direction = request.direction;
  row.from_number = request.from_number;
  row.to_number = request.to_number;
  row.engine = started_engines(agent, *llm, voice_chains);
  row.started_at = wall_ms(clock);
  row.trunk = request.trunk;
  row.forwarded_from = request.forwarded_from;
  // The call's owner lock first, under the id its row is written with.
  row.id = base62_encode();
  auto owner = owner_lock_take(context->dirs().root, owner_lock_call(*row.id));
  if (!owner) return app_error_from_io(owner.fault().text);
  if (!*owner) return app_error_new(codes::conflict, i18n::tr(db::texts::kCallIdTaken));
  auto stored = db::db_call_insert(*context->db(), row);
  if (!stored) return std::move(stored).error();
  CallRecord call = std::move(stored).value();

  // 6. The mailbox, the live state and the registry key.
  auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
  // Calls are spread over the call loops: the 20 ms tick of one call never
  // waits behind another loop's stall. The inbox names the loop so that the
  // call leg can run its socket there.
  boost::asio::io_context& loop = env.rt->call_io();
  auto inbox = std::make_shared<SessionInbox>(
      tx, env.rt->call_loops() ? loop.get_executor() : boost::asio::any_io_executor(), &env.rt->clock());
  auto live_state = std::make_shared<LiveCallState>();
  std::string key = uuid_v4_text();

  // 7. The registry entry.
  context->sessions()->live_call_register(
      LiveCallEntry{key, call.id, request.media_token, inbox, live_state, request.source});

  // 8-10. The announcements.
  Settings settings = env.host->settings();
  try {
    env.host->emit("call:started", call_started_payload(call_to_view(call, settings)));
  } catch (const std::exception& e) {
    log::warn("events", "eveniment {}: {}", "call:started", e.what());
  }
  emit_data_changed(*env.host, DataEntity::calls, call.id);

  // 11. A new carrier or SIP call is shown to the user.
  if (request.source == CallSource::twilio || request.source == CallSource::sip) {
    std::string body = request.from_number ? phone_mask(*request.from_number) : i18n::tr(kHiddenNumber);
    env.host->notify(NotifyKind::new_call, i18n::tr(kNewCallTitle, agent.name), body);
  }

  // 12. Switches of the chain reach the session.
  llm->set_observer(chain_switch_observer(tx));

  // 17-18. The session record.
  auto s = std::make_unique<CallSession>();
  s->env = env;
  s->context = context;
  s->providers = std::move(ctx);
  s->call_id = call.id;
  s->owner = std::make_shared<OwnerLock>(std::move(**owner));
  s->session_key = key;
  s->language_code = language_code_of(agent.language);
  s->language_index = *language_index_of(s->language_code);
  s->agent = std::move(agent);
  s->agent_id = request.agent_id;
  s->from_number = request.from_number;
  s->to_number = request.to_number;
  s->forwarded_from = request.forwarded_from;
  s->source = request.source;
  s->voice_input = request.voice_input;
  s->voice_output = request.voice_output;
  if (request.source == CallSource::twilio || request.source == CallSource::sip) {
    s->monitor = context->monitor()->monitor_register(call.id);
  }
  s->llm = std::move(llm);
  s->live_state = live_state;
  s->events_tx = tx;
  s->transport = request.transport;
  s->writer = CallWriter::start(*env.rt);
  s->end_of_turn_ms = s->agent.advanced.response_delay ? 1300 : 700;
  voice_session_setup(*s, std::move(voice_chains), settings.record_calls);
  auto now = clock.now();
  s->started = s->last_playout_end = s->last_caller_activity = s->last_level_event = s->caller_speech_end = now;

  // 19. The session task.
  CallSessionHandle handle;
  handle.session_key = key;
  handle.call_id = call.id;
  handle.media_token = request.media_token;
  handle.commands = std::move(inbox);
  handle.live_state = std::move(live_state);
  handle.source = request.source;
  tx.close();
  handle.task = runtime::spawn(loop, call_session_task(std::move(s), std::move(rx)),
                               runtime::SpawnOptions{runtime::current_language_override()});
  return handle;
}

}  // namespace corvane::engine
