/*
 * Builds new agents, blank or from a template, and registers the commands that list the templates,
 * return a blank agent and store a templated one. Both building commands take the same path: load
 * the interface language from the settings in a blocking job, map it to an agent language, let
 * new_agent_default_stages choose the three stages, then assemble an AgentInput. The blank command
 * returns that input without storing it; the template command goes on to store it and announce the
 * change. Template data comes from a local catalogue and from template_prompt, and both are
 * indexed by the same id and language numbers.
 */
#include "commands/agents/templates.hpp"

#include "commands/agents/template_prompts.hpp"
#include "commands/agents/validate.hpp"
#include "db/access.hpp"
#include "db/agents.hpp"
#include "db/agents_secrets.hpp"
#include "i18n/text.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/contexts/providers_context.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "providers/defaults.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "secrets/agent_tool_secrets.hpp"

namespace corvane {

namespace texts {
// After the lookup key, each text lists its wordings in the order Romanian, English, Italian,
// Spanish; the word repeated here is the English and the Italian one.
CORVANE_TEXT(kReceptionistName, "agents/templates.receptionist_name", "Recepționist", "Receptionist", "Receptionist",
             "Recepcionista");
CORVANE_TEXT(kReceptionistDescription, "agents/templates.receptionist_description",
             "Preia apeluri, ia mesaje, transferă", "Takes calls, takes messages, transfers",
             "Risponde alle chiamate, prende messaggi, trasferisce", "Atiende llamadas, toma mensajes, transfiere");
CORVANE_TEXT(kAppointmentsName, "agents/templates.appointments_name", "Programări", "Appointments", "Appuntamenti",
             "Citas");
CORVANE_TEXT(kAppointmentsDescription, "agents/templates.appointments_description",
             "Calendar, confirmări, reprogramări", "Calendar, confirmations, rescheduling",
             "Calendario, conferme, spostamenti", "Calendario, confirmaciones, cambios de cita");
CORVANE_TEXT(kSupportName, "agents/templates.support_name", "Suport clienți", "Customer support",
             "Assistenza clienti", "Atención al cliente");
CORVANE_TEXT(kSupportDescription, "agents/templates.support_description", "Răspunde din documentele tale",
             "Answers from your documents", "Risponde dai tuoi documenti", "Responde a partir de tus documentos");
CORVANE_TEXT(kOrdersName, "agents/templates.orders_name", "Comenzi", "Orders", "Ordini", "Pedidos");
CORVANE_TEXT(kOrdersDescription, "agents/templates.orders_description", "Preia comenzi și le trimite pe webhook",
             "Takes orders and sends them via webhook", "Prende ordini e li invia tramite webhook",
             "Toma pedidos y los envía por webhook");
CORVANE_TEXT(kBlankName, "agents/templates.blank_name", "Agent nou", "New agent", "Nuovo agente", "Nuevo agente");
}  // namespace texts

namespace {

constexpr std::string_view kLog = "commands/agents";

// Names and descriptions are references to the texts above, so an entry stores no wording of its
// own and the language is picked only when template_label translates them. Greetings are plain
// views because they follow the agent's language, not the interface's.
struct TemplateEntry {
  const i18n::Text& name;
  const i18n::Text& description;
  AgentColor color;
  std::array<std::string_view, 4> greetings;  // ro, en, it, es
};

// Entries must stand in the numeric order of AgentTemplateId, the same order as the prompt table,
// because entry_of finds them by casting the id to an index. The list is built once, on the first
// call, and the returned references stay valid afterwards.
const std::array<TemplateEntry, 4>& catalogue() {
  static const std::array<TemplateEntry, 4> entries = {{
      {texts::kReceptionistName, texts::kReceptionistDescription, AgentColor::blue,
       {"Bună ziua, ați sunat la [numele firmei]. Cu ce vă pot ajuta?",
        "Hello, you've reached [business name]. How can I help you?",
        "Buongiorno, ha chiamato [nome dell'attività]. Come posso aiutarla?",
        "Buenos días, ha llamado a [nombre de la empresa]. ¿En qué puedo ayudarle?"}},
      {texts::kAppointmentsName, texts::kAppointmentsDescription, AgentColor::amber,
       {"Bună ziua! Sunteți la [numele firmei]. Doriți să faceți o programare?",
        "Hello! You've reached [business name]. Would you like to book an appointment?",
        "Buongiorno! Ha chiamato [nome dell'attività]. Desidera prendere un appuntamento?",
        "¡Buenos días! Ha llamado a [nombre de la empresa]. ¿Desea pedir una cita?"}},
      {texts::kSupportName, texts::kSupportDescription, AgentColor::violet,
       {"Bună ziua! Suport clienți [numele firmei]. Cu ce vă pot ajuta?",
        "Hello! [business name] customer support. How can I help you?",
        "Buongiorno! Assistenza clienti di [nome dell'attività]. Come posso aiutarla?",
        "¡Buenos días! Atención al cliente de [nombre de la empresa]. ¿En qué puedo ayudarle?"}},
      {texts::kOrdersName, texts::kOrdersDescription, AgentColor::green,
       {"Bună ziua! Ați sunat la [numele firmei]. Ce doriți să comandați?",
        "Hello! You've reached [business name]. What would you like to order?",
        "Buongiorno! Ha chiamato [nome dell'attività]. Cosa desidera ordinare?",
        "¡Buenos días! Ha llamado a [nombre de la empresa]. ¿Qué desea pedir?"}},
  }};
  return entries;
}

const TemplateEntry& entry_of(AgentTemplateId id) { return catalogue()[static_cast<std::size_t>(id)]; }

}  // namespace

AgentTemplate template_label(AgentTemplateId id) {
  const TemplateEntry& e = entry_of(id);
  return AgentTemplate{id, i18n::tr(e.name), i18n::tr(e.description)};
}

// Two languages can meet in one agent: the name and description come from the current interface
// language, the greeting and prompt from the language argument. With an English interface and
// it_IT as argument, the orders agent is called "Orders" and greets in Italian.
AgentInput template_agent_input(AgentTemplateId id, NewAgentStages stages, AgentLanguage language) {
  AgentTemplate label = template_label(id);
  AgentInput agent = new_agent_input(std::move(label.name), std::move(stages[0]), std::move(stages[1]),
                                     std::move(stages[2]), language);
  agent.description = std::move(label.description);
  // One index serves both the greeting and the prompt, so they stay in the same language. The
  // greeting lookup has no fallback of its own and needs an index from 0 to 3.
  const std::uint8_t index = agent_language_text_index(language);
  const TemplateEntry& e = entry_of(id);
  // The catalogue holds views, so a string is built here to give the agent text of its own that
  // can be edited.
  agent.first_message = std::string(e.greetings[index]);
  agent.prompt = std::string(template_prompt(id, index));
  agent.color = e.color;
  if (id == AgentTemplateId::orders) agent.webhooks.fields.cost = false;
  return agent;
}

// Romanian leaves the switch and shares the final return, which also catches a value outside the
// listed ones. With no default label, a compiler that warns about unhandled enumerators can point
// here when a language is added.
AgentLanguage agent_language_of(UiLanguage language) {
  switch (language) {
    case UiLanguage::En:
      return AgentLanguage::en_US;
    case UiLanguage::It:
      return AgentLanguage::it_IT;
    case UiLanguage::Es:
      return AgentLanguage::es_ES;
    case UiLanguage::Ro:
      break;
  }
  return AgentLanguage::ro_RO;
}

Async<NewAgentStages> new_agent_default_stages(runtime::Runtime& rt, App app, AgentLanguage language) {
  // The job borrows app by reference. That holds because app is a by-value parameter kept in the
  // coroutine's frame, and the job is awaited before the frame can end.
  auto snapshot = rt.spawn_blocking([&app] { return stage_check_snapshot(*app.state); });
  ProviderContext ctx = co_await std::move(snapshot);
  // The readiness check must come before the status collection, which takes ctx over by move.
  auto gather = stage_readiness_check(rt, app.state->dirs.models, ctx);
  ReadinessContext rc = co_await std::move(gather);
  // This order gives the positions in NewAgentStages their meaning: 0 listens, 1 thinks, 2 speaks.
  // Callers pass the stages on to new_agent_input by position, so a change here must be made there
  // too.
  constexpr std::array<PipelineStage, 3> kStages = {PipelineStage::stt, PipelineStage::llm, PipelineStage::tts};
  // A stage without a default provider adds nothing, so this list may hold fewer than three
  // suggestions, and its positions do not line up with kStages. That is why each suggestion
  // carries its stage.
  std::vector<ProviderSuggestion> chosen;
  for (PipelineStage stage : kStages)
    if (auto provider = default_stage_provider(rc, stage, language)) chosen.push_back({std::move(*provider), stage});
  auto collect = stage_status_collect(rt, app.state->providers, std::move(ctx), std::move(chosen));
  std::vector<KnownModelList> known = co_await std::move(collect);
  NewAgentStages stages;
  // Runs for all three stages, including one that had no provider to suggest, so each slot is
  // filled from default_stage_config.
  for (std::size_t i = 0; i < kStages.size(); ++i) stages[i] = default_stage_config(rc, kStages[i], language, known);
  log::info(kLog, "agent nou: Ascultă = {}/{}, Gândește = {}/{}, Vorbește = {}/{}", stages[0].provider,
            stages[0].model, stages[1].provider, stages[1].model, stages[2].provider, stages[2].model);
  co_return stages;
}

namespace {

// Reads the settings database, so both callers run it through spawn_blocking and end with its
// error before any stage is chosen.
Result<AgentLanguage> settings_agent_language(const AppState& state) {
  CV_TRY(settings, db::db_settings_load_locked(*state.db));
  return agent_language_of(settings.language);
}

Result<std::vector<AgentTemplate>> cmd_agent_templates(const App&) {
  std::vector<AgentTemplate> out;
  // This list sets the order in which the command returns the templates. A new template needs an
  // entry here as well as in the catalogue and the prompt table; without it, the template is
  // missing from the reply.
  for (auto id : {AgentTemplateId::receptionist, AgentTemplateId::appointments, AgentTemplateId::support,
                  AgentTemplateId::orders})
    out.push_back(template_label(id));
  return out;
}

const commands::CommandRegistration reg_templates{"agent_templates", &cmd_agent_templates};

const commands::AsyncCommandRegistration reg_blank{
    "agent_blank",
    [](App app, runtime::Runtime& rt, std::optional<std::string> name) -> Async<Result<AgentInput>> {
      auto load = rt.spawn_blocking([&app] { return settings_agent_language(*app.state); });
      Result<AgentLanguage> language = co_await std::move(load);
      if (!language.ok()) co_return language.error();
      auto choose = new_agent_default_stages(rt, app, language.value());
      NewAgentStages stages = co_await std::move(choose);
      // Only an absent name is replaced by the translated default; a name that was sent, even an
      // empty one, is used as it is.
      std::string chosen = name ? std::move(*name) : i18n::tr(texts::kBlankName);
      co_return new_agent_input(std::move(chosen), std::move(stages[0]), std::move(stages[1]), std::move(stages[2]),
                                language.value());
    }};

const commands::AsyncCommandRegistration reg_from_template{
    "agent_create_from_template",
    [](App app, runtime::Runtime& rt, AgentTemplateId id) -> Async<Result<AgentRecord>> {
      auto load = rt.spawn_blocking([&app] { return settings_agent_language(*app.state); });
      Result<AgentLanguage> language = co_await std::move(load);
      if (!language.ok()) co_return language.error();
      auto choose = new_agent_default_stages(rt, app, language.value());
      NewAgentStages stages = co_await std::move(choose);
      AgentInput input = template_agent_input(id, std::move(stages), language.value());
      // Naming, validating and storing share one blocking job, which borrows input from the
      // coroutine's frame; the frame stays alive because the job is awaited below.
      auto store = rt.spawn_blocking([&app, &input]() -> Result<AgentRecord> {
        AppState& state = *app.state;
        // The unique name is settled before the record is created, so validation and storage see
        // the final name and not the template's plain label.
        CV_TRY(name, db::db_agent_unique_name(*state.db, input.name));
        input.name = std::move(name);
        // The check is handed over as a hook and captures the state by reference, so it must not
        // be kept beyond this job.
        auto validate = [&state](AgentInput in) { return validate_agent_input_for(state, std::move(in)); };
        return agent_create_record(state.vault, std::move(input), db::agent_create_hooks(*state.db, validate));
      });
      Result<AgentRecord> created = co_await std::move(store);
      // The event goes out only after a successful store and carries the new record's id; on
      // failure the error is returned and no change is announced.
      if (created.ok()) events_emit_data_changed(app, DataEntity::agents, created.value().id);
      co_return created;
    }};

}  // namespace
}  // namespace corvane
