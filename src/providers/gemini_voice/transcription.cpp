/*
 * Sends one recorded utterance to Gemini as a WAV file inside a JSON body and returns the cleaned
 * transcript. The model's name decides the shape of the body: a dedicated transcription model gets
 * language and vocabulary as settings, any other model gets them written into a prompt. Both kinds
 * of answer take the same path: gemini_response_text finds the text, then gemini_transcript_clean
 * removes what a model adds around it and turns descriptions of silence into an empty string. An
 * empty transcript is therefore a normal result, not an error.
 */
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "audio/convert.hpp"
#include "providers/gemini_voice/gemini_voice.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"
#include "providers/openai/speech.hpp"
#include "providers/speech/vocabulary.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kGeminiStageListens, "providers.gemini_voice.stage_listens", "Ascultă", "Listens", "Ascolta", "Escucha");
CORVANE_TEXT(kGeminiTranscribeFailed, "providers.gemini_voice.transcribe_failed", "Gemini nu a putut transcrie: {}",
             "Gemini couldn't transcribe: {}", "Gemini non è riuscito a trascrivere: {}",
             "Gemini no ha podido transcribir: {}");
}  // namespace texts

namespace {

constexpr std::size_t kMaxTerms = 100;

// The transcription instruction's wording in one language.
struct PromptLanguage {
  std::string_view language_sentence;
  std::string_view instruction;
  std::string_view templ;
  // Starts with a space and forms its own sentence, since it is appended to the filled templ only
  // when there are terms.
  std::string_view vocabulary;
  std::string_view context_label;
};

constexpr std::string_view kRomanianTemplate =
    "Ești un sistem de transcriere pentru apeluri telefonice. Scrie EXACT cuvintele rostite în înregistrare, cu "
    "diacritice și punctuație, fără să le traduci, să le corectezi, să le completezi sau să le comentezi. {} Dacă nu "
    "se aude vorbire (liniște, zgomot, muzică), răspunde cu un text gol. Răspunde doar cu transcrierea, fără "
    "ghilimele și fără prefixe.";
constexpr std::string_view kRomanianVocabulary = " Cuvinte care pot apărea (scrie-le exact așa dacă le auzi): {}.";

// Without a tag, or with a language that has no wording of its own such as "fr", the Romanian
// wording is used with a sentence asking for the language being spoken. The views point at
// literals, so the result stays valid after the call.
PromptLanguage prompt_language(const std::optional<std::string>& tag) {
  const std::string code = tag ? language_primary_code(*tag) : std::string();
  if (code == "en") {
    return {"The speech is in English.", "Transcribe the recording.",
            "You are a transcription system for phone calls. Write EXACTLY the words spoken in the recording, with "
            "punctuation, without translating, correcting, completing or commenting on them. {} If there is no speech "
            "(silence, noise, music), reply with empty text. Reply only with the transcript, without quotes and "
            "without prefixes.",
            " Words that may come up (write them exactly like this if you hear them): {}.", "Context"};
  }
  if (code == "it") {
    return {"Il parlato è in italiano.", "Trascrivi la registrazione.",
            "Sei un sistema di trascrizione per chiamate telefoniche. Scrivi ESATTAMENTE le parole pronunciate nella "
            "registrazione, con accenti e punteggiatura, senza tradurle, correggerle, completarle o commentarle. {} Se "
            "non si sente parlare (silenzio, rumore, musica), rispondi con un testo vuoto. Rispondi solo con la "
            "trascrizione, senza virgolette e senza prefissi.",
            " Parole che possono comparire (scrivile esattamente così se le senti): {}.", "Contesto"};
  }
  if (code == "es") {
    return {"El habla está en español.", "Transcribe la grabación.",
            "Eres un sistema de transcripción para llamadas telefónicas. Escribe EXACTAMENTE las palabras pronunciadas "
            "en la grabación, con tildes y puntuación, sin traducirlas, corregirlas, completarlas ni comentarlas. {} Si "
            "no se oye habla (silencio, ruido, música), responde con un texto vacío. Responde solo con la "
            "transcripción, sin comillas y sin prefijos.",
            " Palabras que pueden aparecer (escríbelas exactamente así si las oyes): {}.", "Contexto"};
  }
  if (code == "ro") {
    return {"Vorbirea este în limba română.", "Transcrie înregistrarea.", kRomanianTemplate, kRomanianVocabulary,
            "Context"};
  }
  return {"Transcrie în limba în care se vorbește.", "Transcrie înregistrarea.", kRomanianTemplate,
          kRomanianVocabulary, "Context"};
}

std::string base64_encode(std::string_view bytes) {
  // Base64 makes 4 characters of each group of up to 3 bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing zero byte, which lands on the string's own terminator
  // and is not part of the returned count.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(n));
  return out;
}

// The texts of the items of `list` whose "type" (default `kind`) is "text".
std::string texts_of(const json::Value& list) {
  std::string out;
  for (const auto& item : list) {
    auto type = llm_stream::string_member(item, "type");
    if (type && *type != "text") continue;
    if (auto text = llm_stream::string_member(item, "text")) out += *text;
  }
  return out;
}

// The text with the first `n` bytes cut and the rest trimmed.
std::string cut_front(std::string_view text, std::size_t n) { return std::string(util::trim(text.substr(n))); }

// The fold key without leading and trailing characters that are neither
// letters nor numbers.
std::string marker_key(std::string_view text) {
  const std::string key = speech::term_fold_key(text);
  // begin at the key's size and end at 0 mean that no letter or number was seen, which yields an
  // empty result. For the key "*music*" begin becomes 1 and end 6, leaving "music"; whatever
  // stands between the first and last letter, such as spaces, stays.
  std::size_t begin = key.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < key.size();) {
    util::Utf8Char ch = util::utf8_next(key, i);
    if (ch.valid && speech::is_letter_or_number(ch.code)) {
      if (begin == key.size()) begin = i;
      end = i + ch.size;
    }
    i += ch.size;
  }
  return begin < end ? key.substr(begin, end - begin) : std::string();
}

}  // namespace

