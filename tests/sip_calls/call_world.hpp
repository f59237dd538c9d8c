#pragma once
// A running SIP user agent of a real data folder, taking calls from sipp on
// loopback: the application (SQLite file, memory vault, the engine
// installed against the fake providers of the voice_basic scenario), one
// stored connection with its numbers and an agent, and the user agent's
// endpoint, request loop and dialog-event task on the manual clock. The
// registrar is not involved: 127.0.0.1 is made a trusted source.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include <nlohmann/json.hpp>

#include "commands/engine_host.hpp"
#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"
#include "db/agents.hpp"
#include "db/agents_secrets.hpp"
#include "db/numbers.hpp"
#include "engine/session_start.hpp"
#include "engine/text/speech_text.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "app/contexts/engine_context.hpp"
#include "base/log.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "sip_core/peer_process.hpp"
#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/mod/apply.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/sip/ua/dialog_events.hpp"
#include "telephony/sip/ua/register_loop.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip::calls_test {

namespace asio = boost::asio;
using njson = nlohmann::json;
using namespace std::chrono_literals;

// The fakes of tests/e2e/calls/voice_basic.json, one fakeprov per stage.
// While a VoiceFakes::Edit lives, the worlds made have its changes to the fakes
// (a test's own pace of a provider).
class VoiceFakes {
 public:
  struct Edit {
    explicit Edit(std::function<void(njson&)> change) { current() = std::move(change); }
    ~Edit() { current() = {}; }
    static std::function<void(njson&)>& current() {
      static std::function<void(njson&)> change;
      return change;
    }
  };
  VoiceFakes() {
    std::ifstream in(std::string(CORVANE_TESTS_DIR) + "/e2e/calls/voice_basic.json");
    njson doc = njson::parse(in);
    if (Edit::current()) Edit::current()(doc["fakes"]);
    for (auto& [name, spec] : doc["fakes"].items()) {
      testing::FakeProviderOptions o;
      o.providers = spec.value("providers", std::vector<std::string>{});
      o.settings = spec.value("settings", njson::object());
      auto server = std::make_unique<testing::FakeProvider>(o);
      for (auto& [id, suffix] : spec["serves"].items()) {
        bases[id] = server->base() + suffix.get<std::string>();
        ids.push_back(id);
      }
      servers.push_back(std::move(server));
    }
    agent = doc["agent"];
  }
  njson bases = njson::object();
  njson agent;
  std::vector<std::string> ids;
  std::vector<std::unique_ptr<testing::FakeProvider>> servers;
};

