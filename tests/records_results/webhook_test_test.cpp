#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "json/record.hpp"
#include "models/results/webhook_test.hpp"

namespace corvane {
namespace {

TEST(WebhookTest, AnswerStatuses) {
  const LanguageOverride en(1);
  auto r = webhook_test_answered(204, "", 12);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status_code, 204);
  EXPECT_EQ(r.detail, "HTTP 204 response with no content.");
  EXPECT_EQ(json::to_text(r), R"({"ok":true,"status_code":204,"latency_ms":12,"detail":"HTTP 204 response with no content."})");

  r = webhook_test_answered(500, "boom", 3);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status_code, 500);
  EXPECT_EQ(r.detail, "boom");
  EXPECT_FALSE(webhook_test_answered(199, "x", 0).ok);
  EXPECT_TRUE(webhook_test_answered(299, "x", 0).ok);
  EXPECT_FALSE(webhook_test_answered(300, "x", 0).ok);
}

TEST(WebhookTest, BodyCutInCharactersNotBytes) {
  std::string body;
  for (int i = 0; i < 600; ++i) body += "ș";  // two bytes each
  const auto r = webhook_test_answered(200, body, 1);
  EXPECT_EQ(r.detail.size(), 1000u);
  EXPECT_EQ(r.detail, body.substr(0, 1000));
  EXPECT_EQ(webhook_test_answered(200, std::string(500, 'a'), 1).detail, std::string(500, 'a'));
}

TEST(WebhookTest, TextsInFourLanguages) {
  const struct {
    std::uint8_t lang;
    const char *no_content, *timeout, *no_connection, *failed, *no_before, *no_end;
  } cases[] = {
      {0, "Răspuns HTTP 204 fără conținut.", "Serverul nu a răspuns la timp.",
       "Nu mă pot conecta la adresă. Verifică URL-ul și dacă serverul este pornit.", "Cererea a eșuat: tls",
       "Nu ai setat adresa webhook-ului „înainte de apel”.", "Nu ai setat adresa webhook-ului „la final”."},
      {1, "HTTP 204 response with no content.", "The server didn't respond in time.",
       "Can't connect to the address. Check the URL and that the server is running.", "The request failed: tls",
       "You haven't set the “before the call” webhook URL.", "You haven't set the “at the end” webhook URL."},
      {2, "Risposta HTTP 204 senza contenuto.", "Il server non ha risposto in tempo.",
       "Impossibile collegarsi all'indirizzo. Controlla l'URL e che il server sia avviato.",
       "La richiesta non è riuscita: tls", "Non hai impostato l'indirizzo del webhook «prima della chiamata».",
       "Non hai impostato l'indirizzo del webhook «alla fine»."},
      {3, "Respuesta HTTP 204 sin contenido.", "El servidor no ha respondido a tiempo.",
       "No se puede conectar con la dirección. Comprueba la URL y que el servidor esté en marcha.",
       "La solicitud ha fallado: tls", "No has configurado la dirección del webhook «antes de la llamada».",
       "No has configurado la dirección del webhook «al final»."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.lang));
    const LanguageOverride lang(c.lang);
    EXPECT_EQ(webhook_test_answered(204, "", 0).detail, c.no_content);
    const auto timeout = webhook_test_failed(WebhookTestFailure::timeout, "", 5000);
    EXPECT_EQ(timeout.detail, c.timeout);
    EXPECT_FALSE(timeout.ok);
    EXPECT_EQ(timeout.status_code, std::nullopt);
    EXPECT_EQ(timeout.latency_ms, 5000u);
    EXPECT_EQ(webhook_test_failed(WebhookTestFailure::no_connection, "", 0).detail, c.no_connection);
    EXPECT_EQ(webhook_test_failed(WebhookTestFailure::other, "tls", 0).detail, c.failed);
    const AppError before = webhook_test_no_url_error(WebhookKind::pre_call);
    EXPECT_EQ(before.code, codes::invalid_input);
    EXPECT_EQ(before.message, c.no_before);
    EXPECT_EQ(webhook_test_no_url_error(WebhookKind::post_call).message, c.no_end);
  }
}

}  // namespace
}  // namespace corvane
