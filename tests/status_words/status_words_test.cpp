// A stored status keeps its error as a phrase (text id and arguments): every
// read, event and notice words it in the interface language of that moment,
// not in the one of the moment the error happened.
#include <gtest/gtest.h>

#include <mutex>

#include "app/settings_change.hpp"
#include "common/held_port.hpp"
#include "common/local_server_world.hpp"
#include "common/peer_run.hpp"
#include "db/agents.hpp"
#include "db/numbers.hpp"
#include "i18n/language.hpp"
#include "i18n/phrase.hpp"
#include "json/record.hpp"
#include "mcp/errors.hpp"
#include "mcp/service.hpp"
#include "platform/notifications.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/availability/collect.hpp"
#include "telephony/availability/monitor.hpp"
#include "telephony/sip/ua/outcomes.hpp"
#include "telephony/sip/ua/shared.hpp"
#include "telephony/tunnel/output.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using i18n::Phrase;

constexpr std::uint8_t kRo = 0, kEn = 1, kIt = 2, kEs = 3;

std::string busy_port(std::uint8_t lang, std::uint16_t port) {
  static constexpr const char* kForms[] = {
      "Portul {} este ocupat de altă aplicație. Alege alt port în Setări → Webhooks și API.",
      "Port {} is in use by another app. Choose another port in Settings → Webhooks & API.",
      "La porta {} è occupata da un'altra app. Scegli un'altra porta in Impostazioni → Webhook e API.",
      "El puerto {} está ocupado por otra app. Elige otro puerto en Ajustes → Webhooks y API."};
  return fmt::format(fmt::runtime(kForms[lang]), port);
}

Phrase phrase_of(std::string_view json_text) {
  auto p = json::read_text<Phrase>(json_text);
  if (!p) std::abort();
  return std::move(p).value();
}

class StatusWords : public ::testing::Test {
 protected:
  void SetUp() override { ui_language_set(UiLanguage::Ro); }
  void TearDown() override { ui_language_set(UiLanguage::Ro); }
};

