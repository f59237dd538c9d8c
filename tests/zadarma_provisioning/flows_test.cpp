// The Zadarma connection against the fake Zadarma API, which checks every
// signature: the status before anything is stored, the login choice, the
// numbers routed to the login with their memory, the forwarding aligned and
// put back, and a run failed at each carrier step and run again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/carrier_fake.hpp"
#include "db/module_keys.hpp"
#include "app/commands/command_table.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"
#include "provider_commands/world.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/zadarma/api.hpp"
#include "telephony/zadarma/routing.hpp"

namespace corvane::zadarma {
namespace {

using njson = nlohmann::json;
using provider_commands_test::World;

// The same key and secret go to the fake through with_keys and into the application's secrets, so
// both sides sign alike. The last four characters, "cdef", are what key_masked shows.
constexpr const char* kKey = "zk0123456789abcdef";
constexpr const char* kSecret = "zs0123456789abcdef";

// Holds English for one test whose expected messages are English, and also switches back when an
// ASSERT leaves the test early. The destructor sets Romanian rather than the earlier language, so
// two of these don't nest.
struct En {
  En() { ui_language_set(UiLanguage::En); }
  ~En() { ui_language_set(UiLanguage::Ro); }
};

// The starting values differ from what a connect with 555001 writes, so each change and each
// restore is visible: the number sits on 555002, and 555001 forwards on "busy" to 40700000009.
// Tests fill "fail" with a "METHOD /path" step that the fake has to refuse.
njson zadarma_account() {
  return njson::parse(R"({"balance": 12.5, "currency": "USD",
    "sips": [{"id": "555001", "display_name": "Front"}, {"id": "555002", "display_name": "Back"}],
    "pbx": {"pbx_id": "1234", "numbers": ["100", "101"]},
    "numbers": [{"number": "0040310000001", "status": "on", "sip": "555002", "number_name": "Office"}],
    "sip_redirection": {"555001": {"status": "on", "condition": "busy", "destination": "phone",
                                   "destination_value": "40700000009"}},
    "pbx_redirection": {}, "fail": []})");
}

struct ZadarmaWorld {
  explicit ZadarmaWorld(njson account, bool keys = true) : fake("zadarma_fake.py", with_keys(std::move(account))) {
    // The stored base ends in two slashes, while the tests expect plain paths such as
    // /v1/direct_numbers/set_sip_id/ from the commands. client() gets the bare address instead.
    put(db::keys::kZadarmaApiBase, fake.base() + "//");
    put(db::keys::kZadarmaSipServer, "127.0.0.1:5098");
    if (keys) {
      w.put(kApiKeySecret, kKey);
      w.put(kApiSecretSecret, kSecret);
    }
  }
  // Static because it runs in the member initialiser, before the object is complete.
  static njson with_keys(njson a) {
    a["api_key"] = kKey;
    a["api_secret"] = kSecret;
    return a;
  }
  // The ASSERTs here and in put leave only the helper, not the calling test: the test carries on
  // with a failure recorded.
  void drop(std::string_view key) {
    auto g = w.state->db->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(db::settings_private_delete(g->conn(), key).ok());
  }
  // Settings hold JSON text, so a string is stored with its quotes. That is why setting() is
  // compared with "\"555002\"" and not with 555002.
  void put(std::string_view key, const njson& value) {
    auto g = w.state->db->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(db::settings_private_put(g->conn(), key, value.dump()).ok());
  }
  // Returns the raw JSON text. An absent key and a failed read both come back as nullopt.
  std::optional<std::string> setting(std::string_view key) {
    auto g = w.state->db->lock();
    auto t = db::settings_private_text(g->conn(), key);
    return t.ok() ? t.value() : std::nullopt;
  }
  ZadarmaClient client() { return zadarma_client_new(w.state->providers->http(), fake.base(), kKey, kSecret); }
  // The store points at this world's runtime, so it must not outlive the world.
  telephony::CarrierStore store() { return telephony::CarrierStore{&w.rt, w.state->db}; }
  // "METHOD /path params" of every request, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests())
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>() + " " +
                    r["params"].get<std::string>());
    return out;
  }
  // Drives a routing coroutine to its end on the world's own runtime, for the tests that call the
  // routing functions without going through a command.
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return w.rt.block_on(std::move(op));
  }

  // Members are built in this order whatever the constructor lists, and destroyed in reverse, so
  // the fake goes away before the application. The constructor's body can use both.
  World w;
  testing::CarrierFake fake;
};

