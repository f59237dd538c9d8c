// The availability report over built snapshots: one line per number by its
// path, its agent and its schedule, and the summary the lines add up to.
#include <gtest/gtest.h>

#include <functional>

#include "i18n/language.hpp"
#include "json/record.hpp"
#include "telephony/availability/report.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::telephony {
namespace {

using services::PublicUrlSource;
using services::TunnelPhase;

// The base number for the cases: active, on the stream path and answered by agent a1, whom
// working() supplies. A case changes only what it is about.
numbers::NumberRecord stream_number(std::string id = "n1") {
  numbers::NumberRecord n;
  n.id = std::move(id);
  n.provider = NumberProvider::twilio;
  n.e164 = "+40311111111";
  n.label = "Recepție";
  n.agent_id = "a1";
  n.status = NumberStatus::active;
  return n;
}

// Starts from the stream number, so it keeps the id n1 and the agent a1. The account is only a
// key: without an entry of that name in the inputs, the connection counts as gone.
numbers::NumberRecord sip_number(std::string account = "s1") {
  numbers::NumberRecord n = stream_number();
  n.provider = NumberProvider::sip;
  n.route = NumberRoute::sip;
  n.sip_account_id = std::move(account);
  return n;
}

// A connection with nothing wrong in its settings but no registration status yet, which counts as
// not running. Completeness is set by hand here; how it is worked out from an account has a test
// of its own below.
SipAccountView connection(SipAccountKind kind = SipAccountKind::generic) {
  SipAccountView v;
  v.label = "Birou";
  v.server = "sip.example";
  v.enabled = true;
  v.complete = true;
  v.kind = kind;
  return v;
}

sip::SipRegStatus reg(SipRegState state, std::optional<std::string> error = std::nullopt, std::uint32_t others = 0) {
  sip::SipRegStatus s;
  s.state = state;
  s.error = std::move(error);
  s.other_devices = others;
  return s;
}

// A working installation: server up, tunnel running with its address, one
// active agent, "Take calls" on.
AvailabilityInputs working() {
  AvailabilityInputs in;
  // The key matches the agent of stream_number. The false means that the agent is not paused.
  in.agents["a1"] = AgentBrief{"Ana", false};
  in.server_running = true;
  in.url_source = PublicUrlSource::tunnel;
  in.tunnel_phase = TunnelPhase::running;
  in.tunnel_has_url = true;
  in.takes_calls = true;
  // A fixed time in seconds. The report gives it in milliseconds, so the tests below expect
  // 1767225600000.
  in.now = runtime::WallTime(std::chrono::seconds(1767225600));
  return in;
}

// Not always on and with no opening hours added, so the current time always falls outside it.
numbers::Schedule closed(std::string name) {
  numbers::Schedule s;
  s.always_on = false;
  s.name = std::move(name);
  return s;
}

// One row of the table: a change to a working number and its inputs, then the state, reason,
// action and path label the line must show.
struct LineCase {
  std::string name;
  std::function<void(numbers::NumberRecord&, AvailabilityInputs&)> set;
  NumberReadiness state;
  std::string reason;
  std::optional<AvailabilityAction> action;
  std::string path_label;
};

TEST(NumberAvailability, EveryPathAgentAndScheduleCase) {
  // The expected texts are Romanian, which is language 0. The override lasts until the end of the
  // test.
  LanguageOverride ro(0);
  using R = NumberReadiness;
  using A = AvailabilityAction;
  const auto none = std::nullopt;
  // Replaces the whole number with a SIP one and files the view under s1, the account that number
  // names. Changes to the number itself must come after this call, as in the number error cases,
  // or they are lost.
  auto with_sip = [](SipAccountView v) {
    return [v](numbers::NumberRecord& n, AvailabilityInputs& in) {
      n = sip_number();
      in.sip["s1"] = v;
    };
  };
  // Starts from a registered connection and applies the edit last, so a case can take away the
  // status or replace it. An empty edit gives a working SIP line.
  auto sip_with = [&](std::function<void(SipAccountView&)> edit) {
    SipAccountView v = connection();
    v.status = reg(SipRegState::registered);
    edit(v);
    return with_sip(v);
  };
  // The cases also fix which fault wins. A paused agent hides a broken path, switched-off call
  // taking hides a tunnel error, and a path that is still starting hides a closed schedule. A
  // fallback number is named when the agent is paused or the schedule is closed, but not when the
  // number has no agent.
  const std::vector<LineCase> cases = {
      // Stream path.
      {"server down", [](auto&, auto& in) { in.server_running = false; in.server_error = "portul e ocupat."; },
       R::down, "Serverul local al aplicației nu rulează: portul e ocupat.", A::open_numbers, "Tunel · Media Streams"},
      {"server down without a reason", [](auto&, auto& in) { in.server_running = false; },
       R::down, "Serverul local al aplicației nu rulează: motiv necunoscut.", A::open_numbers, "Tunel · Media Streams"},
      {"number in error", [](auto& n, auto&) { n.status = NumberStatus::error; },
       R::down, "Twilio nu a primit adresa aplicației pentru acest număr.", A::retry, "Tunel · Media Streams"},
      {"manual address", [](auto&, auto& in) { in.url_source = PublicUrlSource::manual; in.tunnel_phase = TunnelPhase::stopped; },
       R::ready, "Apelurile vin prin URL-ul public setat manual.", none, "URL public · Media Streams"},
      {"tunnel stopped", [](auto&, auto& in) { in.tunnel_phase = TunnelPhase::stopped; in.url_source = PublicUrlSource::none; },
       R::down, "Tunelul public e oprit: pornește-l din Numere și SIP.", A::open_numbers, "Tunel · Media Streams"},
      {"tunnel downloading", [](auto&, auto& in) { in.tunnel_phase = TunnelPhase::downloading; },
       R::connecting, "Se descarcă tunelul public (cloudflared)…", none, "Tunel · Media Streams"},
      {"tunnel starting", [](auto&, auto& in) { in.tunnel_phase = TunnelPhase::starting; },
       R::connecting, "Tunelul public pornește…", none, "Tunel · Media Streams"},
      {"tunnel running without address", [](auto&, auto& in) { in.tunnel_has_url = false; },
       R::connecting, "Tunelul public pornește…", none, "Tunel · Media Streams"},
      {"tunnel running", [](auto&, auto&) {}, R::ready, "Tunelul public rulează.", none, "Tunel · Media Streams"},
      {"tunnel error", [](auto&, auto& in) { in.tunnel_phase = TunnelPhase::error; in.tunnel_error = "gata."; },
       R::down, "Tunelul public s-a oprit: gata.", A::retry, "Tunel · Media Streams"},
      {"tunnel error without text", [](auto&, auto& in) { in.tunnel_phase = TunnelPhase::error; },
       R::down, "Tunelul public s-a oprit: motiv necunoscut.", A::retry, "Tunel · Media Streams"},
      // SIP path.
      {"no SIP connection", [](auto& n, auto&) { n = sip_number(); n.sip_account_id.reset(); },
       R::down, "Numărul nu e legat de nicio conexiune SIP.", A::open_numbers, "SIP"},
      {"SIP connection gone", [](auto& n, auto&) { n = sip_number("gone"); },
       R::down, "Conexiunea SIP a numărului nu mai există.", A::open_numbers, "SIP"},
      {"a Twilio number on the SIP route", [](auto& n, auto& in) {
         // The number keeps its Twilio provider and changes only its route. The label names the
         // kind of the connection, Twilio, and not the connection's own label, Birou, which is
         // shown for generic connections.
         n.route = NumberRoute::sip; n.sip_account_id = "s1";
         in.sip["s1"] = connection(SipAccountKind::twilio); in.sip["s1"].status = reg(SipRegState::registered); },
       R::ready, "Conectat: înregistrat la Twilio.", none, "SIP · Twilio"},
      {"connection off", sip_with([](auto& v) { v.enabled = false; }),
       R::down, "Conexiunea SIP „Birou” e oprită.", A::open_numbers, "SIP · Birou"},
      {"no server", sip_with([](auto& v) { v.server.clear(); }),
       R::down, "Conexiunea SIP „Birou” nu are server.", A::open_numbers, "SIP · Birou"},
      {"Twilio incomplete", sip_with([](auto& v) { v.kind = SipAccountKind::twilio; v.complete = false; }),
       R::down, "Conexiunea SIP Twilio nu e completă: reia „Conectează prin SIP” din Numere și SIP.", A::open_numbers, "SIP · Twilio"},
      {"Telnyx incomplete", sip_with([](auto& v) { v.kind = SipAccountKind::telnyx; v.complete = false; }),
       R::down, "Conexiunea Telnyx nu e completă: apasă „Reia conectarea” la Telnyx în Numere și SIP.", A::open_numbers, "SIP · Telnyx"},
      {"Zadarma incomplete", sip_with([](auto& v) { v.kind = SipAccountKind::zadarma; v.complete = false; }),
       R::down, "Conexiunea Zadarma nu e completă: apasă „Reia conectarea” la Zadarma în Numere și SIP.", A::open_numbers, "SIP · Zadarma"},
      {"generic is never incomplete", sip_with([](auto& v) { v.complete = false; }),
       R::ready, "Conectat: înregistrat la sip.example.", none, "SIP · Birou"},
      {"Telnyx number error", [&](auto& n, auto& in) { sip_with([](auto& v) { v.kind = SipAccountKind::telnyx; })(n, in); n.status = NumberStatus::error; },
       R::down, "Numărul nu a putut fi legat în Telnyx de conexiunea aplicației.", A::open_numbers, "SIP · Telnyx"},
      {"Zadarma number error", [&](auto& n, auto& in) { sip_with([](auto& v) { v.kind = SipAccountKind::zadarma; })(n, in); n.status = NumberStatus::error; },
       R::down, "Numărul nu a putut fi îndreptat în Zadarma spre login-ul SIP al aplicației.", A::open_numbers, "SIP · Zadarma"},
      {"generic number error", [&](auto& n, auto& in) { sip_with([](auto&) {})(n, in); n.status = NumberStatus::error; },
       R::down, "Twilio nu a fost configurat să trimită apelurile acestui număr la aplicație.", A::open_numbers, "SIP · Birou"},
      {"user agent not running", sip_with([](auto& v) { v.status.reset(); }),
       R::down, "Conexiunea SIP nu rulează.", A::retry, "SIP · Birou"},
      {"retry in progress", sip_with([](auto& v) { v.status.reset(); v.start_failure = SipStartFailureView{"x", true, true, true}; }),
       R::connecting, "Se reîncearcă pornirea conexiunii…", none, "SIP · Birou"},
      {"start failed, retry scheduled", sip_with([](auto& v) { v.status.reset(); v.start_failure = SipStartFailureView{"boom", false, false, true}; }),
       R::down, "Conexiunea nu a pornit: boom Reîncerc automat.", A::retry, "SIP · Birou"},
      {"start failed, no retry", sip_with([](auto& v) { v.status.reset(); v.start_failure = SipStartFailureView{"boom", false, false, false}; }),
       R::down, "Conexiunea nu a pornit: boom", A::retry, "SIP · Birou"},
      {"status disabled", sip_with([](auto& v) { v.status = reg(SipRegState::disabled); }),
       R::down, "Conexiunea SIP nu rulează.", A::retry, "SIP · Birou"},
      {"registering", sip_with([](auto& v) { v.status = reg(SipRegState::registering); }),
       R::connecting, "Se înregistrează la sip.example…", none, "SIP · Birou"},
      {"registered Telnyx", sip_with([](auto& v) { v.kind = SipAccountKind::telnyx; }),
       R::ready, "Conectat: înregistrat la Telnyx (sip.example).", none, "SIP · Telnyx"},
      {"registered Zadarma", sip_with([](auto& v) { v.kind = SipAccountKind::zadarma; }),
       R::ready, "Conectat: înregistrat la Zadarma (sip.example).", none, "SIP · Zadarma"},
      {"registration error", sip_with([](auto& v) { v.status = reg(SipRegState::error, "403 Forbidden"); }),
       R::down, "Înregistrarea SIP a eșuat: 403 Forbidden", A::retry, "SIP · Birou"},
      {"registration error without text", sip_with([](auto& v) { v.status = reg(SipRegState::error); }),
       R::down, "Înregistrarea SIP a eșuat: Înregistrarea a eșuat.", A::retry, "SIP · Birou"},
      // The agent step.
      {"no agent", [](auto& n, auto&) { n.agent_id.reset(); n.fallback_number = "+40700000000"; },
       R::no_agent, "Fără agent: apelurile nu sunt preluate.", A::open_numbers, "Tunel · Media Streams"},
      {"agent deleted", [](auto& n, auto&) { n.agent_id = "deleted"; },
       R::no_agent, "Agentul numărului a fost șters: alege altul.", A::open_numbers, "Tunel · Media Streams"},
      {"agent paused, with fallback", [](auto& n, auto& in) { in.agents["a1"].paused = true; n.fallback_number = "+40700000000"; },
       R::paused, "Agentul „Ana” e în pauză. Apelurile merg la +40700000000.", none, "Tunel · Media Streams"},
      {"a paused agent outranks a broken SIP path", [&](auto& n, auto& in) {
         sip_with([](auto& v) { v.status = reg(SipRegState::error); })(n, in); in.agents["a1"].paused = true; },
       R::paused, "Agentul „Ana” e în pauză.", none, "SIP · Birou"},
      {"take calls off", [](auto&, auto& in) { in.takes_calls = false; in.tunnel_phase = TunnelPhase::error; },
       R::paused, "„Preia apeluri” e oprit pe acest calculator.", none, "Tunel · Media Streams"},
      {"outside the named schedule", [](auto& n, auto&) { n.schedule = closed("  Birou  "); n.fallback_number = "+40700000000"; },
       R::paused, "În afara programului („Birou”). Apelurile merg la +40700000000.", none, "Tunel · Media Streams"},
      {"outside an unnamed schedule", [](auto& n, auto&) { n.schedule = closed("   "); },
       R::paused, "În afara programului.", none, "Tunel · Media Streams"},
      {"the schedule is read only for a working path", [](auto& n, auto& in) { n.schedule = closed("x"); in.tunnel_phase = TunnelPhase::starting; },
       R::connecting, "Tunelul public pornește…", none, "Tunel · Media Streams"},
  };
  for (const auto& c : cases) {
    // Puts the case's name into each failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    // Each case gets a fresh number and fresh inputs, so no change carries over into the next one.
    numbers::NumberRecord n = stream_number();
    AvailabilityInputs in = working();
    c.set(n, in);
    const NumberAvailability line = number_availability_build(n, in);
    EXPECT_EQ(line.state, c.state);
    EXPECT_EQ(line.reason, c.reason);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.path_label, c.path_label);
  }
}

