// The alert texts: every template of the four languages through the rules
// that join them, the count phrase and the provider names.
#include <gtest/gtest.h>

#include "alerts/texts.hpp"
#include "i18n/language.hpp"

namespace corvane::alerts {
namespace {

// Builds a failure alert so that the tables below can name only what a row is about. Each row
// passes an event, a call count and a repeat flag to alert_text_build under a language override
// and compares the whole sentence. The default detail is there to be missed: rows with the cause
// key, credit or rate_limited keep it, and their expected texts don't contain it, so only the
// cause other shows the detail. Provider and stage are optional, and a missing one drops its part
// of the sentence.
AlertEvent failure(std::optional<std::string> provider, std::optional<std::uint8_t> stage, AlertCause cause,
                   std::string detail = "Something broke.", bool forwarded = false) {
  AlertEvent e;
  e.alert_class = AlertClass::failure;
  e.provider = std::move(provider);
  e.stage = stage;
  e.cause = cause;
  e.detail = std::move(detail);
  e.forwarded = forwarded;
  return e;
}

// One row: the inputs of alert_text_build and the exact text expected. The language is the index
// LanguageOverride takes: 0 Romanian, 1 English, 2 Italian, 3 Spanish.
struct Case {
  std::uint8_t lang;
  AlertEvent event;
  // Calls affected since the last alert. It reaches the text only when repeat is set and the count
  // is at least two.
  std::uint32_t count;
  bool repeat;
  std::string text;
};

// Covers the joining rules with one row each: a first failure, a repeat with its count, a failure
// without provider or stage, a health alert and a balance alert. The third row ends its detail in
// three dots and expects a single one, so trailing dots are cut before the sentence is closed.
TEST(AlertText, TheTableOfThePart) {
  AlertEvent health;
  health.alert_class = AlertClass::health;
  health.provider = "twilio";
  health.cause = AlertCause::credit;
  // The expected text doesn't quote this detail: a carrier with the cause credit has a sentence of
  // its own, which also says the settings are kept.
  health.detail = "The account is suspended.";
  AlertEvent balance;
  balance.alert_class = AlertClass::balance;
  balance.provider = "zadarma";
  balance.amount = "4.10 EUR";
  balance.cause = AlertCause::credit;
  const Case cases[] = {
      {0, failure("deepgram", 0, AlertCause::key), 1, false,
       "Corvane: apelurile dau eroare. Cheie API respinsă sau lipsă la Deepgram (pasul Ascultă)."},
      {1, failure("deepgram", 0, AlertCause::key), 5, true,
       "Corvane: calls are still failing. API key rejected or missing at Deepgram (“Listens” step). 5 calls "
       "affected since the last alert."},
      {0, failure(std::nullopt, std::nullopt, AlertCause::other, "Agentul nu a pornit..."), 1, false,
       "Corvane: apelurile dau eroare. Agentul nu a pornit."},
      {1, health, 0, false,
       "Corvane: the hourly check found a problem. The Twilio account is suspended or out of credit (your Corvane "
       "settings are kept). Calls may fail."},
      {0, balance, 0, false,
       "Corvane: creditul Zadarma e aproape terminat (4.10 EUR). Alimentează contul ca apelurile să nu se oprească."},
  };
  for (const auto& c : cases) {
    // The override lives for one turn of the loop, so a row can't leave its language to the next
    // one.
    LanguageOverride o(c.lang);
    EXPECT_EQ(alert_text_build(c.event, c.count, c.repeat), c.text);
  }
}

// The English health text and the Romanian balance text are in the table above, so the rows here
// leave out those two combinations.
TEST(AlertText, EveryTemplateInTheFourLanguages) {
  AlertEvent fallback;
  fallback.alert_class = AlertClass::fallback;
  fallback.provider = "openai";
  fallback.backup = "Gemini";
  // Stages count from 0: 0 gives the “Listens” step, 1 “Thinks” and 2 “Speaks”, each in the row's
  // language.
  fallback.stage = 1;
  fallback.cause = AlertCause::unavailable;
  // The same cause reads differently by provider: for deepgram a rejected or missing key, for this
  // carrier a refused access. The detail is empty because this sentence doesn't use it. The
  // forwarded sentence comes after the cause and before the count, as the Italian row with 4 calls
  // shows.
  AlertEvent carrier_key = failure("telnyx", std::nullopt, AlertCause::key, "", true);
  // A carrier with a stage, and a cause for which carriers have no special sentence: it gets the
  // general text with the step in brackets.
  AlertEvent rate = failure("zadarma", 2, AlertCause::rate_limited);
  // The detail's own full stop has to go before the provider is added: "Number not found." becomes
  // "Number not found at Twilio."
  AlertEvent other = failure("twilio", std::nullopt, AlertCause::other, "Number not found.");
  AlertEvent balance;
  balance.alert_class = AlertClass::balance;
  // No provider is set on purpose: the balance text then names Twilio.
  balance.amount = "0.50 USD";
  const Case cases[] = {
      {0, fallback, 3, true,
       "Corvane: s-a trecut pe rezervă. Furnizorul nu răspunde la OpenAI (pasul Gândește); apelurile merg pe Gemini, "
       "dar furnizorul principal trebuie reparat. 3 apeluri afectate de la ultima alertă."},
      {1, fallback, 1, true,
       "Corvane: switched to the backup. The provider isn't responding at OpenAI (“Thinks” step); calls are running "
       "on Gemini, but the main provider needs fixing."},
      {2, fallback, 25, true,
       "Corvane: passato alla riserva. Il fornitore non risponde su OpenAI (passo «Pensa»); le chiamate usano "
       "Gemini, ma il fornitore principale va sistemato. 25 chiamate interessate dall'ultimo avviso."},
      {3, fallback, 2, false,
       "Corvane: se ha pasado a la reserva. El proveedor no responde en OpenAI (paso «Piensa»); las llamadas usan "
       "Gemini, pero hay que arreglar el proveedor principal."},
      {0, carrier_key, 1, false,
       "Corvane: apelurile dau eroare. Telnyx refuză accesul: contul e suspendat, fără credit sau datele s-au "
       "schimbat (setările din Corvane sunt păstrate). Apelul a fost redirecționat la tine."},
      {1, carrier_key, 1, false,
       "Corvane: calls are failing. Telnyx is refusing access: the account is suspended, out of credit or the "
       "credentials changed (your Corvane settings are kept). The call was forwarded to you."},
      {2, carrier_key, 4, true,
       "Corvane: le chiamate danno ancora errore. Telnyx rifiuta l'accesso: l'account è sospeso, senza credito o i "
       "dati sono cambiati (le impostazioni di Corvane restano). La chiamata è stata inoltrata a te. 4 chiamate "
       "interessate dall'ultimo avviso."},
      {3, carrier_key, 1, true,
       "Corvane: las llamadas siguen dando error. Telnyx deniega el acceso: la cuenta está suspendida, sin crédito "
       "o los datos han cambiado (los ajustes de Corvane se conservan). La llamada se ha desviado a ti."},
      {0, rate, 1, false, "Corvane: apelurile dau eroare. Prea multe cereri (limită de rată) la Zadarma (pasul Vorbește)."},
      {2, rate, 1, false,
       "Corvane: le chiamate danno errore. Troppe richieste (limite di frequenza) su Zadarma (passo «Parla»)."},
      {3, rate, 1, false,
       "Corvane: las llamadas dan error. Demasiadas solicitudes (límite de frecuencia) en Zadarma (paso «Habla»)."},
      {1, other, 1, false, "Corvane: calls are failing. Number not found at Twilio."},
      {3, failure("deepgram", 0, AlertCause::credit), 1, false,
       "Corvane: las llamadas dan error. Crédito agotado en Deepgram (paso «Escucha»)."},
      {2, failure("twilio", std::nullopt, AlertCause::credit), 1, false,
       "Corvane: le chiamate danno errore. L'account Twilio è sospeso o senza credito (le impostazioni di Corvane "
       "restano)."},
      {1, balance, 0, false,
       "Corvane: your Twilio credit is almost used up (0.50 USD). Top up the account so calls don't stop."},
      {2, balance, 0, false,
       "Corvane: il credito Twilio è quasi esaurito (0.50 USD). Ricarica l'account perché le chiamate non si fermino."},
      {3, balance, 0, false,
       "Corvane: el crédito de Twilio está casi agotado (0.50 USD). Recarga la cuenta para que las llamadas no se "
       "detengan."},
  };
  for (const auto& c : cases) {
    LanguageOverride o(c.lang);
    // The language is printed as an int because a std::uint8_t would be streamed as a character.
    EXPECT_EQ(alert_text_build(c.event, c.count, c.repeat), c.text) << int(c.lang);
  }
  AlertEvent health;
  health.alert_class = AlertClass::health;
  health.provider = "elevenlabs";
  health.stage = 2;
  health.cause = AlertCause::key;
  const std::pair<std::uint8_t, std::string> health_texts[] = {
      {0, "Corvane: verificarea orară a găsit o problemă. Cheie API respinsă sau lipsă la ElevenLabs (pasul "
          "Vorbește). Apelurile pot da eroare."},
      {2, "Corvane: il controllo orario ha trovato un problema. Chiave API rifiutata o mancante su ElevenLabs "
          "(passo «Parla»). Le chiamate potrebbero dare errore."},
      {3, "Corvane: la comprobación horaria ha encontrado un problema. Clave API rechazada o ausente en ElevenLabs "
          "(paso «Habla»). Las llamadas podrían dar error."},
  };
  for (const auto& [lang, text] : health_texts) {
    LanguageOverride o(lang);
    // Count 7 and repeat true would add a suffix to a failure; a health alert ignores both and
    // keeps its first wording.
    EXPECT_EQ(alert_text_build(health, 7, true), text);
  }
  const std::pair<std::uint8_t, std::string> resolved[] = {
      {0, "Corvane: S-a rezolvat: apelurile merg din nou."}, {1, "Corvane: Resolved: calls are working again."},
      {2, "Corvane: Risolto: le chiamate funzionano di nuovo."}, {3, "Corvane: Resuelto: las llamadas vuelven a funcionar."},
  };
  for (const auto& [lang, text] : resolved) {
    LanguageOverride o(lang);
    // The resolved message is a fixed text, not built from an event, so it is read straight from
    // the translations and carries the "Corvane: " prefix itself.
    EXPECT_EQ(i18n::tr(texts::kAlertResolved), text);
  }
}

// The suffix needs both conditions, so each line breaks one of them: a repeat with count 1, then
// count 9 on a first alert. The repeat flag alone still changes "are failing" to "are still
// failing".
TEST(AlertText, NoSinceSuffixBelowTwoOrOnAFirstAlert) {
  LanguageOverride en(1);
  const AlertEvent e = failure("deepgram", std::nullopt, AlertCause::key);
  EXPECT_EQ(alert_text_build(e, 1, true), "Corvane: calls are still failing. API key rejected or missing at Deepgram.");
  EXPECT_EQ(alert_text_build(e, 9, false), "Corvane: calls are failing. API key rejected or missing at Deepgram.");
}

// Romanian puts "de" before the noun when the last two digits are 00 or at least 20. So 119 (19)
// goes without it, while 120 (20), 100 (00) and 0 take it. The noun stays plural even for 1, a
// form the alert never shows because its suffix starts at two calls.
TEST(AffectedCalls, RomanianTakesDeFromTwenty) {
  const std::pair<std::uint32_t, std::string> ro[] = {
      {1, "1 apeluri afectate"},       {5, "5 apeluri afectate"},       {19, "19 apeluri afectate"},
      {20, "20 de apeluri afectate"},  {25, "25 de apeluri afectate"},  {100, "100 de apeluri afectate"},
      {101, "101 apeluri afectate"},   {119, "119 apeluri afectate"},   {120, "120 de apeluri afectate"},
      {0, "0 de apeluri afectate"},
  };
  LanguageOverride o(0);
  for (const auto& [n, text] : ro) EXPECT_EQ(affected_calls_text(n), text) << n;
  // The overrides are nested, not replaced: the earlier ones are still alive, and the newest one
  // decides the language.
  LanguageOverride en(1);
  EXPECT_EQ(affected_calls_text(20), "20 calls affected");
  LanguageOverride it(2);
  EXPECT_EQ(affected_calls_text(20), "20 chiamate interessate");
  LanguageOverride es(3);
  EXPECT_EQ(affected_calls_text(20), "20 llamadas afectadas");
}

// Ids of carriers and of catalogue providers give their display name; an unknown id comes back
// unchanged, so an alert still names something.
TEST(AlertProviderName, CarriersCatalogueOrTheId) {
  EXPECT_EQ(alert_provider_name("twilio"), "Twilio");
  EXPECT_EQ(alert_provider_name("telnyx"), "Telnyx");
  EXPECT_EQ(alert_provider_name("zadarma"), "Zadarma");
  EXPECT_EQ(alert_provider_name("deepgram"), "Deepgram");
  EXPECT_EQ(alert_provider_name("no_such_provider"), "no_such_provider");
  EXPECT_EQ(alert_provider_name("Twilio"), "Twilio");
}

}  // namespace
}  // namespace corvane::alerts