TEST(ZadarmaStatus, NothingStored) {
  ZadarmaWorld z(zadarma_account(), false);
  // Compared as text, not as parsed JSON, so the order of the fields and the explicit nulls are
  // part of what is checked.
  EXPECT_EQ(commands::command_run(z.w.app, "zadarma_status", "{}").value(),
            R"({"connected":false,"key_masked":null,"api_ok":false,"account_id":null,"sip_login":null,)"
            R"("extension":null,"ready":false,"registrar":null,"error":null,"rejected":false})");
  EXPECT_EQ(z.w.run("zadarma_list_numbers")["code"], "missing_key");
  // Without keys both commands must answer from the store alone.
  EXPECT_TRUE(z.fake.requests().empty());
}

TEST(ZadarmaConnect, KeysAreBothPastedAndAcceptedOrNeither) {
  En en;
  ZadarmaWorld z(zadarma_account(), false);
  const njson one = z.w.run("zadarma_connect", {{"sip_login", "555001"}, {"sip_password", "pw"}, {"api_key", kKey}});
  EXPECT_EQ(one["message"],
            "Paste the full API key and secret from your Zadarma account (Settings → Integrations and API → Keys), or "
            "leave both empty.");
  const njson refused = z.w.run("zadarma_connect", {{"sip_login", "555001"}, {"sip_password", "pw"},
                                                    {"api_key", kKey}, {"api_secret", "zsWRONG0123456789"}});
  EXPECT_EQ(refused["code"], "unauthorized");
  // The key was the right one and only the secret was wrong. A refused pair must leave neither
  // half behind, so even the good key is absent.
  EXPECT_EQ(z.w.secret(kApiKeySecret), std::nullopt);
  EXPECT_EQ(z.w.run("zadarma_connect")["message"],
            "Enter the login from your Zadarma account (e.g. 123456, or 1234-100 for a PBX extension).");
  EXPECT_EQ(z.w.run("zadarma_connect", {{"sip_login", "12 34"}})["message"],
            "“12 34” doesn't look like a Zadarma login: it's a number (e.g. 123456) or a PBX extension (e.g. "
            "1234-100), as in your Zadarma account.");
}

TEST(ZadarmaConnect, LoginsAreCheckedAtTheCarrier) {
  En en;
  ZadarmaWorld z(zadarma_account());
  // The extensions in the message are the PBX id joined with each of its numbers: 1234 with 100
  // and 101 gives 1234-100 and 1234-101.
  EXPECT_EQ(z.w.run("zadarma_connect", {{"sip_login", "1234-102"}, {"sip_password", "pw"}})["message"],
            "Extension 1234-102 isn't in the Zadarma account's PBX. Its extensions: 1234-100, 1234-101.");
  EXPECT_EQ(z.w.run("zadarma_connect", {{"sip_login", "555009"}, {"sip_password", "pw"}})["message"],
            "The SIP login 555009 isn't in the Zadarma account. The account's logins: 555001, 555002.");
  // Two logins, the only direct number routed to 555002: that one is chosen.
  const njson chosen = z.w.run("zadarma_connect", {{"sip_password", "pw"}});
  EXPECT_EQ(chosen["sip_login"], "555002") << chosen.dump();
  // The login is split at the dash: 1234-100 reports extension 100. A plain login such as 555001
  // reports null, as the next test checks.
  const njson extension = z.w.run("zadarma_connect", {{"sip_login", "1234-100"}, {"sip_password", "pw"}});
  EXPECT_EQ(extension["extension"], "100") << extension.dump();
}