TEST_F(StatusWords, APhraseIsWordedInTheLanguageAsked) {
  const Phrase gave_up = phrase_of(
      R"({"code":"telephony.tunnel.gave_up","args":["5",{"code":"telephony.tunnel.stopped_line",)"
      R"("args":[{"code":"telephony.tunnel.exit_code","args":["1"]},"boom"]}]})");
  const struct {
    const char* what;
    Phrase phrase;
    std::uint8_t lang;
    std::string words;
  } cases[] = {
      {"busy port ro", Phrase{"server.port_in_use", {"8787"}}, kRo, busy_port(kRo, 8787)},
      {"busy port en", Phrase{"server.port_in_use", {"8787"}}, kEn, busy_port(kEn, 8787)},
      {"busy port it", Phrase{"server.port_in_use", {"8787"}}, kIt, busy_port(kIt, 8787)},
      {"busy port es", Phrase{"server.port_in_use", {"8787"}}, kEs, busy_port(kEs, 8787)},
      {"phrases inside phrases", gave_up, kIt, "cloudflared si è fermato 5 volte: cloudflared si è fermato (codice 1): boom."},
      {"the exit without a code", telephony::cloudflared_exit_phrase(std::nullopt, ""), kEs, "cloudflared se ha detenido."},
      {"a registrar's refusal", sip::sip_register_failure_phrase(403, "403 Forbidden"), kEs,
       "403 Forbidden: el servidor rechaza la cuenta (contraseña incorrecta o cuenta no autorizada para el registro)."},
      {"a stack failure", sip::sip_error_phrase({sip::SipStackError::Kind::transport, "ECONNREFUSED"}), kIt,
       "Connessione al server non riuscita: ECONNREFUSED"},
      {"a plain text stays as it is", i18n::phrase_plain("DNS: x.invalid"), kIt, "DNS: x.invalid"},
      {"an unknown id keeps its arguments", Phrase{"no.such.text", {"a ", "b"}}, kEn, "a b"},
      {"missing arguments give the id", Phrase{"server.port_in_use", {}}, kEn, "server.port_in_use"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::phrase_text(c.phrase, c.lang), c.words) << c.what;
  // Words that arrive already worded (a network error inside a stack's
  // failure) find their entry again; words of no entry stay plain.
  EXPECT_EQ(i18n::phrase_text(i18n::phrase_from_words("conexiunea a fost refuzată"), kIt), "la connessione è stata rifiutata");
  EXPECT_EQ(i18n::phrase_from_words("ECONNREFUSED"), i18n::phrase_plain("ECONNREFUSED"));
  EXPECT_EQ(i18n::phrase_from_words("the connection was refused"), i18n::phrase_plain("the connection was refused"))
      << "the words are looked up in the current language only";
  // The unworded form as the interface receives it, and back.
  const Phrase busy{"server.port_in_use", {"8787"}};
  EXPECT_EQ(json::to_text(busy), R"({"code":"server.port_in_use","args":["8787"]})");
  EXPECT_EQ(phrase_of(json::to_text(gave_up)), gave_up);
}

TEST_F(StatusWords, TheBusyPortReadsInTheLanguageOfEachRead) {
  runtime::ManualClock clock;
  testing::LocalServerWorld world{&clock};
  testing::HeldPort held;
  ASSERT_EQ(world.start(held.port()), 0);
  // The event went out in the language of the failure, with the phrase beside it.
  ASSERT_EQ(world.events().size(), 1u);
  auto event = json::parse(world.events()[0]);
  ASSERT_TRUE(event.ok());
  EXPECT_EQ((*event)["error"], busy_port(kRo, held.port()));
  EXPECT_EQ(json::dump((*event)["error_phrase"]),
            R"({"args":[")" + std::to_string(held.port()) + R"("],"code":"server.port_in_use"})");
  for (std::uint8_t lang : {kIt, kEs, kEn, kRo}) {
    ui_language_set(lang);
    EXPECT_EQ(world.status().error, busy_port(lang, held.port())) << int(lang);
  }
  // What the availability report builds on.
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(telephony::availability_inputs_collect(*world.state, clock).server_error, busy_port(kIt, held.port()));
}

TEST_F(StatusWords, ALanguageChangeSendsTheServerStatusAgainInTheNewLanguage) {
  runtime::ManualClock clock;
  testing::LocalServerWorld world{&clock};
  testing::HeldPort held;
  // As the program starts the server: its start-up hook installs the
  // reaction to a language change.
  startup::StartupContext ctx;
  ctx.app = world.app;
  auto hooks = startup::startup_hooks();
  ASSERT_TRUE(hooks.server_run);
  hooks.server_run(ctx, held.port());
  ASSERT_EQ(world.events().size(), 1u);

  SettingsPatch italian;
  italian.language = UiLanguage::It;
  ASSERT_TRUE(settings_apply(world.app, italian).ok());
  ASSERT_TRUE(world.wait_events(2));
  auto event = json::parse(world.events().back());
  ASSERT_TRUE(event.ok());
  EXPECT_EQ((*event)["error"], busy_port(kIt, held.port()));
  EXPECT_FALSE((*event)["running"].get<bool>());
  // A save that keeps the language sends nothing again.
  ASSERT_TRUE(settings_apply(world.app, italian).ok());
  EXPECT_EQ(world.events().size(), 2u);
}

class RecordedNotifications final : public NotificationService {
 public:
  Status show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu);
    shown.emplace_back(title, body);
    return {};
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> shown;
};

TEST_F(StatusWords, TheNotTakingCallsNoticeWordsTheBusyPortWhenItIsShown) {
  runtime::ManualClock clock;
  testing::LocalServerWorld world{&clock};
  auto notices = std::make_shared<RecordedNotifications>();
  world.app.notifications = notices;
  AgentInput agent;
  agent.name = "Ana";
  ASSERT_TRUE(db::db_agent_insert_locked(*world.state->db, "a1", agent).ok());
  {
    auto g = world.state->db->lock();
    ASSERT_TRUE(g.ok());
    auto n = db::numbers_import_twilio(g->conn(), "PN11111111111111111111111111111111", "+40311111111", "");
    ASSERT_TRUE(n.ok());
    numbers::NumberPatch patch;
    patch.agent_id.state = json::Patch<std::string>::State::set;
    patch.agent_id.value = "a1";
    ASSERT_TRUE(db::numbers_update(g->conn(), n->id, patch).ok());
  }
  testing::HeldPort held;
  ASSERT_EQ(world.start(held.port()), 0);  // failed in Romanian

  ui_language_set(UiLanguage::It);
  const std::string reason = "Il server locale dell'app non è in esecuzione: " + busy_port(kIt, held.port());
  const auto first = world.rt.block_on(telephony::availability_refresh(world.app, world.rt));
  EXPECT_EQ(first.level, services::AvailabilityLevel::offline);
  EXPECT_EQ(first.reason, reason);
  clock.advance(30s);
  world.rt.block_on(telephony::availability_refresh(world.app, world.rt));
  std::lock_guard lock(notices->mu);
  ASSERT_EQ(notices->shown.size(), 1u);
  EXPECT_EQ(notices->shown[0].first, "Corvane non accetta le chiamate");
  EXPECT_EQ(notices->shown[0].second, reason);
}

