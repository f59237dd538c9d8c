// New agents and their explanations: building the agent of each template in
// each of the four languages, the one-paragraph explanation of a stage that
// can't run, and `agent_language_status` of an agent with four language
// profiles on a data folder with 50 installed Piper voices.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/agents/templates.hpp"
#include "json/record.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/command_table.hpp"
#include "platform/secret_store_file.hpp"
#include "providers/defaults_explain.hpp"

namespace {

using namespace corvane;

StageConfig stage(StageKind kind, const char* provider, const char* model) {
  return StageConfig{kind, provider, model, std::nullopt};
}

constexpr AgentTemplateId kTemplates[] = {AgentTemplateId::receptionist, AgentTemplateId::appointments,
                                          AgentTemplateId::support, AgentTemplateId::orders};
constexpr AgentLanguage kLanguages[] = {AgentLanguage::ro_RO, AgentLanguage::en_US, AgentLanguage::it_IT,
                                        AgentLanguage::es_ES};

// One iteration builds all sixteen agents.
void BM_TemplateAgentInput(benchmark::State& state) {
  const NewAgentStages stages = {stage(StageKind::local, "local_whisper", "whisper-large-v3-turbo"),
                                 stage(StageKind::cloud, "openai", "gpt-4o-mini"),
                                 stage(StageKind::local, "local_piper", "piper-ro_RO-mihai-medium")};
  for (auto _ : state) {
    for (AgentTemplateId id : kTemplates) {
      for (AgentLanguage language : kLanguages) {
        AgentInput agent = template_agent_input(id, stages, language);
        benchmark::DoNotOptimize(agent);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_TemplateAgentInput)->Unit(benchmark::kMicrosecond);

// A Groq stage without its key while OpenAI is ready: head, button and advice.
void BM_StageProblemExplain(benchmark::State& state) {
  ReadinessContext rc;
  rc.keys = {"openai"};
  const StageConfig groq = stage(StageKind::cloud, "groq", "llama-3.3-70b-versatile");
  for (auto _ : state) {
    auto text = stage_problem_explain(rc, PipelineStage::llm, groq, AgentLanguage::ro_RO);
    if (!text) state.SkipWithError("no explanation");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StageProblemExplain)->Unit(benchmark::kMicrosecond);

// The status command as the editor calls it: the settings and vault read,
// the models folder listed, each profile's speech stages judged.
void BM_AgentLanguageStatus(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("corvane-bench-templates-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  AppStateOpenOptions options;
  options.secret_store = FileSecretStore::open(dir / "secrets").value();
  App app;
  app.state = app_state_open(dir / "data", options).value();
  // Fifty installed voices, read by the catalogue's folder reader.
  const char* tags[] = {"ro_RO", "en_US", "it_IT", "es_ES", "de_DE"};
  for (int i = 0; i < 50; ++i) {
    const auto voice = app.state->dirs.models / ("piper-" + std::string(tags[i % 5]) + "-voice" + std::to_string(i));
    std::filesystem::create_directories(voice);
    std::ofstream(voice / "model.onnx") << "x";
  }
  local_catalogue_hooks_install(LocalCatalogueHooks{
      [](const std::filesystem::path& p) -> std::optional<InstalledLocalModel> {
        const std::string name = p.filename().string();
        if (!name.starts_with("piper-") || name.size() < 11) return std::nullopt;
        return InstalledLocalModel{name, "piper", name.substr(6, 5)};
      },
      {}, {}, {}});

  AgentInput agent;
  agent.name = "Bench";
  agent.stt = stage(StageKind::cloud, "deepgram", "nova-3");
  agent.llm = stage(StageKind::cloud, "openai", "gpt-4o-mini");
  agent.tts = stage(StageKind::local, "local_piper", "piper-ro_RO-voice0");
  const AgentLanguage profiled[] = {AgentLanguage::en_US, AgentLanguage::it_IT, AgentLanguage::es_ES,
                                    AgentLanguage::en_US};
  for (int i = 0; i < 4; ++i) {
    LanguageProfile p;
    p.language = profiled[i];
    p.stt = agent.stt;
    p.tts = stage(StageKind::local, "local_piper", i == 3 ? "piper-de_DE-voice4" : "piper-en_US-voice1");
    agent.languages.push_back(std::move(p));
  }
  const std::string args = R"({"agent":)" + json::to_text(agent) + "}";
  for (auto _ : state) {
    auto status = commands::command_run(app, "agent_language_status", args);
    if (!status) state.SkipWithError("agent_language_status failed");
    benchmark::DoNotOptimize(status);
  }
  app = App{};
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AgentLanguageStatus)->Unit(benchmark::kMillisecond);

}  // namespace
