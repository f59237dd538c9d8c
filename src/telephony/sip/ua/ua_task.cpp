#include "telephony/sip/ua/ua_task.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "telephony/sip/ua/locate.hpp"
#include "telephony/sip/ua/outcomes.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

namespace texts {
CORVANE_TEXT(kNoRoute, "sip.attempt.no_route", "Nu există o rută de rețea către {}.",
             "There's no network route to {}.", "Non esiste un percorso di rete verso {}.",
             "No hay ninguna ruta de red hacia {}.");
CORVANE_TEXT(kTcpNoAnswer, "sip.attempt.tcp_no_answer", "TCP: {} nu a răspuns în 10 s.",
             "TCP: {} didn't respond within 10 s.", "TCP: {} non ha risposto entro 10 s.",
             "TCP: {} no ha respondido en 10 s.");
CORVANE_TEXT(kTlsNoAnswer, "sip.attempt.tls_no_answer", "TLS: {} nu a răspuns în 15 s.",
             "TLS: {} didn't respond within 15 s.", "TLS: {} non ha risposto entro 15 s.",
             "TLS: {} no ha respondido en 15 s.");
CORVANE_TEXT(kTlsFailed, "sip.attempt.tls_failed", "TLS: conexiunea securizată a eșuat: {}",
             "TLS: the secure connection failed: {}", "TLS: connessione sicura non riuscita: {}",
             "TLS: la conexión segura ha fallado: {}");
CORVANE_TEXT(kContactInvalid, "sip.attempt.contact_invalid", "Contact invalid: {}", "Invalid Contact: {}",
             "Contact non valido: {}", "Contact no válido: {}");
}  // namespace texts

// The stack's error comes worded in the language of the moment: matched back
// to its catalogue entry, it follows a later language change too.
i18n::Phrase server_connection_failed_error(const std::string& error) {
  return i18n::phrase(texts::kStackFailed, i18n::phrase_from_words(error));
}

runtime::Duration sip_attempt_backoff(std::uint32_t failures) {
  const std::uint32_t shift = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 5);
  return std::chrono::seconds(std::min<std::uint32_t>(2u << shift, 60u));
}

namespace {

void add_located(std::vector<asio::ip::address>& to, const SipLocated& located) {
  for (const auto& s : located.servers) {
    if (std::find(to.begin(), to.end(), s.ip) == to.end()) to.push_back(s.ip);
  }
}

}  // namespace

SipHostLookup sip_ua_host_lookup(const SipUaEnv& env) {
  return env.host_lookup ? env.host_lookup : sip_system_host_lookup();
}

asio::awaitable<std::variant<SipAttempt, i18n::Phrase>> sip_connect_attempt(const SipUaAccount& account,
                                                                            const SipUaEnv& env,
                                                                            std::uint16_t udp_port,
                                                                            SipServerRotation* rotation) {
  using Out = std::variant<SipAttempt, i18n::Phrase>;
  auto& io = *env.io;
  auto& clock = *env.clock;
  const SipConfig& config = account.config;

  // 1-2. Target and its address.
  const SipTarget target = sip_connect_target(config);
  SipServerRotation first;
  SipServerRotation& servers = rotation ? *rotation : first;
  if (servers.next >= servers.servers.size()) {
    servers = {};
    auto locating = sip_locate_server(io, clock, target.host, sip_connect_port(config), config.transport,
                                      env.resolve_limit, sip_ua_host_lookup(env));
    auto located = co_await std::move(locating);
    if (auto* err = std::get_if<std::string>(&located)) co_return Out(i18n::phrase_from_words(*err));
    servers.servers = std::get<SipLocated>(located).servers;
    add_located(servers.located, std::get<SipLocated>(located));
    if (config.outbound_proxy) {
      // New calls may also come from the registrar itself.
      auto registrar = sip_locate_server(io, clock, config.server, config.port, config.transport, env.resolve_limit,
                                         sip_ua_host_lookup(env));
      auto r = co_await std::move(registrar);
      if (auto* found = std::get_if<SipLocated>(&r)) add_located(servers.located, *found);
    }
  }
  const stack::SipAddress server = servers.servers[servers.next];
  SipAttempt a;
  a.resolved = servers.located;

  // 3. Route check.
  auto local_ip = sip_local_ip_toward(server);
  if (!local_ip) co_return Out(i18n::phrase(texts::kNoRoute, server.text()));
  a.local_ip = *local_ip;

  // 4-5. Transport.
  std::shared_ptr<stack::SipTransport> transport;
  const auto ex = io.get_executor();
  if (config.transport == SipTransport::udp) {
    // The port of the previous connection keeps our binding at the registrar;
    // another one when it was taken meanwhile.
    auto bound = stack::sip_udp_bind(ex, *local_ip, udp_port);
    if (udp_port != 0 && std::holds_alternative<std::string>(bound)) bound = stack::sip_udp_bind(ex, *local_ip, 0);
    if (auto* err = std::get_if<std::string>(&bound)) co_return Out(server_connection_failed_error(*err));
    transport = std::get<std::shared_ptr<stack::SipTransport>>(bound);
  } else if (config.transport == SipTransport::tcp) {
    auto connecting = sip_within<stack::SipTransportResult>(io, clock, std::chrono::seconds(10),
                                                            stack::sip_tcp_connect(ex, server));
    auto got = co_await std::move(connecting);
    if (!got) co_return Out(i18n::phrase(texts::kTcpNoAnswer, server.text()));
    if (auto* err = std::get_if<std::string>(&*got)) co_return Out(server_connection_failed_error(*err));
    transport = std::get<std::shared_ptr<stack::SipTransport>>(*got);
  } else {
    auto verifier = sip_tls_verifier(config.tls_verify, env.tls_test_ca);
    if (auto* err = std::get_if<std::string>(&verifier)) co_return Out(i18n::phrase_from_words(*err));
    stack::SipTlsOptions options = std::get<stack::SipTlsOptions>(verifier);
    options.server_name = target.host;
    if (!config.tls_verify) {
      log::warn(kSipUaModule, "sip[{}]: TLS fără verificarea certificatului serverului ({})", account.label,
                server.text());
    }
    auto connecting = sip_within<stack::SipTransportResult>(io, clock, std::chrono::seconds(15),
                                                            stack::sip_tls_connect(ex, server, options));
    auto got = co_await std::move(connecting);
    if (!got) co_return Out(i18n::phrase(texts::kTlsNoAnswer, server.text()));
    if (auto* err = std::get_if<std::string>(&*got)) co_return Out(i18n::phrase(texts::kTlsFailed, i18n::phrase_from_words(*err)));
    transport = std::get<std::shared_ptr<stack::SipTransport>>(*got);
  }
  a.local = transport->local();

  // 6. Endpoint and dialogs.
  stack::SipEndpointOptions options;
  options.user_agent = "Corvane/1.0";
  options.timers = env.timers;
  options.outbound = server;
  a.endpoint = stack::SipEndpoint::create(io, clock, a.token, transport, options);
  a.dialogs = stack::SipDialogLayer::create(a.endpoint);
  a.dialogs->set_credentials(sip_account_credentials(account));

  // 7. Contact.
  // A sip: URI with its transport: the registrar sends calls back on the
  // connection we registered on, and a proxy may still reach it over
  // another hop (a sips: URI would ask for TLS on every hop).
  std::string contact = "sip:" + config.username + "@" + stack::sip_host_port(a.local.ip.to_string(), a.local.port);
  if (config.transport == SipTransport::tcp) contact += ";transport=tcp";
  if (config.transport == SipTransport::tls) contact += ";transport=tls";
  auto parsed = stack::sip_uri_parse(contact);
  if (auto* err = std::get_if<std::string>(&parsed)) {
    a.endpoint->shutdown();
    co_return Out(i18n::phrase(texts::kContactInvalid, *err));
  }
  a.contact = std::make_shared<SipContactCell>(std::get<stack::SipUri>(parsed));
  co_return Out(std::move(a));
}

