// Language profiles, knowledge access rules and price rates.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "fixtures.hpp"
#include "models/agent/knowledge_price.hpp"
#include "models/agent/language_profile.hpp"

namespace corvane {
namespace {

using namespace rectest;

// Pins down which fields a profile needs, which it fills in, and how both input shapes, object and
// array, are read. `language`, `tts` and `stt` are required; the five others have defaults, so an
// array may stop after its third element.
TEST(LanguageProfileTable, ReadAndWrite) {
  const std::string S = kStage;
  // The smallest valid profile. "en-US" occurs once in it and once in `out`, so edit can swap the
  // language in both without touching anything else.
  const std::string min = R"({"language":"en-US","tts":)" + S + R"(,"stt":)" + S + "}";
  // All eight fields in declaration order, which is also the order in which array elements are
  // taken. The stages appear in their output form, with `voice` added.
  const std::string out = R"({"language":"en-US","tts":)" + kStageOut + R"(,"stt":)" + kStageOut +
                          R"(,"first_message":"","goodbye_message":"","filler_phrases":[],"tool_filler_phrases":[],"prompt":""})";
  // Unknown keys such as `x` are skipped, but a repeated known key is an error, reported here
  // before the missing stages are noticed. A defaulted field may be left out yet may not be null.
  // Those rows use min.substr(1), which drops the opening brace so that the null field can be put
  // in front: `{"prompt":null,` followed by `"language":"en-US",...`. Language words match by
  // exact case, so `ro-ro` is refused although `ro-RO` exists.
  run_cases({
      ok("LanguageProfile", min, out),
      ok_value("LanguageProfile", min, out),
      // Any key order reads the same; written in declaration order.
      ok("LanguageProfile", R"({"prompt":"","stt":)" + S + R"(,"tts":)" + S + R"(,"x":[1],"language":"en-US"})", out),
      ok("LanguageProfile", R"(["en-US",)" + S + "," + S + "]", out),
      ok("LanguageProfile", R"(["en-US",)" + S + "," + S + R"(,"Hello"])",
         edit(out, R"("first_message":"")", R"("first_message":"Hello")")),
      ok("LanguageProfile", edit(min, "en-US", "auto"), edit(out, "en-US", "auto")),
      bad("LanguageProfile", R"(["en-US",)" + S + "]", "invalid length 2, expected struct LanguageProfile with 8 elements"),
      bad("LanguageProfile", R"(["en-US"])", "invalid length 1, expected struct LanguageProfile with 8 elements"),
      bad("LanguageProfile", R"({"language":"en-US","tts":)" + S + R"(,"first_message":"x"})", "missing field `stt`"),
      bad("LanguageProfile", R"({"stt":)" + S + "}", "missing field `language`"),
      bad("LanguageProfile", R"({"language":"en-US","language":"en-US"})", "duplicate field `language`"),
      bad("LanguageProfile", R"({"first_message":null,)" + min.substr(1), "invalid type: null"),
      bad("LanguageProfile", R"({"prompt":null,)" + min.substr(1), "invalid type: null"),
      bad("LanguageProfile", edit(min, "en-US", "ro-ro"), "unknown variant `ro-ro`"),
      bad("LanguageProfile", edit(min, "en-US", "ro"),
          "unknown variant `ro`, expected one of `ro-RO`, `en-US`, `it-IT`, `es-ES`, `auto`"),
      bad("LanguageProfile", R"("en")", "invalid type: string \"en\", expected struct LanguageProfile"),
  });
}

// Reads whole lists of profiles, where one bad entry or leftover text must fail the complete read
// instead of giving a shorter list.
TEST(LanguageProfile, ColumnLists) {
  auto empty = json::read_text<std::vector<LanguageProfile>>("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // The list itself is complete and valid after `[]`; the error comes from the `x` behind it, so
  // the reader has to check the rest of the input too.
  auto stray = json::read_text<std::vector<LanguageProfile>>("[] x");
  ASSERT_FALSE(stray.ok());
  EXPECT_EQ(stray.error().message.rfind("trailing characters", 0), 0u) << stray.error().message;
  const std::string p = R"({"language":"en-US","tts":)" + kStage + R"(,"stt":)" + kStage + "}";
  // The first entry is valid and the second lacks `tts`. The message starts with the entry's own
  // error, with no list index in front of it.
  auto second_bad = json::read_text<std::vector<LanguageProfile>>("[" + p + R"(,{"language":"it-IT","stt":)" + kStage + "}]");
  ASSERT_FALSE(second_bad.ok());
  EXPECT_EQ(second_bad.error().message.rfind("missing field `tts`", 0), 0u);
}

// Neither record has a defaulted field: each one left out gives an error, and a short array fails
// with the full length named, as in 2 of 3 or 4 of 5.
TEST(KnowledgeAndPriceTable, ReadAndWrite) {
  // An enum can be given as a plain word or as an object with that word as key and null as value,
  // so `{"folder":null}` reads as `folder` and is written back as the word. With 1 in place of
  // null it must fail; the empty expectation there leaves the wording open. Booleans are not
  // converted from 1 or "true", nor is a price from "1". A whole number is accepted for `usd`,
  // though, and 3 is written back as 3.0.
  run_cases({
      ok("KnowledgeRule", R"({"kind":"doc","node_id":"d1","allow":false})", R"({"kind":"doc","node_id":"d1","allow":false})"),
      ok("KnowledgeRule", R"({"allow":true,"node_id":"f","kind":{"folder":null}})",
         R"({"kind":"folder","node_id":"f","allow":true})"),
      ok_value("KnowledgeRule", R"(["folder","f",true])", R"({"kind":"folder","node_id":"f","allow":true})"),
      bad("KnowledgeRule", R"({"node_id":"f","allow":true})", "missing field `kind`"),
      bad("KnowledgeRule", R"({"kind":"doc","node_id":"f"})", "missing field `allow`"),
      bad_value("KnowledgeRule", R"({"kind":"doc","node_id":"f"})", "missing field `allow`"),
      bad("KnowledgeRule", R"({"kind":"doc","node_id":"f","allow":1})", "invalid type: integer `1`"),
      bad("KnowledgeRule", R"({"kind":"doc","node_id":"f","allow":"true"})", "invalid type: string \"true\""),
      bad("KnowledgeRule", R"({"kind":"Folder","node_id":"f","allow":true})",
          "unknown variant `Folder`, expected `folder` or `doc`"),
      bad("KnowledgeRule", R"({"kind":"document","node_id":"f","allow":true})",
          "unknown variant `document`, expected `folder` or `doc`"),
      bad("KnowledgeRule", R"({"kind":{"folder":1},"node_id":"f","allow":true})", ""),
      bad_value("KnowledgeRule", R"({"kind":5,"node_id":"f","allow":true})",
                "invalid type: integer `5`, expected string or map"),
      bad("KnowledgeRule", R"(["folder","f"])", "invalid length 2, expected struct KnowledgeRule with 3 elements"),
      ok("PriceRate", R"({"provider":"deepgram","model":"","stage":"stt","unit":"minute","usd":3})",
         R"({"provider":"deepgram","model":"","stage":"stt","unit":"minute","usd":3.0})"),
      ok_value("PriceRate", R"(["openai","*","llm","output_mtok",0.6])",
               R"({"provider":"openai","model":"*","stage":"llm","unit":"output_mtok","usd":0.6})"),
      bad("PriceRate", R"({"provider":"p","stage":"stt","unit":"minute","usd":1})", "missing field `model`"),
      bad("PriceRate", R"({"provider":"p","model":"","stage":"stt","unit":"Minute","usd":1})",
          "unknown variant `Minute`, expected one of `minute`, `input_mtok`, `output_mtok`, `mchar`"),
      bad("PriceRate", R"({"provider":"p","model":"","stage":"stt","unit":"minute"})", "missing field `usd`"),
      bad("PriceRate", R"({"provider":"p","model":"","stage":"stt","unit":"minute","usd":"1"})",
          "invalid type: string \"1\""),
      bad("PriceRate", R"(["p","","stt","minute"])", "invalid length 4, expected struct PriceRate with 5 elements"),
  });
}

}  // namespace
}  // namespace corvane
