// Incoming SIP calls from sipp against a user agent on the manual clock:
// the refusals (404, 480 with its reason, 486 at the limit, 488, 503, 403
// from a stranger, shown in the status), a call from another address that
// carries our Contact's token, the answered call with its codec, hold and digits, a
// CANCEL while the session starts, the hang-up's timing (play-out, 10.2 s
// at most, the NOTIFY wait, one BYE), REFER transfers, and concurrent
// INVITEs never admitted over the limit.
#include "call_world.hpp"

#include <thread>

#include "engine/session/session.hpp"
#include "telephony/sip/call/transfer.hpp"

namespace corvane::sip::calls_test {
namespace {

const std::string kPcmu = sipp_pcmu();
const std::string kAll = sipp_sdp("0 8 9 101", "RTP/AVP",
                                  "a=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:9 G722/8000\n"
                                  "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-16\n");

std::string ok_200() { return sipp_ok_200(); }

// Answered; then `middle`; then waits for our BYE and answers it.
std::string answered_until_our_bye(const std::string& sdp, const std::string& middle = "") {
  return sipp_scenario(sipp_invite(sdp) + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
                       "<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() + middle +
                       "<recv request=\"BYE\" timeout=\"50000\"/>\n" + ok_200());
}

class SipCalls : public ::testing::Test {
 protected:
  std::shared_ptr<SipCallHandle> confirmed_call() { return w.confirmed_call(); }
  // Moves the clock 20 ms at a time (each step waits for the RTP packet of
  // that tick) until `done`; the clock time it took.
  // Moves the clock 20 ms at a time until `done`. From `due` on (the time
  // it should happen), each step first gives `done` its chance, so a task
  // that wakes late on a loaded machine isn't overtaken by the clock.
  runtime::Duration step_until(SipCallHandle& call, const std::function<bool()>& done, runtime::Duration limit,
                               runtime::Duration due = runtime::Duration::max()) {
    const runtime::TimePoint start = w.clock.now();
    while (!done() && w.clock.now() - start < limit) {
      if (w.clock.now() - start >= due && CallWorld::eventually(done, 2s)) break;
      const std::uint64_t sent = call.media->sent.load();
      w.clock.advance(20ms);
      CallWorld::eventually([&] { return call.media->sent.load() > sent || done(); }, 2s);
      // The hang-up task's own timer, armed when the queue ran empty.
      std::this_thread::sleep_for(200us);
    }
    return w.clock.now() - start;
  }

