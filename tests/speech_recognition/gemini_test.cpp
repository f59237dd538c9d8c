// Gemini transcription: the two request shapes, language codes, the
// vocabulary, the instruction, the answer's text and its cleaning, and the
// exchange with the fake Gemini.
#include "providers/gemini_voice/gemini_voice.hpp"
#include "speech_recognition/transcribe_util.hpp"

namespace corvane {
namespace {

using namespace stt_test;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// Goes through the text form so a json::Value can be compared with njson literals. Member order is
// not visible after this step, which is why the order check below works on the dumped text
// instead.
njson as_njson(const json::Value& v) { return njson::parse(json::dump(v)); }

// The dedicated shape has no instruction: language and vocabulary travel as fields of
// transcription_config.
TEST(GeminiTranscribeRequest, DedicatedShapeCarriesSettings) {
  AudioClip clip = clip_ms(16000, 10);
  // A model of spaces only counts as no model, so the default name is sent. With no language and
  // no terms, transcription_config must still be present, as an empty object.
  njson bare = as_njson(gemini_transcribe_request(clip, opts("  ", std::nullopt)));
  EXPECT_EQ(bare["model"], "gemini-3.5-transcribe");
  EXPECT_EQ(bare["generation_config"], njson({{"transcription_config", njson::object()}}));
  ASSERT_EQ(bare["input"].size(), 1u);
  EXPECT_EQ(bare["input"][0]["mime_type"], "audio/wav");
  EXPECT_EQ(bare["input"][0]["type"], "audio");
  EXPECT_TRUE(bare["input"][0]["data"].get<std::string>().starts_with("UklGR")) << "Base64 of RIFF";
  // 10 ms at 16000 Hz is 160 samples, or 320 bytes of 16-bit audio. With the 44-byte WAV header
  // that makes 364 bytes, and Base64 with padding turns them into 4 * 122 = 488 characters.
  EXPECT_EQ(bare["input"][0]["data"].get<std::string>().size(), 4 * ((44 + 320 + 2) / 3));

  // Inner runs of spaces collapse to one, and "ană maria" disappears beside the earlier "Ana
  // Maria". The weight of -1 does not remove "Corvane": this list has no place for weights, so
  // only the words go out.
  njson full = as_njson(gemini_transcribe_request(
      clip, opts("gemini-3.5-transcribe", "ro", {{"Ana  Maria", 1.0f}, {"ană maria", 0.0f}, {"Corvane", -1.0f}})));
  EXPECT_EQ(full["generation_config"]["transcription_config"],
            njson({{"custom_vocabulary", {"Ana Maria", "Corvane"}}, {"language_codes", {"ro-RO"}}}));
  // Members in ascending byte order.
  const std::string text = json::dump(gemini_transcribe_request(clip, opts("gemini-3.5-transcribe", "en")));
  // The quotes belong to the search: Base64 text and longer member names cannot match by accident.
  EXPECT_LT(text.find("\"generation_config\""), text.find("\"input\""));
  EXPECT_LT(text.find("\"input\""), text.find("\"model\""));
}

// A general model gets the task in words: a system instruction, then a short text part, then the
// audio part. The tests pin that order of the input.
TEST(GeminiTranscribeRequest, GeneralShapeCarriesTheInstruction) {
  AudioClip clip = clip_ms(8000, 10);
  njson es = as_njson(gemini_transcribe_request(clip, opts("gemini-3.5-flash-lite", "es-ES")));
  EXPECT_EQ(es["generation_config"], njson({{"temperature", 0}, {"thinking_level", "low"}}));
  // njson treats 0 and 0.0 as equal, so the comparison above would accept a float. This line makes
  // sure that an integer is sent.
  EXPECT_TRUE(es["generation_config"]["temperature"].is_number_integer());
  ASSERT_EQ(es["input"].size(), 2u);
  EXPECT_EQ(es["input"][0], njson({{"text", "Transcribe la grabación."}, {"type", "text"}}));
  EXPECT_EQ(es["input"][1]["type"], "audio");
  const std::string es_prompt = es["system_instruction"];
  EXPECT_TRUE(es_prompt.starts_with("Eres un sistema de transcripción")) << es_prompt;
  // The language sentence is spliced between the rule against commenting and the rule for silence,
  // so the match includes both neighbours.
  EXPECT_NE(es_prompt.find("comentarlas. El habla está en español. Si no se oye"), std::string::npos) << es_prompt;

  // German has no texts of its own: the request falls back to the Romanian ones, and the sentence
  // naming the language is replaced by one asking for the language being spoken.
  njson de = as_njson(gemini_transcribe_request(clip, opts("gemini-3.5-flash-lite", "de")));
  EXPECT_EQ(de["input"][0]["text"], "Transcrie înregistrarea.");
  EXPECT_NE(de["system_instruction"].get<std::string>().find("Transcrie în limba în care se vorbește."),
            std::string::npos);
}

// Checks the helpers directly, without building a request.
TEST(GeminiTranscribeRequest, LanguageCodesAndPromptPieces) {
  struct Code {
    std::string tag;
    std::string code;
  };
  // Bare "ro" and "en" gain a region, in either letter case. A tag with a hyphen is only trimmed
  // and keeps its case. Other tags are lower-cased and get no region, so "PT_br" keeps its
  // underscore. A blank tag gives an empty code.
  for (const auto& c : {Code{"ro", "ro-RO"}, Code{"EN", "en-US"}, Code{" pt-BR ", "pt-BR"}, Code{"IT", "it"},
                        Code{"   ", ""}, Code{"PT_br", "pt_br"}}) {
    EXPECT_EQ(gemini_language_code(c.tag), c.code) << c.tag;
  }

  std::vector<SttTerm> many;
  // The terms are all distinct, so only the cap of 100 can shorten the list. Ending at t99 shows
  // that the first ones are kept, in their order.
  for (int i = 0; i < 150; ++i) many.push_back({"t" + std::to_string(i), 1.0f});
  auto terms = gemini_vocabulary_terms(opts("", std::nullopt, many));
  ASSERT_EQ(terms.size(), 100u);
  EXPECT_EQ(terms.back(), "t99");

  // The whole prompt is pinned here: terms are joined with commas and closed by a full stop, and
  // the context comes last, trimmed and without a full stop added.
  EXPECT_EQ(gemini_transcribe_prompt(opts("x", "en-US", {{"Corvane", 1.0f}, {"Ana Pop", 1.0f}}, "  a dentist  ")),
            "You are a transcription system for phone calls. Write EXACTLY the words spoken in the recording, with "
            "punctuation, without translating, correcting, completing or commenting on them. The speech is in "
            "English. If there is no speech (silence, noise, music), reply with empty text. Reply only with the "
            "transcript, without quotes and without prefixes. Words that may come up (write them exactly like this "
            "if you hear them): Corvane, Ana Pop. Context: a dentist");
  // With no terms and a blank context both closing sentences are left out, so the text ends with
  // the last fixed rule.
  const std::string it = gemini_transcribe_prompt(opts("x", "it-IT", {}, "   "));
  EXPECT_TRUE(it.ends_with("senza virgolette e senza prefissi.")) << it;
  EXPECT_NE(it.find("Il parlato è in italiano."), std::string::npos);
  EXPECT_TRUE(gemini_transcribe_prompt(opts("x", "ro-RO", {}, "clinică")).ends_with(" Context: clinică"));
  EXPECT_TRUE(gemini_transcribe_prompt(opts("x", "es", {}, "x")).ends_with(" Contexto: x"));
}

TEST(GeminiTranscribeAnswer, TextOfTheAnswerShapes) {
  auto text = [](std::string_view answer) { return gemini_response_text(json::parse(answer).value()); };
  // Only text parts count, typed or untyped, and they are joined with no separator: the space in
  // the result comes from "Bună " itself. The thought step, the image part and the step whose
  // content is not a list are skipped. "outputs" is not read, because there are steps.
  EXPECT_EQ(text(R"({"steps":[{"type":"thought","content":[{"text":"hm"}]},
                     {"content":[{"type":"text","text":"Bună "},{"type":"image","text":"x"},{"text":"ziua"}]},
                     {"type":"model_output","content":"x"}],"outputs":[{"text":"no"}]})"),
            "Bună ziua");
  // Once "steps" is present it decides alone: with nothing usable in it the result is empty, and
  // "output_text" is not used as a substitute.
  EXPECT_EQ(text(R"({"steps":[{"type":"user_input","content":[{"text":"x"}]}],"output_text":"no"})"), "");
  EXPECT_EQ(text(R"({"outputs":[{"text":"a"},{"type":"text","text":"b"},{"type":"audio","text":"c"}]})"), "ab");
  EXPECT_EQ(text(R"({"output_text":"simplu"})"), "simplu");
  // A value of the wrong type reads as empty text instead of failing.
  EXPECT_EQ(text(R"({"output_text":5})"), "");
}

