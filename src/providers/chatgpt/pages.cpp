#include "providers/chatgpt/pages.hpp"

#include "i18n/language.hpp"
#include "i18n/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kSigninDone, "providers.chatgpt.page.done_text",
             "Conectarea la ChatGPT a ajuns înapoi în Corvane. Poți închide această fereastră și reveni în aplicație.",
             "Your ChatGPT connection is back in Corvane. You can close this window and return to the app.",
             "Il collegamento a ChatGPT è tornato in Corvane. Puoi chiudere questa finestra e tornare all'app.",
             "La conexión con ChatGPT ha vuelto a Corvane. Puedes cerrar esta ventana y volver a la app.");
}  // namespace texts

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string signin_result_page(std::string_view title, std::string_view message) {
  const std::string t = html_escape(title);
  std::string page = "<!doctype html><html lang=\"";
  page += ui_language_code(ui_language_current());
  page += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\"><title>Corvane · ";
  page += t;
  page += "</title><style>body{font:16px -apple-system,system-ui,sans-serif;max-width:520px;margin:15vh auto;"
          "padding:0 16px;color:#1d1d1f}h1{font-size:20px}@media(prefers-color-scheme:dark){body{background:#1c1c1e;"
          "color:#f2f2f7}}</style></head><body><h1>";
  page += t;
  page += "</h1><p>";
  page += html_escape(message);
  page += "</p></body></html>";
  return page;
}

std::string signin_done_text() { return i18n::tr(texts::kSigninDone); }

}  // namespace corvane