TEST(ZadarmaConnect, TheLoginTheNumbersAndTheirMemory) {
  ZadarmaWorld z(zadarma_account());
  const njson first = z.w.run("zadarma_connect", {{"sip_login", "555001"}, {"sip_password", "pw555001"}});
  ASSERT_TRUE(first.contains("connected")) << first.dump();
  EXPECT_EQ(first["sip_login"], "555001");
  EXPECT_EQ(first["extension"], nullptr);
  EXPECT_EQ(first["ready"], true);
  EXPECT_EQ(first["registrar"], "127.0.0.1");
  EXPECT_EQ(first["api_ok"], true);
  EXPECT_EQ(first["key_masked"], "••••cdef");
  const auto account = sip::db_sip_account_zadarma(*z.w.state->db).value();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->config.port, 5098);
  EXPECT_EQ(account->config.did_header, "CALLED_DID");
  EXPECT_EQ(z.w.secret(sip::sip_password_key(account->id)), "pw555001");

  // Imported with another E.164 stored: routed by the number the carrier lists.
  auto n = db::db_zadarma_number_import(*z.w.state->db, "0040310000001", account->id);
  ASSERT_TRUE(n.ok()) << n.error().message;
  // Stored with a plus sign and spaces, but the carrier is expected to receive digits only: "+40
  // 700 000 001" becomes 40700000001 in the forwarding checked below.
  ASSERT_TRUE(db::db_number_fallback_set(*z.w.state->db, n->id, "+40 700 000 001").ok());
  // Marks where the second run starts, so the search for the PUT can't match a request of the
  // first run, when no number was imported yet.
  const std::size_t before = z.fake.requests().size();
  // No arguments at all: the login and password stored by the first connect have to be enough.
  const njson again = z.w.run("zadarma_connect", {});
  EXPECT_EQ(again["ready"], true) << again.dump();
  const auto calls = z.calls();
  EXPECT_NE(std::find(calls.begin() + long(before), calls.end(),
                      "PUT /v1/direct_numbers/set_sip_id/ format=json&number=0040310000001&sip_id=555001"),
            calls.end());
  // The login the number had before the change, kept so that a restore can send it back. It must
  // be 555002, not the 555001 just written.
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("zadarma:0040310000001")), "\"555002\"");
  const njson state = z.fake.state();
  EXPECT_EQ(state["numbers"][0]["sip"], "555001");
  EXPECT_EQ(state["sip_redirection"]["555001"],
            (njson{{"status", "on"}, {"condition", "unavailable"}, {"destination", "phone"},
                   {"destination_value", "40700000001"}}));
  // All four fields of the old forwarding are saved, along with the login they belong to. With the
  // condition missing, for instance, the restore couldn't turn "unavailable" back into "busy".
  EXPECT_EQ(z.setting(db::keys::kZadarmaPrevRedirection),
            R"({"sip_id":"555001","prev":{"status":"on","condition":"busy","destination":"phone",)"
            R"("destination_value":"40700000009"},"pbx_prev":null})");
  const njson listed = z.w.run("zadarma_list_numbers");
  // The id stays in the carrier's form, while e164 swaps the leading 00 for a plus: 0040310000001
  // becomes +40310000001.
  EXPECT_EQ(listed, njson::parse(R"([{"id":"0040310000001","e164":"+40310000001","sip":"555001","imported":true}])"));

  // Everything put back: the number to 555002, the login's forwarding as it was.
  auto stored = db::db_numbers_zadarma(*z.w.state->db).value();
  EXPECT_TRUE(z.run(zadarma_number_restore(z.store(), z.client(), stored[0], std::string("555001"))).ok());
  // Read before the restore, because a successful restore deletes the setting, as the last check
  // confirms.
  auto saved = db_zadarma_prev_redirection_get(*z.w.state->db).value();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(z.run(zadarma_redirection_restore(z.store(), z.client(), *saved)).ok());
  const njson after = z.fake.state();
  EXPECT_EQ(after["numbers"][0]["sip"], "555002");
  EXPECT_EQ(after["sip_redirection"]["555001"]["destination_value"], "40700000009");
  EXPECT_EQ(after["sip_redirection"]["555001"]["condition"], "busy");
  // A restore also forgets what it put back. A leftover entry would later pass for the carrier's
  // earlier state.
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("zadarma:0040310000001")), std::nullopt);
  EXPECT_EQ(z.setting(db::keys::kZadarmaPrevRedirection), std::nullopt);
}

