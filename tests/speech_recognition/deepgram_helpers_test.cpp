// The pure Deepgram and Flux helpers: query pairs, vocabulary rules, the
// reading of answers, connection failures and the turn events.
#include "providers/flux/flux.hpp"
#include "providers/voice/deepgram_hint.hpp"
#include "providers/voice/deepgram_stt.hpp"
#include "speech_recognition/transcribe_util.hpp"

namespace corvane {
namespace {

using namespace stt_test;

// No language is passed, and only the vocabulary pairs come back, so the tests below can compare
// whole lists without the model or format pairs in front of them.
QueryPairs vocabulary_of(std::string model, std::vector<SttTerm> terms) {
  return deepgram_vocabulary_params(opts(std::move(model), std::nullopt, std::move(terms)));
}

TEST(DeepgramQuery, ListenPairsFollowTheLanguage) {
  struct Case {
    std::optional<std::string> language;
    QueryPairs tail;
  };
  // A missing language asks for detection. A given one loses its region and is lowered, whichever
  // separator it uses: "EN_us" becomes "en". Of the languages listed here, Romanian and English
  // also get numerals, placed before the language.
  const Case cases[] = {
      {std::nullopt, {{"detect_language", "true"}}},
      {"ro-RO", {{"numerals", "true"}, {"language", "ro"}}},
      {"EN_us", {{"numerals", "true"}, {"language", "en"}}},
      {"it-IT", {{"language", "it"}}},
      {"de-DE", {{"language", "de"}}},
  };
  for (const auto& c : cases) {
    // The lists are compared in order, so model and smart_format must stay in front. The model
    // goes out with its spaces and capitals, even though its family is decided from a cleaned
    // copy.
    QueryPairs want{{"model", " Nova-3 "}, {"smart_format", "true"}};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(deepgram_listen_params(opts(" Nova-3 ", c.language)), want) << c.language.value_or("none");
  }
  // The vocabulary comes last; the model's family is read trimmed and in
  // lower case, so " Nova-3 " takes key terms.
  auto with_terms = deepgram_listen_params(opts(" Nova-3 ", "ro-RO", {{"Ana Pop", 2.0f}}));
  // The phrase stays in one piece and its boost of 2 leaves no trace: a key term has no ":2"
  // suffix, unlike the keywords of older models.
  EXPECT_EQ(with_terms.back(), (std::pair<std::string, std::string>{"keyterm", "Ana Pop"}));
}

TEST(DeepgramQuery, ModelFamilies) {
  struct Case {
    std::string model;
    bool flux;
    bool keywords;
  };
  // When both flags are false, the model takes key terms over the plain listen call. Keywords are
  // the fallback for other names, so an empty or blank model counts as a keywords model too.
  const Case cases[] = {
      {"nova-3", false, false},        {" Nova-3-medical ", false, false}, {"nova-2", false, true},
      {"Flux-General-EN ", true, false}, {"flux-general-multi", true, false}, {"", false, true},
      {"   ", false, true},            {"enhanced", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deepgram_is_flux_model(c.model), c.flux) << c.model;
    EXPECT_EQ(deepgram_model_uses_keywords(c.model), c.keywords) << c.model;
  }
}

TEST(DeepgramQuery, KeywordsSplitFoldAndCarryTheBoost) {
  // Each row checks one rule. A phrase is split at spaces and its words share the boost; an inner
  // hyphen stays, outer ones are trimmed. "Al" and "ok" are too short to send. "stefan" equals
  // "Ștefan" once case and diacritics are folded, so the first entry wins with its own boost.
  // Terms with a boost of zero or less are left out.
  QueryPairs got = vocabulary_of("nova-2", {
                                               {"Ana-Maria Pop", 1.5f},
                                               {"Al --Ionescu-- ok", 2.0f},
                                               {"Ștefan", 25.0f},
                                               {"stefan", 1.0f},
                                               {"Zero", 0.0f},
                                               {"Minus", -3.0f},
                                               {"Sfert", 0.25f},
                                               {"Neutru", std::nullopt},
                                           });
  // The boost is written without trailing zeros, so 2.0 becomes "2". The 25 is capped at 10, and a
  // term without a boost gets 1.
  QueryPairs want{{"keywords", "Ana-Maria:1.5"}, {"keywords", "Pop:1.5"},  {"keywords", "Ionescu:2"},
                  {"keywords", "Ștefan:10"},     {"keywords", "Sfert:0.25"}, {"keywords", "Neutru:1"}};
  EXPECT_EQ(got, want);
}

TEST(DeepgramQuery, KeywordsStopAtOneHundred) {
  std::vector<SttTerm> terms;
  // All 120 words are distinct, so folding removes none and only the cap can shorten the list. It
  // keeps the first hundred, cuvant0 to cuvant99, which makes the order of the terms their
  // priority.
  for (int i = 0; i < 120; ++i) terms.push_back({"cuvant" + std::to_string(i), 1.0f});
  QueryPairs got = vocabulary_of("nova-2", terms);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.back().second, "cuvant99:1");
}

TEST(DeepgramQuery, KeyTermsJoinWordsAndKeepTheirLimits) {
  // A boost of 0 doesn't drop a key term, as it would a keyword. Commas and semicolons act as
  // spaces and runs of spaces shrink to one, so the second entry differs from the first only in
  // case and is a duplicate. The third has nothing left after cleaning and is skipped.
  QueryPairs got = vocabulary_of("flux-general-en", {{"ana, maria;pop", 0.0f},
                                                     {" Ana  Maria  Pop ", 3.0f},
                                                     {" ;, ", 1.0f},
                                                     {"Ștefan cel Mare", 1.0f}});
  EXPECT_EQ(got, (QueryPairs{{"keyterm", "ana maria pop"}, {"keyterm", "Ștefan cel Mare"}}));

  std::vector<SttTerm> many;
  // The fifty terms that fit add up to 10 × 2 + 40 × 3 = 140 characters, far below the length
  // limit checked further down, so the count alone ends this list.
  for (int i = 0; i < 60; ++i) many.push_back({"t" + std::to_string(i), 1.0f});
  QueryPairs fifty = vocabulary_of("nova-3", many);
  ASSERT_EQ(fifty.size(), 50u) << "the 51st distinct term is not sent";
  EXPECT_EQ(fifty.back().second, "t49");

  // 300 + 300 + 299 = 899 characters; the next one crosses 900 and ends the
  // list, though a later term is short.
  std::vector<SttTerm> long_terms{{std::string(300, 'a'), 1.0f}, {std::string(300, 'b'), 1.0f},
                                  {std::string(299, 'c'), 1.0f}, {"dd", 1.0f}, {"e", 1.0f}};
  // "dd" would make 901. "e" would make exactly 900, so its absence shows that the list stops at
  // the first term that doesn't fit instead of skipping it.
  QueryPairs capped = vocabulary_of("nova-3", long_terms);
  ASSERT_EQ(capped.size(), 3u);
  EXPECT_EQ(capped.back().second, std::string(299, 'c'));
}

TEST(DeepgramQuery, ModelHintTable) {
  // The hints are translated texts, so the language must be set before the first call; the
  // searches below look for English words.
  LangScope en{1};
  // The two refusals differ in wording: one names the model alone, the other also quotes the
  // language that was asked for.
  enum Want { none, english_only, language };
  struct Case {
    std::string model;
    std::optional<std::string> language;
    Want want;
  };
  // A refusal depends on the pair, not on the model alone: "base" takes "it" but not "ro", and the
  // phone model takes "en" or automatic detection but not "ro". An empty model gets no hint.
  // Spaces and capitals around a known name don't change the result.
  const Case cases[] = {
      {"nova-2-phonecall", "en", none},      {"nova-2-phonecall", std::nullopt, none},
      {"", "ro", none},                      {"nova-3", "ro", none},
      {" Nova-2-General ", "ro", none},      {"flux-general-multi", "de", none},
      {"flux-general-multi", "ro", language}, {"flux-general-multi", "pl", language},
      {"base", "ro", language},              {"enhanced-general", "ro", language},
      {"base", "it", none},                  {"nova-3-medical", "ro", english_only},
      {"nova", "it", english_only},          {"nova-general", "es", english_only},
      {"flux-general-en", "de", english_only}, {"NOVA-2-PHONECALL", "ro", english_only},
  };
  for (const auto& c : cases) {
    // The function takes an optional view, so the optional string is converted by hand. The view
    // points into the table's own string, which outlives the call.
    auto hint = deepgram_model_hint(c.model, c.language ? std::optional<std::string_view>(*c.language) : std::nullopt);
    const std::string label = c.model + " / " + c.language.value_or("none");
    // This has to be an ASSERT: the checks after it dereference the hint, which is empty if the
    // expectation fails.
    ASSERT_EQ(hint.has_value(), c.want != none) << label;
    if (c.want == english_only) EXPECT_NE(hint->find(" only supports English."), std::string::npos) << *hint;
    if (c.want == language) EXPECT_NE(hint->find(" doesn't support “" + *c.language + "”."), std::string::npos) << *hint;
  }
  // Romanian gets its own advice after the refusal, while "pl" below gets just a model to switch
  // to. Both texts are compared whole, so a change of wording shows up here.
  EXPECT_EQ(deepgram_model_hint("nova-2-phonecall", "ro"),
            "The Deepgram model “nova-2-phonecall” only supports English. For Romanian use nova-3 (or nova-2); "
            "Deepgram has no phone model for Romanian.");
  EXPECT_EQ(deepgram_model_hint("flux-general-multi", "pl"),
            "The Deepgram model “flux-general-multi” doesn't support “pl”. Use nova-3.");
}

TEST(DeepgramQuery, ResultReaderTakesTheFirstChannel) {
  auto read = [](std::string_view text) { return deepgram_result_read(json::parse(text).value()); };
  // An answer without results is read as silence, an empty text with no language, and not as an
  // error.
  EXPECT_EQ(read(R"({"metadata":{}})"), (DeepgramResult{"", std::nullopt}));
  EXPECT_EQ(read(R"({"results":{"channels":[{"alternatives":[{"transcript":"  bună ziua \n"}],
                   "detected_language":"ro"}]}})"),
            (DeepgramResult{"bună ziua", "ro"}));
  // Values of the wrong type count as missing: the number 7 gives an empty transcript and the
  // number 1 gives no language.
  EXPECT_EQ(read(R"({"results":{"channels":[{"alternatives":[{"transcript":7}],"detected_language":1}]}})"),
            (DeepgramResult{"", std::nullopt}));
}

