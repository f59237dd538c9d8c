#include "providers/chatgpt/not_connected.hpp"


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

}  // namespace corvane
