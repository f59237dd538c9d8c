#pragma once
// The provider test of the ChatGPT account: the session check, the
// account's model list (served from the half-hour cache when it may be) and
// the account's e-mail in the sentence.
#include <memory>

#include "providers/provider_test.hpp"

namespace corvane {

Async<Result<ProviderTestResult>> chatgpt_account_test(std::shared_ptr<const ProviderHub> hub, ProviderContext ctx);

// Puts chatgpt_account_test in place of the stand-in test (the programs
// call it at start-up).
void chatgpt_account_test_install();

}  // namespace corvane
