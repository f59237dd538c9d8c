// The JSON record layer against nlohmann's own parse/dump of the same text:
// a page of 200 calls and a full agent-sized record, read and written as text
// and as general values. Throughput is reported as bytes of JSON text.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/call/call_lists.hpp"
#include "models/stage.hpp"

namespace corvane::bench {

// Keep freed heap memory in the process: on a virtual machine a fresh page
// costs far more than the parsing of it, and a 200-call page is read into one
// large list each time.
const int kKeepHeap = [] {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // glibc hands the free top of the heap back to the system once it grows past this size, here 256
  // << 20 = 268,435,456 bytes. Below that the pages stay mapped, so the next iteration reuses them
  // instead of faulting in new ones.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Nothing in this file reads the value. The constant exists so that its initializer runs the
  // calls above during static initialization, before a benchmark starts.
  return 0;
}();

// An agent-sized record: stages, long texts, tools with parameters, language
// profiles and a general value, about as many fields as the agent payload.
struct Param {
  // The order of the members matters: agent_text() fills a Param by position in braces, so a new
  // member belongs at the end or that call must change with it.
  std::string name;
  ToolParamType type = ToolParamType::string;
  std::string description;
  bool required = false;
  std::vector<std::string> enum_values;
  bool operator==(const Param&) const = default;
};
CORVANE_JSON_RECORD(Param);
// Ties each JSON key to a member by pointer. The key need not be the member's name: enum_values
// goes under "enum", a reserved word in C++. A member added to the struct needs a line here too,
// or the benchmarks will not cover it.
CORVANE_JSON_FIELDS(Param, "Param", json::field<&Param::name>("name"),
                    json::field<&Param::type>("type"),
                    json::field<&Param::description>("description"),
                    json::field<&Param::required>("required", json::Default),
                    json::field<&Param::enum_values>("enum", json::Default))

struct Tool {
  std::string id;
  std::string name;
  std::string description;
  ToolKind kind = ToolKind::http;
  HttpMethod method = HttpMethod::POST;
  std::string url;
  std::vector<Param> params;
  std::map<std::string, std::string> headers;
  std::uint32_t timeout_ms = 8000;
  bool enabled = true;
  std::optional<std::string> preamble;
  bool operator==(const Tool&) const = default;
};
CORVANE_JSON_RECORD(Tool);
CORVANE_JSON_FIELDS(Tool, "Tool", json::field<&Tool::id>("id"), json::field<&Tool::name>("name"),
                    json::field<&Tool::description>("description"),
                    json::field<&Tool::kind>("kind"), json::field<&Tool::method>("method"),
                    json::field<&Tool::url>("url"), json::field<&Tool::params>("params"),
                    json::field<&Tool::headers>("headers"),
                    json::field<&Tool::timeout_ms>("timeout_ms"),
                    json::field<&Tool::enabled>("enabled"),
                    json::field<&Tool::preamble>("preamble"))

struct Profile {
  // Filled by position in agent_text(): language, greeting, the two stages, then speed. Keep that
  // order when adding members.
  AgentLanguage language = AgentLanguage::ro_RO;
  std::string greeting;
  StageConfig stt;
  StageConfig tts;
  float speed = 1.0f;
  bool operator==(const Profile&) const = default;
};
CORVANE_JSON_RECORD(Profile);
CORVANE_JSON_FIELDS(Profile, "Profile", json::field<&Profile::language>("language"),
                    json::field<&Profile::greeting>("greeting"),
                    json::field<&Profile::stt>("stt"), json::field<&Profile::tts>("tts"),
                    json::field<&Profile::speed>("speed"))

struct Agent {
  std::string name;
  AgentStatus status = AgentStatus::active;
  AgentColor color = AgentColor::blue;
  AgentLanguage language = AgentLanguage::ro_RO;
  std::string prompt;
  std::string greeting;
  StageConfig stt, llm, tts;
  StageFallbacks fallbacks;
  std::vector<Profile> languages;
  std::vector<Tool> tools;
  std::vector<std::string> knowledge;
  float temperature = 0.6f;
  double max_cost_usd = 1.5;
  std::uint32_t max_duration_s = 600;
  // A general value inside a typed record, so reading and writing an Agent covers both kinds of
  // data at once.
  json::Value advanced;
  bool operator==(const Agent&) const = default;
};
CORVANE_JSON_RECORD(Agent);
CORVANE_JSON_FIELDS(Agent, "Agent", json::field<&Agent::name>("name"),
                    json::field<&Agent::status>("status"), json::field<&Agent::color>("color"),
                    json::field<&Agent::language>("language"),
                    json::field<&Agent::prompt>("prompt"),
                    json::field<&Agent::greeting>("greeting"), json::field<&Agent::stt>("stt"),
                    json::field<&Agent::llm>("llm"), json::field<&Agent::tts>("tts"),
                    json::field<&Agent::fallbacks>("fallbacks"),
                    json::field<&Agent::languages>("languages"),
                    json::field<&Agent::tools>("tools"),
                    json::field<&Agent::knowledge>("knowledge"),
                    json::field<&Agent::temperature>("temperature"),
                    json::field<&Agent::max_cost_usd>("max_cost_usd"),
                    json::field<&Agent::max_duration_s>("max_duration_s"),
                    json::field<&Agent::advanced>("advanced"))

StageConfig stage(StageKind k, const char* p, const char* m, const char* v = nullptr) {
  StageConfig s{k, p, m, std::nullopt};
  // A null pointer means no voice and leaves the optional empty. The check is needed because
  // building a std::string from null is undefined. An empty string would still count as a voice.
  if (v) s.voice = v;
  return s;
}

// Builds the record in memory and lets the layer's own writer turn it into text, so the text
// always follows the field lists above. The content is fixed, which keeps the byte count the same
// from run to run.
std::string agent_text() {
  Agent a;
  a.name = "Recepție — Clinica Dentară";
  // One allocation is enough: the sentence below is 87 bytes in UTF-8 (83 characters, four of them
  // two bytes long), and 40 copies make 3,480 bytes.
  a.prompt.reserve(6000);
  for (int i = 0; i < 40; ++i)
    a.prompt += "Ești asistentul clinicii; răspunde politicos, scurt și clar, în limba apelantului. ";
  a.greeting = "Bună ziua! Cu ce vă pot ajuta?";
  a.stt = stage(StageKind::cloud, "deepgram", "nova-3");
  a.llm = stage(StageKind::cloud, "openai", "gpt-4.1-mini");
  a.tts = stage(StageKind::cloud, "elevenlabs", "eleven_flash_v2_5", "ana");
  a.fallbacks.llm = stage(StageKind::local, "ollama", "llama3.1:8b");
  for (auto lang : {AgentLanguage::ro_RO, AgentLanguage::en_US, AgentLanguage::it_IT}) {
    // Copies the stt and tts stages set above, so this loop has to come after them.
    a.languages.push_back(Profile{lang, "Hello, how can I help?", a.stt, a.tts, 1.1f});
  }
  for (int t = 0; t < 6; ++t) {
    Tool tool;
    tool.id = "tool_" + std::to_string(t);
    tool.name = "book_appointment_" + std::to_string(t);
    tool.description = "Programează o vizită la medic pentru pacient, la data și ora alese.";
    tool.url = "https://example.invalid/api/v1/appointments?clinic=12&t=" + std::to_string(t);
    tool.headers = {{"Authorization", "••••abcd"}, {"X-Clinic", "12"}};
    // p < 2 makes the first two parameters required and the last two optional. Six tools with four
    // parameters each give 24 Param records, each with three enum values.
    for (int p = 0; p < 4; ++p)
      tool.params.push_back(Param{"field_" + std::to_string(p), ToolParamType::string,
                                  "Numele complet al pacientului, așa cum îl spune.", p < 2,
                                  {"a", "b", "c"}});
    // Fills the optional, so the text carries a real string here and not an empty preamble.
    tool.preamble = "Un moment, verific programul.";
    // The tool is built anew in each round, so its strings and vectors can be moved out rather
    // than copied.
    a.tools.push_back(std::move(tool));
  }
  a.knowledge = {"folder:1", "doc:17", "doc:23"};
  // Mixes a boolean, integers, a fraction, a nested object and an array, so the general value is
  // more than a flat map. The text is a literal, so value() is taken without a check.
  a.advanced = json::parse(R"({"barge_in":true,"silence_ms":900,"vad":{"threshold":0.5,"min_ms":250},"words":["da","nu"]})").value();
  return json::to_text(a);
}

std::string page_text() {
  CallPage page;
  // Independent of the 200 items below: the page stands for one slice of a longer listing.
  page.total = 12345;
  page.page = 1;
  page.page_size = 200;
  for (int i = 0; i < 200; ++i) {
    CallRecord c;
    // Starting at 100000 keeps six digits for each i, so the ids run from call_100000 to
    // call_100199 and all have the same length.
    c.id = "call_" + std::to_string(100000 + i);
    c.agent_id = "agent_7";
    c.agent_name = "Recepție";
    // Every third call, starting with i = 0, comes from sip: 67 of the 200, against 133 from the
    // other source.
    c.source = i % 3 ? CallSource::twilio : CallSource::sip;
    c.from_number = "+40721" + std::to_string(100000 + i);
    c.to_number = "+40316300000";
    c.status = CallStatus::resolved;
    c.mode = EngineMode::cloud;
    c.engine = EngineSnapshot{stage(StageKind::cloud, "deepgram", "nova-3"),
                              stage(StageKind::cloud, "openai", "gpt-4.1-mini"),
                              stage(StageKind::cloud, "elevenlabs", "flash", "ana")};
    // The starts lie 61,000 ms apart. The product is computed as int and peaks at 199 * 61000 =
    // 12,139,000, well within range, before it is added to the 64-bit base.
    c.started_at = 1765900000000 + i * 61000;
    // The same 93,000 ms as duration_ms below; change both together to keep the record consistent.
    c.ended_at = c.started_at + 93000;
    c.duration_ms = 93000;
    // Gives each record its own fractional cost, from 0.0123 at i = 0 to about 2.46 at i = 199, so
    // number parsing and formatting see varied digits.
    c.cost_usd = 0.0123 * (i + 1);
    c.summary = "Pacientul a cerut o programare pentru joi la ora 10; confirmat.";
    c.outcome = CallOutcome::achieved;
    page.items.push_back(std::move(c));
  }
  return json::to_text(page);
}

// Times text to typed record. The result lives inside the loop body, so destroying it is part of
// each measured iteration, as it is for the other benchmarks here that build a value per round.
template <class T>
void read_text(benchmark::State& st, const std::string& text) {
  for (auto _ : st) {
    auto r = json::read_text<T>(text);
    // Makes the compiler treat the result as used; without it the work could be optimized away.
    benchmark::DoNotOptimize(r);
  }
  // Total bytes over all iterations: 1,000 rounds over a 50,000-byte text give 50,000,000, which
  // the library divides by the elapsed time.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

template <class T>
void write_text(benchmark::State& st, const std::string& text) {
  // Reads the record once before the loop. The timer starts with the loop, so only the writing is
  // measured.
  T rec = json::read_text<T>(text).value();
  for (auto _ : st) {
    std::string out = json::to_text(rec);
    benchmark::DoNotOptimize(out);
  }
  // Counts the input text and not the output, so reading and writing the same record are rated
  // against the same number of bytes.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

template <class T>
void read_value(benchmark::State& st, const std::string& text) {
  // Parsing happens outside the timed loop, so this measures only the step from general value to
  // record. Added to our_parse it gives the two-step route that read_text can be compared with.
  json::Value v = json::parse(text).value();
  for (auto _ : st) {
    auto r = json::read_value<T>(v);
    benchmark::DoNotOptimize(r);
  }
  // No text is touched in the loop; the text's size only puts the rate on the same scale as the
  // other benchmarks.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

template <class T>
void to_value(benchmark::State& st, const std::string& text) {
  // The reverse of read_value: the record is prepared untimed, and each iteration builds a
  // complete general value from it.
  T rec = json::read_text<T>(text).value();
  for (auto _ : st) {
    json::Value v = json::to_value(rec);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// Text to general value with no record involved, the direct counterpart of nlohmann_parse.
void our_parse(benchmark::State& st, const std::string& text) {
  for (auto _ : st) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void our_dump(benchmark::State& st, const std::string& text) {
  json::Value v = json::parse(text).value();
  for (auto _ : st) {
    std::string out = json::dump(v);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void nlohmann_parse(benchmark::State& st, const std::string& text) {
  for (auto _ : st) {
    // Unlike the calls above, this returns the value itself and reports bad input by throwing, so
    // there is no result to unwrap.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void nlohmann_dump(benchmark::State& st, const std::string& text) {
  auto v = nlohmann::json::parse(text);
  for (auto _ : st) {
    // dump() without arguments writes compact JSON, with no indentation.
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The wrappers below call it as an argument, before the timed loop begins, so building the text is
// never measured.
const std::string& page() {
  static const std::string t = page_text();
  return t;
}
const std::string& agent() {
  static const std::string t = agent_text();
  return t;
}

// BENCHMARK needs a plain function taking only the state, so each wrapper fixes the record type
// and the text. Its name is the one shown in the report.
void page_read_text(benchmark::State& st) { read_text<CallPage>(st, page()); }
void page_write_text(benchmark::State& st) { write_text<CallPage>(st, page()); }
void page_read_value(benchmark::State& st) { read_value<CallPage>(st, page()); }
void page_to_value(benchmark::State& st) { to_value<CallPage>(st, page()); }
void page_our_parse(benchmark::State& st) { our_parse(st, page()); }
void page_our_dump(benchmark::State& st) { our_dump(st, page()); }
void page_nlohmann_parse(benchmark::State& st) { nlohmann_parse(st, page()); }
void page_nlohmann_dump(benchmark::State& st) { nlohmann_dump(st, page()); }
BENCHMARK(page_read_text);
BENCHMARK(page_write_text);
BENCHMARK(page_read_value);
BENCHMARK(page_to_value);
BENCHMARK(page_our_parse);
BENCHMARK(page_our_dump);
BENCHMARK(page_nlohmann_parse);
BENCHMARK(page_nlohmann_dump);

// The same eight measurements on the agent text, where long strings and nested records weigh more
// than the repeated rows of the page.
void agent_read_text(benchmark::State& st) { read_text<Agent>(st, agent()); }
void agent_write_text(benchmark::State& st) { write_text<Agent>(st, agent()); }
void agent_read_value(benchmark::State& st) { read_value<Agent>(st, agent()); }
void agent_to_value(benchmark::State& st) { to_value<Agent>(st, agent()); }
void agent_our_parse(benchmark::State& st) { our_parse(st, agent()); }
void agent_our_dump(benchmark::State& st) { our_dump(st, agent()); }
void agent_nlohmann_parse(benchmark::State& st) { nlohmann_parse(st, agent()); }
void agent_nlohmann_dump(benchmark::State& st) { nlohmann_dump(st, agent()); }
BENCHMARK(agent_read_text);
BENCHMARK(agent_write_text);
BENCHMARK(agent_read_value);
BENCHMARK(agent_to_value);
BENCHMARK(agent_our_parse);
BENCHMARK(agent_our_dump);
BENCHMARK(agent_nlohmann_parse);
BENCHMARK(agent_nlohmann_dump);

}  // namespace corvane::bench
