// Text services on the reply path: prompt rendering, sentence splitting,
// the transcript check and the tool-argument check.
#include <benchmark/benchmark.h>

#include "engine/prompt_vars/template.hpp"
#include "engine/splitter/sentence_splitter.hpp"
#include "engine/text/plausibility.hpp"
#include "engine/text/tool_args.hpp"

namespace {

using namespace corvane;
using namespace corvane::engine;

// A 4 KB prompt with 20 variables and two time windows.
std::string prompt_4k() {
  static const char* names[] = {"salut", "ora", "data", "zi", "moment", "numar_apelant", "numar_apelat",
                                "id_apel", "nume_agent", "apel_redirectionat"};
  std::string t = "{{#interval 09:00-17:00 lu-vi}}Program deschis.{{#altfel}}Program închis.{{/interval}}\n";
  int vars = 0;
  while (t.size() < 3900) {
    t += "Ești asistentul firmei și răspunzi politicos, pe scurt, cu diacritice corecte. ";
    if (vars < 20) {
      t += "{{";
      t += names[vars % 10];
      t += "}} ";
      ++vars;
    }
    if (t.size() % 7 == 0) t += "\n\n";
  }
  t += "\n{{#interval 22:00-06:00}}Noaptea nu se fac programări.{{/interval}}\n";
  return t;
}

void BM_TemplateRender(benchmark::State& state) {
  const std::string t = prompt_4k();
  PromptVars v;
  v.agent_name = "Ana";
  v.caller_number = "+40722000111";
  v.now = LocalMoment{2025, 1, 15, 12, 0, 2, "Europe/Bucharest"};
  for (auto _ : state) benchmark::DoNotOptimize(template_render(t, v));
}
BENCHMARK(BM_TemplateRender);

void BM_SentenceSplit(benchmark::State& state) {
  std::string text;
  while (text.size() < 600)
    text += "Bună ziua, dl. Popescu! Programarea dvs. este mâine la ora 10:30, str. Mihai Eminescu nr. 5. ";
  text.resize(600);
  for (auto _ : state) benchmark::DoNotOptimize(sentence_split(text));
}
BENCHMARK(BM_SentenceSplit);

void BM_TranscriptPlausibility(benchmark::State& state) {
  const std::string text = "Bună ziua, aș dori o programare pentru mâine dimineață, dacă se poate la ora zece.";
  for (auto _ : state) benchmark::DoNotOptimize(transcript_plausibility(text, 1, -0.3f, 18, 0));
}
BENCHMARK(BM_TranscriptPlausibility);

void BM_ToolArgsValidate(benchmark::State& state) {
  const json::Value schema = json::parse(R"({"type":"object","required":["localitate"],"properties":{
      "localitate":{"type":"string"},"judet":{"type":"string"},"limita":{"type":"integer"}}})").value();
  const std::string args = R"({"localitate":"Cluj-Napoca","judet":"Cluj","limita":3})";
  for (auto _ : state) benchmark::DoNotOptimize(tool_args_validate(schema, args));
}
BENCHMARK(BM_ToolArgsValidate);

}  // namespace
