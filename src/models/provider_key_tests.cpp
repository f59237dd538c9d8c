/*
 * Stores the outcome of provider key tests, marks the key that was tested, and turns a stored test
 * into the form the interface reads. The refusal status is not stored but derived from the phrase
 * code each time a test is shown.
 */
#include "models/provider_key_tests.hpp"

#include "models/mcp/digest.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(ProviderKeyTest, "ProviderKeyTest",
                    json::field<&ProviderKeyTest::passed>("passed"),
                    json::field<&ProviderKeyTest::at_ms>("at_ms"),
                    json::field<&ProviderKeyTest::latency_ms>("latency_ms"),
                    json::field<&ProviderKeyTest::words>("words"),
                    json::field<&ProviderKeyTest::key_mark>("key_mark"))
CORVANE_JSON_REGISTER(ProviderKeyTest);

CORVANE_JSON_FIELDS(ProviderKeyTests, "ProviderKeyTests", json::field<&ProviderKeyTests::tests>("tests"))
CORVANE_JSON_REGISTER(ProviderKeyTests);

std::string provider_key_mark(std::string_view provider, std::string_view key) {
  std::string text = "corvane key test";
  // The zero bytes keep the parts apart: without them "ab" with "c" and "a" with "bc" would give
  // the same mark. Changing this text or the length below makes marks already stored stop
  // matching.
  text += '\0';
  text += provider;
  text += '\0';
  text += key;
  return mcp_sha256_hex(text, 8);
}

std::optional<std::uint32_t> provider_key_test_refusal(const ProviderKeyTest& test) {
  if (test.passed) return std::nullopt;
  const i18n::Phrase& w = test.words;
  if (w.code == "providers.error_credit") return 402;
  if (w.code == "providers.error_access") return 403;
  // as the key's own card words it too
  if (w.code != "providers.error_key" && w.code != "providers.error_key_here") return std::nullopt;
  // "{provider} rejected the API key ({status}). …"
  if (w.args.size() > 1 && w.args[1].is_number_unsigned()) return w.args[1].get<std::uint32_t>();
  return 401;
}

ProviderKeyTestShown provider_key_test_shown(const ProviderKeyTest& test) {
  // Filled by position, so the order must follow the members of ProviderKeyTestShown; the empty
  // braces are texts, filled next.
  ProviderKeyTestShown out{test.passed, test.latency_ms, test.at_ms, {}, provider_key_test_refusal(test)};
  for (std::uint8_t lang = 0; lang < 4; ++lang) out.texts.push_back(i18n::phrase_text(test.words, lang));
  return out;
}

}  // namespace corvane
