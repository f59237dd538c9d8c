#pragma once
// The last test of each provider's key, kept on this computer so that a key
// reads "Connected" after a restart only when its last test passed: the
// outcome, unworded (it is worded again in the language of the moment it is
// shown), and a mark of the key it tested, so that a key changed or
// imported since reads as not tested.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/phrase.hpp"
#include "json/record.hpp"
#include "models/provider_catalogue.hpp"

namespace corvane {

struct ProviderKeyTest {
  bool passed = false;
  std::int64_t at_ms = 0;
  std::uint32_t latency_ms = 0;
  i18n::Phrase words;    // the detail of a passed test, the error of a failed one
  std::string key_mark;  // provider_key_mark of the key tested
  bool operator==(const ProviderKeyTest&) const = default;
};
CORVANE_JSON_RECORD(ProviderKeyTest);

// By provider id.
struct ProviderKeyTests {
  std::map<std::string, ProviderKeyTest> tests;
  bool operator==(const ProviderKeyTests&) const = default;
};
CORVANE_JSON_RECORD(ProviderKeyTests);

// A short one-way mark of a stored key (8 bytes of SHA-256 over the
// provider id and the key): enough to tell that the key changed, nothing to
// learn the key from.
std::string provider_key_mark(std::string_view provider, std::string_view key);

// The HTTP status with which the provider refused the key in this test
// (401, 403: the key; 402: no credit left), read from its words; none for a
// passed test or one that failed otherwise (unreachable, late, a model).
std::optional<std::uint32_t> provider_key_test_refusal(const ProviderKeyTest& test);

// The test as the interface reads it, its words in the four languages.
ProviderKeyTestShown provider_key_test_shown(const ProviderKeyTest& test);

}  // namespace corvane
