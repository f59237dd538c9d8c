#include "telephony/sip/ua/register_loop.hpp"

#include <algorithm>

#include "base/log_text.hpp"
#include "base/log.hpp"
#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/stack/registration.hpp"
#include "telephony/sip/ua/headers.hpp"
#include "telephony/sip/ua/keepalive.hpp"
#include "telephony/sip/ua/outcomes.hpp"
#include "util/text.hpp"

namespace corvane::sip {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace texts {
CORVANE_TEXT(kRegNoAnswerWithin, "sip.reg.no_answer_within", "Serverul SIP nu a răspuns în {} s.",
             "The SIP server didn't respond within {} s.", "Il server SIP non ha risposto entro {} s.",
             "El servidor SIP no ha respondido en {} s.");
CORVANE_TEXT(kServerAddressInvalid, "sip.server_address_invalid", "Adresa serverului e invalidă: {}",
             "The server address is invalid: {}", "L'indirizzo del server non è valido: {}",
             "La dirección del servidor no es válida: {}");
}  // namespace texts

std::optional<std::uint32_t> sip_min_expires(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view s = util::trim(*value);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == ' ' || s.front() == '\t') return std::nullopt;
  return stack::sip_parse_u32(s);
}

std::string sip_public_addr_text(const std::string& host, std::optional<std::uint16_t> port) {
  std::string h = host.find(':') != std::string::npos && !host.starts_with('[') ? "[" + host + "]" : host;
  if (port) h += ":" + std::to_string(*port);
  return h;
}

namespace {

enum class Exit { none, stop, calls_off, failed };

// REGISTER and its outcome, raced against the stop and the wake.
using RegisterRace = std::variant<SipWake, stack::SipRegisterOutcome>;

asio::awaitable<stack::SipRegisterOutcome> register_op(std::shared_ptr<stack::SipRegistration> client,
                                                       std::uint32_t expires) {
  co_return co_await client->register_once(expires);
}

asio::awaitable<SipKeepaliveOutcome> ping_op(std::shared_ptr<stack::SipEndpoint> endpoint, stack::SipUri registrar,
                                             std::string username, runtime::Duration limit,
                                             std::shared_ptr<SipUaShared> ua) {
  co_return co_await sip_keepalive_ping(std::move(endpoint), std::move(registrar), std::move(username), limit,
                                        &ua->trusted);
}

// The endpoint's service; its end (a stream the server closed, a socket
// error) cancels `watch`, `why` saying what ended it.
asio::awaitable<void> serve_watched(std::shared_ptr<stack::SipEndpoint> endpoint, runtime::CancelToken watch,
                                    std::shared_ptr<std::string> why) {
  std::string ended = co_await endpoint->serve();
  *why = ended.empty() ? std::string("closed") : std::move(ended);
  watch.cancel();
}

asio::awaitable<int> hangup_op(std::shared_ptr<SipCallHandle> call, runtime::Duration limit) {
  co_await sip_call_hangup(std::move(call), limit);
  co_return 0;
}

// True when the registrar saw us at an address other than `own`'s and did
// not rewrite our binding to it; `own` and the contact cell then name it.
bool move_binding(const stack::SipRegisterOutcome& out, stack::SipUri& own, SipContactCell& cell) {
  stack::SipUri there = own;
  there.host = *out.seen_host;
  if (out.seen_port) there.port = *out.seen_port;
  if (stack::sip_uri_equal(there, own)) return false;
  if (out.contact) {
    auto listed = stack::sip_uri_parse(*out.contact);
    if (auto* u = std::get_if<stack::SipUri>(&listed); u && stack::sip_uri_equal(*u, there)) return false;
  }
  own = there;
  if (auto current = cell.get()) {
    current->host = there.host;
    current->port = there.port;
    cell.set(std::move(*current));
  }
  return true;
}

}  // namespace

