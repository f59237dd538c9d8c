#pragma once
// The voices a text-to-speech provider offers, optionally for one model:
// fixed and public lists without a key, the provider's own listing
// otherwise, and built-in lists for Gemini, Deepgram and Azure Speech when
// their listing fails.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "providers/provider.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane {

class ProviderHub;

// `not_found` outside the catalogue; empty for a provider without a
// text-to-speech stage.
Async<Result<std::vector<VoiceEntry>>> provider_voices_list(runtime::Runtime& rt,
                                                            std::shared_ptr<const ProviderHub> hub,
                                                            ProviderContext ctx, std::string id,
                                                            std::optional<std::string> model);

}  // namespace corvane
