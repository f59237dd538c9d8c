// Internally tagged unions: the tag anywhere among the keys, its word picks
// the record, and the tag is written first.
#include <gtest/gtest.h>

#include "json/union.hpp"

namespace corvane::union_test {
namespace {

struct ByIds {
  std::vector<std::int64_t> ids;
  bool operator==(const ByIds&) const = default;
};
CORVANE_JSON_RECORD(ByIds);
CORVANE_JSON_FIELDS(ByIds, "variant Pick::Ids", json::field<&ByIds::ids>("ids"))

struct ByCallers {
  std::vector<std::string> callers;
  // May be absent from the input, unlike callers: it then stays empty and is written back as null.
  std::optional<std::string> agent_id;
  bool operator==(const ByCallers&) const = default;
};
CORVANE_JSON_RECORD(ByCallers);
CORVANE_JSON_FIELDS(ByCallers, "variant Pick::Callers",
                    json::field<&ByCallers::callers>("callers"),
                    json::field<&ByCallers::agent_id>("agent_id"))

struct Everything {
  bool operator==(const Everything&) const = default;
};
CORVANE_JSON_RECORD(Everything);
CORVANE_JSON_FIELDS(Everything, "variant Pick::All")

using Pick = std::variant<ByIds, ByCallers, Everything>;
// The words pair with the alternatives of Pick by position: ids with ByIds, callers with
// ByCallers, all with Everything. Reordering one list without the other would make a word pick the
// wrong record.
CORVANE_JSON_UNION(Pick, "Pick", "kind", "ids", "callers", "all")
CORVANE_JSON_REGISTER(Pick);

std::string text_read(std::string_view in) {
  auto r = json::read_text<Pick>(in);
  return r ? json::to_text(r.value()) : r.error().message;
}

// Takes the second route, through a general value that is parsed first. The input must be valid
// JSON, since the parse result is unwrapped without a check.
std::string value_read(std::string_view in) {
  auto r = json::read_value<Pick>(json::parse(in).value());
  return r ? json::to_text(r.value()) : r.error().message;
}

TEST(TaggedUnion, TagAnywhereAndWrittenFirst) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"ids","ids":[1,2]})", R"({"kind":"ids","ids":[1,2]})"},
      {R"({"ids":[3],"kind":"ids"})", R"({"kind":"ids","ids":[3]})"},
      {R"({"callers":["+40"],"x":1,"kind":"callers"})", R"({"kind":"callers","callers":["+40"],"agent_id":null})"},
      {R"({"kind":"all"})", R"({"kind":"all"})"},
      {R"({"ids":[3]})", "missing field `kind`"},
      {R"({"kind":"Ids","ids":[3]})", "unknown variant `Ids`, expected one of `ids`, `callers`, `all`"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"callers"})", "missing field `callers`"},
      {R"({"kind":"ids","ids":"1"})", "invalid type: string \"1\", expected a sequence"},
      {"[]", "invalid type: sequence, expected internally tagged enum Pick"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(value_read(in), want) << in;
    std::string t = text_read(in);
    // Reading from text adds a place to the message and reading from a value does not, so the
    // place is cut off before comparing. Where there is none, rfind gives npos and substr keeps
    // the whole string.
    EXPECT_EQ(t.substr(0, t.rfind(" at line ")), want) << in;
  }
  // Column 20 is the closing brace inside the list. The key x belongs to no field, yet its value
  // must still be valid JSON.
  EXPECT_EQ(text_read(R"({"kind":"all","x":[}])"), "expected value at line 1 column 20");
  // Column 16 is the object's closing brace, not the tag's word at 10 to 15.
  EXPECT_EQ(text_read(R"( {"kind":"nope"} )"),
            "unknown variant `nope`, expected one of `ids`, `callers`, `all` at line 1 column 16");
}

TEST(TaggedUnion, ValueFormCarriesTheTag) {
  Pick p = ByCallers{{"+40"}, std::string("a1")};
  // The general value is dumped with sorted keys, so kind comes last here; only the direct text
  // form puts the tag first.
  EXPECT_EQ(json::dump(json::to_value(p)), R"({"agent_id":"a1","callers":["+40"],"kind":"callers"})");
  EXPECT_EQ(json::read_value<Pick>(json::to_value(p)).value(), p);
}

}  // namespace
}  // namespace corvane::union_test