std::string gemini_listens_word() { return i18n::tr(texts::kGeminiStageListens); }

std::string gemini_language_code(std::string_view tag) {
  std::string code(util::trim(tag));
  // A tag with a region is passed on with its case untouched, so "ro-MD" stays as it is, while
  // "RO" becomes "ro-RO". Other bare codes go out without a region: "IT" becomes "it".
  if (code.find('-') != std::string::npos) return code;
  code = util::ascii_lower(code);
  if (code == "ro") return "ro-RO";
  if (code == "en") return "en-US";
  return code;
}

std::vector<std::string> gemini_vocabulary_terms(const TranscribeOptions& options) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const SttTerm& term : options.vocabulary) {
    std::string text = speech::single_spaced(term.text);
    // Terms are compared by fold key but kept as written, so the first spelling of a duplicate
    // wins. An empty text is rejected before it can enter seen.
    if (text.empty() || !seen.insert(speech::term_fold_key(text)).second) continue;
    out.push_back(std::move(text));
    // The cap counts kept terms, not read ones: 120 entries with 30 duplicates give 90 terms and
    // do not reach it.
    if (out.size() >= kMaxTerms) break;
  }
  return out;
}

std::string gemini_transcribe_prompt(const TranscribeOptions& options) {
  const PromptLanguage lang = prompt_language(options.language);
  // The wording is chosen at run time, so fmt cannot check it while compiling: a templ with more
  // than one {} would throw here. Terms and context are passed as arguments, not as format text,
  // so braces in them stay plain characters.
  std::string out = fmt::format(fmt::runtime(lang.templ), lang.language_sentence);
  const auto terms = gemini_vocabulary_terms(options);
  if (!terms.empty()) out += fmt::format(fmt::runtime(lang.vocabulary), fmt::join(terms, ", "));
  if (options.prompt) {
    std::string_view context = util::trim(*options.prompt);
    if (!context.empty()) out += fmt::format(" {}: {}", lang.context_label, context);
  }
  return out;
}

json::Value gemini_transcribe_request(const AudioClip& clip, const TranscribeOptions& options) {
  std::string model(util::trim(options.model));
  if (model.empty()) model = kGeminiDefaultSttModel;
  json::Value audio = json::Value::object();
  // The whole clip travels inside the JSON, a third larger than its bytes: 160,000 samples of 16
  // bits are 320,000 bytes and become about 427,000 characters.
  audio["data"] = base64_encode(engine::audio::wav_from_pcm16(clip.samples, clip.sample_rate));
  audio["mime_type"] = "audio/wav";
  audio["type"] = "audio";
  json::Value body = json::Value::object();
  // The test is case-sensitive and looks anywhere in the name. In this branch options.prompt is
  // not used, and a missing language or an empty vocabulary leaves its setting out.
  if (model.find("transcribe") != std::string::npos) {
    json::Value config = json::Value::object();
    auto terms = gemini_vocabulary_terms(options);
    if (!terms.empty()) {
      json::Value list = json::Value::array();
      for (auto& t : terms) list.push_back(std::move(t));
      config["custom_vocabulary"] = std::move(list);
    }
    if (options.language) {
      config["language_codes"] = json::Value::array({json::Value(gemini_language_code(*options.language))});
    }
    body["generation_config"] = json::Value{{"transcription_config", std::move(config)}};
    body["input"] = json::Value::array({std::move(audio)});
    body["model"] = std::move(model);
    return body;
  }
  const PromptLanguage lang = prompt_language(options.language);
  json::Value instruction = json::Value::object();
  instruction["text"] = std::string(lang.instruction);
  instruction["type"] = "text";
  json::Value generation = json::Value::object();
  // Temperature 0 asks for the most likely wording instead of a varied one.
  generation["temperature"] = 0;
  generation["thinking_level"] = "low";
  body["generation_config"] = std::move(generation);
  body["input"] = json::Value::array({std::move(instruction), std::move(audio)});
  body["model"] = std::move(model);
  body["system_instruction"] = gemini_transcribe_prompt(options);
  return body;
}

