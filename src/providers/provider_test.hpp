#pragma once
// The test of one provider's stored key (or the ChatGPT sign-in): one small
// real request, answered with a sentence about what it found, how long it
// took and, where a model list was fetched, how many models it holds. The
// command `provider_test` and the alerts' periodic health check both await
// it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "i18n/phrase.hpp"
#include "json/record.hpp"
#include "providers/provider.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane {

class ProviderHub;

struct ProviderTestResult {
  std::uint32_t latency_ms = 0;
  std::string detail;
  std::optional<std::uint32_t> models_count;  // null: the test fetched no model list
  // The detail unworded, when the catalogue made it. Not part of the value.
  std::optional<i18n::Phrase> words;
  bool operator==(const ProviderTestResult&) const = default;
};
CORVANE_JSON_RECORD(ProviderTestResult);

// What `provider_test` answers: the result, and its detail in each
// interface language (ro, en, it, es) so that a line kept on screen reads
// in the language of the moment; a detail without its phrase is the same
// text four times.
struct ProviderTestAnswer {
  std::uint32_t latency_ms = 0;
  std::string detail;
  std::optional<std::uint32_t> models_count;
  std::vector<std::string> details;
};
CORVANE_JSON_RECORD(ProviderTestAnswer);
ProviderTestAnswer provider_test_answer(const ProviderTestResult& result);

// The test chosen by the id; `not_found` outside the catalogue and
// `coming_soon` before any request for the providers not offered yet.
Async<Result<ProviderTestResult>> provider_test(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                                ProviderContext ctx, std::string id);

// The ChatGPT account's test, until the sign-in installs its own: the
// not-connected error while the account isn't connected, else the account's
// model list through its language-model client.
using ChatGptTestFn =
    std::function<Async<Result<ProviderTestResult>>(std::shared_ptr<const ProviderHub> hub, ProviderContext ctx)>;
void chatgpt_test_install(ChatGptTestFn test);

// "The key works", "{} works · {}" and the other sentences of the tests.
namespace texts {
extern const i18n::Text kTestKeyWorksCount;
extern const i18n::Text kTestCompatDetail;
extern const i18n::Text kTestKeyWorks;
extern const i18n::Text kTestLocalResponds;
extern const i18n::Text kTestConnected;
extern const i18n::Text kTestNotAvailableYet;
}  // namespace texts

}  // namespace corvane
