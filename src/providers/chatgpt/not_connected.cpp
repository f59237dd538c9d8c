#include "providers/chatgpt/not_connected.hpp"

#include "providers/chatgpt/state.hpp"
#include "providers/factories.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kChatgptNotConnected, "providers.chatgpt.not_connected",
             "Nu ești conectat cu ChatGPT. Conectează-te în Furnizori cloud → ChatGPT.",
             "You're not connected to ChatGPT. Connect in Cloud providers → ChatGPT.",
             "Non sei collegato a ChatGPT. Collegati in Fornitori cloud → ChatGPT.",
             "No estás conectado con ChatGPT. Conéctate en Proveedores en la nube → ChatGPT.");
}  // namespace texts

AppError chatgpt_not_connected_error() {
  return app_error_with_message(codes::missing_key, i18n::tr(texts::kChatgptNotConnected));
}

namespace {

// The language model of the ChatGPT account. Until the account sign-in
// brings its client, a signed-out account answers that it is not connected
// and any other state that the model isn't available in this version.
Result<std::shared_ptr<LanguageModel>> chatgpt_model(const ChatGptEndpoint& endpoint, const ProviderContext&) {
  if (!endpoint.account || endpoint.account->state() == ChatGptLoginState::signed_out) {
    return chatgpt_not_connected_error();
  }
  return provider_stage_unavailable("chatgpt", "LLM");
}

const LlmObjectRegistration kChatgpt{"chatgpt", chatgpt_model};

}  // namespace

}  // namespace corvane
