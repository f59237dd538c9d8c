#pragma once
// The ChatGPT account tests' world: a vault on a memory store, the account
// state, an HTTP client and a runtime (their clock may be a manual one), and
// the fake authorization server of tests/peers/providers/chatgpt_auth.py.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/chatgpt/store.hpp"
#include "providers/http/client.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "util/base64.hpp"
#include "util/percent.hpp"

namespace corvane::chatgpt_test {

using njson = nlohmann::json;

inline testing::FakeProviderOptions auth_fake(njson settings = njson::object(), bool tls = false) {
  testing::FakeProviderOptions o;
  o.providers = {"chatgpt_auth"};
  o.settings = {{"chatgpt_auth", std::move(settings)}};
  o.tls = tls;
  return o;
}

struct Account {
  // The runtime's clock and the HTTP client's, each the system's when none.
  explicit Account(runtime::Clock* clock = nullptr, std::string ca_pem = {}, runtime::Clock* http_clock = nullptr)
      : rt(runtime::RuntimeOptions{2, 2, clock}), http(options(http_clock ? http_clock : clock, std::move(ca_pem))) {
    vault = secret_vault_with_store(store);
  }
  ~Account() { rt.shutdown(); }

  static HttpClientOptions options(runtime::Clock* clock, std::string ca_pem) {
    HttpClientOptions o;
    o.clock = clock;
    o.extra_ca_pem = std::move(ca_pem);
    return o;
  }
  // As the program makes it: vault work on the runtime's blocking pool.
  chatgpt::ChatGptAuthConfig config(const std::string& base) {
    return chatgpt::ChatGptAuthConfig{vault, http, base, base, &rt};
  }
  std::optional<std::string> secret(std::string_view name) {
    auto v = secret_get(vault, name);
    EXPECT_TRUE(v.ok());
    return v.ok() ? v.value() : std::nullopt;
  }
  void put(std::string_view name, std::string_view value) { ASSERT_TRUE(secret_set(vault, name, value).ok()); }

  // GET of an address without following its redirect: status and Location.
  std::pair<int, std::string> get_location(const std::string& url) {
    return rt.block_on([](HttpClient http, std::string url) -> Async<std::pair<int, std::string>> {
      auto sent = co_await http.send(HttpRequest::get(url));
      if (!sent) co_return std::pair<int, std::string>{0, sent.error().description};
      auto loc = sent->header("location");
      (void)co_await sent->read_all();
      co_return std::pair<int, std::string>{sent->status(), loc ? std::string(*loc) : std::string()};
    }(http, url));
  }
  // POST of a JSON body; the answer parsed.
  njson post_json(const std::string& url, const njson& body) {
    return rt.block_on([](HttpClient http, std::string url, std::string body) -> Async<njson> {
      auto sent = co_await http.send(HttpRequest::post(url).bytes(body, "application/json"));
      if (!sent) co_return njson();
      auto text = co_await sent->read_all();
      co_return text ? njson::parse(text.value()) : njson();
    }(http, url, body.dump()));
  }

  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  SecretVault vault;
  ChatGptAuthState state;
  runtime::Runtime rt;
  HttpClient http;
};

// The query of an address as a map (the last value of a repeated key).
inline std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  const auto q = url.find('?');
  if (q == std::string::npos) return out;
  auto pairs = util::form_decode(url.substr(q + 1));
  if (pairs) for (auto& [k, v] : *pairs) out[k] = v;
  return out;
}

// Requests the fake recorded for a path.
inline std::vector<njson> requests_to(const testing::FakeProvider& fake, std::string_view path) {
  std::vector<njson> out;
  for (auto& r : fake.requests())
    if (r["path"] == path) out.push_back(r);
  return out;
}

struct LanguageScope {
  explicit LanguageScope(UiLanguage lang) { ui_language_set(lang); }
  ~LanguageScope() { ui_language_set(UiLanguage::Ro); }
};

}  // namespace corvane::chatgpt_test