// Cleaning drops labels, then a pair of enclosing quotes, and empties an answer that only
// describes silence or noise.
TEST(GeminiTranscribeAnswer, CleaningTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Labels match in any letter case and can be stacked: "Transcriere: text: "da"" loses both, then
  // the quotes. A noise word counts only when it is the whole answer, so "Music playing" stays. An
  // unpaired quote stays, and so does a name before a colon. "İstanbul" matters because
  // lower-casing that first letter can change its length in bytes, so positions found in a
  // lower-cased copy need not fit the original.
  const Case cases[] = {
      {"Transcript: „Bună ziua.”", "Bună ziua."},
      {"  TRANSCRIEREA:  «Alo?» ", "Alo?"},
      {"Transcriere: text: \"da\"", "da"},
      {"text: (zgomot)", ""},
      {"Nu se aude nimic.", ""},
      {"Liniște.", ""},
      {"[muzică]", ""},
      {"…", ""},
      {"Music playing", "Music playing"},
      {"“Ce mai faci?”", "Ce mai faci?"},
      {"'ok'", "ok"},
      {"\"da", "\"da"},
      {"NOISE", ""},
      {"ȘTEFAN: salut", "ȘTEFAN: salut"},
      {"Text:Ștefan", "Ștefan"},
      {"İstanbul", "İstanbul"},
  };
  for (const auto& c : cases) EXPECT_EQ(gemini_transcript_clean(c.in), c.out) << c.in;
}

