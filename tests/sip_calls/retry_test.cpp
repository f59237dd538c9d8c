// The retry task against a vault whose store fails: a connection whose
// password couldn't be read is tried again when its time comes, but only
// once the password can be read from memory; the task wakes for a new
// failure even from its hour-long sleep.
#include "call_world.hpp"

#include <thread>

#include "telephony/sip/store.hpp"

namespace corvane::sip::calls_test {
namespace {

TEST(SipRetry, AFailedPasswordReadIsRetriedOnceTheVaultIsInMemory) {
  log::Capture cap;
  CallWorld w;
  const std::string id = w.account.id;
  SipUaRegistry& registry = sip_registry(*w.state);
  // A vault of its own store, holding the password, not read yet.
  auto store = std::make_shared<MemorySecretStore>();
  ASSERT_TRUE(secret_set(secret_vault_with_store(store), sip_password_key(id), "parola"));
  w.state->vault = secret_vault_with_store(store);
  const AppError keyring_down = app_error_new(codes::io, "The keyring didn't answer.");
  auto registering = [&] { return w.event_count("sip:status", "\"state\":\"registering\""); };
  auto apply = [&] { return w.rt.block_on(sip_account_apply(w.app, w.rt, id)); };

  // The task sleeps for an hour: nothing has failed yet.
  auto task = w.rt.spawn(sip_account_retry_task(w.app, w.rt));
  const std::int64_t t0 = sip_wall_ms(w.clock);

  // The first start: the store fails the vault's first read.
  store->fail(MemorySecretStore::Op::get, "vault", 1, keyring_down);
  Status first = apply();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, codes::io);
  auto failure = registry.failure_get(id);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->attempts, 1u);
  EXPECT_EQ(failure->next_retry_at, t0 + 10000);
  EXPECT_FALSE(failure->vault_error);
  EXPECT_EQ(logged(cap, "sip[pbx]: nu a pornit: [io] The keyring didn't answer."), 1u);
  EXPECT_EQ(w.event_count("sip:status", "\"state\":\"error\""), 1u);
  EXPECT_FALSE(registry.ua_get(id));

  // Due after 10 s (the failure woke the task), but the password would
  // still need the store: no retry, and no retry time any more.
  w.clock.advance(9900ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(registry.failure_get(id)->next_retry_at);
  w.clock.advance(100ms);
  EXPECT_TRUE(CallWorld::eventually([&] {
    w.clock.advance(50ms);  // a round that began late sleeps its 50 ms
    return !registry.failure_get(id)->next_retry_at;
  }));
  EXPECT_EQ(registering(), 0u);
  EXPECT_EQ(registry.status_build(id).state, SipRegState::error);

  // The user starts it again: the store fails once more, 20 s this time.
  store->fail(MemorySecretStore::Op::get, "vault", 1, keyring_down);
  ASSERT_FALSE(apply());
  failure = registry.failure_get(id);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->attempts, 2u);
  EXPECT_EQ(failure->next_retry_at, sip_wall_ms(w.clock) + 20000);

  // Something else reads the vault meanwhile: now the retry goes ahead.
  ASSERT_TRUE(secret_get(w.state->vault, "provider:other"));
  w.clock.advance(20s);
  EXPECT_TRUE(CallWorld::eventually([&] {
    w.clock.advance(50ms);
    return logged(cap, "sip: contul " + id + " a pornit la reîncercare") == 1;
  }));
  EXPECT_GE(registering(), 1u);
  EXPECT_FALSE(registry.failure_get(id));
  auto ua = registry.ua_get(id);
  ASSERT_TRUE(ua);
  EXPECT_EQ(ua->account.password, "parola");
  task.abort();
  EXPECT_TRUE(registry.ua_stop_all(3000ms));
}

}  // namespace
}  // namespace corvane::sip::calls_test
