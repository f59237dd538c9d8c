// The agent commands on a data folder opened as the program opens it (a real
// SQLite file, the vault on a file store): listing 200 agents of 10 tools and
// 3 language profiles, checking one agent of 20 tools, 4 profiles and 100
// vocabulary terms, and saving a change (check, vault sync, write).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "commands/agents/validate.hpp"
#include "db/agents.hpp"
#include "db/agents_secrets.hpp"
#include "json/record.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/command_table.hpp"
#include "platform/secret_store_file.hpp"
#include "secrets/vault.hpp"
#include "util/ids.hpp"
#include "util/mask.hpp"

namespace {

using namespace corvane;

StageConfig stage(const char* provider, const char* model) {
  return StageConfig{StageKind::cloud, provider, model, std::nullopt};
}

// Builds an agent whose weight is set by the number of tools, profiles and vocabulary terms. The
// content depends on the arguments alone, so repeated runs measure the same input.
AgentInput agent(int n, int tools, int profiles, int terms) {
  AgentInput a;
  a.name = "Agent " + std::to_string(n);
  a.prompt = std::string(2000, 'p');
  a.stt = stage("deepgram", "nova-3");
  a.llm = stage("openai", "gpt-4o-mini");
  a.tts = stage("elevenlabs", "eleven_flash_v2_5");
  a.tts.voice = "v1";
  const AgentLanguage langs[] = {AgentLanguage::en_US, AgentLanguage::it_IT, AgentLanguage::es_ES};
  for (int i = 0; i < profiles; ++i) {
    LanguageProfile p;
    p.language = langs[i % 3];  // a fourth repeats the first
    p.stt = a.stt;
    p.tts = a.tts;
    p.first_message = "  Hello, how can I help?  ";
    p.filler_phrases = {"One moment.", " Let me see. ", "Right."};
    a.languages.push_back(std::move(p));
  }
  for (int i = 0; i < tools; ++i) {
    ToolDef t;
    t.id = "tool-" + std::to_string(i);
    t.name = "tool_" + std::to_string(i);
    t.description = "Looks something up in the customer records.";
    t.enabled = true;
    // {query} in the address is the name of the one parameter declared below.
    t.url = "https://crm.example/api/" + std::to_string(i) + "?q={query}";
    // The flag marks the first header as secret, and BenchApp moves its value to the vault; the
    // second stays readable in the record. The number makes each tool's secret different.
    t.headers = {{"Authorization", "Bearer secret-value-" + std::to_string(i), true}, {"Accept", "json", false}};
    t.params = {{"query", ToolParamType::string, "what to look for", true, {}}};
    t.preamble.phrases = {"Let me check that."};
    a.tools.push_back(std::move(t));
  }
  // The number keeps the terms distinct, so that 100 of them stay 100 different entries.
  for (int i = 0; i < terms; ++i) a.advanced.stt_tuning.vocabulary.push_back({"  term  " + std::to_string(i), 2.0f});
  return a;
}

struct BenchApp {
  std::filesystem::path dir;
  App app;
  explicit BenchApp(int agents) {
    // The process id keeps two benchmark processes running at the same time out of each other's
    // folder.
    dir = std::filesystem::temp_directory_path() / ("corvane-bench-agents-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    AppStateOpenOptions options;
    options.agent_entry_names = db::agent_secret_entry_names;
    options.secret_store = FileSecretStore::open(dir / "secrets").value();
    app.state = app_state_open(dir / "data", options).value();
    // Stored as agent_create stores them, the vault written once (one write
    // per secret would rewrite the whole vault 2000 times).
    SecretMap secrets;
    for (int i = 0; i < agents; ++i) {
      // Validated before it is stored, so the rows have the form that the check gives them.
      AgentInput input = validate_agent_input(agent(i, 10, 3, 0)).value();
      const std::string id = uuid_v4_text();
      for (auto& tool : input.tools) {
        for (auto& header : tool.headers) {
          if (!header.secret) continue;
          // The real value is put in the map before the next line overwrites it with its mask; the
          // other way round the vault would hold masks. The key joins agent, tool and header, so
          // the same header name on another tool gets an entry of its own.
          secrets[agent_tool_header_secret_key(id, tool.id, header.name)] = header.value;
          header.value = secret_mask(header.value);
        }
      }
      if (!db::db_agent_insert_locked(*app.state->db, id, input)) std::abort();
    }
    // Merged after the loop in a single write: 200 agents of 10 tools with one secret header each
    // make 2,000 entries.
    if (!secrets_merge(app.state->vault, secrets)) std::abort();
  }
  ~BenchApp() {
    // Lets go of the app state, and with it the database, before the folder is deleted. Left to
    // the member's own destructor, that would come after this body.
    app = App{};
    std::filesystem::remove_all(dir);
  }
};

void BM_AgentList(benchmark::State& state) {
  // Built before the loop, so filling the 200 agents is not timed. It is repeated whenever the
  // library calls the function again with another iteration count.
  BenchApp b(200);
  for (auto _ : state) {
    // Runs the command by name with its arguments as JSON text, so the time includes the way
    // through the command table.
    auto listed = commands::command_run(b.app, "agent_list", "{}");
    if (!listed) state.SkipWithError("agent_list failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_AgentList)->Unit(benchmark::kMillisecond);

void BM_ValidateAgent(benchmark::State& state) {
  const AgentInput input = agent(0, 20, 4, 100);
  for (auto _ : state) {
    auto checked = validate_agent_input(input);
    if (!checked) state.SkipWithError("the agent was refused");
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_ValidateAgent)->Unit(benchmark::kMicrosecond);

void BM_AgentUpdate(benchmark::State& state) {
  BenchApp b(200);
  // Must outlive the loop's setup, as `stored` is a reference into this list. Index 100 is valid
  // because BenchApp was given 200 agents.
  auto list = db::db_agents_list(*b.app.state->db).value();
  const AgentRecord& stored = list[100];
  // The agent as the editor sends it back: secret headers in their masked form.
  AgentInput input = stored.input;
  // The unfinished head of the arguments, ending at "input":. The loop adds the serialised agent
  // and the closing brace.
  const std::string base = R"({"id":")" + stored.id + R"(","input":)";
  int n = 0;
  for (auto _ : state) {
    // A new description each time, "change 0", then "change 1", so that no save repeats the record
    // already stored.
    input.description = "change " + std::to_string(n++);
    auto saved = commands::command_run(b.app, "agent_update", base + json::to_text(input) + "}");
    if (!saved) state.SkipWithError("agent_update failed");
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_AgentUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
