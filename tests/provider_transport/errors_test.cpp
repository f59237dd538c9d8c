// Provider failures turned into error records: status and body markers,
// the provider's own explanation, and transport failures.
#include <gtest/gtest.h>

#include <array>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "json/value.hpp"
#include "providers/errors.hpp"
#include "util/net_error_text.hpp"

namespace corvane {
namespace {

// Checks how a provider failure becomes an error code and a sentence in the interface language,
// starting from an HTTP status with its body, from a transport failure, or from a raw socket or
// TLS error code. The two functions that dig the provider's own explanation out of a JSON body are
// tested by themselves as well. The language is set by a global call and is not an argument of the
// functions under test, so tests that compare translated text hold a LangScope while they compare.
// Its destructor puts Romanian back, whatever was set before, so later tests start from the same
// language.
struct LangScope {
  explicit LangScope(std::uint8_t lang) { ui_language_set(lang); }
  ~LangScope() { ui_language_set(UiLanguage::Ro); }
};

// Markers in the body outrank the status: a 429 alone is rate_limited, but with insufficient_quota
// it becomes no_credit, and a 400 carrying API_KEY_INVALID becomes unauthorized. Matching ignores
// case, as "BiLLing" shows, and a credit marker wins even over a 401. Without markers the status
// decides: 408 and 504 are timeouts, other statuses here from 500 up are temporary problems, even
// 600, and 300 or 418 fall to the general rejection.
TEST(ProviderErrorFromResponse, StatusAndMarkersChooseCodeAndText) {
  LangScope en(1);
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string code;
    std::string message;
  };
  const std::string long301(301, 'x');
  // The provider's explanation follows a "Details:" label, except after the general "rejected the
  // request" sentence, where it stands directly: 418 with " as sent " ends in "(418). as sent",
  // trimmed. A body that is not JSON still feeds the markers but adds no explanation, so
  // "Payment_Required: top up" gives the credit text alone.
  const Case cases[] = {
      {401, R"({"error":{"code":"invalid_api_key","message":"Incorrect key"}})", "unauthorized",
       "OpenAI rejected the API key (401). Check or replace the key in Cloud providers. Details: Incorrect key"},
      {429, R"({"error":{"code":"insufficient_quota","message":"quota"}})", "no_credit",
       "Your OpenAI account is out of credit or has reached its spending limit. Check billing in your OpenAI account. Details: quota"},
      {401, R"({"error":{"message":"Check your BiLLing page"}})", "no_credit",
       "Your OpenAI account is out of credit or has reached its spending limit. Check billing in your OpenAI account. Details: Check your BiLLing page"},
      {400, R"({"detail":[{"msg":"field required","loc":["body"]}]})", "provider",
       "OpenAI rejected the request (400). field required"},
      {400, "not json at all", "provider", "OpenAI rejected the request (400)."},
      {400, "Payment_Required: top up", "no_credit",
       "Your OpenAI account is out of credit or has reached its spending limit. Check billing in your OpenAI account."},
      {504, "", "timeout", "OpenAI didn't respond in time (504)."},
      {408, R"({"message":"slow"})", "timeout", "OpenAI didn't respond in time (408). Details: slow"},
      {503, "", "provider_unavailable", "OpenAI is having a temporary problem (503). Try again a bit later."},
      {403, "", "unauthorized", "OpenAI denied access (403): the key isn't allowed to use this operation or model."},
      {403, R"({"error":{"type":"authentication_error","message":"bad"}})", "unauthorized",
       "OpenAI rejected the API key (403). Check or replace the key in Cloud providers. Details: bad"},
      {404, R"({"error":"  no such model  "})", "provider",
       "OpenAI can't find the requested resource (404) — usually the model or voice isn't available for this account. Details: no such model"},
      {413, "", "provider", "The request is too large for OpenAI (413)."},
      {429, "", "rate_limited",
       "OpenAI is rate limiting requests (429): too many requests in a short time. Try again in a few seconds."},
      {402, "", "no_credit",
       "Your OpenAI account is out of credit or has reached its spending limit. Check billing in your OpenAI account."},
      // A string of spaces in "error" gives no message; "detail" is tried next.
      {500, R"({"error":"   ","detail":"down for maintenance"})", "provider_unavailable",
       "OpenAI is having a temporary problem (500). Try again a bit later. Details: down for maintenance"},
      // An empty message after trimming keeps the label.
      {500, R"({"message":"  "})", "provider_unavailable",
       "OpenAI is having a temporary problem (500). Try again a bit later. Details: "},
      {418, R"({"err_msg":" as sent "})", "provider", "OpenAI rejected the request (418). as sent"},
      // Reasons under error.details feed the markers.
      {400, R"({"error":{"details":[{"reason":"API_KEY_INVALID"}],"message":"key"}})", "unauthorized",
       "OpenAI rejected the API key (400). Check or replace the key in Cloud providers. Details: key"},
      {300, "", "provider", "OpenAI rejected the request (300)."},
      {600, "", "provider_unavailable", "OpenAI is having a temporary problem (600). Try again a bit later."},
  };
  for (const auto& c : cases) {
    AppError e = provider_error_from_response("OpenAI", c.status, c.body);
    EXPECT_EQ(e.code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.message, c.message) << c.status << " " << c.body;
  }
}

TEST(ProviderErrorFromResponse, LongMessagesAreCutAt300Characters) {
  LangScope en(1);
  std::string m300;
  // This letter takes two bytes in UTF-8, so 300 of them are 600 bytes. A limit counted in bytes
  // would cut this text, perhaps in the middle of a letter, and fail the first check below.
  for (int i = 0; i < 300; ++i) m300 += "ă";
  auto body = [](const std::string& m) { return json::dump(json::Value{{"message", m}}); };
  EXPECT_EQ(provider_error_from_response("X", 400, body(m300)).message, "X rejected the request (400). " + m300);
  // One character over the limit: the first 300 stay, and the 301st is replaced by an ellipsis.
  EXPECT_EQ(provider_error_from_response("X", 400, body(m300 + "b")).message,
            "X rejected the request (400). " + m300 + "…");
}

TEST(ProviderErrorFromResponse, MessagesFollowTheInterfaceLanguage) {
  struct Case {
    std::uint8_t lang;
    std::string message;
  };
  // The numbers select the language: 0 Romanian, 2 Italian, 3 Spanish. A number outside the known
  // languages, here 7, gives the Romanian text instead of failing. English, number 1, is covered
  // by the tests above.
  const Case cases[] = {
      {0, "Deepgram a respins cheia API (401). Verifică sau înlocuiește cheia în Furnizori cloud. Detaliu: no"},
      {2, "Deepgram ha rifiutato la chiave API (401). Controlla o sostituisci la chiave in Fornitori cloud. Dettagli: no"},
      {3, "Deepgram ha rechazado la clave API (401). Comprueba o sustituye la clave en Proveedores en la nube. Detalles: no"},
      {7, "Deepgram a respins cheia API (401). Verifică sau înlocuiește cheia în Furnizori cloud. Detaliu: no"},
  };
  for (const auto& c : cases) {
    LangScope lang(c.lang);
    EXPECT_EQ(provider_error_from_response("Deepgram", 401, R"({"message":"no"})").message, c.message) << int(c.lang);
  }
}

TEST(ErrorValueMessage, EachKindOfValue) {
  struct Case {
    const char* json;
    std::optional<std::string> message;
  };
  // A string is trimmed, and a blank one counts as no message. An object gives its trimmed
  // "message" or else its "msg", but a blank one there stays as an empty message. An array looks
  // at its first element, prefers "msg" over "message" and leaves the spaces in place. A preferred
  // member that is present but not a string ends the search: {"message":5,"msg":"m"} gives
  // nothing, not "m".
  const Case cases[] = {
      {R"("  text ")", "text"},
      {R"("   ")", std::nullopt},
      {R"({"message":" m "})", "m"},
      {R"({"msg":" m "})", "m"},
      {R"({"message":"  "})", ""},
      {R"({"message":5,"msg":"m"})", std::nullopt},
      {R"([{"msg":" a "}])", " a "},
      {R"([{"message":" b "}])", " b "},
      {R"([{"msg":1,"message":"b"}])", std::nullopt},
      {R"(["text"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"(42)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  // The parse result is dereferenced without a check, so rows in this table have to be valid JSON;
  // broken bodies belong in the next test.
  for (const auto& c : cases) EXPECT_EQ(error_value_message(*json::parse(c.json)), c.message) << c.json;
}

TEST(ProviderErrorMessage, MembersInTheirOrder) {
  struct Case {
    const char* body;
    std::optional<std::string> message;
  };
  // Members are tried as error, detail, err_msg, message, and one that gives no message passes the
  // turn to the next. In the third row "error" and "detail" are blank, so err_msg wins over
  // "message" and keeps its spaces. An empty "message" is still a message, unlike a missing one,
  // while a body that is no JSON object gives none.
  const Case cases[] = {
      {R"({"error":{"message":"e"},"detail":"d","message":"m"})", "e"},
      {R"({"error":{"code":1},"detail":"d"})", "d"},
      {R"({"error":"  ","detail":" ","err_msg":"  raw  ","message":"m"})", "  raw  "},
      {R"({"message":""})", ""},
      {R"({"other":1})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"{broken", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_error_message(c.body), c.message) << c.body;
}

TEST(ProviderErrorFromTransport, FourClassesAndNoAddress) {
  LangScope en(1);
  struct Case {
    HttpError failure;
    std::string code;
    std::string message;
  };
  // The address sits both in the failure's text and in its url field. The expected message loses
  // the whole "for url (...)" part, host included, and keeps the reason after it: "error sending
  // request: reset".
  HttpError with_url = HttpError::request("error sending request for url (https://api.x/v1?key=SECRET): reset");
  with_url.url = "https://api.x/v1?key=SECRET";
  const Case cases[] = {
      {HttpError::timeout("slow"), "timeout",
       "OpenAI didn't respond in time. Check your internet connection and try again."},
      {HttpError::connect("refused"), "network", "Can't connect to OpenAI. Check your internet connection."},
      {HttpError::body("cut"), "provider", "The response from OpenAI was cut off or is invalid."},
      {HttpError::request("bad header"), "network", "Network error with OpenAI: bad header"},
      {with_url, "network", "Network error with OpenAI: error sending request: reset"},
  };
  for (const auto& c : cases) {
    AppError e = provider_error_from_transport("OpenAI", c.failure);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    // Checked apart from the exact text, so that a later change of the expected wording can't let
    // the key through.
    EXPECT_EQ(e.message.find("SECRET"), std::string::npos);
  }
}

// The usual socket, name and TLS failures have our words in each language;
// anything else keeps the system's own text.
TEST(NetErrorText, CommonFailuresInEachLanguage) {
  namespace error = boost::asio::error;
  struct Case {
    boost::system::error_code ec;
    // The position in the array is the language number given to LangScope, so a new row must keep
    // this order.
    std::array<std::string, 4> text;  // ro, en, it, es
  };
  // The TLS row packs library and reason into one number as OpenSSL reports them, which gives the
  // test a certificate failure without a handshake.
  const Case cases[] = {
      {error::connection_refused,
       {"conexiunea a fost refuzată", "the connection was refused", "la connessione è stata rifiutata",
        "la conexión ha sido rechazada"}},
      {error::timed_out,
       {"conexiunea a expirat", "the connection timed out", "la connessione è scaduta",
        "se ha agotado el tiempo de la conexión"}},
      {error::host_unreachable,
       {"gazda nu poate fi contactată", "the host is unreachable", "l'host non è raggiungibile",
        "no se puede llegar al host"}},
      {error::connection_reset,
       {"cealaltă parte a închis brusc conexiunea", "the other side reset the connection",
        "l'altra parte ha chiuso bruscamente la connessione", "la otra parte ha cortado la conexión de golpe"}},
      {error::host_not_found, {"gazdă necunoscută", "unknown host", "host sconosciuto", "host desconocido"}},
      {error::eof,
       {"cealaltă parte a închis conexiunea", "the other side closed the connection",
        "l'altra parte ha chiuso la connessione", "la otra parte ha cerrado la conexión"}},
      {boost::system::error_code(static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED)),
                                 error::get_ssl_category()),
       {"certificatul serverului nu a putut fi verificat", "the server's certificate could not be verified",
        "non è stato possibile verificare il certificato del server",
        "no se ha podido verificar el certificado del servidor"}},
  };
  for (const auto& c : cases) {
    for (std::uint8_t lang = 0; lang < 4; ++lang) {
      // Lives for one pass, so Romanian is restored before the next number is set.
      LangScope scope(lang);
      EXPECT_EQ(net_error_text(c.ec), c.text[lang]) << c.ec.message();
    }
  }
  // A rarer failure is worded in the interface language too, with its code
  // in place of the system's English text.
  const boost::system::error_code rare = error::no_protocol_option;
  // The loop above left Romanian in force. This scope lasts to the end of the test and so covers
  // both remaining checks.
  LangScope it(2);
  // The number comes from the error itself because system error values differ between platforms.
  EXPECT_EQ(net_error_text(rare), "un errore di rete imprevisto (codice system " + std::to_string(rare.value()) + ")");
  const boost::system::error_code tls(static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER)),
                                      error::get_ssl_category());
  // The text shows the bare reason, not the packed value the error code holds, so net_error_text
  // has to unpack it first.
  EXPECT_EQ(net_error_text(tls), "la connessione sicura non è riuscita (codice " + std::to_string(SSL_R_WRONG_VERSION_NUMBER) + ")");
}

}  // namespace
}  // namespace corvane