SipUaHandle sip_ua_spawn(SipUaEnv env, SipUaAccount account) {
  auto ua = std::make_shared<SipUaShared>(std::move(account), std::move(env));
  sip_status_publish(*ua, sip_status_snapshot(*ua));
  auto task = runtime::spawn(ua->io(), sip_ua_main(ua), {runtime::current_language_override()});
  return SipUaHandle{std::move(ua), std::move(task)};
}

namespace {

using AttemptOutcome = std::variant<SipAttempt, i18n::Phrase>;

// The attempt owns what it reads: a stop may leave it behind.
asio::awaitable<AttemptOutcome> attempt_op(std::shared_ptr<SipUaShared> ua,
                                           std::shared_ptr<SipServerRotation> servers) {
  co_return co_await sip_connect_attempt(ua->account, ua->env, ua->udp_port.load(), servers.get());
}

}  // namespace

asio::awaitable<void> sip_ua_main(std::shared_ptr<SipUaShared> ua) {
  std::uint32_t attempt_failures = 0;
  auto servers_cell = std::make_shared<SipServerRotation>();
  SipServerRotation& servers = *servers_cell;
  for (;;) {
    if (ua->cancel.is_cancelled() || ua->paused.load()) break;
    sip_status_set_registering(*ua);
    // A stop ends the attempt where it is: a name lookup that does not
    // answer would keep it until its limit.
    auto attempting = sip_race<AttemptOutcome>(ua->io(), ua->clock(), ua->cancel, nullptr, std::nullopt,
                                               attempt_op(ua, servers_cell));
    auto raced = co_await std::move(attempting);
    if (std::holds_alternative<SipWake>(raced)) break;
    auto& attempt = std::get<AttemptOutcome>(raced);
    bool next_server = false;
    if (auto* err = std::get_if<i18n::Phrase>(&attempt)) {
      sip_status_set_error(*ua, std::nullopt, *err);
      next_server = servers.more();
    } else {
      SipAttempt& a = std::get<SipAttempt>(attempt);
      if (a.endpoint->proto() == stack::SipProto::udp) ua->udp_port.store(a.local.port);
      ua->run_registered.store(false);
      {
        auto lock = ua->local_ip_mu.lock();
        if (lock) ua->local_ip = a.local_ip;
      }
      SipRegisterLoopArgs args{a.local, a.endpoint, a.dialogs, a.contact, a.token, a.local_ip, ua, a.resolved};
      args.more_servers = servers.more();
      auto looping = sip_register_loop(std::move(args));
      std::optional<std::string> failed = co_await std::move(looping);
      if (!failed) break;
      log::info(kSipUaModule, "sip[{}]: reconectare ({})", ua->label(), *failed);
      next_server = *failed == kSipNextServer && servers.more();
      // A connection that registered was a good one: its loss starts the back-off again.
      if (ua->run_registered.load()) attempt_failures = 0;
    }
    if (next_server) {
      // The next located server, at once.
      ++servers.next;
      continue;
    }
    servers.next = servers.servers.size();  // located again for the next attempt
    if (attempt_failures < UINT32_MAX) ++attempt_failures;
    auto waiting = sip_wait_first(ua->io(), ua->clock(), ua->cancel, &ua->wake,
                                  ua->clock().now() + sip_attempt_backoff(attempt_failures));
    if (co_await std::move(waiting) == SipWake::cancelled) break;
  }
  ua->finished.store(true);
  sip_status_set_disabled(*ua);
}

}  // namespace corvane::sip