std::string gemini_response_text(const json::Value& answer) {
  // The first layout found decides: a steps array without any text returns an empty string and
  // does not fall through to outputs or output_text. A step without a type is taken as model
  // output.
  if (const json::Value* steps = llm_stream::member(answer, "steps"); steps && steps->is_array()) {
    std::string out;
    for (const auto& step : *steps) {
      auto type = llm_stream::string_member(step, "type");
      if (type && *type != "model_output") continue;
      const json::Value* content = llm_stream::member(step, "content");
      if (content && content->is_array()) out += texts_of(*content);
    }
    return out;
  }
  if (const json::Value* outputs = llm_stream::member(answer, "outputs"); outputs && outputs->is_array()) {
    return texts_of(*outputs);
  }
  return llm_stream::string_member(answer, "output_text").value_or(std::string());
}

std::string gemini_transcript_clean(std::string_view raw) {
  std::string text(util::trim(raw));
  // Prefixes are compared with ASCII case ignored on the text itself, so a
  // cut never splits a character.
  static constexpr std::string_view kPrefixes[] = {"transcriere:", "transcrierea:", "transcript:", "transcription:",
                                                   "text:"};
  // Each prefix is tried once, in table order, so "Transcript: text: Da" loses both while "Text:
  // transcript: Da" loses only the first.
  for (std::string_view prefix : kPrefixes) {
    if (text.size() >= prefix.size() && util::ascii_lower(std::string_view(text).substr(0, prefix.size())) == prefix) {
      text = cut_front(text, prefix.size());
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kQuotes = {{
      {"\"", "\""}, {"„", "”"}, {"“", "”"}, {"«", "»"}, {"'", "'"},
  }};
  for (const auto& [open, close] : kQuotes) {
    // The length test keeps a lone " from matching as both opening and closing mark, where the
    // size minus both marks would wrap below zero. Sizes are in bytes: „Da” has 8, and 8 - 3 - 3
    // leaves the 2 of Da.
    if (util::utf8_length(text) >= 2 && text.starts_with(open) && text.ends_with(close)) {
      text = std::string(util::trim(std::string_view(text).substr(open.size(), text.size() - open.size() - close.size())));
    }
  }
  if (text.empty()) return text;
  // Bracketed text such as "[inaudible]" or "(muzică)" is taken as a note about the sound, not as
  // speech; only the first and last characters are looked at, which needs the test for an empty
  // text above.
  if ((text.front() == '(' && text.back() == ')') || (text.front() == '[' && text.back() == ']')) return {};
  static constexpr std::string_view kNoSpeech[] = {
      "nimic",     "noise",      "music",     "zgomot",        "muzica",     "liniste",         "silence",
      "no speech", "inaudible", "nu se aude", "fara vorbire", "neinteligibil", "nu se aude nimic",
  };
  // The key serves only for comparison, and the text is returned as written. The whole key must
  // equal a marker, so "Music." is dropped but "Music, please" is kept; a text of punctuation
  // alone has an empty key and is dropped as well.
  const std::string key = marker_key(text);
  if (key.empty()) return {};
  for (std::string_view marker : kNoSpeech)
    if (key == marker) return {};
  return text;
}

Async<Result<Transcript>> GeminiVoice::transcribe(AudioClip clip, TranscribeOptions options) const {
  json::Value body = gemini_transcribe_request(clip, options);
  const std::string model = body["model"].get<std::string>();
  HttpRequest req = HttpRequest::post(speech::base_join(ep_.base, "/interactions")).answer_only();
  req.header("x-goog-api-key", ep_.key);
  req.header("Api-Revision", std::string(kGeminiApiRevision));
  req.json(body);
  req.with_timeout(std::chrono::seconds(30));
  auto send = http_send_json(ep_.http, std::move(req), std::string(kGeminiVoiceLabel));
  auto answer = co_await std::move(send);
  if (!answer) co_return gemini_voice_error_map(std::move(answer).error(), gemini_listens_word(), model);
  // An answer can pass the HTTP check and still hold an error; it is reported with its own message
  // and does not go through gemini_voice_error_map.
  if (const json::Value* error = llm_stream::member(*answer, "error")) {
    auto message = llm_stream::string_member(*error, "message");
    co_return app_error_with_message(
        codes::provider,
        i18n::tr(texts::kGeminiTranscribeFailed, message ? *message : llm_stream::unknown_error_words()));
  }
  Transcript t;
  t.text = gemini_transcript_clean(gemini_response_text(*answer));
  // The language is the one the caller asked for, not one detected, and the duration is computed
  // from the clip; neither is read from the answer.
  t.language = options.language;
  t.duration_ms = clip_duration_ms(clip.samples.size(), clip.sample_rate);
  co_return t;
}

}  // namespace corvane
