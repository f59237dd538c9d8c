// Building a provider object reads the key and sends nothing: every stage of
// every catalogue provider is built with keys stored and every base address
// pointed at a recording fake server, which must see no request.
#include <gtest/gtest.h>

#include "common/fake_provider.hpp"
#include "providers/factories.hpp"
#include "provider_registry/registry_fixture.hpp"

namespace corvane {
namespace {

using registry_testing::World;

TEST(ProviderBuild, NoRequestDuringAnyBuild) {
  testing::FakeProvider fake;
  World w;
  ProviderContext ctx = w.context();
  for (const ProviderDescriptor& p : provider_catalogue()) {
    w.put(fmt::format("provider:{}", p.id), fmt::format("key-{}", p.id));
    ctx.base_overrides[std::string(p.id)] = fake.base();
  }
  w.put("provider:azure_speech:region", "westeurope");
  ctx.local_llm_address = fake.base();
  int built = 0;
  for (const ProviderDescriptor& p : provider_catalogue()) {
    StageConfig s{StageKind::cloud, std::string(p.id), "", std::nullopt};
    const ProviderHub& hub = *w.state->providers;
    built += stt_provider_build(hub, ctx, s).ok();
    built += tts_provider_build(hub, ctx, s).ok();
    built += llm_provider_build(hub, ctx, s).ok();
  }
  RecordProperty("objects_built", built);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace corvane
