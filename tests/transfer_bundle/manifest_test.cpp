// The manifest's reading rules, its compact sorted text, and how row values
// turn back into database values.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {
namespace {

// Tests both directions of the manifest text and the step from a row's JSON value to a database
// value. Reading is checked for what it tolerates and what it refuses, writing for its exact
// bytes, and a written manifest is read back and compared with the bundle it came from. kMinimal
// holds just the members that reading needs, so the other tests can add to it or leave something
// out.
const char* kMinimal = R"({"schema":23,"app_version":"1.0.0","created_at":5,"tables":{},"settings":{}})";

TEST(BundleManifest, MissingOptionalMembersTakeTheirDefaults) {
  auto b = bundle_manifest_read(kMinimal);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->source_os, "");
  // Missing secrets are kept apart from an empty set of them, so the member is an optional map and
  // not just an empty one.
  EXPECT_FALSE(b->secrets.has_value());
  EXPECT_TRUE(b->secret_accounts.empty());
  EXPECT_TRUE(b->local_models.empty());
  EXPECT_FALSE(b->chatgpt_connected || b->with_calls || b->with_recordings);
}

TEST(BundleManifest, ParseFailures) {
  // The schema is left out here, so each case can put its own schema or extra member in front.
  // Case texts that drop or spoil one of these members are written out in full.
  const std::string base = R"("app_version":"1","created_at":5,"tables":{},"settings":{})";
  // The schema must fit in 32 bits without a sign: 4294967296 is one more than the largest such
  // number. "too deep" nests 130 arrays inside an unknown member, so the depth limit holds even
  // for content that is skipped. Null secrets are accepted, but a secret that is a number is not.
  struct Case {
    std::string name, text;
    bool ok;
  } cases[] = {
      {"unknown member skipped", R"({"schema":23,"zzz":[{"a":[]}],)" + base + "}", true},
      {"white space around", std::string(" \n") + kMinimal + "\t", true},
      {"no settings", R"({"schema":23,"app_version":"1","created_at":5,"tables":{}})", false},
      {"settings a number", R"({"schema":23,"app_version":"1","created_at":5,"tables":{},"settings":3})", false},
      {"setting not text", R"({"schema":23,"app_version":"1","created_at":5,"tables":{},"settings":{"a":1}})", false},
      {"second schema", R"({"schema":23,"schema":23,)" + base + "}", false},
      {"schema -1", R"({"schema":-1,)" + base + "}", false},
      {"schema 2^32", R"({"schema":4294967296,)" + base + "}", false},
      {"row not object", R"({"schema":23,"app_version":"1","created_at":5,"tables":{"agents":[1]},"settings":{}})",
       false},
      {"table not array", R"({"schema":23,"app_version":"1","created_at":5,"tables":{"agents":{}},"settings":{}})",
       false},
      {"secrets null", R"({"schema":23,"secrets":null,)" + base + "}", true},
      {"secret not text", R"({"schema":23,"secrets":{"k":1},)" + base + "}", false},
      {"trailing value", std::string(kMinimal) + "{}", false},
      {"array form", R"([23,"1",5,"",{},{}])", false},
      {"model without imported",
       R"({"schema":23,"local_models":[{"id":"a","name":"A","x":1}],)" + base + "}", true},
      {"model without id", R"({"schema":23,"local_models":[{"name":"A"}],)" + base + "}", false},
      {"too deep", R"({"schema":23,"zzz":)" + std::string(130, '[') + std::string(130, ']') + "," + base + "}",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle_manifest_read(c.text).ok(), c.ok) << c.name;
}

TEST(BundleManifest, WritesCompactWithSortedKeys) {
  Bundle b;
  b.schema = 23;
  b.app_version = "1.0.0";
  b.created_at = 7;
  b.source_os = "linux";
  json::Value row = json::Value::object();
  // name is set before id, and z before a in the secrets, so the sorted output cannot come from
  // the order of insertion.
  row["name"] = "A";
  row["id"] = "a1";
  b.tables["agents"] = {row};
  // An empty table is still written, as []. It comes before "agents" because "_" has a lower byte
  // value than "s".
  b.tables["agent_zz"] = {};
  b.settings = {{"language", "\"ro\""}, {"b", "1"}};
  b.secrets = std::map<std::string, std::string>{{"z", "1"}, {"a", "2"}};
  b.local_models = {ModelRef{"m", "M", true}};
  std::string out;
  bundle_manifest_write(out, b);
  // Only the keys inside tables, rows, settings and secrets are sorted; the outer members keep a
  // fixed order starting with schema. A setting is itself JSON text, so its quotes are escaped.
  EXPECT_EQ(out,
            R"({"schema":23,"app_version":"1.0.0","created_at":7,"source_os":"linux","tables":{"agent_zz":[],)"
            R"("agents":[{"id":"a1","name":"A"}]},"settings":{"b":"1","language":"\"ro\""},"secrets":{"a":"2","z":"1"},)"
            R"("secret_accounts":[],"local_models":[{"id":"m","name":"M","imported":true}],"chatgpt_connected":false,)"
            R"("with_calls":false,"with_recordings":false})");
  // The false flags and the empty account list are written out too, and reading must give back an
  // equal bundle.
  auto back = bundle_manifest_read(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
}

TEST(BundleManifest, RowValuesBackToDatabaseValues) {
  LanguageOverride en(1);
  using db::SqlValue;
  const std::string unexpected = R"({"code":"corrupt_file","message":"The file contains an unexpected value."})";
  const std::string damaged = R"({"code":"corrupt_file","message":"The file contains damaged binary data."})";
  // 18446744073709551615 is above INT64_MAX and so becomes a real, rounded to
  // 1.8446744073709552e19. For blobs, AAE= gives bytes 0 and 1, and other members beside $blob are
  // ignored. Missing padding or a space counts as damaged data, while a $blob that is not text
  // counts as an unexpected value.
  struct Case {
    std::string json;
    std::optional<SqlValue> want;
    std::string error;
  } cases[] = {
      {"null", SqlValue{db::SqlNull{}}, ""},
      {"true", SqlValue{std::int64_t{1}}, ""},
      {"false", SqlValue{std::int64_t{0}}, ""},
      {"-9223372036854775808", SqlValue{std::int64_t{INT64_MIN}}, ""},
      {"9223372036854775807", SqlValue{std::int64_t{INT64_MAX}}, ""},
      {"18446744073709551615", SqlValue{1.8446744073709552e19}, ""},
      {"1.5", SqlValue{1.5}, ""},
      {"1e2", SqlValue{100.0}, ""},
      {"\"t\"", SqlValue{std::string("t")}, ""},
      {R"({"$blob":""})", SqlValue{db::SqlBlob{}}, ""},
      {R"({"$blob":"AAE=","other":1})", SqlValue{db::SqlBlob{0, 1}}, ""},
      {R"({"$blob":"AAE"})", std::nullopt, damaged},
      {R"({"$blob":"AA E="})", std::nullopt, damaged},
      {R"({"$blob":5})", std::nullopt, unexpected},
      {R"({"x":"AAE="})", std::nullopt, unexpected},
      {"[1,2]", std::nullopt, unexpected},
  };
  for (const auto& c : cases) {
    auto v = json_to_sql_value(*json::parse(c.json));
    if (c.want) {
      // ASSERT ends the test here, since the next line reads a value that a failed result does not
      // have.
      ASSERT_TRUE(v) << c.json;
      EXPECT_EQ(*v, *c.want) << c.json;
    } else {
      ASSERT_FALSE(v) << c.json;
      EXPECT_EQ(v.error().to_json(), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace corvane::transfer
