// Provider and local model catalogue entries: every key written, in order,
// absent values as null and empty lists as [].
#include <gtest/gtest.h>

#include <cmath>

#include "models/provider_catalogue.hpp"

namespace corvane {
namespace {

TEST(ProviderInfo, WritesEveryKeyInOrder) {
  ProviderInfo p;
  p.id = "deepgram";
  p.name = "Deepgram";
  p.description = "Transcriere";
  p.group = ProviderGroup::voice;
  // The values go by position: true, false, true comes out as stt, llm and tts in the text below.
  p.capabilities = {true, false, true};
  p.requires_key = true;
  p.used_by_agents = 3;
  // The members not set above show their defaults here: auth is "api_key", the optional texts are
  // null, and the list is [] rather than null.
  EXPECT_EQ(json::to_text(p),
            R"({"id":"deepgram","name":"Deepgram","description":"Transcriere","group":"voice",)"
            R"("capabilities":{"stt":true,"llm":false,"tts":true},"coming_soon":false,"requires_key":true,)"
            R"("auth":"api_key","configured":false,"masked_key":null,"used_by_agents":3,"key_url":null,)"
            R"("region":null,"without_romanian":[]})");
  // The bullets are multi-byte characters, so the round trip below also shows that text outside
  // ASCII survives.
  p.masked_key = "••••abcd";
  p.without_romanian = {PipelineStage::stt, PipelineStage::tts};
  p.auth = ProviderAuth::chatgpt;
  auto back = json::read_text<ProviderInfo>(json::to_text(p));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), p);
  EXPECT_NE(json::to_text(p).find(R"("without_romanian":["stt","tts"])"), std::string::npos);
}

TEST(LocalModel, ProgressThatIsNotFiniteIsNull) {
  LocalModel m;
  m.id = "whisper-small";
  m.kind = LocalModelKind::stt;
  m.size_bytes = 487601967;
  m.status = LocalModelStatus::downloading;
  m.progress = std::nanf("");
  // Taken while progress is still NaN. Unset name and description are written as "", whereas unset
  // path and error are null.
  const std::string text = json::to_text(m);
  EXPECT_EQ(text,
            R"({"id":"whisper-small","kind":"stt","name":"","description":"","size_bytes":487601967,)"
            R"("ro_quality":"","speed":"","recommended":false,"status":"downloading","progress":null,)"
            R"("path":null,"coming_soon":false,"error":null})");
  m.progress = 0.25f;
  EXPECT_NE(json::to_text(m).find(R"("progress":0.25,)"), std::string::npos);
  // 0.25 is exact in binary, so comparing with a double literal is sound; 0.6f would widen to
  // 0.6000000238418579 and differ from 0.6.
  EXPECT_EQ(json::to_value(m)["progress"].get<double>(), 0.25);
}

}  // namespace
}  // namespace corvane