// Without `zadarma.sip_server` the registrar is Zadarma's own: the host the
// user typed when it is one of the two, else the one that fits the login.
TEST(ZadarmaConnect, TheServerTypedOrTheLoginsChoosesZadarmasHost) {
  En en;
  ZadarmaWorld z(zadarma_account());
  // The constructor always writes this setting, and while it exists it overrides the typed server,
  // so it has to go before the choice of host can be seen.
  z.drop(db::keys::kZadarmaSipServer);
  // Gives [server, port] from the stored account, with null for a port that isn't set, or a plain
  // null when there is no account. The plain null is what proves that a refusal stored nothing.
  auto registrar = [&] {
    const auto account = sip::db_sip_account_zadarma(*z.w.state->db).value();
    return account ? njson{account->config.server, account->config.port ? njson(*account->config.port) : njson()}
                   : njson();
  };
  // Refused before anything is stored; "SIP:" is no prefix, as prefixes go before the letter case.
  for (const auto& [typed, shown] : {std::pair{"SIP:sip.zadarma.com", "sip:sip.zadarma.com"},
                                     std::pair{" sip:SIP.Example.com:5060 ", "sip.example.com:5060"}}) {
    // In the second pair the text is trimmed, loses its "sip:" and is put in lower case, leaving
    // sip.example.com:5060. In the first, the upper-case "SIP:" survives the prefix step and is
    // only then lowered, so it stays in the message.
    const njson refused = z.w.run("zadarma_connect", {{"server", typed}, {"sip_login", "555001"}, {"sip_password", "pw"}});
    EXPECT_EQ(refused["code"], "invalid_input") << typed;
    EXPECT_EQ(refused["message"], std::string("The Zadarma server is sip.zadarma.com (SIP login) or pbx.zadarma.com "
                                              "(PBX extension), not “") + shown + "”.");
    EXPECT_EQ(registrar(), njson()) << typed;
  }
  {
    ui_language_set(UiLanguage::Ro);
    const njson refused = z.w.run("zadarma_connect", {{"server", "sip.zadarma.ro"}, {"sip_login", "555001"},
                                                      {"sip_password", "pw"}});
    EXPECT_EQ(refused["message"],
              "Serverul Zadarma e sip.zadarma.com (login SIP) sau pbx.zadarma.com (extensie de centrală), nu "
              "„sip.zadarma.ro”.");
    ui_language_set(UiLanguage::En);
  }

  struct Case {
    // nullopt leaves the argument out of the call, unlike "   ", which is sent but blank. Both,
    // and a bare "sip:", must fall back to the login's form: 1234-100 gives the pbx host and
    // 555001 the sip host.
    std::optional<std::string> server;
    std::string login;
    // The expected [host, port] pair. PBX.ZADARMA.COM with the plain login 555002 expects the pbx
    // host, so a valid typed host wins over the login's form.
    njson want;
  };
  // Each login differs from the one before, so no earlier choice carries over.
  const Case cases[] = {
      {" sip:sip:Sip.Zadarma.COM ", "555001", {"sip.zadarma.com", nullptr}},
      {"PBX.ZADARMA.COM", "555002", {"pbx.zadarma.com", nullptr}},
      {"   ", "1234-100", {"pbx.zadarma.com", nullptr}},
      {std::nullopt, "555001", {"sip.zadarma.com", nullptr}},
      {"sip:", "1234-101", {"pbx.zadarma.com", nullptr}},
  };
  for (const Case& c : cases) {
    njson args = {{"sip_login", c.login}, {"sip_password", "pw" + c.login}};
    if (c.server) args["server"] = *c.server;
    const njson status = z.w.run("zadarma_connect", args);
    EXPECT_EQ(status["registrar"], c.want[0]) << c.login << " " << status.dump();
    EXPECT_EQ(registrar(), c.want) << c.login;
  }
  // The setting, once there, is taken as it stands whatever was typed.
  z.put(db::keys::kZadarmaSipServer, "127.0.0.1:5098");
  EXPECT_EQ(z.w.run("zadarma_connect", {{"server", "anything"}, {"sip_login", "555002"}, {"sip_password", "pw"}})["registrar"], "127.0.0.1");
  EXPECT_EQ(registrar(), (njson{"127.0.0.1", 5098}));
}