TEST(FluxQuery, PairsAndLanguageHint) {
  struct Case {
    std::string model;
    std::optional<std::string> language;
    std::optional<std::string> hint;
  };
  // The hint is the language without its region, sent when the multilingual model supports it, so
  // "ro-RO" sends none. The model is trimmed for this check but its case matters: "
  // flux-general-multi " gets a hint and "Flux-General-Multi" doesn't.
  const Case cases[] = {
      {"flux-general-multi", "es-ES", "es"}, {" flux-general-multi ", "de", "de"},
      {"flux-general-multi", "ro-RO", std::nullopt}, {"flux-general-multi", std::nullopt, std::nullopt},
      {"flux-general-en", "es-ES", std::nullopt},    {"Flux-General-Multi", "es-ES", std::nullopt},
  };
  for (const auto& c : cases) {
    QueryPairs want{{"model", c.model}, {"encoding", "linear16"}, {"sample_rate", "16000"}};
    if (c.hint) want.emplace_back("language_hint", *c.hint);
    EXPECT_EQ(deepgram_flux_params(opts(c.model, c.language), 16000), want) << c.model;
  }
  auto with_terms = deepgram_flux_params(opts("flux-general-en", std::nullopt, {{"Corvane", 1.0f}}), 8000);
  // The sample rate is the third pair, after model and encoding; key terms come behind the fixed
  // pairs.
  EXPECT_EQ(with_terms[2].second, "8000");
  EXPECT_EQ(with_terms.back(), (std::pair<std::string, std::string>{"keyterm", "Corvane"}));
}

