#pragma once
// A sample of a text-to-speech stage before it is saved on an agent: the
// stage's provider object speaks one short phrase, the streamed audio is
// collected into one WAV file (Base64) with the time to the first audio and
// the total time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "providers/provider.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane {

class ProviderHub;

struct VoicePreview {
  std::string wav_b64;
  std::uint32_t sample_rate = 0;
  std::uint32_t duration_ms = 0;
  std::uint32_t first_audio_ms = 0;
  std::uint32_t total_ms = 0;
  bool operator==(const VoicePreview&) const = default;
};
CORVANE_JSON_RECORD(VoicePreview);

// The phrase spoken when no text is given: by the primary code of the
// language (en, it, es), Romanian otherwise and without a language.
std::string voice_preview_default_phrase(const std::optional<std::string>& language);
// The speaking speed of a preview: 1.0 for none, zero, a negative or a value
// that is not finite; otherwise within 0.8 .. 1.6.
float voice_preview_speed(std::optional<double> speed);

// At most this much audio is kept (ten minutes at the collected rate); a
// longer sample fails as a broken answer.
inline constexpr std::uint32_t kVoicePreviewMaxSeconds = 600;

Async<Result<VoicePreview>> voice_preview_run(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                              ProviderContext ctx, StageConfig stage,
                                              std::optional<std::string> language, std::optional<std::string> text,
                                              std::optional<double> speed);

namespace texts {
extern const i18n::Text kPreviewTooLong;
extern const i18n::Text kPreviewTimeout;
extern const i18n::Text kPreviewNoSound;
}  // namespace texts

}  // namespace corvane