TEST_F(StatusWords, TheTunnelsAndARegistrationsErrorsReadInTheLanguageOfEachRead) {
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{1, 1, &clock}};
  // The tunnel that gave up, failed in Romanian.
  auto tunnel = std::make_shared<telephony::TunnelRuntime>();
  std::mutex mu;
  std::vector<services::TunnelState> sent;
  telephony::TunnelHost host;
  host.status_changed = [&](const services::TunnelState& s) {
    std::lock_guard lock(mu);
    sent.push_back(s);
  };
  host.rt = &rt;
  host.task = [](std::shared_ptr<telephony::TunnelRuntime>, telephony::TunnelHost, std::uint64_t)
      -> boost::asio::awaitable<void> { co_return; };
  telephony::tunnel_launch(tunnel, host);
  std::uint64_t token = 0;
  {
    std::lock_guard lock(tunnel->mu);
    token = tunnel->started_at;
  }
  boost::asio::io_context io;
  runtime::spawn(io, telephony::tunnel_fail(*tunnel, token, host, telephony::cloudflared_exit_phrase(1, "boom"))).detach();
  io.run();
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().error, "cloudflared s-a oprit (cod 1): boom.");
    EXPECT_TRUE(sent.back().error_phrase.has_value());
  }
  ui_language_set(UiLanguage::Es);
  EXPECT_EQ(telephony::tunnel_snapshot(*tunnel).error, "cloudflared se ha detenido (código 1): boom.");

  // A registration refused in Romanian, read in Italian.
  ui_language_set(UiLanguage::Ro);
  sip::SipUaAccount account;
  account.id = "s1";
  account.label = "sipp";
  sip::SipUaEnv env;
  env.io = &rt.io();
  env.clock = &clock;
  std::vector<json::Value> events;
  env.events = [&](std::string_view, json::Value payload) {
    std::lock_guard lock(mu);
    events.push_back(std::move(payload));
  };
  sip::SipUaShared ua(account, env);
  sip::sip_status_set_error(ua, std::uint16_t(403), sip::sip_register_failure_phrase(403, "403 Forbidden"));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["status"]["error"],
              "403 Forbidden: serverul refuză contul (parolă greșită sau cont neautorizat pentru înregistrare).");
    EXPECT_TRUE(events[0]["status"].contains("error_phrase"));
  }
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(sip::sip_status_snapshot(ua).error,
            "403 Forbidden: il server rifiuta l'account (password errata o account non autorizzato alla registrazione).");
  // Registered again: neither the text nor its phrase is left behind.
  sip::sip_status_set_registered(ua, std::nullopt, 60, 0);
  const auto registered = sip::sip_status_snapshot(ua);
  EXPECT_EQ(registered.error, std::nullopt);
  EXPECT_EQ(registered.error_phrase, std::nullopt);
  rt.shutdown();
}

TEST_F(StatusWords, AnMcpServersConnectErrorReadsInTheLanguageOfEachReadAndIsSentAgain) {
  runtime::ManualClock clock;
  testing::LocalServerWorld world{&clock};
  McpRegistry& registry = *world.state->mcp;
  std::mutex mu;
  std::vector<McpStatusEvent> sent;
  registry.status_listener_install([&](const McpStatusEvent& e) {
    std::lock_guard lock(mu);
    sent.push_back(e);
  });
  const std::string address = "http://127.0.0.1:9/mcp";
  const std::string host = mcp_server_address_label(address);
  const AppError refused = mcp_connect_error_text("connection refused", "", address, false);
  EXPECT_EQ(refused.message, "Conexiune refuzată la " + host + ": serverul nu rulează sau portul e greșit.");
  McpServerStatus failed;
  failed.state = McpServerState::error;
  failed.error = refused.message;
  failed.error_code = refused.code;
  failed.error_phrase = i18n::phrase_of_error(refused);
  mcp_server_state_update(registry, "m1", *registry.entry_get("m1"), failed);

  ui_language_set(UiLanguage::Es);
  EXPECT_EQ(registry.status_get("m1").error,
            "Conexión rechazada por " + host + ": el servidor no se está ejecutando o el puerto es incorrecto.");
  registry.statuses_resend();
  std::lock_guard lock(mu);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].server_id, "m1");
  EXPECT_EQ(sent[1].status.error, registry.status_get("m1").error);
  EXPECT_EQ(sent[1].status.error_code, "network");
}

}  // namespace
}  // namespace corvane
