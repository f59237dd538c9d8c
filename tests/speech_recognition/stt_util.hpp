#pragma once
// Shared bits of the speech recognition tests: a fake provider with a
// manual clock behind the provider HTTP client, running operations to their
// end, clips, and the websocket frames the fake recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "base/log.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace corvane::stt_test {

using njson = nlohmann::json;
using namespace std::chrono_literals;

struct LangScope {
  explicit LangScope(UiLanguage lang) { ui_language_set(lang); }
  ~LangScope() { ui_language_set(UiLanguage::Ro); }
};

template <typename T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> body) {
  return rt.spawn(std::move(body)).wait();
}

// A fake with the given modules and settings, a manual clock behind the
// HTTP client (so every deadline of the clients is the test's to move), and
// a runtime.
struct World {
  explicit World(testing::FakeProviderOptions opts) : fake(std::move(opts)), http(client_options()) {}

  HttpClientOptions client_options() {
    HttpClientOptions o;
    o.clock = &clock;
    o.extra_ca_pem = fake.ca_pem_if_tls();
    return o;
  }
  ProviderEndpoint endpoint(std::string key = "test-key") const {
    return ProviderEndpoint{fake.base(), std::move(key), http, 1.0f};
  }

  runtime::ManualClock clock;
  testing::FakeProvider fake;
  runtime::Runtime rt;
  // Gone before the runtime: its idle connections belong to the runtime's
  // I/O context.
  HttpClient http;
};

inline testing::FakeProviderOptions fake_with(std::vector<std::string> modules, njson settings = njson::object(),
                                              njson routes = njson::array(), bool tls = false) {
  testing::FakeProviderOptions o;
  o.providers = std::move(modules);
  o.settings = std::move(settings);
  o.routes = std::move(routes);
  o.tls = tls;
  return o;
}

inline Result<Transcript> transcribe(World& w, const SpeechToText& stt, AudioClip clip, TranscribeOptions options = {}) {
  return run(w.rt, [](const SpeechToText* s, AudioClip c, TranscribeOptions o) -> Async<Result<Transcript>> {
    auto op = s->transcribe(std::move(c), std::move(o));
    co_return co_await std::move(op);
  }(&stt, std::move(clip), std::move(options)));
}

// `n` samples of a tone at `rate`.
inline std::vector<std::int16_t> tone(std::size_t n, std::uint32_t rate = 16000) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::int16_t(6000 * std::sin(2 * M_PI * 440 * double(i) / rate));
  return out;
}

// The websocket frames the fake received, as "text:DATA", "binary:LEN",
// "close", in order; only those of connection `conn` when given.
inline std::vector<std::string> frames(const testing::FakeProvider& fake, std::optional<int> conn = std::nullopt) {
  std::vector<std::string> out;
  for (const auto& l : fake.log()) {
    if (!l.contains("ws")) continue;
    if (conn && l["conn"] != *conn) continue;
    const std::string kind = l["ws"];
    if (kind == "text") out.push_back("text:" + l["data"].get<std::string>());
    else if (kind == "binary") out.push_back("binary:" + std::to_string(l["len"].get<int>()));
    else out.push_back(kind);
  }
  return out;
}

// Upgrade requests (and other requests) the fake saw for `path`.
inline std::size_t requests_to(const testing::FakeProvider& fake, std::string_view path) {
  std::size_t n = 0;
  for (const auto& r : fake.requests())
    if (r["path"] == path) ++n;
  return n;
}

// Polls (real time, in small steps) until `pred` holds; false after `limit`.
template <typename P>
bool eventually(P pred, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Records of the Soniox target holding `words`, at `level`.
inline std::vector<std::string> logged(const log::Capture& cap, log::Level level, std::string_view words) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.level == level && r.target == "corvane_lib::providers::soniox" && r.text.find(words) != std::string::npos)
      out.push_back(r.text);
  return out;
}

}  // namespace corvane::stt_test