TEST(FluxQuery, ConnectFailuresAndJoinedTurns) {
  LangScope en{1};
  // A refused upgrade has an HTTP status, and 401 decides the code here. A connection that failed
  // earlier has status 0 and becomes a network error that carries the system's own text.
  AppError refused = deepgram_flux_connect_error(
      WsConnectError{WsConnectError::Kind::refused, 401, R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials."})",
                     "the upgrade was refused (401)"});
  EXPECT_EQ(refused.code, "unauthorized");
  EXPECT_NE(refused.message.find("Deepgram"), std::string::npos) << refused.message;
  AppError failed = deepgram_flux_connect_error(
      WsConnectError{WsConnectError::Kind::failed, 0, {}, "Host not found (authoritative)"});
  EXPECT_EQ(failed.code, "network");
  EXPECT_EQ(failed.message, "Can't connect to Deepgram Flux: Host not found (authoritative)");

  EXPECT_EQ(deepgram_flux_transcript_join(std::nullopt), "");
  // The turns are listed out of order on purpose: joining follows the turn index. Each text is
  // trimmed, blank ones (turns 0 and 5) add no extra space, and turn 1 counts although it hasn't
  // ended.
  FluxTurns turns{{2, {" world ", true}}, {1, {"  hello", false}}, {5, {"  ", true}}, {0, {"", false}}};
  EXPECT_EQ(deepgram_flux_transcript_join(turns), "hello world");

  // A chunk is 80 ms of 16-bit samples: 16000 × 0.08 × 2 = 2560 bytes. At 10 Hz that is less than
  // one sample, so the size is held at 2 bytes; a size of zero would never move the audio forward.
  EXPECT_EQ(flux_chunk_bytes(16000), 2560u);
  EXPECT_EQ(flux_chunk_bytes(8000), 1280u);
  EXPECT_EQ(flux_chunk_bytes(10), 2u);
  EXPECT_EQ(flux_chunk_bytes(0), 2u);
}