  CallWorld w;
};

TEST_F(SipCalls, RefusalsBeforeAnything) {
  log::Capture cap;
  w.start();
  {  // No number on the connection: 404.
    SippCall c(sipp_refused(404, kPcmu), w.port(), "+40212345679");
    run_ok(c);
    EXPECT_EQ(logged(cap, "nu se potrivește cu niciunul dintre cele 0 numere"), 1u);
  }
  w.number("+40212345678", false);
  w.number("+40212345670");
  {  // A known number without an agent: 480 and its reason.
    SippCall c(sipp_refused(480, kPcmu), w.port(), "+40212345678");
    run_ok(c);
    EXPECT_EQ(logged(cap, "apel respins (480): +40"), 1u);
    EXPECT_EQ(logged(cap, ": numărul nu are agent"), 1u);
  }
  {  // A stranger's INVITE: 403 before anything is read.
    SippCall c(sipp_refused(403, kPcmu), w.port(), "+40212345670", "127.0.0.2");
    run_ok(c);
  }
  // The status says so, once for that address (a wrong token is no token).
  const std::string refused = "Un apel de la 127.0.0.2 a fost refuzat: adresa nu este a serverului SIP.";
  EXPECT_EQ(sip_status_snapshot(*w.ua).warning, refused);
  {
    SippCall c(sipp_scenario(sipp_invite(kPcmu, "", ";rinstance=not-ours") + "<recv response=\"100\" optional=\"true\"/>\n" +
                             "<recv response=\"403\"/>\n" + sipp_ack_refusal()),
               w.port(), "+40212345670", "127.0.0.2");
    run_ok(c);
  }
  EXPECT_EQ(w.event_count("sip:status", refused), 1u);
  w.auto_answer(false);
  {
    SippCall c(sipp_refused(480, kPcmu), w.port(), "+40212345670");
    run_ok(c);
    EXPECT_EQ(logged(cap, ": „Răspuns automat” este oprit"), 1u);
  }
  w.auto_answer(true);
  struct Case {
    std::string sdp;
    const char* reason;
  };
  const std::vector<Case> offers = {
      {"v=0\no=- 1 1 IN IP4 [media_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\nm=video [media_port] RTP/AVP 96\n",
       "INVITE fără ofertă SDP audio"},
      {sipp_sdp("0", "RTP/SAVP", "a=rtpmap:0 PCMU/8000\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\n"),
       "apelantul cere SRTP (în curând)"},
      {sipp_sdp("18", "RTP/AVP", "a=rtpmap:18 G729/8000\n"), "niciun codec comun (G.722/PCMU/PCMA)"},
  };
  for (const auto& o : offers) {
    SippCall c(sipp_refused(488, o.sdp), w.port(), "+40212345670");
    run_ok(c);
    EXPECT_EQ(logged(cap, std::string("apel respins (488): ") + o.reason), 1u) << o.reason;
  }
  EXPECT_EQ(w.calls(), 0u);
  EXPECT_EQ(w.event_count("call:started"), 0u);  // a refused call leaves no row
}

// A provider's INVITE to our registered Contact carries its token: it is
// answered from whatever address the provider sends it.
TEST_F(SipCalls, ACallCarryingOurContactsTokenIsAnsweredFromAnyAddress) {
  w.start();
  w.number("+40212345670");
  SippCall c(sipp_answered_then_caller_bye(";rinstance=" + w.ua->contact_token), w.port(), "+40212345670",
             "127.0.0.2");
  run_ok(c);
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:ended", "caller_hangup") == 1; }));
  EXPECT_EQ(w.event_count("call:started"), 1u);
  EXPECT_FALSE(sip_status_snapshot(*w.ua).warning);
}

TEST_F(SipCalls, TheFifthCallOfFourIsBusyAndABadPortIsUnavailable) {
  log::Capture cap;
  w.start();
  w.number("*");
  {
    auto lock = w.ua->calls_mu.lock();
    for (int i = 0; i < 4; ++i) w.ua->calls["k" + std::to_string(i)] = std::make_shared<SipCallHandle>();
  }
  {
    SippCall c(sipp_refused(486, ""), w.port(), "+40212345670");  // 486 before the SDP is even read
    run_ok(c);
    EXPECT_EQ(logged(cap, "apel respins (486): limita de apeluri simultane"), 1u);
  }
  {
    auto lock = w.ua->calls_mu.lock();
    w.ua->calls.clear();
  }
  {
    auto lock = w.ua->local_ip_mu.lock();
    w.ua->local_ip = asio::ip::make_address("192.0.2.1");  // not ours: the RTP socket can't bind
  }
  SippCall c(sipp_refused(503, kPcmu), w.port(), "+40212345670");
  run_ok(c);
  EXPECT_EQ(logged(cap, "apel respins (503): portul RTP: "), 1u);
}

TEST_F(SipCalls, AnsweredWithTheFirstPreferredCodecHeldAndEndedByTheCaller) {
  log::Capture cap;
  w.start([](SipConfig& c) {
    c.codecs = {Codec::g722, Codec::pcmu, Codec::pcma};
    c.dtmf_mode = DtmfMode::both;
  });
  w.number("+40212345678");
  const std::string hold = sipp_sdp("9 101", "RTP/AVP", "a=rtpmap:9 G722/8000\na=rtpmap:101 telephone-event/8000\na=sendonly\n");
  const std::string resume = sipp_sdp("9 101", "RTP/AVP", "a=rtpmap:9 G722/8000\na=rtpmap:101 telephone-event/8000\n");
  const std::string middle =
      sipp_in_dialog("INVITE", 2, "Content-Type: application/sdp\n", hold) +
      "<recv response=\"200\"><action><ereg regexp=\"a=recvonly\" search_in=\"body\" check_it=\"true\" "
      "assign_to=\"chk\"/><ereg regexp=\"o=Corvane [0-9]+ 2 \" search_in=\"body\" check_it=\"true\" "
      "assign_to=\"chk\"/></action></recv>\n" +
      sipp_ack() +
      sipp_in_dialog("INVITE", 3, "Content-Type: application/sdp\n", resume) +
      "<recv response=\"200\"><action><ereg regexp=\"a=sendrecv\" search_in=\"body\" check_it=\"true\" "
      "assign_to=\"chk\"/><ereg regexp=\"o=Corvane [0-9]+ 3 \" search_in=\"body\" check_it=\"true\" "
      "assign_to=\"chk\"/></action></recv>\n" +
      sipp_ack() +
      sipp_in_dialog("INFO", 4, "Content-Type: application/dtmf-relay\n", "Signal=5\nDuration=160\n") +
      "<recv response=\"200\"/>\n" +
      sipp_in_dialog("OPTIONS", 5, "") + "<recv response=\"200\"/>\n" +
      sipp_in_dialog("REFER", 6, "Refer-To: <sip:666@127.0.0.1>\n") + "<recv response=\"603\"/>\n" +
      sipp_in_dialog("BYE", 7, "") + "<recv response=\"200\"/>\n";
  const std::string scenario =
      sipp_scenario(sipp_invite(kAll) + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
                    "<recv response=\"200\" rrs=\"true\"><action><ereg regexp=\"m=audio [0-9]+ RTP/AVP 9 101\" "
                    "search_in=\"body\" check_it=\"true\" assign_to=\"chk\"/></action></recv>\n" +
                    sipp_ack() + middle);
  SippCall c(scenario, w.port(), "+40212345678");
  run_ok(c);
  EXPECT_EQ(logged(cap, ", G722, SIP)"), 1u);
  EXPECT_TRUE(CallWorld::eventually([&] { return w.calls() == 0; }));
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:ended", "caller_hangup") == 1; }));
  EXPECT_GE(w.event_count("sip:status", "\"active_calls\":1"), 1u);
  EXPECT_GE(w.event_count("sip:status", "\"active_calls\":0"), 1u);
}

TEST_F(SipCalls, ACancelWhileTheSessionStartsEndsTheCallBeforeTheAnswer) {
  log::Capture cap;
  w.start();
  w.number("*");
  const std::string scenario = sipp_scenario(
      sipp_invite(kPcmu) + "<recv response=\"100\"/>\n" +
      "<send><![CDATA[\n\nCANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n[last_Via:]\n"
      "From: \"Ana\" <sip:+40733000111@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
      "To: <sip:[service]@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 CANCEL\nMax-Forwards: 70\n"
      "Content-Length: 0\n\n]]></send>\n<recv response=\"200\"/>\n<recv response=\"487\"/>\n" + sipp_ack_refusal());
  std::optional<SippCall> c;
  {
    // The call task waits for the database while the caller gives up.
    auto held = w.state->db->lock();
    c.emplace(scenario, w.port(), "+40212345670");
    EXPECT_TRUE(CallWorld::eventually([&] { return !c->running(); }));
  }
  run_ok(*c);
  EXPECT_TRUE(CallWorld::eventually([&] { return logged(cap, "apel anulat înainte de răspuns") == 1; }));
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:ended", "caller_hangup") == 1; }));
  EXPECT_EQ(w.calls(), 0u);
}

TEST_F(SipCalls, ByeAfterThePlayOutOnceOnly) {
  w.start();
  w.number("*");
  SippCall c(answered_until_our_bye(kPcmu), w.port(), "+40212345670");
  auto call = confirmed_call();
  ASSERT_TRUE(call);
  call->send_audio(std::vector<std::int16_t>(32000, 900));  // 2 s of speech
  EXPECT_GE(sip_media_queued_ms(*call->media), 1900u);
  call->end(CallStatus::hangup, "");
  call->end(CallStatus::hangup, "");  // a second hang-up sends no second BYE
  const runtime::Duration drained =
      step_until(*call, [&] { return sip_media_queued_ms(*call->media) == 0; }, 5s);
  EXPECT_GE(drained, 1900ms);
  EXPECT_FALSE(call->bye_sent.load());
  const runtime::Duration after = step_until(*call, [&] { return call->bye_sent.load(); }, 2s, 200ms);
  EXPECT_GE(after, 180ms);
  EXPECT_LE(after, 320ms);
  run_ok(c);
  EXPECT_TRUE(CallWorld::eventually([&] { return w.calls() == 0; }));
}

TEST_F(SipCalls, ByeAtMostTenSecondsAfterTheHangUp) {
  w.start();
  w.number("*");
  SippCall c(answered_until_our_bye(kPcmu), w.port(), "+40212345670");
  auto call = confirmed_call();
  ASSERT_TRUE(call);
  call->send_audio(std::vector<std::int16_t>(16000 * 14, 900));  // 14 s of speech
  call->end(CallStatus::hangup, "");
  const runtime::Duration took = step_until(*call, [&] { return call->bye_sent.load(); }, 12s, 10200ms);
  EXPECT_GE(took, 10200ms);
  EXPECT_LE(took, 10400ms);
  run_ok(c);
}

TEST_F(SipCalls, ATransferredHangUpWaitsThirtySecondsForTheNotify) {
  w.start();
  w.number("*");
  SippCall c(answered_until_our_bye(kPcmu), w.port(), "+40212345670");
  auto call = confirmed_call();
  ASSERT_TRUE(call);
  call->refer_pending = true;
  call->end(CallStatus::transferred, "");
  const runtime::Duration took = step_until(*call, [&] { return call->bye_sent.load(); }, 35s, 30s);
  EXPECT_GE(took, 30s);
  EXPECT_LE(took, 30200ms);
  run_ok(c);
}

TEST_F(SipCalls, ReferAcceptedThenTheNotifyEndsTheCall) {
  w.start([](SipConfig& c) { c.transfer_mode = TransferMode::refer; });
  w.number("*");
  SippCall c(sipp_refer_scenario(202), w.port(), "+40212345670");
  auto call = confirmed_call();
  ASSERT_TRUE(call) << c.output() << c.errors();
  Status done = w.rt.block_on(call->transfer(" +40721000111 "));
  EXPECT_TRUE(done) << (done ? "" : done.error().message);
  EXPECT_TRUE(call->refer_pending.load());
  EXPECT_TRUE(CallWorld::eventually([&] { return call->transfer_done.load(); }));
  call->end(CallStatus::transferred, "");
  run_ok(c);
}

// A PBX that asks for credentials in the account's own realm before it
// takes our REFER and our BYE gets each of them again, with the next CSeq
// and the account's digest answer.
TEST_F(SipCalls, ChallengedReferAndByeAreSentAgainWithCredentials) {
  w.start([](SipConfig& c) {
    c.transfer_mode = TransferMode::refer;
    c.realm = "pbx.test";
  });
  w.number("*");
  const std::string scenario = sipp_scenario(
      sipp_invite(kPcmu) + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
      "<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() + "<recv request=\"REFER\" timeout=\"50000\"/>\n" +
      sipp_challenge_407("n1") +
      sipp_answered_407("REFER", "2", "n1",
               "<ereg regexp=\"tag=([^;&gt;]*)\" search_in=\"hdr\" header=\"From:\" assign_to=\"chk,ourtag\"/>") +
      "<send><![CDATA[\n\nSIP/2.0 202 Accepted\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
      "Content-Length: 0\n\n]]></send>\n" +
      sipp_transfer_done_notify() + "<recv request=\"BYE\" timeout=\"50000\"/>\n" + sipp_challenge_407("n2") +
      sipp_answered_407("BYE", "4", "n2") + ok_200());
  SippCall c(scenario, w.port(), "+40212345670");
  auto call = confirmed_call();
  ASSERT_TRUE(call) << c.output() << c.errors();
  Status done = w.rt.block_on(call->transfer("+40721000111"));
  EXPECT_TRUE(done) << (done ? "" : done.error().message);
  EXPECT_TRUE(CallWorld::eventually([&] { return call->transfer_done.load(); }));
  call->end(CallStatus::transferred, "");
  run_ok(c);
}

// Inside a call the account's digest goes only to the realm that challenged
// our registration: a far end challenging our BYE in a realm of its own
// gets the 407 taken as final (no second BYE, no digest to guess the
// password from); one naming the registrar's realm gets the BYE again
// with the credentials.
TEST(SipCallRealms, AByeChallengeIsAnsweredOnlyInTheRegistrarsRealm) {
  struct Case {
    std::string realm;
    int bye_status;
  };
  for (const Case& c : {Case{"sipp.test", 200}, Case{"attacker.example", 407}}) {
    SCOPED_TRACE(c.realm);
    log::Capture cap;
    // The registrar challenges in realm "sipp.test"; it outlives the world,
    // which un-registers on its way out.
    peers::Sipp registrar("reg_digest", peers::free_port(), 1, std::nullopt, "127.0.0.1",
                          {"-key", "user", "100", "-key", "password", "pw100"});
    CallWorld w;
    w.number("*");
    ASSERT_TRUE(w.start_registered([&](SipConfig& s) { s.port = registrar.port(); }, "pw100"))
        << sip_status_snapshot(*w.ua).error.value_or("") << registrar.errors();
    const bool ours = c.bye_status == 200;
    const std::string scenario = sipp_scenario(
        sipp_invite(kPcmu) + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
        "<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() + "<recv request=\"BYE\" timeout=\"50000\"/>\n" +
        sipp_challenge_407("n1", c.realm) + (ours ? sipp_answered_407("BYE", "2", "n1", "", "sipp\\.test") + ok_200() : ""));
    SippCall caller(scenario, w.port(), "+40212345670");
    auto call = w.confirmed_call();
    ASSERT_TRUE(call) << caller.output() << caller.errors();
    // Bounded: a second BYE that nobody answers would wait for timer F,
    // which the world's clock never reaches.
    auto sending = w.rt.spawn(call->dialog->bye());
    ASSERT_TRUE(CallWorld::eventually([&] { return sending.is_finished(); })) << "no final answer to our BYE";
    auto bye = sending.wait();
    ASSERT_TRUE(std::holds_alternative<int>(bye)) << std::get<std::string>(bye);
    EXPECT_EQ(std::get<int>(bye), c.bye_status);
    run_ok(caller);
    std::size_t refused = 0;
    for (const auto& r : cap.records()) refused += r.text.find("„attacker.example”") != std::string::npos;
    EXPECT_EQ(refused, ours ? 0u : 1u);
    call->end(CallStatus::hangup, "");
  }
}

class TelnyxCalls : public ::testing::Test {
 protected:
  CallWorld w{SipAccountKind::telnyx};
};

TEST_F(TelnyxCalls, ATelnyxRefusalOfTheReferNamesTheConnection) {
  w.start([](SipConfig& c) {
    c.transfer_mode = TransferMode::refer;
    c.telnyx = TelnyxSipResources{"1", "Cabinet"};
  });
  w.number("+40212345670");
  SippCall c(sipp_refer_scenario(403), w.port(), "+40212345670");
  auto call = [&] {
    std::shared_ptr<SipCallHandle> h;
    EXPECT_TRUE(CallWorld::eventually([&] {
      h = w.only_call();
      return h && h->dialog->state() == stack::SipDialogStateKind::confirmed;
    }));
    return h;
  }();
  ASSERT_TRUE(call);
  Status done = w.rt.block_on(call->transfer("+40721000111"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "provider");
  EXPECT_EQ(done.error().message,
            "Telnyx nu a permis transferul (403). Activează transferul apelurilor (SIP REFER) pe conexiunea „Cabinet” "
            "din portalul Telnyx sau cere-l echipei Telnyx.");
  EXPECT_FALSE(call->refer_pending.load());
  call->end(CallStatus::hangup, "");
  w.clock.advance(300ms);
}

TEST_F(SipCalls, ConcurrentInvitesNeverExceedTheLimit) {
  log::Capture cap;
  w.start([](SipConfig& c) { c.max_calls = 32; });
  w.number("*");
  // Each caller is admitted (and stays until we hang up) or refused 486;
  // nobody leaves before all 64 have had their answer, however slowly they
  // come on a loaded machine.
  const std::string scenario = sipp_scenario(
      sipp_invite(kPcmu) + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n" +
      "<recv response=\"486\" optional=\"true\" next=\"busy\"/>\n<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() +
      "<recv request=\"BYE\"/>\n" + sipp_ok_200() + "<nop next=\"end\"/>\n<label id=\"busy\"/>\n" +
      sipp_ack_refusal() + "<label id=\"end\"/>\n");
  SippCall c(scenario, w.port(), "+40212345670", "127.0.0.1", 64, 1000);
  ASSERT_TRUE(CallWorld::eventually(
      [&] { return logged(cap, "apel respins (486)") + logged(cap, " → agentul „Ana”") >= 64; }, 60s));
  EXPECT_EQ(logged(cap, "apel respins (486)"), 32u);
  EXPECT_EQ(logged(cap, " → agentul „Ana”"), 32u);
  std::vector<std::shared_ptr<SipCallHandle>> live;
  {
    auto lock = w.ua->calls_mu.lock();
    for (const auto& [key, call] : w.ua->calls) live.push_back(call);
  }
  for (const auto& call : live) call->end(CallStatus::hangup, "");
  // The BYE follows the play-out and its 200 ms: the clock moves them on.
  ASSERT_TRUE(CallWorld::eventually([&] {
    w.clock.advance(20ms);
    return w.calls() == 0;
  }));
  run_ok(c);
  EXPECT_TRUE(CallWorld::eventually([&] { return w.calls() == 0; }));
  EXPECT_EQ(w.ua->calls_starting, 0u);
}

}  // namespace
}  // namespace corvane::sip::calls_test

namespace corvane::sip::calls_test {
namespace {

// The outcomes of applying a connection: calls off, no server, gone, and a
// start (again on a second apply).
TEST(SipApply, Outcomes) {
  CallWorld w;
  const std::string id = w.account.id;
  auto apply = [&](std::string which) { return w.rt.block_on(sip_account_apply(w.app, w.rt, std::move(which))); };
  auto statuses = [&](std::string_view state) { return w.event_count("sip:status", std::string("\"state\":\"") + std::string(state) + "\""); };

  w.auto_answer(false);
  EXPECT_TRUE(apply(id));
  EXPECT_EQ(w.event_count("sip:status", "\"since\":0"), 1u);
  EXPECT_EQ(statuses("disabled"), 1u);
  EXPECT_FALSE(sip_registry(*w.state).ua_get(id));
  w.auto_answer(true);

  EXPECT_TRUE(apply(id));
  EXPECT_TRUE(sip_registry(*w.state).ua_get(id));
  EXPECT_TRUE(CallWorld::eventually([&] { return statuses("registering") == 1; }));
  EXPECT_TRUE(apply(id));  // a running user agent is always replaced
  EXPECT_TRUE(CallWorld::eventually([&] { return statuses("registering") == 2; }));
  EXPECT_EQ(sip_registry(*w.state).ua_ids().size(), 1u);

  auto stored = db_sip_account_get(*w.state->db, id).value();
  stored.config.server = "";
  ASSERT_TRUE(db_sip_account_update(*w.state->db, id, stored.label, true, stored.config));
  EXPECT_TRUE(apply(id));
  EXPECT_GE(statuses("disabled"), 2u);  // the stopped user agents report it too
  EXPECT_FALSE(sip_registry(*w.state).ua_get(id));
  EXPECT_EQ(sip_registry(*w.state).status_build(id), SipRegStatus{});

  auto gone = apply("no-such-connection");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "not_found");
  EXPECT_TRUE(sip_registry(*w.state).ua_stop_all(std::chrono::milliseconds(3000)));
}

}  // namespace
}  // namespace corvane::sip::calls_test