// A sipp scenario written by the test (placeholders filled) and its run.
class SippCall {
 public:
  SippCall(const std::string& xml, std::uint16_t ua_port, const std::string& service = "100",
           const char* ip = "127.0.0.1", int calls = 1, int rate = 10)
      : dir_("sipp-call") {
    const std::string file = (dir_.path / "scenario.xml").string();
    std::ofstream(file) << xml;
    const std::string err = (dir_.path / "errors.log").string();
    errors_ = err;
    // sipp takes its media port and the one two above it (video); a port
    // found free can be taken by another test first: then sipp runs again
    // on other ports. Its sockets are all bound once it holds the video one.
    for (int attempt = 0;; ++attempt) {
      const std::uint16_t media = peers::free_port(SOCK_DGRAM, ip);
      std::vector<std::string> args{"sipp", "-sf", file, "-i", ip, "-p", std::to_string(peers::free_port(SOCK_DGRAM, ip)),
                                    "-m", std::to_string(calls), "-l", std::to_string(calls), "-r", std::to_string(rate),
                                    "-nostdin", "-timeout", "60s", "-timeout_error", "-trace_err", "-error_file", err,
                                    "-s", service, "-mi", ip, "-mp", std::to_string(media),
                                    "127.0.0.1:" + std::to_string(ua_port)};
      proc_.emplace(args, (dir_.path / "out.log").string());
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (!peers::process_holds_udp_port(proc_->pid(), std::uint16_t(media + 2)) && proc_->running() &&
             std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (proc_->running() || attempt == 4 || (output() + errors()).find("Unable to bind") == std::string::npos) return;
      proc_.reset();
      std::filesystem::remove(err);
    }
  }
  // sipp's exit status (0: the scenario ran as written), within 30 s.
  std::optional<int> wait(std::chrono::milliseconds limit = 30s) { return proc_->wait(limit); }
  std::string errors() const { return peers::read_file(errors_); }
  std::string output() const { return peers::read_file((dir_.path / "out.log").string()); }
  bool running() { return proc_->running(); }

 private:
  testing::TempFolder dir_;
  std::string errors_;
  std::optional<peers::Process> proc_;
};

// The scenario ran as written, within 30 s.
inline void run_ok(SippCall& call) {
  auto rc = call.wait();
  ASSERT_TRUE(rc) << "sipp still running";
  EXPECT_EQ(*rc, 0) << call.errors() << call.output();
}

// The INVITE of a scenario: its SDP body is `sdp` ("" for none), its
// Request-URI with `uri_params` (";name=value…").
inline std::string sipp_invite(const std::string& sdp, const std::string& extra_headers = "",
                               const std::string& uri_params = "") {
  std::string m =
      "INVITE sip:[service]@[remote_ip]:[remote_port]" + uri_params + " SIP/2.0\n"
      "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
      "From: \"Ana\" <sip:+40733000111@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
      "To: <sip:[service]@[remote_ip]:[remote_port]>\n"
      "Call-ID: [call_id]\n"
      "CSeq: 1 INVITE\n"
      "Contact: <sip:200@[local_ip]:[local_port]>\n"
      "Max-Forwards: 70\n" +
      extra_headers;
  if (!sdp.empty()) m += "Content-Type: application/sdp\n";
  m += "Content-Length: [len]\n\n" + sdp;
  return "<send retrans=\"500\"><![CDATA[\n\n" + m + "\n]]></send>\n";
}

inline std::string sipp_sdp(const std::string& formats, const std::string& proto = "RTP/AVP",
                            const std::string& extra = "") {
  std::string rtpmaps;
  return "v=0\no=- 1 1 IN IP4 [media_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\nm=audio [media_port] " + proto + " " +
         formats + "\n" + extra;
}

// The ACK of our 200 to the INVITE numbered `cseq`.
inline std::string sipp_ack(int cseq = 1) {
  return "<send><![CDATA[\n\nACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "From: \"Ana\" <sip:+40733000111@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "[last_To:]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
         " ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n";
}

// The ACK of a refusal belongs to the INVITE's transaction (its Via).
inline std::string sipp_ack_refusal() {
  return "<send><![CDATA[\n\nACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n[last_Via:]\n"
         "From: \"Ana\" <sip:+40733000111@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n";
}

// A request inside the dialog (after the 200 OK): `method`, CSeq `cseq`.
inline std::string sipp_in_dialog(const std::string& method, int cseq, const std::string& headers,
                                  const std::string& body = "") {
  return "<send retrans=\"500\"><![CDATA[\n\n" + method + " [next_url] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "From: \"Ana\" <sip:+40733000111@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "[last_To:]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " " + method + "\n"
         "Contact: <sip:200@[local_ip]:[local_port]>\nMax-Forwards: 70\n" + headers +
         "Content-Length: [len]\n\n" + body + "\n]]></send>\n";
}

inline std::string sipp_scenario(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"t\">\n" + body + "</scenario>\n";
}

// A refusal: the INVITE gets `code` (after an optional 100 and 180).
inline std::string sipp_refused(int code, const std::string& sdp, const std::string& headers = "") {
  return sipp_scenario(sipp_invite(sdp, headers) + "<recv response=\"100\" optional=\"true\"/>\n" +
                       "<recv response=\"180\" optional=\"true\"/>\n<recv response=\"" + std::to_string(code) +
                       "\"/>\n" + sipp_ack_refusal());
}

inline std::string sipp_pcmu() { return sipp_sdp("0", "RTP/AVP", "a=rtpmap:0 PCMU/8000\n"); }

// A call answered (180, 200), then ended by the caller's BYE; the INVITE's
// Request-URI with `uri_params`.
inline std::string sipp_answered_then_caller_bye(const std::string& uri_params = "") {
  return sipp_scenario(sipp_invite(sipp_pcmu(), "", uri_params) + "<recv response=\"100\" optional=\"true\"/>\n" +
                       "<recv response=\"180\"/>\n<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() +
                       "<pause milliseconds=\"200\"/>\n" + sipp_in_dialog("BYE", 2, "") + "<recv response=\"200\"/>\n");
}

inline std::string sipp_ok_200() {
  return "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Content-Length: 0\n\n]]></send>\n";
}

// A far end's 407 to our last request, naming `realm` (dots escaped as a
// regular expression wants them in `answered`).
inline std::string sipp_challenge_407(const std::string& nonce, const std::string& realm = "pbx.test") {
  return "<send><![CDATA[\n\nSIP/2.0 407 Proxy Authentication Required\n[last_Via:]\n[last_From:]\n[last_To:]\n"
         "[last_Call-ID:]\n[last_CSeq:]\nProxy-Authenticate: Digest realm=\"" + realm + "\", nonce=\"" +
         nonce + "\", qop=\"auth\"\nContent-Length: 0\n\n]]></send>\n";
}
// `method` again with CSeq `cseq` and the account's digest answer to the
// challenge of `nonce` in `realm`.
inline std::string sipp_answered_407(const std::string& method, const std::string& cseq, const std::string& nonce,
                                     const std::string& more = "", const std::string& realm = "pbx\\.test") {
  return "<recv request=\"" + method + "\" timeout=\"50000\"><action>"
         "<ereg regexp=\"Digest username=&quot;100&quot;, realm=&quot;" + realm + "&quot;, nonce=&quot;" + nonce +
         "&quot;.*nc=00000001\" search_in=\"hdr\" header=\"Proxy-Authorization:\" check_it=\"true\" assign_to=\"chk\"/>"
         "<ereg regexp=\"" + cseq + " " + method + "\" search_in=\"hdr\" header=\"CSeq:\" check_it=\"true\" "
         "assign_to=\"chk\"/>" + more + "</action></recv>\n";
}

// The far end's NOTIFY that the transfer succeeded (To carries our tag,
// read from the REFER into `ourtag`), and the 200 to it.
inline std::string sipp_transfer_done_notify() {
  return "<send retrans=\"500\"><![CDATA[\n\nNOTIFY [next_url] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "From: \"Ana\" <sip:+40733000111@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "To: <sip:[service]@[remote_ip]:[remote_port]>;tag=[$ourtag]\nCall-ID: [call_id]\nCSeq: 2 NOTIFY\n"
         "Contact: <sip:200@[local_ip]:[local_port]>\nEvent: refer\nSubscription-State: terminated;reason=noresource\n"
         "Content-Type: message/sipfrag\nMax-Forwards: 70\nContent-Length: [len]\n\nSIP/2.0 200 OK\n]]></send>\n"
         "<recv response=\"200\"/>\n";
}

// An answered call whose far end answers our REFER with `code`; after a 202
// it reports the transfer's end in a NOTIFY and waits for our BYE. The
// REFER must name `target` (a number) at 127.0.0.1. `ringing`: whether a
// 180 must come before the 200 (a redirect answers without one).
inline std::string sipp_refer_scenario(int code, const std::string& target = "+40721000111", bool ringing = true,
                                       const std::string& extra_headers = "") {
  // sipp wants every variable used twice: the tag is logged when unused.
  std::string after = "<nop><action><log message=\"[$ourtag]\"/></action></nop>\n";
  if (code == 202) {
    after =
        sipp_transfer_done_notify() + "<recv request=\"BYE\" timeout=\"50000\"/>\n" + sipp_ok_200();
  }
  std::string target_re;
  for (char ch : target) {
    if (ch == '+') target_re += "\\";
    target_re += ch;
  }
  return sipp_scenario(
      sipp_invite(sipp_pcmu(), extra_headers) + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"" +
      (ringing ? "" : " optional=\"true\"") + "/>\n" +
      "<recv response=\"200\" rrs=\"true\"><action><ereg regexp=\"a=sendrecv\" search_in=\"body\" check_it=\"true\" "
      "assign_to=\"chk\"/></action></recv>\n" +
      sipp_ack() + "<recv request=\"REFER\" timeout=\"50000\"><action><ereg regexp=\"sip:" + target_re +
      "@127\\.0\\.0\\.1\" search_in=\"hdr\" header=\"Refer-To:\" check_it=\"true\" assign_to=\"chk\"/>"
      "<ereg regexp=\"tag=([^;&gt;]*)\" search_in=\"hdr\" header=\"From:\" assign_to=\"chk,ourtag\"/></action></recv>\n" +
      "<send><![CDATA[\n\nSIP/2.0 " + std::to_string(code) + (code == 202 ? " Accepted" : " Forbidden") +
      "\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n" +
      after);
}

struct CallWorld {
  // `clock`: the runtime's clock (the manual one of the world when none).
  explicit CallWorld(SipAccountKind kind = SipAccountKind::generic, runtime::Clock* clock_override = nullptr)
      : rt(runtime::RuntimeOptions{2, 4, clock_override ? clock_override : &clock, 1, 2}) {
    ::setenv("CORVANE_PROVIDER_BASES", fakes.bases.dump().c_str(), 1);
    AppStateOpenOptions options;
    options.agent_entry_names = db::agent_secret_entry_names;
    options.secret_store = std::make_shared<MemorySecretStore>();
    auto opened = app_state_open(folder.path / "data", options);
    ::unsetenv("CORVANE_PROVIDER_BASES");
    if (!opened) throw std::runtime_error(opened.error().text());
    state = std::move(opened).value();
    for (const auto& id : fakes.ids) (void)secret_set(state->vault, "provider:" + id, "key-" + id);
    state->sip_uas = std::make_shared<SipUaRegistry>(rt.clock());
    app = app_for_tool(state);
    commands::app_runtime_attach(app, rt);
    engine_install(app, rt, [] { return engine::vad_model_locate(std::filesystem::path(CORVANE_SPEECH_RESOURCES)); });
    app.events->listen_all([this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(std::string(name), payload);
    });

    // The agent: voice_basic's stages, waiting for the caller, no prompts of its own.
    njson a = njson::parse(json::to_text(AgentInput{}));
    a.merge_patch(fakes.agent);
    a["name"] = "Ana";
    auto input = json::read_text<AgentInput>(a.dump()).value();
    input.advanced.opening = OpeningMode::caller_first;
    input.advanced.inactivity_prompt = false;
    EXPECT_TRUE(db::db_agent_insert_locked(*state->db, "a1", input).ok());

    SipConfig config;
    config.server = "127.0.0.1";
    config.port = peers::free_port();
    config.username = "100";
    config.max_calls = 4;
    account = kind == SipAccountKind::generic ? db_sip_account_insert(*state->db, "pbx", true, config).value()
                                              : db_sip_account_insert_carrier(*state->db, kind, config).value();
  }
  ~CallWorld() {
    stop();
    engine::engine_sessions_stop(engine_context(*state), 10s);
    rt.shutdown();
  }