// Members are destroyed in reverse order, so the client goes before the fake, the HTTP client and
// the runtime. Keep the declarations in this order.
struct GeminiSttTest : ::testing::Test {
  LangScope en{1};
  runtime::Runtime rt;
  HttpClient http;
  std::unique_ptr<FakeProvider> fake;
  std::unique_ptr<GeminiVoice> client;

  // Can be called again within a test to change the canned routes. Each call makes a new fake with
  // its own address, so the client has to be rebuilt after it.
  void start_fake(FakeProviderOptions o = {}) {
    o.providers.push_back("gemini_voice");
    fake = std::make_unique<FakeProvider>(std::move(o));
    client = std::make_unique<GeminiVoice>(ProviderEndpoint{fake->base() + "/", "g-key", http, 1.0f});
  }
};

TEST_F(GeminiSttTest, TranscribesThroughTheInteractionsEndpoint) {
  start_fake();
  // 2000 ms at 8000 Hz is 16000 samples, or 32000 bytes, and the clip keeps its rate. The empty
  // model is sent as the default one, checked below.
  auto heard = transcribe(rt, *client, clip_ms(8000, 2000), opts("", "ro-RO", {{"Corvane", 1.0f}}));
  ASSERT_TRUE(heard.ok()) << heard.error().text();
  EXPECT_EQ(heard->text, "heard 32000 bytes at 8000 Hz");
  EXPECT_EQ(heard->duration_ms, 2000u);
  EXPECT_EQ(heard->language, "ro-RO");
  auto req = requests_to(*fake, "/interactions").at(0);
  EXPECT_EQ(req["headers"]["x-goog-api-key"], "g-key");
  EXPECT_EQ(req["headers"]["api-revision"], "2026-05-20");
  EXPECT_EQ(req["json"]["model"], "gemini-3.5-transcribe");
  EXPECT_EQ(req["json"]["generation_config"]["transcription_config"]["language_codes"], njson({"ro-RO"}));

  auto general = transcribe(rt, *client, clip_ms(16000, 500), opts("gemini-3.5-flash-lite", std::nullopt));
  ASSERT_TRUE(general.ok()) << general.error().text();
  EXPECT_EQ(general->text, "heard 16000 bytes at 16000 Hz");
  // With no language requested, the transcript doesn't claim one.
  EXPECT_EQ(general->language, std::nullopt);
}

TEST_F(GeminiSttTest, FailuresNameTheListeningStage) {
  // A 429 becomes a message about the request limit that names the stage; the provider's own
  // "Quota exceeded." is not what it starts with.
  start_fake({.routes = {route("POST", "/interactions",
                               {{"status", 429},
                                {"json", {{"error", {{"code", 429}, {"message", "Quota exceeded."},
                                                     {"status", "RESOURCE_EXHAUSTED"}}}}}})}});
  auto limited = transcribe(rt, *client, clip_ms(16000, 100), opts("", "en"));
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().code, "provider");
  EXPECT_TRUE(limited.error().message.starts_with("Gemini (Listens) hit the key's request limit.")) << limited.error().message;

  // A 404 is reported as a model the key can't use, so the message has to quote the configured
  // name.
  start_fake({.routes = {route("POST", "/interactions",
                               {{"status", 404}, {"json", {{"error", {{"code", 404}, {"message", "not found"}}}}}})}});
  auto missing = transcribe(rt, *client, clip_ms(16000, 100), opts("gemini-9", "en"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message.starts_with("The Gemini key has no access to the model “gemini-9” (Listens)."))
      << missing.error().message;

  // No error status is set here: the failure is only in the body, and the client must look for it
  // there before reading a text.
  start_fake({.routes = {route("POST", "/interactions", {{"json", {{"error", {{"message", "Audio too short."}}}}}})}});
  auto refused = transcribe(rt, *client, clip_ms(16000, 100), opts("", "en"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "provider");
  EXPECT_EQ(refused.error().message, "Gemini couldn't transcribe: Audio too short.");

  // "error" is a plain string with no message inside, so the fixed wording is used.
  start_fake({.routes = {route("POST", "/interactions", {{"json", {{"error", "x"}}}})}});
  auto unknown = transcribe(rt, *client, clip_ms(16000, 100), opts("", "en"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "Gemini couldn't transcribe: unknown error");

  // An answer holding only a thought is a success with empty text: a caller who said nothing is
  // not a provider failure.
  start_fake({.routes = {route("POST", "/interactions",
                               {{"json", {{"steps", {{{"type", "thought"}, {"content", {{{"text", "x"}}}}}}}}}})}});
  auto silent = transcribe(rt, *client, clip_ms(16000, 100), opts("", "en"));
  ASSERT_TRUE(silent.ok()) << silent.error().text();
  EXPECT_EQ(silent->text, "");
}

}  // namespace
}  // namespace corvane
