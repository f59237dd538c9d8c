// Text services on the reply path: prompt rendering, sentence splitting,
// the transcript check and the tool-argument check.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/prompt_vars/template.hpp"
#include "util/sentence_splitter.hpp"
#include "util/plausibility.hpp"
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
  // Sizes here are bytes, and letters with diacritics take two. Stopping at 3900 leaves room for
  // the closing window. Twenty passes add little more than half of that, so all 20 variables are
  // placed, each of the ten names twice, and the remaining passes add plain text.
  while (t.size() < 3900) {
    t += "Ești asistentul firmei și răspunzi politicos, pe scurt, cu diacritice corecte. ";
    if (vars < 20) {
      t += "{{";
      t += names[vars % 10];
      t += "}} ";
      ++vars;
    }
    // Paragraph breaks depend only on the length reached so far, so they look irregular yet fall
    // in the same places on every run.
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
  // A fixed moment instead of the clock keeps runs comparable. Noon on a Wednesday lies inside the
  // 09:00-17:00 window and outside the 22:00-06:00 one.
  v.now = LocalMoment{2025, 1, 15, 12, 0, 2, "Europe/Bucharest"};
  for (auto _ : state) benchmark::DoNotOptimize(template_render(t, v));
}
BENCHMARK(BM_TemplateRender);

void BM_SentenceSplit(benchmark::State& state) {
  std::string text;
  while (text.size() < 600)
    text += "Bună ziua, dl. Popescu! Programarea dvs. este mâine la ora 10:30, str. Mihai Eminescu nr. 5. ";
  // The passage is 95 bytes, so the loop stops at seven copies, 665 bytes. The cut at 600 falls 30
  // bytes into the seventh and leaves the text ending in "Progr", an unfinished sentence without
  // an end mark.
  text.resize(600);
  for (auto _ : state) benchmark::DoNotOptimize(sentence_split(text));
}
BENCHMARK(BM_SentenceSplit);

// A caller's line (81 bytes), a long turn of about half a minute that
// passes every check (about 600 bytes), and a recogniser looping on one
// phrase for 2 KB (found repetitive, the last check it reaches).
void BM_TranscriptPlausibility(benchmark::State& state) {
  std::string text = "Bună ziua, aș dori o programare pentru mâine dimineață, dacă se poate la ora zece.";
  if (state.range(0) == 1) {
    text += " Am mai fost la dumneavoastră anul trecut, pentru o consultație la doamna doctor Ionescu, și aș vrea "
            "să revin tot la dânsa. Dacă mâine nu se poate, îmi convine și joi după-amiază, după ora patru, sau "
            "vineri dimineață devreme. Vă rog să-mi spuneți și cât costă acum consultația, pentru că am înțeles că "
            "s-au schimbat prețurile, și dacă trebuie să aduc analizele făcute luna trecută la laborator.";
  } else if (state.range(0) == 2) {
    // The phrase is 41 bytes with its trailing space, so 50 copies are needed to pass 2048 and the
    // label reads 2050 bytes.
    const std::string loop = "Vă mulțumesc frumos pentru programare. ";
    text.clear();
    while (text.size() < 2048) text += loop;
  }
  // The other arguments are the same in all three cases, so the text alone makes the difference
  // between them.
  for (auto _ : state) benchmark::DoNotOptimize(transcript_plausibility(text, 1, -0.3f, 18, 0));
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_TranscriptPlausibility)->ArgName("case")->Arg(0)->Arg(1)->Arg(2);

void BM_ToolArgsValidate(benchmark::State& state) {
  // The schema is parsed once, outside the timing, while the arguments are handed over as text in
  // every iteration. They hold the one required member and both optional ones with matching types,
  // so this measures arguments that fit the schema.
  const json::Value schema = json::parse(R"({"type":"object","required":["localitate"],"properties":{
      "localitate":{"type":"string"},"judet":{"type":"string"},"limita":{"type":"integer"}}})").value();
  const std::string args = R"({"localitate":"Cluj-Napoca","judet":"Cluj","limita":3})";
  for (auto _ : state) benchmark::DoNotOptimize(tool_args_validate(schema, args));
}
BENCHMARK(BM_ToolArgsValidate);

}  // namespace