  // A number of the connection with the agent (and a fallback).
  numbers::NumberRecord number(const std::string& did, bool with_agent = true,
                               std::optional<std::string> fallback = std::nullopt) {
    auto n = db::db_sip_number_add(*state->db, account.id, did, "").value();
    numbers::NumberPatch patch;
    if (with_agent) patch.agent_id = json::Patch<std::string>{json::Patch<std::string>::State::set, "a1"};
    if (fallback) patch.fallback_number = json::Patch<std::string>{json::Patch<std::string>::State::set, *fallback};
    auto g = state->db->lock();
    return db::numbers_update(g->conn(), n.id, patch).value();
  }
  void auto_answer(bool on) {
    settings([on](Settings& s) { s.auto_answer = on; });
  }
  void settings(const std::function<void(Settings&)>& edit) {
    Settings s = app_state_settings(*state);
    edit(s);
    EXPECT_TRUE(app_state_save_settings(*state, s).ok());
  }

  // The user agent's endpoint and its tasks, without the registration loop.
  void start(std::function<void(SipConfig&)> edit = {}) {
    connect(std::move(edit));
    ua->trusted.add_registrar(asio::ip::make_address("127.0.0.1"));
    attempt->dialogs->set_trusted_servers(sip_trusted_servers(ua));
    auto incoming = attempt->endpoint->take_incoming();
    auto [tx, rx] = attempt->dialogs->state_channel();
    tasks.push_back(rt.spawn(sip_endpoint_serve_task(attempt->endpoint)));
    tasks.push_back(rt.spawn(sip_request_loop(ua, std::move(*incoming), attempt->dialogs, attempt->contact, tx)));
    tasks.push_back(rt.spawn(sip_invite_handle(std::move(rx), ua, attempt->dialogs)));
  }
  // The whole user agent with its registration loop, registered with the
  // account's server (`password`; TLS checked against `tls_ca`): the
  // registrar's calls are the only ones it takes. False when it did not
  // register within 20 s.
  bool start_registered(std::function<void(SipConfig&)> edit, std::string password,
                        std::optional<std::string> tls_ca = std::nullopt) {
    connect(std::move(edit), std::move(password), std::move(tls_ca));
    if (!attempt) return false;
    SipRegisterLoopArgs args{attempt->local, attempt->endpoint, attempt->dialogs, attempt->contact, attempt->token,
                             attempt->local_ip, ua, attempt->resolved};
    loop.emplace(rt.spawn(sip_register_loop(std::move(args))));
    return eventually([&] { return sip_status_snapshot(*ua).state == SipRegState::registered; });
  }
  // The connection attempt of the stored account, as the user agent makes it.
  void connect(std::function<void(SipConfig&)> edit, std::string password = "",
               std::optional<std::string> tls_ca = std::nullopt) {
    auto stored = db_sip_account_get(*state->db, account.id).value();
    if (edit) {
      edit(stored.config);
      stored = db_sip_account_update(*state->db, account.id, stored.label, true, stored.config).value();
    }
    SipUaAccount a;
    a.id = stored.id;
    a.label = stored.label;
    a.config = stored.config;
    a.kind = stored.kind;
    a.password = std::move(password);
    SipUaEnv env = sip_ua_env(app, rt);
    env.tls_test_ca = std::move(tls_ca);
    ua = std::make_shared<SipUaShared>(a, env);
    auto made = rt.block_on(sip_connect_attempt(a, env));
    ASSERT_TRUE(std::holds_alternative<SipAttempt>(made)) << i18n::phrase_text(std::get<i18n::Phrase>(made));
    attempt.emplace(std::get<SipAttempt>(std::move(made)));
    {
      auto lock = ua->local_ip_mu.lock();
      ua->local_ip = attempt->local_ip;
    }
  }
  void stop() {
    // The registration loop un-registers on its way out.
    if (loop) {
      ua->cancel.cancel();
      eventually([&] { return loop->is_finished(); }, 10s);
      loop.reset();
    }
    for (auto& t : tasks) t.abort();
    tasks.clear();
    if (attempt) attempt->endpoint->shutdown();
  }
  std::uint16_t port() const { return attempt->local.port; }