// The number has no agent of its own, yet its line is ready, because the forwarding rules lead to
// one.
TEST(NumberAvailability, TheAnsweringAgentComesThroughTheForwardingRules) {
  numbers::NumberRecord n = stream_number();
  n.agent_id.reset();
  // The first rule names an agent who isn't in the inputs and is passed over, so the second rule
  // gives a2. The agent for unknown callers exists too but is not the one shown.
  n.forward_rules.rules = {{"+4071", "missing"}, {"+4072", "a2"}};
  n.forward_rules.unknown_agent_id = "a1";
  AvailabilityInputs in = working();
  in.agents["a2"] = AgentBrief{"Bogdan", false};
  const NumberAvailability line = number_availability_build(n, in);
  // The line keeps the number's own agent id, which is empty, while the name is that of the agent
  // found through the rules.
  EXPECT_EQ(line.agent_id, std::nullopt);
  EXPECT_EQ(line.agent_name, "Bogdan");
  EXPECT_EQ(line.state, NumberReadiness::ready);
}

TEST(NumberAvailability, TheSipConnectionsCompleteness) {
  // The parts common to all kinds. Each case works on a copy, so its edit can't reach the next
  // one.
  sip::SipAccount account;
  account.label = "L";
  account.enabled = true;
  account.config.server = "s";
  // What counts as complete depends on the kind: a generic connection needs nothing more, Zadarma
  // a user name and Telnyx a connection id that isn't empty.
  struct Case {
    SipAccountKind kind;
    std::function<void(sip::SipConfig&)> set;
    bool complete;
  } cases[] = {
      {SipAccountKind::generic, [](sip::SipConfig&) {}, true},
      {SipAccountKind::zadarma, [](sip::SipConfig& c) { c.username.clear(); }, false},
      {SipAccountKind::zadarma, [](sip::SipConfig& c) { c.username = "100"; }, true},
      {SipAccountKind::telnyx, [](sip::SipConfig& c) { c.telnyx = sip::TelnyxSipResources{}; c.telnyx->connection_id = ""; }, false},
      {SipAccountKind::telnyx, [](sip::SipConfig& c) { c.telnyx = sip::TelnyxSipResources{}; c.telnyx->connection_id = "c"; }, true},
      {SipAccountKind::twilio, [](sip::SipConfig& c) {
         // Everything the next case has except the build id. The two together show that Twilio is
         // incomplete as long as that one is missing.
         c.twilio = sip::TwilioSipResources{}; c.twilio->domain_sid = "d"; c.twilio->registration_mapping_sid = "r";
         c.twilio->function_domain = "f"; }, false},
      {SipAccountKind::twilio, [](sip::SipConfig& c) {
         c.twilio = sip::TwilioSipResources{}; c.twilio->domain_sid = "d"; c.twilio->registration_mapping_sid = "r";
         c.twilio->function_domain = "f"; c.twilio->build_sid = "b"; }, true},
  };
  for (const auto& c : cases) {
    sip::SipAccount a = account;
    a.kind = c.kind;
    c.set(a.config);
    EXPECT_EQ(sip_account_view_build(a, std::nullopt, std::nullopt).complete, c.complete) << json::enum_text(c.kind);
  }
}

