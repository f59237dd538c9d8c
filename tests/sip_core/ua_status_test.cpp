// The user agent's shared record: the status setters and their publication,
// the media address rule, and the set-up helpers (name resolution, route,
// TLS check, waits after failed attempts, Min-Expires, public address).
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/ua/register_loop.hpp"
#include "telephony/sip/ua/shared.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Checks that what the shared record holds and what it publishes stay in step. The fixture builds
// a SipUaShared with no task running, and its event callback parses the published JSON back into
// SipStatusEvent and stores it under a mutex. Tests then call setters and compare the stored
// events with a fresh snapshot. A manual clock supplies the times, so they move when a test
// advances it. The UaHelpers tests call free functions and need none of this.
struct Published {
  std::mutex mu;
  std::vector<SipStatusEvent> events;
};

class UaStatus : public ::testing::Test {
 protected:
  UaStatus() : rt_({.clock = &clock_}) {
    SipUaEnv env;
    env.io = &rt_.io();
    env.clock = &clock_;
    env.events = [p = published_](std::string_view name, json::Value v) {
      EXPECT_EQ(name, "sip:status");
      std::lock_guard lock(p->mu);
      auto r = json::read_value<SipStatusEvent>(v);
      // Returns from the lambda alone: an event that does not parse is reported as a failure and
      // left out of the list.
      ASSERT_TRUE(r);
      p->events.push_back(*r);
    };
    SipUaAccount account;
    account.id = "acc1";
    account.label = "Birou";
    ua_ = std::make_shared<SipUaShared>(account, env);
  }
  std::size_t published() {
    std::lock_guard lock(published_->mu);
    return published_->events.size();
  }
  // Needs at least one event, since back() on an empty vector is undefined. Returns a copy, so the
  // caller reads it without the lock.
  SipStatusEvent last() {
    std::lock_guard lock(published_->mu);
    return published_->events.back();
  }

  // Declared before rt_, which is given a pointer to it: members are built in this order and
  // destroyed in reverse, so the clock outlives the runtime.
  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  std::shared_ptr<Published> published_ = std::make_shared<Published>();
  std::shared_ptr<SipUaShared> ua_;
};

TEST_F(UaStatus, SettersChangeOnlyWhatDiffersAndPublishIt) {
  EXPECT_EQ(sip_status_snapshot(*ua_).state, SipRegState::registering);
  sip_status_set_error(*ua_, std::nullopt, "Nu există o rută de rețea către 192.0.2.1:5060.");
  ASSERT_EQ(published(), 1u);
  const auto since = last().status.since;
  EXPECT_EQ(last().account_id, "acc1");
  // Registering keeps an error; the same error again publishes nothing.
  clock_.advance(5s);
  sip_status_set_registering(*ua_);
  sip_status_set_error(*ua_, std::nullopt, "Nu există o rută de rețea către 192.0.2.1:5060.");
  EXPECT_EQ(published(), 1u);
  EXPECT_EQ(sip_status_snapshot(*ua_).state, SipRegState::error);
  // The clock has moved 5 s and since has not: a repeated error does not restart the state.
  EXPECT_EQ(sip_status_snapshot(*ua_).since, since);
  // Unlike the plain setter above, this one replaces an error. The state starts anew, so since
  // grows by the 5 s advanced, in milliseconds.
  sip_status_set_registering_now(*ua_);
  EXPECT_EQ(sip_status_snapshot(*ua_).state, SipRegState::registering);
  EXPECT_EQ(sip_status_snapshot(*ua_).since, since + 5000);

  sip_status_set_registered(*ua_, "203.0.113.7:5060", 300, 1);
  auto s = last().status;
  EXPECT_EQ(s.state, SipRegState::registered);
  EXPECT_EQ(s.status_code, 200);
  EXPECT_EQ(s.expires_s, 300u);
  EXPECT_EQ(s.public_addr, "203.0.113.7:5060");
  EXPECT_FALSE(s.error);
  // Disabling drops the expiry but keeps the public address and the device count of 1 given at
  // registration; unregistering sets that count to 0.
  sip_status_set_disabled(*ua_);
  s = last().status;
  EXPECT_EQ(s.state, SipRegState::disabled);
  EXPECT_FALSE(s.expires_s);
  EXPECT_EQ(s.public_addr, "203.0.113.7:5060");
  EXPECT_EQ(s.other_devices, 1u);
  sip_status_set_unregistered(*ua_);
  EXPECT_EQ(last().status.other_devices, 0u);
}

TEST_F(UaStatus, AfterAStopOnlyTheFinalUpdatePasses) {
  ua_->cancel.cancel();
  sip_status_set_registered(*ua_, std::nullopt, 600, 0);
  EXPECT_EQ(published(), 0u);
  EXPECT_EQ(sip_status_snapshot(*ua_).state, SipRegState::registering);
  // Has to be set before the last setter: with cancel raised and finished still false, the update
  // would be dropped like the registered one above.
  ua_->finished.store(true);
  sip_status_set_disabled(*ua_);
  ASSERT_EQ(published(), 1u);
  EXPECT_EQ(last().status.state, SipRegState::disabled);
}

TEST_F(UaStatus, CallsAddedOrRemovedRepublishTheCount) {
  auto call = std::make_shared<SipCallHandle>();
  call->key = "k1";
  {
    // The published count comes from this map. The lock ends with the block, before the record is
    // read and published.
    auto lock = ua_->calls_mu.lock();
    ua_->calls["k1"] = call;
  }
  sip_status_publish(*ua_, sip_status_snapshot(*ua_));
  EXPECT_EQ(last().status.active_calls, 1u);
  {
    auto lock = ua_->calls_mu.lock();
    ua_->calls.erase("k1");
  }
  sip_status_publish(*ua_, sip_status_snapshot(*ua_));
  EXPECT_EQ(last().status.active_calls, 0u);
}

