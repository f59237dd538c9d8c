/*
 * Reads a Piper voice's JSON configuration and accepts it only when it names an espeak voice and
 * doesn't ask for other phonemes. piper_voice_config_parse loads the whole file and hands the text
 * to piper_voice_config_read, which fills the nested records and then makes the two checks the
 * field lists don't express. Each refusal there is an invalid-input error with a translated
 * message.
 */
#include "models/local_models/piper_config.hpp"

#include <fstream>
#include <system_error>

#include "i18n/text.hpp"

namespace corvane::local_models {

// Across these lists only code, name_english and num_speakers are marked json::Default; their
// struct defaults are two empty strings and one speaker.
CORVANE_JSON_FIELDS(PiperAudio, "PiperAudio", json::field<&PiperAudio::sample_rate>("sample_rate"))
CORVANE_JSON_FIELDS(PiperEspeak, "PiperEspeak", json::field<&PiperEspeak::voice>("voice"))
CORVANE_JSON_FIELDS(PiperLanguage, "PiperLanguage",
                    json::field<&PiperLanguage::code>("code", json::Default),
                    json::field<&PiperLanguage::name_english>("name_english", json::Default))
CORVANE_JSON_FIELDS(PiperInference, "PiperInference",
                    json::field<&PiperInference::noise_scale>("noise_scale"),
                    json::field<&PiperInference::length_scale>("length_scale"),
                    json::field<&PiperInference::noise_w>("noise_w"))
CORVANE_JSON_FIELDS(PiperConfig, "PiperConfig",
                    json::field<&PiperConfig::audio>("audio"),
                    json::field<&PiperConfig::espeak>("espeak"),
                    json::field<&PiperConfig::language>("language"),
                    json::field<&PiperConfig::num_speakers>("num_speakers", json::Default),
                    json::field<&PiperConfig::phoneme_id_map>("phoneme_id_map"),
                    json::field<&PiperConfig::inference>("inference"),
                    json::field<&PiperConfig::phoneme_type>("phoneme_type"))

namespace texts {
// The placeholder takes the JSON reader's own description, so each translation must keep its {}.
CORVANE_TEXT(kPiperConfigInvalid, "local_models.piper.config_invalid",
             "Fișierul de configurare al vocii Piper (.onnx.json) este invalid: {}",
             "The Piper voice configuration file (.onnx.json) is invalid: {}",
             "Il file di configurazione della voce Piper (.onnx.json) non è valido: {}",
             "El archivo de configuración de la voz Piper (.onnx.json) no es válido: {}");
CORVANE_TEXT(kPiperNoEspeak, "local_models.piper.no_espeak", "Configurarea vocii Piper nu specifică vocea espeak.",
             "The Piper voice configuration doesn't specify the espeak voice.",
             "La configurazione della voce Piper non specifica la voce espeak.",
             "La configuración de la voz Piper no especifica la voz espeak.");
CORVANE_TEXT(kPiperOtherPhonemes, "local_models.piper.other_phonemes",
             "Vocea Piper folosește un alt sistem de foneme decât espeak; nu este suportată.",
             "The Piper voice uses a phoneme system other than espeak; it isn't supported.",
             "La voce Piper usa un sistema di fonemi diverso da espeak; non è supportata.",
             "La voz Piper usa un sistema de fonemas distinto de espeak; no es compatible.");
}  // namespace texts

Result<PiperConfig> piper_voice_config_read(std::string_view text) {
  auto config = json::read_text<PiperConfig>(text);
  if (!config) return app_error_invalid_input(i18n::tr(texts::kPiperConfigInvalid, config.error().message));
  // A missing phoneme_type passes and is treated as espeak, while any other value, such as "text",
  // is refused. This comes before the espeak check so that a voice with another phoneme system
  // gets that message even when it has no espeak block either.
  if (config->phoneme_type && *config->phoneme_type != "espeak") {
    return app_error_invalid_input(i18n::tr(texts::kPiperOtherPhonemes));
  }
  // The espeak field is optional in the record, so its absence gets this specific message; past
  // this line callers can rely on it being present.
  if (!config->espeak) return app_error_invalid_input(i18n::tr(texts::kPiperNoEspeak));
  // Moves the record out of the Result, which avoids copying the phoneme map.
  return std::move(config).value();
}

Result<PiperConfig> piper_voice_config_parse(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are in the file, with no line-ending translation on
  // Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) return app_error_from_io(std::error_code(errno, std::generic_category()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return app_error_from_io(std::error_code(errno ? errno : EIO, std::generic_category()));
  return piper_voice_config_read(text);
}

}  // namespace corvane::local_models