asio::awaitable<std::optional<std::string>> sip_register_loop(SipRegisterLoopArgs args, SipRegisterLimits limits) {
  auto ua = args.ua;
  auto& io = ua->io();
  auto& clock = ua->clock();
  const SipConfig& config = ua->account.config;
  const std::string& label = ua->label();
  const auto endpoint = args.endpoint;

  // 1. Start.
  auto incoming = endpoint->take_incoming();
  if (!incoming) co_return std::string("stiva SIP nu a pornit");
  const runtime::CancelToken child = ua->cancel.child();
  // The waits below also end when the connection does: a dropped TCP or TLS
  // connection is rebuilt at once, not at the next missed keep-alive.
  const runtime::CancelToken watch = child.child();
  auto connection_ended = std::make_shared<std::string>();
  const auto lang = runtime::SpawnOptions{runtime::current_language_override()};
  auto serve_task = runtime::spawn(io, serve_watched(endpoint, watch, connection_ended), lang);
  // Our dialogs answer the challenges of the realms our registration meets,
  // on the way to the account's servers.
  args.dialogs->set_trusted_realms(ua->registration->realms);
  args.dialogs->set_trusted_servers(sip_trusted_servers(ua));
  auto [states_tx, states_rx] = args.dialogs->state_channel();
  auto request_task =
      runtime::spawn(io, sip_request_loop(ua, std::move(*incoming), args.dialogs, args.contact, std::move(states_tx)), lang);
  runtime::JoinHandle<void> invite_task;
  if (ua->env.dialog_task) invite_task = runtime::spawn(io, ua->env.dialog_task(std::move(states_rx), ua, args.dialogs), lang);

  auto clean_up = [&] {
    invite_task.abort();
    request_task.abort();
    serve_task.abort();
    endpoint->shutdown();
  };

  auto parsed = stack::sip_uri_parse(sip_registrar_uri(config));
  if (auto* err = std::get_if<std::string>(&parsed)) {
    sip_status_set_error(*ua, std::nullopt, i18n::phrase(texts::kServerAddressInvalid, *err));
    clean_up();
    co_return std::string("adresă invalidă");
  }
  const stack::SipUri registrar = std::get<stack::SipUri>(parsed);
  auto client = std::make_shared<stack::SipRegistration>(endpoint, registrar, sip_account_credentials(ua->account),
                                                         ua->registration);
  // The Contact we register: the transport's address, until the registrar
  // says it sees us at another one.
  std::optional<stack::SipUri> our_contact;
  if (auto c = args.contact->get()) {
    // A stream transport's contact keeps its transport: without it the
    // registrar would send our calls over UDP to a TCP or TLS port.
    stack::SipUri bare = *c;
    auto transport = bare.param("transport");
    bare.params.clear();
    bare.headers.clear();
    if (transport && !transport->empty()) bare.params.emplace_back("transport", *transport);
    // Calls routed to this binding carry the token, from whatever address.
    bare.params.emplace_back(std::string(kSipContactTokenParam), ua->contact_token);
    client->set_contact(bare.text());
    our_contact = std::move(bare);
  }
  // Whether the REGISTER in flight already moved the binding to where the
  // registrar sees us (one move at a time).
  bool moved = false;
  // Where the keep-alive's latest answer said the server sees us. Only a
  // REGISTER's answer places the binding, and a server may report for
  // OPTIONS what it does not for REGISTER (another server of a pool
  // answers, an rport filled in for one method only): the keep-alive is
  // compared with itself, and a change there (a NAT's new mapping)
  // registers at once.
  std::optional<stack::SipSeenAs> ping_seen;

  std::uint32_t expires_asked = config.register_expires;
  std::uint32_t register_failures = 0;
  std::uint32_t rejections = 0;
  std::uint32_t interval_retries = 0;
  std::uint32_t keepalive_failures = 0;
  runtime::TimePoint refresh_at = clock.now();
  const runtime::Duration keepalive_period = std::chrono::seconds(std::max<std::uint32_t>(config.keepalive_interval_s, 10));
  const bool udp = endpoint->proto() == stack::SipProto::udp;
  Exit exit = Exit::none;
  std::string failure;
  // A wait ended by a cancellation: the agent stops, or its connection ended.
  auto on_cancelled = [&] {
    if (child.is_cancelled()) {
      exit = Exit::stop;
    } else {
      exit = Exit::failed;
      failure = *connection_ended;
    }
  };

  auto unregister = [&]() -> asio::awaitable<void> {
    auto bounded = sip_within<stack::SipRegisterOutcome>(io, clock, limits.unregister, register_op(client, 0));
    co_await std::move(bounded);
  };

  // The loop's steps: 2 REGISTER, 4 wait, 6 paused; 7 leaving.
  enum class Step { register_, wait, paused, leave };
  Step step = Step::register_;
  while (step != Step::leave) {
    if (step == Step::register_) {
      if (ua->paused.load()) {
        exit = Exit::calls_off;
        step = Step::paused;
        continue;
      }
      auto raced = sip_race<stack::SipRegisterOutcome>(io, clock, watch, &ua->wake,
                                                       clock.now() + limits.register_answer,
                                                       register_op(client, expires_asked));
      RegisterRace r = co_await std::move(raced);
      if (auto* w = std::get_if<SipWake>(&r)) {
        if (*w == SipWake::cancelled) {
          on_cancelled();
          step = Step::leave;
          continue;
        }
        if (*w == SipWake::woken) {
          if (ua->paused.load()) {
            exit = Exit::calls_off;
            step = Step::paused;
          }
          continue;  // the REGISTER in flight is dropped; start again
        }
      }
      // 3. The outcome.
      std::optional<runtime::Duration> retry;
      bool again_now = false;
      stack::SipRegisterOutcome* out = std::get_if<stack::SipRegisterOutcome>(&r);
      const bool no_answer = !out || (!out->response && out->error == "timeout");
      if (no_answer || (out && !out->response)) {
        ++register_failures;
        std::string display = no_answer ? std::string("timeout") : out->error.value_or("timeout");
        if (no_answer) {
          const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limits.register_answer).count();
          sip_status_set_error(*ua, std::nullopt, i18n::phrase(texts::kRegNoAnswerWithin, secs));
        } else {
          sip_status_set_error(*ua, std::nullopt,
                               sip_error_phrase(SipStackError{SipStackError::Kind::transport, display}));
        }
        if (register_failures >= 3 || !udp || args.more_servers) {
          exit = Exit::failed;
          failure = args.more_servers ? std::string(kSipNextServer) : display;
          step = Step::leave;
          continue;
        }
        retry = std::chrono::seconds(2u << register_failures);
      } else {
        const stack::SipMessage& resp = *out->response;
        const int code = resp.status;
        if (code >= 200 && code < 300) {
          register_failures = rejections = interval_retries = 0;
          const std::uint32_t granted = out->granted ? out->granted : expires_asked;
          std::optional<std::string> public_addr;
          if (out->seen_host) {
            public_addr = sip_public_addr_text(*out->seen_host, out->seen_port);
            boost::system::error_code ec;
            auto ip = boost::asio::ip::make_address(*out->seen_host, ec);
            if (!ec) {
              auto lock = ua->public_ip_mu.lock();
              if (lock) ua->public_ip = ip;
            }
          }
          if (out->contact) {
            auto c = stack::sip_uri_parse(*out->contact);
            if (auto* uri = std::get_if<stack::SipUri>(&c)) args.contact->set(*uri);
          } else if (!out->contact_listed) {
            auto own = args.contact->get();
            log::info(kSipUaModule, "sip[{}]: registrarul nu listează contactul nostru ({}); rămâne al nostru", label,
                      own ? log::outside_text(stack::sip_tokens_masked(own->text())) : std::string("?"));
          }
          std::vector<boost::asio::ip::address> own{args.local_ip};
          {
            auto lock = ua->public_ip_mu.lock();
            if (lock && ua->public_ip) own.push_back(*ua->public_ip);
          }
          std::vector<std::string> contacts;
          for (const auto& h : resp.headers) {
            if (stack::sip_iequals(h.name, "Contact") || stack::sip_iequals(h.name, "m")) contacts.push_back(h.value);
          }
          const std::uint32_t others = sip_other_devices_count(contacts, own);
          if (others > 0) {
            log::warn(kSipUaModule, "sip[{}]: același utilizator e înregistrat și de pe {} alt(e) dispozitiv(e)", label,
                      others);
          }
          ua->trusted.set_resolved(args.resolved);
          if (out->source) ua->trusted.add_registrar(out->source->ip);
          sip_status_set_registered(*ua, public_addr, granted, others);
          log::info(kSipUaModule, "sip[{}]: înregistrat ({} s)", label, granted);
          ua->run_registered.store(true);
          retry = std::chrono::seconds(std::max<std::uint32_t>(granted / 2, 5));
          // Behind NAT the registrar sees another address than our Contact's:
          // unless it rewrote our binding to it, the binding moves there at
          // once (the old one removed) and our dialogs name it.
          const bool move =
              !moved && our_contact && out->seen_host && move_binding(*out, *our_contact, *args.contact);
          if (move) {
            log::info(kSipUaModule, "sip[{}]: serverul ne vede la {}; contactul devine {}", label,
                      log::outside_text(public_addr.value_or("")),
                      log::outside_text(stack::sip_tokens_masked(our_contact->text())));
            client->set_contact(our_contact->text());
            again_now = true;
          }
          moved = move;
        } else {
          auto min = sip_min_expires(sip_header_value(resp.headers, "Min-Expires"));
          if (code == 423 && interval_retries < 2 && min && *min > expires_asked) {
            expires_asked = *min;
            ++interval_retries;
            log::info(kSipUaModule, "sip[{}]: 423, reîncerc cu expirarea cerută de server ({} s)", label, *min);
            continue;  // REGISTER again at once
          }
          ++rejections;
          sip_status_set_error(*ua, std::uint16_t(code),
                               sip_register_failure_phrase(std::uint16_t(code), stack::sip_status_text(resp)));
          if (code == 503 && args.more_servers) {
            exit = Exit::failed;
            failure = std::string(kSipNextServer);
            step = Step::leave;
            continue;
          }
          retry = std::chrono::seconds(std::min(2u << std::min<std::uint32_t>(rejections + 2, 5), 60u));
        }
      }
      keepalive_failures = 0;
      if (again_now) continue;
      refresh_at = clock.now() + *retry;
      step = Step::wait;
      continue;
    }

    if (step == Step::wait) {
      // 4. Wait: stop, wake, the refresh, or the keep-alive tick.
      const runtime::TimePoint tick_at = clock.now() + keepalive_period;
      const runtime::TimePoint until = std::min(refresh_at, tick_at);
      auto waited = sip_wait_first(io, clock, watch, &ua->wake, until);
      SipWake w = co_await std::move(waited);
      if (w == SipWake::cancelled) {
        on_cancelled();
        step = Step::leave;
        continue;
      }
      if (w == SipWake::woken) {
        if (ua->paused.load()) {
          exit = Exit::calls_off;
          step = Step::paused;
        }
        continue;
      }
      moved = false;
      if (clock.now() >= refresh_at) {
        step = Step::register_;
        continue;
      }
      // 5. Tick: the local address first, then the keep-alive.
      if (auto dest = endpoint->outbound()) {
        stack::SipAddress to = *dest;
        if (to.port == 0) to.port = 5060;
        if (auto now_ip = sip_local_ip_toward(to); now_ip && *now_ip != args.local_ip) {
          exit = Exit::failed;
          failure = "adresa IP locală s-a schimbat";
          step = Step::leave;
          continue;
        }
      }
      if (!config.keepalive) continue;
      auto pinged = sip_race<SipKeepaliveOutcome>(
          io, clock, watch, nullptr, std::nullopt,
          ping_op(endpoint, registrar, config.username, limits.keepalive_answer, ua));
      auto p = co_await std::move(pinged);
      if (std::holds_alternative<SipWake>(p)) {
        on_cancelled();
        step = Step::leave;
        continue;
      }
      const auto& result = std::get<SipKeepaliveOutcome>(p);
      if (!result.failure) {
        keepalive_failures = 0;
        if (result.seen_as) {
          const bool changed = ping_seen && *result.seen_as != *ping_seen;
          ping_seen = result.seen_as;
          if (changed) {
            log::info(kSipUaModule, "sip[{}]: keep-alive-ul ne vede la altă adresă ({}); ne înregistrăm din nou",
                      label, log::outside_text(sip_public_addr_text(result.seen_as->first, result.seen_as->second)));
            step = Step::register_;
          }
        }
        continue;
      }
      ++keepalive_failures;
      log::debug(kSipUaModule, "sip[{}]: keep-alive fără răspuns: {}", label, *result.failure);
      if (keepalive_failures >= 2) step = Step::register_;
      continue;
    }

    if (step == Step::paused) {
      // 6. Calls switched off: un-register, then let the calls finish.
      if (sip_status_snapshot(*ua).state == SipRegState::registered) {
        co_await unregister();
        log::info(kSipUaModule, "sip[{}]: deregistrat („Preia apeluri” oprit)", label);
      }
      sip_status_set_unregistered(*ua);
      for (;;) {
        if (child.is_cancelled()) {
          exit = Exit::stop;
          step = Step::leave;
          break;
        }
        if (!ua->paused.load()) {
          sip_status_set_registering_now(*ua);
          exit = Exit::none;
          step = Step::register_;
          break;
        }
        bool idle;
        {
          auto lock = ua->calls_mu.lock();
          idle = !lock || ua->calls.empty();
        }
        if (idle) {
          exit = Exit::stop;
          step = Step::leave;
          break;
        }
        auto waited = sip_wait_first(io, clock, child, &ua->wake, clock.now() + limits.drain_poll);
        co_await std::move(waited);
      }
      continue;
    }
  }

  // 7. Leaving.
  if (exit == Exit::stop) {
    std::vector<std::shared_ptr<SipCallHandle>> calls;
    {
      auto lock = ua->calls_mu.lock();
      if (lock) {
        for (auto& [key, call] : ua->calls) calls.push_back(call);
      }
    }
    // The calls end in parallel, each BYE bounded on its own.
    std::vector<runtime::JoinHandle<int>> hangups;
    for (auto& call : calls) hangups.push_back(runtime::spawn(io, hangup_op(call, limits.bye), lang));
    for (auto& h : hangups) {
      try {
        auto joined = h.join();
        co_await std::move(joined);
      } catch (const boost::system::system_error&) {
      }
    }
    if (sip_status_snapshot(*ua).state == SipRegState::registered) {
      co_await unregister();
      log::info(kSipUaModule, "sip[{}]: deregistrat", label);
    }
  }
  clean_up();
  if (exit == Exit::failed) co_return failure;
  co_return std::nullopt;
}

}  // namespace corvane::sip
