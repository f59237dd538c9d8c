#pragma once
// Shared bits of the transcription client tests: running an operation to
// its end, clips of a given length, and reading what the fake provider
// recorded of requests, forms and websocket frames.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "providers/provider.hpp"
#include "runtime/runtime.hpp"

namespace corvane::stt_test {

using njson = nlohmann::json;

struct LangScope {
  explicit LangScope(std::uint8_t lang) { ui_language_set(lang); }
  ~LangScope() { ui_language_set(UiLanguage::Ro); }
};

inline njson route(std::string method, std::string path, njson extra) {
  extra["method"] = std::move(method);
  extra["path"] = std::move(path);
  return extra;
}

template <typename T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> body) {
  return rt.spawn(std::move(body)).wait();
}

inline Result<Transcript> transcribe(runtime::Runtime& rt, const SpeechToText& stt, AudioClip clip,
                                     TranscribeOptions options) {
  return run(rt, [](const SpeechToText* s, AudioClip c, TranscribeOptions o) -> Async<Result<Transcript>> {
    auto op = s->transcribe(std::move(c), std::move(o));
    co_return co_await std::move(op);
  }(&stt, std::move(clip), std::move(options)));
}

// `ms` milliseconds of a ramp at `rate`.
inline AudioClip clip_ms(std::uint32_t rate, std::uint32_t ms) {
  AudioClip c;
  c.sample_rate = rate;
  c.samples.resize(std::size_t(rate) * ms / 1000);
  for (std::size_t i = 0; i < c.samples.size(); ++i) c.samples[i] = std::int16_t((i * 37) % 2000 - 1000);
  return c;
}

inline TranscribeOptions opts(std::string model, std::optional<std::string> language,
                              std::vector<SttTerm> vocabulary = {}, std::optional<std::string> prompt = {}) {
  return TranscribeOptions{std::move(model), std::move(language), std::move(vocabulary), std::move(prompt)};
}

// A string member of a recorded line; empty when absent (or when the line
// was read while the fake was still writing it).
inline std::string field(const njson& line, const char* name) {
  if (!line.is_object()) return {};
  auto it = line.find(name);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline std::vector<njson> requests_to(const testing::FakeProvider& fake, std::string_view path) {
  std::vector<njson> out;
  for (auto& r : fake.requests())
    if (r["path"] == path) out.push_back(r);
  return out;
}

// The websocket frames the fake received, in order.
inline std::vector<njson> ws_frames(const testing::FakeProvider& fake) {
  std::vector<njson> out;
  for (auto& l : fake.log())
    if (l.contains("ws")) out.push_back(l);
  return out;
}

// The recorded multipart forms, in order.
inline std::vector<njson> forms(const testing::FakeProvider& fake) {
  std::vector<njson> out;
  for (auto& l : fake.log())
    if (l.contains("form")) out.push_back(l["form"]);
  return out;
}

inline std::optional<njson> form_field(const njson& form, std::string_view name) {
  for (const auto& part : form)
    if (part["name"] == name) return part;
  return std::nullopt;
}

}  // namespace corvane::stt_test
