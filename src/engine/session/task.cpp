/*
 * Runs one call from its start to the hand-over to teardown. A single coroutine owns the session:
 * it renders the agent's texts, waits for the media, builds tools and prompts, opens the
 * conversation and then loops. Each pass of the loop does one thing: a due playout tick, a pending
 * model step, housekeeping, a kept event or a mailbox item. Ending is a request stored in the
 * session, which the waits and the loop check between steps. The preparation order matters,
 * because prompts read the rendered texts, the caller memory, the tool set and the greeting
 * settled before them.
 */
#include <chrono>
#include <deque>

#include "db/calls.hpp"
#include "engine/prompt_vars/prompt_vars.hpp"
#include "engine/prompt_vars/template.hpp"
#include "engine/session/audio_in.hpp"
#include "engine/session/harness.hpp"
#include "engine/session/housekeeping.hpp"
#include "engine/session/lifecycle.hpp"
#include "engine/session/model_step.hpp"
#include "engine/session/prompt.hpp"
#include "engine/session/reply.hpp"
#include "engine/session/services.hpp"
#include "engine/session/voice_build.hpp"
#include "engine/session/session.hpp"
#include "engine/util.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "runtime/interval.hpp"
#include "runtime/receive_deadline.hpp"
#include "runtime/runtime.hpp"
#include "timezone/timezone.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kMediaTimeoutTwilio, "engine/session.media_timeout_twilio",
             "Twilio nu a deschis fluxul audio în 30 de secunde.",
             "Twilio didn't open the audio stream within 30 seconds.",
             "Twilio non ha aperto il flusso audio entro 30 secondi.",
             "Twilio no ha abierto el flujo de audio en 30 segundos.");
CORVANE_TEXT(kMediaTimeoutSip, "engine/session.media_timeout_sip", "Apelul SIP nu a pornit audio-ul în 30 de secunde.",
             "The SIP call didn't start audio within 30 seconds.",
             "La chiamata SIP non ha avviato l'audio entro 30 secondi.",
             "La llamada SIP no ha iniciado el audio en 30 segundos.");
CORVANE_TEXT(kMediaTimeoutTest, "engine/session.media_timeout_test", "Testul vocal nu s-a conectat în 30 de secunde.",
             "The voice test didn't connect within 30 seconds.", "La prova vocale non si è collegata entro 30 secondi.",
             "La prueba de voz no se ha conectado en 30 segundos.");