namespace corvane::sip::calls_test {
namespace {

// A dialled number none of the connection's numbers matches: a connection
// with one number takes the call on it (Telnyx, Zadarma, a registering
// PBX), a Twilio one refuses; a catch-all takes it with the dialled number
// as the called one.
TEST(SipNumbers, TheOnlyNumberOfAConnectionTakesCallsForOtherNumbers) {
  const std::string answered =
      sipp_scenario(sipp_invite(sipp_pcmu()) + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
                    "<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() +
                    // A BYE right behind the ACK can end the call before it is
                    // handed to its agent, and that hand-over's line is what is
                    // checked here.
                    "<pause milliseconds=\"300\"/>\n" + sipp_in_dialog("BYE", 2, "") +
                    "<recv response=\"200\"/>\n");
  struct Case {
    SipAccountKind kind;
    std::vector<std::string> numbers;
    bool taken;
  };
  const std::vector<Case> cases = {
      {SipAccountKind::telnyx, {"+40212345678"}, true},
      {SipAccountKind::zadarma, {"+40212345678"}, true},
      {SipAccountKind::generic, {"+40212345678"}, true},
      {SipAccountKind::twilio, {"+40212345678"}, false},
      {SipAccountKind::generic, {"+40212345678", "+40212345677"}, false},
      {SipAccountKind::generic, {"*", "+40212345678"}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(json::enum_text(k.kind)) + " with " + std::to_string(k.numbers.size()));
    log::Capture cap;
    CallWorld w(k.kind);
    w.start([](SipConfig& c) { c.mode = SipMode::register_; });
    for (const auto& n : k.numbers) w.number(n);
    const bool catch_all = k.numbers.front() == "*";
    SippCall c(k.taken ? answered : sipp_refused(404, sipp_pcmu()), w.port(), "+40212345679");
    run_ok(c);
    const std::size_t single = logged(cap, "nu apare printre numerele conexiunii; singurul număr al conexiunii preia apelul");
    EXPECT_EQ(single, k.taken && !catch_all ? 1u : 0u);
    EXPECT_EQ(logged(cap, "nu se potrivește cu niciunul dintre cele"), k.taken ? 0u : 1u);
    if (!k.taken) continue;
    // The session logs its agent on its own loop, which a loaded machine may
    // run after the caller's side has finished.
    EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:ended", "caller_hangup") == 1; }));
    EXPECT_EQ(logged(cap, " → agentul „Ana”"), 1u);
    // The called number: the one that took the call, or what was dialled.
    EXPECT_EQ(w.event_count("call:started", catch_all ? "\"+40212345679\"" : "\"+40212345678\""), 1u);
  }
}

}  // namespace
}  // namespace corvane::sip::calls_test