  std::shared_ptr<SipCallHandle> only_call() {
    auto lock = ua->calls_mu.lock();
    return ua->calls.size() == 1 ? ua->calls.begin()->second : nullptr;
  }
  std::size_t calls() {
    auto lock = ua->calls_mu.lock();
    return ua->calls.size();
  }
  // Waits until the one call is confirmed (its ACK came).
  std::shared_ptr<SipCallHandle> confirmed_call() {
    std::shared_ptr<SipCallHandle> call;
    EXPECT_TRUE(eventually([&] {
      call = only_call();
      return call && call->dialog->state() == stack::SipDialogStateKind::confirmed;
    }));
    return call;
  }
  // Polls (real time, bounded) until `cond`.
  static bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  std::size_t event_count(std::string_view name, std::string_view part = "") {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (const auto& [e, p] : events) n += e == name && p.find(part) != std::string::npos;
    return n;
  }

  runtime::ManualClock clock;
  runtime::Runtime rt;
  testing::TempFolder folder{"sip-calls"};
  VoiceFakes fakes;
  std::shared_ptr<AppState> state;
  App app;
  SipAccount account;
  std::shared_ptr<SipUaShared> ua;
  std::optional<SipAttempt> attempt;
  std::vector<runtime::JoinHandle<void>> tasks;
  std::optional<runtime::JoinHandle<std::optional<std::string>>> loop;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

// Log lines holding `part`.
inline std::size_t logged(const log::Capture& cap, std::string_view part) {
  std::size_t n = 0;
  for (const auto& r : cap.records()) n += r.text.find(part) != std::string::npos;
  return n;
}

}  // namespace corvane::sip::calls_test