namespace {

constexpr char kModule[] = "engine/session";
// The timeout texts above spell out these 30 seconds, so they have to change together.
constexpr auto kMediaWait = std::chrono::seconds(30);
// Counted from the start of the generation, not from the moment the opening begins to wait for it.
constexpr auto kOpeningWait = std::chrono::seconds(3);
constexpr auto kPlayoutPeriod = std::chrono::milliseconds(20);
constexpr auto kHousekeepingPeriod = std::chrono::milliseconds(100);

// Milliseconds since the epoch; a clock set before it gives 0 instead of a negative number.
std::int64_t wall_ms(runtime::Clock& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Reads the clock anew at each call, so variables built later in the call carry a later moment.
// The language is a parameter because the profiles are rendered in their own.
PromptVars prompt_vars_for(const CallSession& s, std::uint8_t language, const AppTimeZone& zone) {
  PromptVars v;
  v.agent_name = s.agent.name;
  v.caller_number = s.from_number;
  v.called_number = s.to_number;
  v.forwarded_from = s.forwarded_from;
  v.call_id = s.call_id;
  v.now = local_moment_at(wall_ms(s.clock()), zone);
  v.morning_until = morning_until_minutes(s.agent.advanced.greeting_morning_until);
  v.day_until = day_until_minutes(s.agent.advanced.greeting_day_until);
  v.language = language;
  return v;
}

void render(std::string& text, const PromptVars& v) { text = template_render(text, v); }

}  // namespace

// Clock, rendered agent texts, prompt variables and the stored call clock.
void conversation_prepare(CallSession& s) {
  // Read once and used for all the texts below, so they agree on the zone. The texts are rendered
  // in place, which is why this has to run before any prompt is built from them.
  AppTimeZone zone = timezone_current();
  PromptVars v = prompt_vars_for(s, s.language_index, zone);
  render(s.agent.prompt, v);
  render(s.agent.first_message, v);
  render(s.agent.advanced.goodbye_message, v);
  for (auto& phrase : s.agent.advanced.closing_phrases) render(phrase, v);
  for (auto& profile : s.agent.languages) {
    // A profile's texts need variables in the profile's language, not in that of the call.
    PromptVars pv = prompt_vars_for(s, prompt_text_language(profile.language), zone);
    render(profile.prompt, pv);
    render(profile.first_message, pv);
    render(profile.goodbye_message, pv);
  }
  s.prompt_vars = prompt_vars_build(v);

  CallClock clock = call_clock_build(v, clock_source_of(zone.source));
  log::info(kModule, "apel {}: ora locală {} {} ({}, {}); praguri salut {}/{}; salut „{}”, moment „{}”", s.call_id,
            clock.local_date, clock.local_time, clock.timezone, timezone_source_text(zone.source), clock.morning_until,
            clock.day_until, clock.greeting, clock.moment);
  auto db = s.context->db();
  // Runs later on the writer, so it holds its own copies of the id and the clock and shares the
  // database handle. A failed save is only logged; the call goes on.
  s.writer->post([db, id = s.call_id, clock] {
    auto saved = db::db_call_clock_set(*db, id, clock);
    if (!saved) log::warn(kModule, "apel {}: urma orei nu s-a salvat: {}", id, saved.error().message);
  });
}

namespace {

// The caller's earlier calls, read on the blocking pool, as the prompt's
// memory block and the memory turn that records which calls were shown.
boost::asio::awaitable<void> caller_memory_load(CallSession& s) {
  // With personal data switched off, the earlier calls are not even looked up.
  if (s.agent.privacy.no_personal_data) co_return;
  CallerMemoryLoader loader = session_caller_memory();
  if (!loader) co_return;
  CallerMemoryQuery q{s.agent.advanced.caller_memory, s.call_id,          s.agent_id,       s.source,
                      s.from_number,                  wall_ms(s.clock()), s.language_index};
  EngineContext& context = *s.context;
  // The references are good because this coroutine's frame, which holds the loader and the query,
  // stays suspended until the blocking work is done.
  auto loaded = co_await s.env.rt->spawn_blocking([&context, &loader, &q] { return loader(context, q); });
  if (!loaded) {
    log::warn(kModule, "apel {}: memoria apelantului indisponibilă: {}", s.call_id, loaded.error().message);
    co_return;
  }
  // The lookup worked but had no memory to give: no prompt block and no turn.
  if (!loaded.value()) co_return;
  CallerMemoryPrompt block = std::move(*loaded.value());
  s.caller_memory = block.block;
  // Kept only for agents with language profiles, whose prompts need the block written again in
  // their own language.
  if (!s.agent.languages.empty()) s.caller_memory_calls = std::move(block.calls);
  TurnMeta meta;
  meta.tool_name = "memorie_apelant";
  // The turn's arguments are the ids of the calls as a JSON array, such as ["a","b"].
  json::Value ids = json::Value::array();
  for (const auto& id : block.call_ids) ids.push_back(id);
  meta.tool_args = json::dump(ids);
  session_turn_save(s, TurnRole::tool, block.heading, s.elapsed_ms(), std::move(meta));
}

}  // namespace

// The order matters: the MCP tools join the set first, then the instructions are made from the
// completed set. With a null context the MCP tools are left out.
SessionToolSet session_tools_build(const AgentInput& agent, std::uint8_t text_language, const ToolFlags& flags,
                                   const EngineContext* context) {
  ToolSwitches switches;
  switches.languages = flags.languages;
  switches.close = flags.close;
  switches.transfer = flags.transfer;
  switches.documents = flags.documents;
  switches.places = flags.places;
  SessionToolSet set = llm_tool_list_build(text_language, agent.tools, std::move(switches));
  if (context) context->mcp_session_tools(agent.mcp_servers, set);
  tool_prompt_instructions(set, text_language, agent.mcp_servers, agent.advanced.conversation);
  return set;
}

SessionLanguageState session_language_state_build(const CallSession& s) {
  SessionLanguageState state;
  state.set.base_code = s.language_code;
  state.set.profiles = s.agent.languages;
  state.set.catalog = std::make_shared<const VoiceCatalog>(language_support_held());
  const StageFallbacks& fb = s.agent.fallbacks;
  // Recognition settings are filled in only for a call that listens and synthesis settings only
  // for one that speaks; otherwise they keep their defaults.
  if (s.voice_input) {
    state.set.stt = s.agent.stt;
    state.set.stt_reserve = fb.stt;
  }
  if (s.voice_output) {
    state.set.tts = s.agent.tts;
    state.set.tts_reserve = fb.tts;
  }
  state.fallback_local = s.agent.fallback_local;
  return state;
}

// Prepares a whole prompt and tool set for each profile that has a prompt of its own, keyed by
// language code. Profiles with a blank prompt get no entry.
LanguageContexts language_contexts_build(const CallSession& s, const SessionLanguageState& state,
                                         std::string base_prompt, const std::optional<std::string>& pre_call_context,
                                         const std::vector<std::uint8_t>& languages,
                                         const std::optional<std::string>& opening_line, const ToolFlags& flags) {
  LanguageContexts out;
  out.base_code = state.set.base_code;
  out.base_system_prompt = std::move(base_prompt);
  out.text_language = s.language_index;
  // Shares the session's current tool set, so the caller must have stored it by now.
  out.parts = s.tool_set;
  AppTimeZone zone;
  bool zone_read = false;
  for (const auto& profile : state.set.profiles) {
    if (util::trim(profile.prompt).empty()) continue;
    // The zone is read at the first profile that needs it and reused for the rest.
    if (!zone_read) {
      zone = timezone_current();
      zone_read = true;
    }
    std::uint8_t lang = prompt_text_language(profile.language);
    // A copy of the agent with the profile's language and prompt put in, so the session's own
    // agent stays as it is.
    AgentInput variant = s.agent;
    variant.language = profile.language;
    variant.prompt = profile.prompt;
    // The closing phrases belong to the base agent and are not carried into the variant.
    variant.advanced.closing_phrases.clear();
    auto tools = std::make_shared<SessionToolSet>(session_tools_build(variant, lang, flags, s.context.get()));
    PromptVars vars = prompt_vars_for(s, lang, zone);
    std::optional<std::string> memory;
    if (!s.caller_memory_calls.empty()) {
      // Written again from the kept calls, in this profile's language; an empty text leaves the
      // memory out.
      CallerMemoryBlock block = caller_memory_block(s.caller_memory_calls, wall_ms(s.clock()), lang);
      if (!block.text.empty()) memory = std::move(block.text);
    }
    PromptExtras extras{prompt_vars_build(vars), languages, opening_line, std::move(memory)};
    PromptTools prompt_tools{tools->tools, !tools->mcp_tools.empty()};
    std::string prompt = system_prompt_build(variant, pre_call_context, prompt_tools, extras);
    // When two profiles map to the same code, the later one replaces the earlier.
    out.prepared.insert_or_assign(std::string(language_index_code(lang)),
                                  std::pair<std::string, std::shared_ptr<const SessionToolSet>>(std::move(prompt),
                                                                                               std::move(tools)));
  }
  return out;
}

namespace {

std::string media_timeout_text(CallSource source) {
  switch (source) {
    case CallSource::twilio:
      return i18n::tr(kMediaTimeoutTwilio);
    case CallSource::sip:
      return i18n::tr(kMediaTimeoutSip);
    // Sources other than the two phone ones get the text of the voice test.
    default:
      return i18n::tr(kMediaTimeoutTest);
  }
}

void dispatch(CallSession& s, MailboxItem item, HarnessCounters* harness = nullptr) {
  // Counted for each dispatched item, and a second time apart while no tick has run yet.
  ++s.loop.items;
  if (s.loop.ticks == 0) ++s.loop.items_before_first_tick;
  if (auto* m = std::get_if<TransportMessage>(&item)) {
    // Only audio is counted and timed separately, and only with a harness present; both paths
    // handle the message alike.
    if (harness && std::holds_alternative<transport::Audio>(*m)) {
      ++harness->audio_messages;
      HarnessSpan span(harness, &HarnessCounters::audio_cpu_ns);
      session_transport_message(s, std::move(*m));
      return;
    }
    session_transport_message(s, std::move(*m));
  } else if (auto* e = std::get_if<SessionEvent>(&item)) {
    session_event_handle(s, std::move(*e));
  } else {
    // What is neither a transport message nor a session event means that the leg is gone.
    session_remote_end(s, EndReasonKind::connection_lost);
  }
}

// The opening generation, running beside the media wait; its result arrives
// on a one-shot channel so that the opening can wait for it with a deadline.
struct OpeningGeneration {
  runtime::JoinHandle<void> task;
  runtime::Receiver<Result<OpeningText>> result;
  // The opening's deadline is measured from here.
  runtime::TimePoint started{};
};

OpeningGeneration opening_generation_start(CallSession& s) {
  // Built without tools, language list or opening line: an early start comes before any of them is
  // settled.
  PromptExtras extras{s.prompt_vars, {}, std::nullopt, s.caller_memory};
  std::string system = system_prompt_build(s.agent, s.pre_call_text, PromptTools{}, extras);
  auto messages = opening_prompt_build(std::move(system), s.language_index);
  auto [tx, rx] = runtime::oneshot<Result<OpeningText>>();
  // Takes its data as parameters, not captures: the lambda is gone when this function returns,
  // while the coroutine runs on with the copies in its frame.
  auto body = [](std::vector<ChatMessage> messages, std::shared_ptr<LlmChain> chain, float temperature,
                 runtime::OneshotSender<Result<OpeningText>> tx) -> boost::asio::awaitable<void> {
    auto r = co_await opening_generation_task(std::move(messages), std::move(chain), temperature);
    tx.send(std::move(r));
  };
  OpeningGeneration g;
  g.started = s.clock().now();
  g.result = std::move(rx);
  // The current language override is handed on to the new task.
  g.task = s.env.rt->spawn(body(std::move(messages), s.llm, s.agent.advanced.llm_temperature, std::move(tx)),
                           runtime::SpawnOptions{runtime::current_language_override()});
  return g;
}

// A URL made of blanks counts as no webhook.
bool has_pre_call(const AgentInput& agent) {
  return agent.webhooks.pre_call_url && !util::trim(*agent.webhooks.pre_call_url).empty();
}

}  // namespace

boost::asio::awaitable<void> call_session_task(std::unique_ptr<CallSession> session, MailboxReceiver mailbox) {
  // Valid only until the session is moved into the teardown at the end.
  CallSession& s = *session;
  runtime::Clock& clock = s.clock();
  std::deque<SessionEvent> kept_events;
  // The ticks run from the start: a tick that fell due during the media or
  // opening wait comes before the items queued meanwhile.
  runtime::Interval playout(clock, kPlayoutPeriod, clock.now() + kPlayoutPeriod);
  runtime::Interval housekeeping(clock, kHousekeepingPeriod, clock.now() + kHousekeepingPeriod);

  // Start.
  co_await voice_detector_load(s);
  auto typing = voice_typing_prepare(s);
  co_await std::move(typing);
  conversation_prepare(s);
  co_await caller_memory_load(s);
  std::optional<OpeningGeneration> generation;
  // Started early so that it runs during the media wait. With a pre-call webhook it has to wait,
  // because the webhook's answer is part of its prompt.
  if (opening_mode_resolve(s.agent) == OpeningMode::generated && !has_pre_call(s.agent)) {
    generation = opening_generation_start(s);
  }

  // Waiting for media (chat tests have their transport from the start).
  if (!s.transport) {
    // Fixed once before the loop, so arriving items don't extend the wait.
    runtime::TimePoint deadline = clock.now() + kMediaWait;
    // Ends as soon as a handled message has set the transport or an end was requested.
    while (!s.pending_end && !s.transport) {
      auto got = co_await mailbox.recv_until(clock, deadline);
      if (got.status == runtime::RecvStatus::timed_out) {
        std::string text = media_timeout_text(s.source);
        request_end(s, CallStatus::error, text, end_reason_make(EndReasonKind::error, text));
        break;
      }
      // Neither an item nor a timeout: the mailbox has ended, and with it the connection.
      if (got.status != runtime::RecvStatus::item) {
        session_remote_end(s, EndReasonKind::connection_lost);
        break;
      }
      MailboxItem item = std::move(*got.item);
      if (auto* e = std::get_if<SessionEvent>(&item)) {
        // Events can't be handled before the conversation is set up, so they are put aside and the
        // main loop takes them in the same order.
        kept_events.push_back(std::move(*e));
        continue;
      }
      if (std::holds_alternative<LegClosed>(item)) {
        session_remote_end(s, EndReasonKind::connection_lost);
        break;
      }
      auto& m = std::get<TransportMessage>(item);
      if (std::holds_alternative<transport::MediaStarted>(m) || std::holds_alternative<transport::OperatorHangup>(m) ||
          std::holds_alternative<transport::CallerHangup>(m) || std::holds_alternative<transport::RemoteEnd>(m)) {
        if (std::holds_alternative<transport::OperatorHangup>(m)) {
          session_remote_end(s, EndReasonKind::operator_hangup);
        } else {
          session_transport_message(s, std::move(m));
        }
      }
      // Audio, text, marks and digits before the media start are dropped.
    }
  }

  // A call that has already ended skips the preparation and, through the loop's condition, the
  // loop as well.
  if (!s.pending_end) {
    // The business's context about the caller.
    if (has_pre_call(s.agent)) {
      if (auto fetch = session_pre_call_fetch()) {
        // Awaited before any prompt below is built, since they all take this text. Without an
        // installed fetcher the call goes on without it.
        s.pre_call_text = co_await fetch(s.context, s.agent.webhooks, s.agent_id, s.from_number);
      } else {
        log::error(kModule, "apel {}: webhook-ul înainte de apel nu este instalat", s.call_id);
      }
    }

    // Preparing: capabilities, tools, recognition hints.
    bool can_transfer = s.transport && s.transport->can_transfer();
    // What the call can do is settled here, because the flags choose both the tools and the
    // language variants. A transfer needs a transport able to do it, the agent's switch and a
    // number that isn't blank.
    ToolFlags flags;
    flags.close = s.agent.advanced.agent_can_hangup;
    flags.transfer = can_transfer && s.agent.advanced.transfer_enabled && s.agent.advanced.transfer_number &&
                     !util::trim(*s.agent.advanced.transfer_number).empty();
    auto searcher = session_document_searcher();
    flags.documents = !s.agent.knowledge_doc_ids.empty() && searcher && searcher->get() != nullptr;
    flags.places = s.agent.advanced.place_lookup;
    std::optional<SessionLanguageState> languages;
    if (!s.agent.languages.empty()) {
      // Comes before the tools are built, because the list of languages is one of their inputs.
      languages = session_language_state_build(s);
      flags.languages = call_language_list(languages->set);
    }
    auto set = std::make_shared<SessionToolSet>(session_tools_build(s.agent, s.language_index, flags, s.context.get()));
    // Taken from the set before the next line moves the pointer into the session.
    PromptTools tools{set->tools, !set->mcp_tools.empty()};
    s.tool_set = std::move(set);
    SttContext stt = stt_context_build(s.agent, flags.places, {});
    s.stt_context_text = stt.text;
    for (auto& [text, boost] : stt.terms) s.stt_terms.push_back(SttTerm{text, boost});

    // Opening.
    std::string fixed = is_builtin_greeting(s.agent.first_message) ? std::string(builtin_greeting(s.language_index))
                                                                    : std::string(util::trim(s.agent.first_message));
    // Stays empty when the caller is to speak first or there is no text to say; the session then
    // starts out listening.
    std::optional<std::string> greeting;
    switch (opening_mode_resolve(s.agent)) {
      case OpeningMode::fixed:
        if (!fixed.empty()) greeting = fixed;
        break;
      case OpeningMode::caller_first:
        break;
      case OpeningMode::generated: {
        // Still missing when a webhook held it back; by now the webhook's text is there for its
        // prompt.
        if (!generation) generation = opening_generation_start(s);
        // A generation begun 2 s ago is given 1 s more, so time spent waiting for the media counts
        // towards the limit.
        auto got = co_await generation->result.recv_until(clock, generation->started + kOpeningWait);
        bool used = false;
        if (got.status == runtime::RecvStatus::item) {
          auto& r = *got.item;
          if (r) {
            // Recorded even when the text is empty, since the request was made all the same.
            s.llm_usage.push_back(r.value().usage);
            if (!r.value().text.empty()) {
              greeting = r.value().text;
              used = true;
            }
          } else {
            log::warn(kModule, "apel {}: replica de deschidere nu a putut fi generată: {}", s.call_id,
                      r.error().message);
          }
        } else {
          log::warn(kModule, "apel {}: replica de deschidere a întârziat; se folosește textul fix", s.call_id);
        }
        // Lateness, an error and an empty answer all fall back to the fixed text, if there is one.
        if (!used && !fixed.empty()) greeting = fixed;
        break;
      }
    }

    // The greeting had to be chosen first, because the prompt takes it in as the opening line.
    PromptExtras extras{s.prompt_vars, flags.languages, greeting, s.caller_memory};
    ChatMessage system;
    system.role = ChatRole::system;
    system.content = system_prompt_build(s.agent, s.pre_call_text, tools, extras);
    if (languages) {
      // Reads the tool set stored above and takes a copy of the system prompt, so it must come
      // before the message is moved into the history.
      languages->contexts =
          language_contexts_build(s, *languages, system.content, s.pre_call_text, flags.languages, greeting, flags);
      // Shared as const, so it has to be complete at this point.
      s.language_state = std::make_shared<const SessionLanguageState>(std::move(*languages));
    }
    s.history.push_back(std::move(system));
    voice_conversation_ready(s);
    // The opening counts as caller activity, which leaves the preparation time out of the caller's
    // silence.
    s.last_caller_activity = clock.now();
    if (greeting) {
      scripted_line_start(s, *greeting, std::nullopt, 0);
    } else {
      session_call_state(s, CallPhase::listening);
    }
  }
  // A generation never waited for, or waited for too long, finishes unobserved.
  if (generation) generation->task.detach();

  // A measuring harness's counters, when one is installed.
  auto harness_report = harness_counters_report();
  std::optional<HarnessCounters> harness_kept;
  if (harness_report) harness_kept.emplace();
  // Points into the optional above and is null without a report function; the calls below pass it
  // on either way.
  HarnessCounters* harness = harness_kept ? &*harness_kept : nullptr;

  // The loop: one item per wake-up, a due tick before the next queued item.
  // While the detector's model judges an audio item, its playout ticks are
  // still served on time; the item and everything behind it wait.
  bool tick_deferred = false;
  // While set, it holds the audio item under judgement, and the passes neither do housekeeping nor
  // take another item.
  std::optional<ModelStep> step;
  // One timer serves every wait of the loop: the wait for the next item
  // ends at the next tick, and a receive that armed and cancelled a timer
  // of its own cost a timer, its handler and a frame on every item.
  runtime::ReceiveDeadline wake(clock, playout.next_tick());
  // Each branch ends its pass, so the end request and the due tick are checked again after every
  // piece of work.
  while (!s.pending_end) {
    auto now = clock.now();
    if (now >= playout.next_tick()) {
      ++s.loop.ticks;
      // A tick put off on purpose is not reported, or it would look like a late one.
      if (!tick_deferred) harness_tick(harness, playout.next_tick(), now);
      tick_deferred = false;
      HarnessSpan span(harness, &HarnessCounters::tick_cpu_ns);
      playout_tick(s);
      session_filler_check(s);
      playout.reset();
      continue;
    }
    if (step) {
      auto wait = step->wait_until(playout.next_tick());
      // False means that the next tick fell due first: the pass ends, the tick runs, and the step
      // is waited for again.
      if (!co_await std::move(wait)) continue;
      if (harness) harness->audio_cpu_ns += step->cpu_ns();
      // The item is moved out before the step holding it is destroyed, and dispatched only
      // afterwards.
      MailboxItem held = step->take_item();
      step.reset();
      dispatch(s, std::move(held), harness);
      continue;
    }
    if (now >= housekeeping.next_tick()) {
      ++s.loop.ticks;
      housekeeping.reset();
      std::optional<closing::Transfer> transfer;
      {
        HarnessSpan span(harness, &HarnessCounters::housekeeping_cpu_ns);
        transfer = session_housekeeping(s);
      }
      if (transfer) co_await closing_transfer_run(s, std::move(*transfer));
      continue;
    }
    // Taken before the mailbox, because these events arrived during the media wait. One goes per
    // pass, so a due tick can come in between.
    if (!kept_events.empty()) {
      SessionEvent e = std::move(kept_events.front());
      kept_events.pop_front();
      dispatch(s, MailboxItem(std::move(e)));
      continue;
    }
    std::optional<MailboxItem> item;
    // An item already queued is taken at once, without setting the timer.
    if (auto polled = mailbox.try_recv(); polled.status == runtime::RecvStatus::item) {
      item = std::move(polled.item);
    } else if (auto gap = session_caller_gap_due(s); gap && now >= *gap) {
      // No caller audio for longer than a network holds it back and the
      // patience, none waiting either: the turn ends on this clock (a phone
      // or trunk suppressing silence sends nothing).
      session_caller_gap(s);
      continue;
    } else {
      // An idle session lets its 20 ms tick wait for the next wake-up (an
      // item, or housekeeping): that tick would change nothing, and its timer
      // was most of what an idle call cost. The tick then runs at once, as a
      // late tick would.
      tick_deferred = playout_tick_idle(s);
      // An active session wakes at the 20 ms tick, an idle one at the 100 ms housekeeping or
      // later.
      auto deadline =
          tick_deferred ? housekeeping.next_tick() : std::min(playout.next_tick(), housekeeping.next_tick());
      // Likewise housekeeping, until the first instant it has something to do.
      if (tick_deferred) {
        if (auto quiet = session_housekeeping_quiet_until(s)) deadline = std::max(deadline, *quiet);
      }
      // Applied last, so a quiet session still wakes in time to end the caller's turn.
      if (auto gap = session_caller_gap_due(s)) deadline = std::min(deadline, *gap);
      wake.set(deadline);
      auto got = co_await mailbox.recv_until(wake);
      if (got.status == runtime::RecvStatus::item) item = std::move(got.item);
    }
    // Nothing came by the deadline; the next pass does whatever has fallen due.
    if (!item) continue;
    if (session_audio_model_step_due(s, *item)) {
      // The item moves into the step and is dispatched from there once the judgement is done, so
      // it must not be dispatched here as well.
      step.emplace(s, std::move(*item));
      continue;
    }
    dispatch(s, std::move(*item), harness);
  }
  // A tick ended the call during a step: the step points into the session.
  if (step) {
    // Waits without a deadline, since the step must be finished before the session is handed over.
    // Its item is not dispatched any more.
    auto wait = step->wait();
    co_await std::move(wait);
    step.reset();
  }
  // The counters exist whenever the report does, as both are set up together.
  if (harness_report) (*harness_report)(s.call_id, *harness);

  // Ending.
  EndRequest end = std::move(*s.pending_end);
  s.pending_end.reset();
  // Stops a reply still under way before the session changes hands.
  if (s.reply) reply_cancel(s);
  if (s.env.teardown) {
    // Copied out of the session first, because the call below gives the session away. From then on
    // `s` must not be used.
    SessionTeardown teardown = s.env.teardown;
    co_await teardown(std::move(session), end.status, std::move(end.note), std::move(end.reason));
  } else {
    log::error(kModule, "apel {}: închiderea apelului nu este instalată; apelul rămâne deschis", s.call_id);
  }
}

}  // namespace corvane::engine
