#include "telephony/sip/ua/test_run.hpp"

#include "telephony/sip/stack/registration.hpp"
#include "telephony/sip/ua/headers.hpp"
#include "telephony/sip/ua/locate.hpp"
#include "telephony/sip/ua/outcomes.hpp"
#include "telephony/sip/ua/register_loop.hpp"
#include "telephony/sip/ua/request_loop.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

namespace texts {
CORVANE_TEXT(kTestRegistered, "sip.test.registered", "Înregistrare reușită ({} s). Am deregistrat contul de test.",
             "Registration succeeded ({} s). The test registration was removed.",
             "Registrazione riuscita ({} s). La registrazione di prova è stata rimossa.",
             "Registro correcto ({} s). Se ha eliminado el registro de prueba.");
CORVANE_TEXT(kTestNoAnswer, "sip.test.no_answer", "Serverul SIP nu a răspuns în 20 s.",
             "The SIP server didn't respond within 20 s.", "Il server SIP non ha risposto entro 20 s.",
             "El servidor SIP no ha respondido en 20 s.");
CORVANE_TEXT(kTestIncomplete, "sip.test.incomplete", "Înregistrarea nu s-a încheiat.", "Registration didn't complete.",
             "La registrazione non si è conclusa.", "El registro no ha finalizado.");
CORVANE_TEXT(kTestNoStack, "sip.test.no_stack", "stiva SIP nu a pornit", "the SIP stack didn't start",
             "lo stack SIP non si è avviato", "la pila SIP no se ha iniciado");
}  // namespace texts

CORVANE_JSON_FIELDS(SipTestResult, "SipTestResult", json::field<&SipTestResult::ok>("ok"),
                    json::field<&SipTestResult::status_code>("status_code"),
                    json::field<&SipTestResult::message>("message"),
                    json::field<&SipTestResult::expires_s>("expires_s"),
                    json::field<&SipTestResult::public_addr>("public_addr"),
                    json::field<&SipTestResult::elapsed_ms>("elapsed_ms"));

namespace {

asio::awaitable<stack::SipRegisterOutcome> register_op(std::shared_ptr<stack::SipRegistration> client,
                                                       std::uint32_t expires) {
  co_return co_await client->register_once(expires);
}

// The pre-check's target: the proxy, else the server, with a port after its
// last colon, else `port` or the transport's default.
SipTarget test_target(const SipConfig& config) {
  return sip_split_host_port(config.outbound_proxy ? *config.outbound_proxy : config.server,
                             config.port.value_or(sip_default_port(config.transport)));
}

}  // namespace

SipTestResult sip_test_failure_result(const runtime::Clock& clock, runtime::TimePoint start, std::string message) {
  SipTestResult r;
  r.message = std::move(message);
  r.elapsed_ms = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
  return r;
}

asio::awaitable<SipTestResult> sip_account_test_run(SipUaAccount account, SipUaEnv env, SipTestLimits limits) {
  auto& io = *env.io;
  auto& clock = *env.clock;
  const runtime::TimePoint start = clock.now();
  SipTestResult result;
  auto finish = [&](std::string message, std::optional<std::uint16_t> code = std::nullopt) {
    if (!result.ok) {
      result = sip_test_failure_result(clock, start, std::move(message));
      result.status_code = code;
      return result;
    }
    result.message = std::move(message);
    result.status_code = code;
    result.elapsed_ms =
        std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
    return result;
  };
  const SipConfig& config = account.config;

  // 2. The name first.
  const SipTarget target = test_target(config);
  auto locating = sip_locate_server(io, clock, target.host, sip_connect_port(config), config.transport,
                                    env.resolve_limit, sip_ua_host_lookup(env));
  auto located = co_await std::move(locating);
  if (auto* err = std::get_if<std::string>(&located)) co_return finish(*err);

  // 3. The endpoint, as a running user agent builds it.
  auto attempting = sip_connect_attempt(account, env);
  auto attempt = co_await std::move(attempting);
  if (auto* err = std::get_if<i18n::Phrase>(&attempt)) co_return finish(i18n::phrase_text(*err));
  SipAttempt& a = std::get<SipAttempt>(attempt);

  // 4-5. The request stream is held and never read; the endpoint serves.
  auto incoming = a.endpoint->take_incoming();
  if (!incoming) {
    a.endpoint->shutdown();
    co_return finish(i18n::tr(texts::kTestNoStack));
  }
  auto serve = runtime::spawn(io, sip_endpoint_serve_task(a.endpoint), {runtime::current_language_override()});
  auto clean_up = [&] {
    serve.abort();
    a.endpoint->shutdown();
  };

  // 6-7. Registrar and client.
  auto parsed = stack::sip_uri_parse(sip_registrar_uri(config));
  if (auto* err = std::get_if<std::string>(&parsed)) {
    clean_up();
    co_return finish(i18n::tr(texts::kServerAddressInvalid, *err));
  }
  auto client = std::make_shared<stack::SipRegistration>(a.endpoint, std::get<stack::SipUri>(parsed),
                                                         sip_account_credentials(account));
  if (auto c = a.contact->get()) client->set_contact(c->text());

  // 8. At most three attempts.
  std::uint32_t expires = config.register_expires;
  for (int attempt_no = 0; attempt_no < 3; ++attempt_no) {
    auto waited = sip_within<stack::SipRegisterOutcome>(io, clock, limits.register_answer, register_op(client, expires));
    std::optional<stack::SipRegisterOutcome> out = co_await std::move(waited);
    if (!out) {
      clean_up();
      co_return finish(i18n::tr(texts::kTestNoAnswer));
    }
    if (!out->response) {
      clean_up();
      const std::string text = out->error.value_or("timeout");
      co_return finish(sip_error_text(SipStackError{text == "timeout" ? SipStackError::Kind::timeout
                                                                      : SipStackError::Kind::transport,
                                                    text}));
    }
    const stack::SipMessage& resp = *out->response;
    const auto code = std::uint16_t(resp.status);
    if (code >= 200 && code < 300) {
      const std::uint32_t granted = out->granted ? out->granted : expires;
      std::optional<std::string> public_addr;
      if (out->seen_host) public_addr = sip_public_addr_text(*out->seen_host, out->seen_port);
      auto unregister = sip_within<stack::SipRegisterOutcome>(io, clock, limits.unregister, register_op(client, 0));
      co_await std::move(unregister);
      clean_up();
      result.ok = true;
      result.expires_s = granted;
      result.public_addr = public_addr;
      co_return finish(i18n::tr(texts::kTestRegistered, granted), code);
    }
    auto min = sip_min_expires(sip_header_value(resp.headers, "Min-Expires"));
    if (code == 423 && min && *min > expires) {
      expires = *min;
      continue;
    }
    clean_up();
    co_return finish(sip_register_failure_text(code, stack::sip_status_text(resp)), code);
  }
  clean_up();
  co_return finish(i18n::tr(texts::kTestIncomplete));
}

}  // namespace corvane::sip