TEST(ZadarmaRouting, AnExtensionForwardingToVoicemailIsLeftAlone) {
  En en;
  njson account = zadarma_account();
  // Extension 100 starts with a voicemail forwarding, which must still be there after both align
  // calls.
  account["pbx_redirection"]["100"] = {{"status", "on"}, {"type", "voicemail"}, {"destination", "x"},
                                       {"condition", "noanswer"}};
  ZadarmaWorld z(account);
  // The account is inserted directly with an empty configuration. That is enough here, because
  // align receives the login as an argument and no connect runs.
  auto acc = sip::db_sip_account_insert_carrier(*z.w.state->db, SipAccountKind::zadarma, sip::SipConfig{});
  ASSERT_TRUE(acc.ok());
  auto n = db::db_zadarma_number_import(*z.w.state->db, "0040310000001", acc->id);
  ASSERT_TRUE(db::db_number_fallback_set(*z.w.state->db, n->id, "+40700000001").ok());
  // nullopt excludes no number, so the imported number's fallback counts and align has to deal
  // with the existing voicemail.
  Status aligned = z.run(zadarma_redirection_align(z.store(), z.client(), std::nullopt, "1234-100"));
  ASSERT_FALSE(aligned.ok());
  EXPECT_EQ(aligned.error().message,
            "The extension already forwards to voicemail, which the app couldn't put back exactly: the fallback number "
            "wasn't set in Zadarma. Use it from your Zadarma account, or turn voicemail off first.");
  // A refused align must save no memory either, or a later restore would act on a forwarding that
  // was never changed.
  EXPECT_EQ(z.setting(db::keys::kZadarmaPrevRedirection), std::nullopt);
  // Without a fallback on the other numbers, the excluded one does not count.
  EXPECT_TRUE(z.run(zadarma_redirection_align(z.store(), z.client(), n->id, "1234-100")).ok());
  EXPECT_EQ(z.fake.state()["pbx_redirection"]["100"]["type"], "voicemail");
}

// The carrier's state after a run, with what differs between runs left out.
njson carrier_shape(njson state) {
  state.erase("fail");
  return state;
}

TEST(ZadarmaConnect, ARunFailedAtAnyCarrierStepEndsLikeACleanRunWhenRunAgain) {
  // Gives a world an account, an imported number and a fallback, so one connect goes through both
  // the routing and the forwarding steps. The clean world and the failing ones must start alike
  // for their end states to be comparable.
  auto prepare = [](ZadarmaWorld& z) {
    sip::SipConfig config;
    config.username = "555001";
    auto acc = sip::db_sip_account_insert_carrier(*z.w.state->db, SipAccountKind::zadarma, config);
    ASSERT_TRUE(acc.ok());
    auto n = db::db_zadarma_number_import(*z.w.state->db, "0040310000001", acc->id);
    ASSERT_TRUE(n.ok());
    ASSERT_TRUE(db::db_number_fallback_set(*z.w.state->db, n->id, "+40700000001").ok());
  };
  const njson args = {{"sip_login", "555001"}, {"sip_password", "pw555001"}};
  ZadarmaWorld clean(zadarma_account());
  prepare(clean);
  ASSERT_EQ(clean.w.run("zadarma_connect", args)["ready"], true);
  const njson want = carrier_shape(clean.fake.state());
  const auto want_prev = clean.setting(db::keys::kZadarmaPrevRedirection);

  // The steps cover both reads and writes: the logins, the numbers, the routing PUT, then the
  // forwarding's GET and PUT. Each gets a fresh world, so no memory passes from one step to the
  // next.
  for (const std::string& step : {"GET /v1/sip/", "GET /v1/direct_numbers/", "PUT /v1/direct_numbers/set_sip_id/",
                                 "GET /v1/sip/redirection/", "PUT /v1/sip/redirection/"}) {
    njson account = zadarma_account();
    account["fail"] = njson::array({step});
    ZadarmaWorld z(account);
    prepare(z);
    // The result of the failed run isn't checked, only printed when the final state differs. What
    // counts is where the second run, with the same arguments, ends.
    const njson failed = z.w.run("zadarma_connect", args);
    const njson again = z.w.run("zadarma_connect", args);
    EXPECT_EQ(again["ready"], true) << step << " " << again.dump();
    EXPECT_EQ(carrier_shape(z.fake.state()), want) << step << " failed run: " << failed.dump();
    // Guards the saved forwarding against the rerun. If the second run saved the state again after
    // its own change had landed, the memory would hold 40700000001 instead of the user's
    // 40700000009.
    EXPECT_EQ(z.setting(db::keys::kZadarmaPrevRedirection), want_prev) << step;
    // The key is built from the bare number here and from "zadarma:" plus the number in the
    // earlier test. Both forms are expected to find the entry.
    EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("0040310000001")), "\"555002\"") << step;
    // An error mark that the failed run may have left on the number must not outlast the
    // successful one.
    EXPECT_NE(db::db_numbers_zadarma(*z.w.state->db).value()[0].status, NumberStatus::error) << step;
  }
}

}  // namespace
}  // namespace corvane::zadarma