TEST_F(UaStatus, MediaAddressRule) {
  struct Case {
    const char* local;
    const char* pub;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.1.20", "203.0.113.7", "203.0.113.7"}, {"203.0.113.7", "198.51.100.1", "203.0.113.7"},
      {"10.0.0.5", "172.20.0.1", "10.0.0.5"},        {"100.100.0.9", "198.51.100.4", "198.51.100.4"},
      {"100.200.0.9", "198.51.100.4", "100.200.0.9"}, {nullptr, nullptr, "127.0.0.1"},
      {"192.168.1.20", nullptr, "192.168.1.20"},     {"fd00::5", "2001:db8::1", "2001:db8::1"},
  };
  for (const auto& c : cases) {
    {
      auto lock = ua_->local_ip_mu.lock();
      ua_->local_ip = c.local ? std::optional(asio::ip::make_address(c.local)) : std::nullopt;
    }
    {
      auto lock = ua_->public_ip_mu.lock();
      ua_->public_ip = c.pub ? std::optional(asio::ip::make_address(c.pub)) : std::nullopt;
    }
    EXPECT_EQ(sip_media_address(*ua_).to_string(), c.want) << (c.local ? c.local : "-");
  }
}

TEST_F(UaStatus, ResolveLiteralsAtOnceAndPickIpv4First) {
  auto r = rt_.block_on(sip_resolve_server(rt_.io(), clock_, "192.0.2.10", 5061));
  EXPECT_EQ(std::get<stack::SipAddress>(r).text(), "192.0.2.10:5061");
  r = rt_.block_on(sip_resolve_server(rt_.io(), clock_, "2001:db8::1", 5060));
  EXPECT_EQ(std::get<stack::SipAddress>(r).text(), "[2001:db8::1]:5060");
  // A name, not a literal: the IPv4 answer is expected even where the machine also lists ::1.
  r = rt_.block_on(sip_resolve_server(rt_.io(), clock_, "localhost", 5060));
  EXPECT_EQ(std::get<stack::SipAddress>(r).ip.to_string(), "127.0.0.1");

  auto a = [](const char* s) { return asio::ip::make_address(s); };
  // The first IPv4 entry wins even behind an IPv6 one; with no IPv4 the first entry wins, and an
  // empty list gives nullopt.
  EXPECT_EQ(sip_pick_address({a("2001:db8::1"), a("192.0.2.1"), a("192.0.2.2")}), a("192.0.2.1"));
  EXPECT_EQ(sip_pick_address({a("2001:db8::1"), a("2001:db8::2")}), a("2001:db8::1"));
  EXPECT_EQ(sip_pick_address({}), std::nullopt);
}

TEST_F(UaStatus, ResolveFailureTexts) {
  ui_language_set(std::uint8_t(1));
  // The .invalid domain is reserved and does not resolve. The check stops at the bracket because
  // the reason after it depends on the system.
  auto r = rt_.block_on(sip_resolve_server(rt_.io(), clock_, "nonexistent.invalid", 5060));
  const std::string text = std::get<std::string>(r);
  EXPECT_TRUE(text.starts_with("DNS: “nonexistent.invalid” couldn't be found (")) << text;
  ui_language_set(std::uint8_t(0));
}

TEST(UaHelpers, LocalAddressTowardADestination) {
  auto ip = sip_local_ip_toward({asio::ip::make_address("127.0.0.1"), 5060});
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->to_string(), "127.0.0.1");
  // IPv6 loopback, where the machine has it, is reached from ::1.
  auto v6 = sip_local_ip_toward({asio::ip::make_address("::1"), 5060});
  if (v6) {
    EXPECT_EQ(v6->to_string(), "::1");
  }
}

TEST(UaHelpers, TlsVerifier) {
  auto off = sip_tls_verifier(false, std::nullopt);
  EXPECT_FALSE(std::get<stack::SipTlsOptions>(off).verify);
  auto on = sip_tls_verifier(true, std::nullopt);
  EXPECT_TRUE(std::get<stack::SipTlsOptions>(on).verify);
  // A CA file that cannot be read gives the error text in place of options.
  auto bad = sip_tls_verifier(true, std::string("/nonexistent/ca.pem"));
  EXPECT_TRUE(std::get<std::string>(bad).starts_with("TLS: "));
}

TEST(UaHelpers, AttemptBackoffMinExpiresAndPublicAddress) {
  std::vector<long> waits;
  for (std::uint32_t n = 1; n <= 8; ++n) waits.push_back(long(sip_attempt_backoff(n) / 1s));
  // The wait is 2^n seconds up to n = 5 (32 s); n = 6 would give 64 and is held at 60.
  EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(sip_attempt_backoff(UINT32_MAX), 60s);

  EXPECT_EQ(sip_min_expires(" 3600 "), 3600u);
  EXPECT_EQ(sip_min_expires("+120"), 120u);
  EXPECT_EQ(sip_min_expires("++1"), std::nullopt);
  EXPECT_EQ(sip_min_expires("abc"), std::nullopt);
  // This is 2^32, one above the largest 32-bit value: refused, not wrapped to 0.
  EXPECT_EQ(sip_min_expires("4294967296"), std::nullopt);
  EXPECT_EQ(sip_min_expires(std::nullopt), std::nullopt);

  EXPECT_EQ(sip_public_addr_text("203.0.113.7", 5062), "203.0.113.7:5062");
  EXPECT_EQ(sip_public_addr_text("2001:db8::7", 5060), "[2001:db8::7]:5060");
  EXPECT_EQ(sip_public_addr_text("203.0.113.7", std::nullopt), "203.0.113.7");
}

}  // namespace
}  // namespace corvane::sip
