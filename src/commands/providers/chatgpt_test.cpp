/*
 * Answers the ChatGPT account's provider test with one fetch of its model list. The session is
 * checked first, and a fetch that succeeds is turned into the success sentence with the number of
 * models. An error from either step goes back to the caller as it came.
 */
#include "commands/providers/chatgpt_test.hpp"

#include <algorithm>

#include "providers/chatgpt/models.hpp"
#include "providers/chatgpt/not_connected.hpp"
#include "providers/defaults.hpp"
#include "providers/texts.hpp"

namespace corvane {

namespace {

[[gnu::noinline]] ProviderTestResult connected(ChatGptAuthState& st, const SecretVault& vault, std::size_t n) {
  const ChatGptStatus status = chatgpt::chatgpt_status_snapshot(st, vault);
  const std::string suffix = account_as_suffix(status.email).value_or("");
  // The count is capped, not wrapped: a size above 4294967295 is reported as 4294967295.
  return ProviderTestResult{0, i18n::tr(texts::kTestConnected, suffix, model_count_text(n)),
                            static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX))};
}

}  // namespace

Async<Result<ProviderTestResult>> chatgpt_account_test(std::shared_ptr<const ProviderHub>, ProviderContext ctx) {
  std::shared_ptr<ChatGptAuthState> st = ctx.account_session;
  // The session is dereferenced from here on, so a context without one has to end here.
  if (!st) co_return chatgpt_not_connected_error();
  chatgpt::ChatGptAuthConfig config = chatgpt::chatgpt_auth_config(ctx);
  if (auto usable = chatgpt::chatgpt_require_session(*st, config.vault); !usable) co_return std::move(usable).error();
  auto models = co_await chatgpt::chatgpt_models_fetch(config, st);
  if (!models) co_return std::move(models).error();
  co_return connected(*st, config.vault, models.value().size());
}

void chatgpt_account_test_install() { chatgpt_test_install(chatgpt_account_test); }

}  // namespace corvane