TEST(FluxEvents, TurnInfoRules) {
  // The same turns pass through all the steps, so the rows depend on their order and each one
  // lists the whole state expected after it.
  FluxTurns turns;
  struct Step {
    std::string message;
    bool ends;
    FluxTurns after;
  };
  // A missing or empty transcript keeps the text already heard, and an Update reopens an ended
  // turn. An index that is negative or not a number is taken as 0. Broken JSON, other message
  // types and a message without a type change nothing and raise no error. Only the end with the
  // manual trigger answers true; an ordinary EndOfTurn marks its turn and lets reading go on.
  const Step steps[] = {
      {R"({"type":"TurnInfo","event":"StartOfTurn","turn_index":0,"transcript":""})", false, {{0, {"", false}}}},
      {R"({"type":"TurnInfo","event":"Update","turn_index":0,"transcript":"bună"})", false, {{0, {"bună", false}}}},
      {R"({"type":"TurnInfo","event":"EndOfTurn","turn_index":0})", false, {{0, {"bună", true}}}},
      {R"({"type":"TurnInfo","event":"Update","turn_index":0,"transcript":""})", false, {{0, {"bună", false}}}},
      {R"({"type":"TurnInfo","event":"Update","turn_index":-4,"transcript":"minus"})", false, {{0, {"minus", false}}}},
      {R"({"type":"TurnInfo","event":"Update","turn_index":"3","transcript":"text"})", false, {{0, {"text", false}}}},
      {R"({"type":"TurnInfo","event":"EndOfTurn","turn_index":2,"transcript":"doi"})", false,
       {{0, {"text", false}}, {2, {"doi", true}}}},
      {R"(not json)", false, {{0, {"text", false}}, {2, {"doi", true}}}},
      {R"({"type":"Connected","request_id":"r"})", false, {{0, {"text", false}}, {2, {"doi", true}}}},
      {R"({"event":"EndOfTurn","turn_index":0})", false, {{0, {"text", false}}, {2, {"doi", true}}}},
      {R"({"type":"TurnInfo","event":"EndOfTurn","turn_index":0,"trigger":"manual"})", true,
       {{0, {"text", true}}, {2, {"doi", true}}}},
  };
  for (const auto& s : steps) {
    // The value says whether reading should stop; a failed result is kept for the service's own
    // error events.
    auto applied = flux_event_apply(s.message, turns);
    ASSERT_TRUE(applied.ok()) << s.message;
    EXPECT_EQ(*applied, s.ends) << s.message;
    EXPECT_EQ(turns, s.after) << s.message;
  }
}

TEST(FluxEvents, ErrorEventsEndWithProviderErrors) {
  LangScope en{1};
  FluxTurns turns;
  auto with_code = flux_event_apply(R"({"type":"Error","code":"INVALID_AUDIO","description":"Bad audio."})", turns);
  ASSERT_FALSE(with_code.ok());
  EXPECT_EQ(with_code.error().code, "provider");
  EXPECT_EQ(with_code.error().message, "Deepgram Flux rejected the transcription: Bad audio. (INVALID_AUDIO).");
  // The code 5 isn't a string, so the parentheses stay empty, and the missing description is
  // replaced by a general text.
  auto bare = flux_event_apply(R"({"type":"Error","code":5})", turns);
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message, "Deepgram Flux rejected the transcription: unknown error ().");
  // The inner scope takes over from the English one, which shows that the text is chosen when the
  // event is applied.
  LangScope ro{0};
  auto romanian = flux_event_apply(R"({"type":"Error","description":"x"})", turns);
  EXPECT_EQ(romanian.error().message, "Deepgram Flux a refuzat transcrierea: x ().");
}

}  // namespace
}  // namespace corvane