// Here the edit also supplies the numbers, since working() has none. The intentional flag defaults
// to false, so only the rows about deliberate stops have to name it.
struct SummaryCase {
  std::string name;
  std::function<void(AvailabilityInputs&)> set;
  AvailabilityLevel level;
  std::string reason;
  std::optional<AvailabilityAction> action;
  bool intentional = false;
};

TEST(Availability, TheSummaryOfTheLines) {
  LanguageOverride ro(0);
  using L = AvailabilityLevel;
  using A = AvailabilityAction;
  using Edit = std::function<void(numbers::NumberRecord&)>;
  // Makes an edit that adds one number for each function in the list, so a row reads as a list of
  // line states.
  auto numbers_of = [](std::initializer_list<Edit> list) {
    // The functions are copied into a vector because the list's own storage ends with the call,
    // while the returned edit runs later.
    return [edits = std::vector<Edit>(list)](AvailabilityInputs& in) {
      int i = 0;
      for (const auto& e : edits) {
        // Ids and phone numbers count from 1: the first is n1 with +40310000001, the number named
        // in the row with one ready line.
        numbers::NumberRecord n = stream_number("n" + std::to_string(++i));
        n.e164 = "+4031000000" + std::to_string(i);
        // Runs after the id and phone number are set, so an edit that replaces the whole record,
        // as gone does, also replaces those two with the base ones.
        e(n);
        in.numbers.push_back(n);
      }
    };
  };
  auto ok = [](numbers::NumberRecord&) {};
  auto paused = [](numbers::NumberRecord& n) { n.schedule = closed(""); };
  auto down = [](numbers::NumberRecord& n) { n.status = NumberStatus::error; };
  auto no_agent = [](numbers::NumberRecord& n) { n.agent_id.reset(); };
  auto gone = [](numbers::NumberRecord& n) { n = sip_number("gone"); };
  // Numbers without an agent and paused ones stay out of the counts: two ready and one paused
  // reads as all 2 receiving calls. With several lines down, the reason is that of the first, but
  // the action is a retry if any of them can be retried, even when the quoted reason belongs to
  // another line.
  const std::vector<SummaryCase> cases = {
      {"no numbers", [](auto&) {}, L::unconfigured, "Nu ai niciun număr în aplicație: importă unul din Numere și SIP.", A::open_numbers},
      {"no number has an agent", numbers_of({no_agent, no_agent}), L::unconfigured,
       "Niciun număr nu are agent: alege un agent pentru număr în Numere și SIP.", A::open_numbers},
      {"one ready", numbers_of({ok, no_agent}), L::online, "Numărul +40310000001 primește apeluri.", std::nullopt},
      {"two ready, one paused", numbers_of({ok, ok, paused}), L::online,
       "Toate cele 2 numere cu agent primesc apeluri. Oprite intenționat: un număr.", std::nullopt},
      {"one of two down", numbers_of({ok, down}), L::partial,
       "Un număr din 2 nu poate primi apeluri: Twilio nu a primit adresa aplicației pentru acest număr.", A::retry},
      {"two of three down, none retried", numbers_of({gone, ok, gone}), L::partial,
       "2 din 3 numere nu pot primi apeluri: Conexiunea SIP a numărului nu mai există.", A::open_numbers},
      {"connecting", [](auto& in) { in.tunnel_phase = TunnelPhase::starting; in.numbers = {stream_number()}; },
       L::connecting, "Tunelul public pornește…", std::nullopt},
      {"only one down", numbers_of({down}), L::offline, "Twilio nu a primit adresa aplicației pentru acest număr.", A::retry},
      {"several down", numbers_of({gone, down}), L::offline,
       "Niciun număr nu poate primi apeluri. Conexiunea SIP a numărului nu mai există.", A::retry},
      {"all paused alike", numbers_of({paused, paused}), L::offline, "În afara programului.", A::open_numbers, true},
      {"all paused for different reasons", [&](auto& in) {
         // The first number is outside its schedule and the second has a paused agent. As their
         // reasons differ, the summary uses a general text that names both, where equal reasons
         // would be quoted as they are.
         numbers_of({paused, ok})(in); in.agents["a2"] = {"Bogdan", true}; in.numbers[1].agent_id = "a2"; },
       L::offline, "Numerele cu agent sunt oprite: agent în pauză sau în afara programului.", A::open_numbers, true},
      {"take calls off", [&](auto& in) { numbers_of({ok, ok})(in); in.takes_calls = false; },
       L::offline, "Oprit · acest calculator nu preia apeluri.", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh inputs for each row, because the edits append to the list of numbers.
    AvailabilityInputs in = working();
    c.set(in);
    const Availability a = availability_checks(in);
    EXPECT_EQ(a.level, c.level);
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_EQ(a.action, c.action);
    EXPECT_EQ(a.intentional, c.intentional);
    // Each number has its line in the report, also those the summary leaves out of its counts.
    EXPECT_EQ(a.numbers.size(), in.numbers.size());
  }
}

// Other devices are reported as the largest figure of one connection, not as a sum: registered
// connections with 2 and 3 give 3.
TEST(Availability, OtherDevicesOnlyFromRegisteredConnectionsWhileTakingCalls) {
  AvailabilityInputs in = working();
  in.sip["a"] = connection();
  in.sip["a"].status = reg(SipRegState::registered, std::nullopt, 2);
  in.sip["b"] = connection();
  // The highest figure of the three, but its registration is in error, so it doesn't count.
  in.sip["b"].status = reg(SipRegState::error, std::nullopt, 7);
  in.sip["c"] = connection();
  in.sip["c"].status = reg(SipRegState::registered, std::nullopt, 3);
  in.active_calls = 4;
  Availability a = availability_checks(in);
  EXPECT_EQ(a.other_devices, 3u);
  EXPECT_EQ(a.active_calls, 4u);
  EXPECT_EQ(a.checked_at, 1767225600000);
  // With call taking switched off the figure drops to 0, though the connections are still
  // registered.
  in.takes_calls = false;
  EXPECT_EQ(availability_checks(in).other_devices, 0u);
}

// Compares the text itself, because parsing it would lose the order of the fields.
TEST(Availability, TheJsonFormKeepsItsFieldOrder) {
  AvailabilityInputs in = working();
  in.numbers = {stream_number()};
  const std::string text = json::to_text(availability_checks(in));
  EXPECT_TRUE(text.starts_with(R"({"level":"online","reason":")")) << text;
  // The middle of the text, from the action to the label of the path. Empty values are written as
  // null and not left out, and the number's line sits between the count of active calls and the
  // closing fields.
  EXPECT_NE(text.find(R"("action":null,"intentional":false,"active_calls":0,"numbers":[{"number_id":"n1","e164":"+40311111111","label":"Recepție","agent_id":"a1","agent_name":"Ana","path":"stream","path_label":)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(R"("checked_at":1767225600000,"takes_calls":true,"other_devices":0})")) << text;
}

TEST(NumbersCountText, RomanianCountsAndTheOtherLanguages) {
  LanguageOverride ro(0);
  EXPECT_EQ(numbers_count_text(1), "un număr");
  // In Romanian "de" is missing when the last two digits give 1 to 19. So 101 is written like 2
  // and 19, while 20 and 100 take the "de".
  for (unsigned n : {2u, 19u, 101u}) EXPECT_EQ(numbers_count_text(n), std::to_string(n) + " numere");
  for (unsigned n : {20u, 100u}) EXPECT_EQ(numbers_count_text(n), std::to_string(n) + " de numere");
  // Each later override takes effect over the ones still alive and is undone in reverse order at
  // the end. The codes are 1 for English, 2 for Italian and 3 for Spanish.
  LanguageOverride en(1);
  EXPECT_EQ(numbers_count_text(1), "one number");
  EXPECT_EQ(numbers_count_text(20), "20 numbers");
  LanguageOverride it(2);
  EXPECT_EQ(numbers_count_text(3), "3 numeri");
  LanguageOverride es(3);
  EXPECT_EQ(numbers_count_text(1), "un número");
}

}  // namespace
}  // namespace corvane::telephony
