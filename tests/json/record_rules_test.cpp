// The reading rules of record fields, on one sample record that has a field
// of every kind: required, defaulted, optional, three-state, general value,
// lists, maps, 32-bit floats, a custom reader, a rule check and an alias.
#include <gtest/gtest.h>

#include "json/record.hpp"

namespace corvane::json_test {
namespace {

using namespace corvane;

struct Inner {
  std::int32_t n = 0;
  // Sample's own defaulted comparison needs this, since it compares a vector of Inner.
  bool operator==(const Inner&) const = default;
};
CORVANE_JSON_RECORD(Inner);
CORVANE_JSON_FIELDS(Inner, "Inner", json::field<&Inner::n>("n"))

// A code given as a string or as a number (kept as its text).
Status read_code(const json::Value& v, std::string& out) {
  // A string is kept unchanged and an unsigned number becomes its decimal text, so 42 is stored as
  // "42". Other kinds, such as true, end in the error, and out is then left untouched.
  if (v.is_string()) out = v.get<std::string>();
  else if (v.is_number_unsigned()) out = std::to_string(v.get<std::uint64_t>());
  else return json::read_error("code must be a string or a number");
  return {};
}

// The initialisers are the values that fields marked json::Default keep when their key is absent.
// They are spelled out again in kDefaults, so the two must change together.
struct Sample {
  std::string name;
  std::uint16_t port = 8080;
  bool on = true;
  std::optional<std::string> note;
  json::Patch<std::string> label;
  std::vector<Inner> items;
  std::map<std::string, double> rates;
  json::Value extra;
  float speed = 1.0f;
  std::optional<std::int64_t> big;
  std::string code;
  bool operator==(const Sample&) const = default;
};
CORVANE_JSON_RECORD(Sample);

// Looks at the record once its fields are read, which is why the error for {"name":"bad"} is
// placed at the closing brace, column 14.
Status check_sample(const Sample& s) {
  if (s.name == "bad") return json::read_error("name must not be `bad`");
  return {};
}

// The order of this list is both the order in which text is written and the position of each field
// in the array form. The 11 entries are also the count named in the length errors. A field with
// json::OmitIfNone disappears from the output when empty, so big is not in kDefaults. The alias is
// accepted on reading, but the value is written back under "code".
CORVANE_JSON_FIELDS_CHECKED(Sample, "Sample", &check_sample,
                            json::field<&Sample::name>("name"),
                            json::field<&Sample::port>("port", json::Default),
                            json::field<&Sample::on>("on", json::Default),
                            json::field<&Sample::note>("note"),
                            json::field<&Sample::label>("label"),
                            json::field<&Sample::items>("items", json::Default),
                            json::field<&Sample::rates>("rates", json::Default),
                            json::field<&Sample::extra>("extra", json::Default),
                            json::field<&Sample::speed>("speed", json::Default),
                            json::field<&Sample::big>("big", json::Default | json::OmitIfNone),
                            json::field<&Sample::code, &read_code>("code", json::Default)
                                .with_alias("code_v1"))
CORVANE_JSON_REGISTER(Sample);

std::string text_read(std::string_view in) {
  auto r = json::read_text<Sample>(in);
  return r ? json::to_text(r.value()) : r.error().message;
}

std::string value_read(std::string_view in) {
  auto v = json::parse(in);
  if (!v) return v.error().message;
  auto r = json::read_value<Sample>(v.value());
  return r ? json::to_text(r.value()) : r.error().message;
}

// What follows name in a record with nothing else given. Some cases cut it by fixed lengths:
// substr(12) drops `"port":8080,`, which is 12 characters, and size() - 9 drops the closing
// `"code":""`. Another default for port or code would shift these cuts.
const std::string kDefaults =
    R"("port":8080,"on":true,"note":null,"label":null,"items":[],"rates":{},"extra":null,"speed":1.0,"code":"")";

TEST(RecordRules, FieldReadingRules) {
  struct Case {
    std::string input;
    std::string expect;  // the record written back, or the error without its place
  };
  // Unknown keys are skipped, but their values must still be valid JSON. Names match by case, so
  // "Name" leaves name missing. A default covers an absent key, not a null one. In the array form
  // the fields without json::Default must be present: name, note and label are the first, fourth
  // and fifth, so five elements are enough and three are not. A repeated key inside the rates map
  // keeps the later value, 4.0, unlike a repeated record field. 1e39 is beyond the 32-bit float
  // range of about 3.4e38 and is rejected rather than turned into infinity.
  const Case cases[] = {
      {R"({"name":"a"})", R"({"name":"a",)" + kDefaults + "}"},
      {R"({"Name":"a","zzz":{"deep":[[[]]]}})", "missing field `name`"},
      {R"({"name":"a","x":[1,}})", "expected value"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","port":65535})", R"({"name":"a","port":65535,)" + kDefaults.substr(12) + "}"},
      {R"({"name":"a","port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"name":"a","port":80.0})", "invalid type: floating point `80.0`, expected u16"},
      {R"({"name":"a","port":"80"})", "invalid type: string \"80\", expected u16"},
      {R"({"name":"a","port":null})", "invalid type: null, expected u16"},
      {R"({"name":"a","on":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"name":"a","on":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"a","note":null,"label":"x"})",
       R"({"name":"a","port":8080,"on":true,"note":null,"label":"x","items":[],"rates":{},"extra":null,"speed":1.0,"code":""})"},
      {R"({"name":"a","label":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","items":[{"n":1},[2]],"rates":{"b":3,"a":0.5,"b":4}})",
       R"({"name":"a","port":8080,"on":true,"note":null,"label":null,"items":[{"n":1},{"n":2}],"rates":{"a":0.5,"b":4.0},"extra":null,"speed":1.0,"code":""})"},
      {R"({"name":"a","items":[{"n":1},{"m":2}]})", "missing field `n`"},
      {R"({"name":"a","items":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","rates":[]})", "invalid type: sequence, expected a map"},
      {R"({"name":"a","extra":{"z":1,"a":[true,null]}})",
       R"({"name":"a","port":8080,"on":true,"note":null,"label":null,"items":[],"rates":{},"extra":{"a":[true,null],"z":1},"speed":1.0,"code":""})"},
      {R"({"name":"a","speed":0.6})",
       R"({"name":"a","port":8080,"on":true,"note":null,"label":null,"items":[],"rates":{},"extra":null,"speed":0.6,"code":""})"},
      {R"({"name":"a","speed":1e39})",
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
      {R"({"name":"a","big":-9223372036854775808})",
       R"({"name":"a","port":8080,"on":true,"note":null,"label":null,"items":[],"rates":{},"extra":null,"speed":1.0,"big":-9223372036854775808,"code":""})"},
      {R"({"name":"a","big":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","code":42})", R"({"name":"a",)" + kDefaults.substr(0, kDefaults.size() - 9) + R"("code":"42"})"},
      {R"({"name":"a","code_v1":"k"})", R"({"name":"a",)" + kDefaults.substr(0, kDefaults.size() - 9) + R"("code":"k"})"},
      {R"({"name":"a","code":"k","code_v1":"j"})", "duplicate field `code`"},
      {R"({"name":"a","code":true})", "code must be a string or a number"},
      {R"({"name":"bad"})", "name must not be `bad`"},
      {R"(["a",1,false])", "invalid length 3, expected struct Sample with 11 elements"},
      {R"(["a",1,false,null,null])",
       R"({"name":"a","port":1,"on":false,"note":null,"label":null,"items":[],"rates":{},"extra":null,"speed":1.0,"code":""})"},
      {"[]", "invalid length 0, expected struct Sample with 11 elements"},
      {"true", "invalid type: boolean `true`, expected struct Sample"},
  };
  for (const auto& c : cases) {
    // Both readers give the same record or the same error (the text reader
    // adds the place).
    std::string from_text = text_read(c.input);
    // If there is no " at line ", rfind gives npos and substr keeps the whole string, so a written
    // record passes through uncut.
    std::string place = from_text.substr(0, from_text.rfind(" at line "));
    // An expected text that opens with a brace is a record and is compared in full. Otherwise it
    // is an error, compared without its place.
    if (c.expect.front() == '{') {
      EXPECT_EQ(from_text, c.expect) << c.input;
    } else {
      EXPECT_EQ(place, c.expect) << c.input;
    }
    // A general value has no duplicate keys, and syntax errors stop its parse.
    if (c.input.find("\"b\":3") != std::string::npos || c.input.find("code_v1\":\"j") != std::string::npos ||
        !json::parse(c.input).ok())
      continue;
    // Errors from a value have no place to strip, so records and errors are compared alike.
    EXPECT_EQ(value_read(c.input), c.expect) << c.input;
  }
}

TEST(RecordRules, ArrayLongerThanTheRecord) {
  // Text stops at the first element past the last field; a value tree
  // reports the length.
  const std::string longer = R"(["a",1,false,null,null,[],{},null,1,null,"c","extra"])";
  // The first 11 elements and their commas take 45 characters, so column 46 is the opening quote
  // of "extra". In the next check the closing bracket stands in that same column.
  EXPECT_EQ(text_read(longer), "trailing characters at line 1 column 46");
  EXPECT_EQ(text_read(R"(["a",1,false,null,null,[],{},null,1,null,"c",])"), "trailing comma at line 1 column 46");
  EXPECT_EQ(value_read(longer), "invalid length 12, expected fewer elements in array");
}

// An absent key, a null and a value are told apart on reading. The written text does not keep the
// first two apart: an absent label is written as null, which reads back as cleared.
TEST(RecordRules, ThreeStatesOfAPatchField) {
  auto absent = json::read_text<Sample>(R"({"name":"a"})").value();
  auto cleared = json::read_text<Sample>(R"({"name":"a","label":null})").value();
  auto set = json::read_value<Sample>(json::parse(R"({"name":"a","label":"x"})").value()).value();
  EXPECT_FALSE(absent.label.given());
  EXPECT_TRUE(cleared.label.is_clear());
  EXPECT_TRUE(set.label.is_set());
  EXPECT_EQ(set.label.value, "x");
}

TEST(RecordRules, ErrorPlacesInText) {
  // The column restarts on the second line and points at the last digit: one space, "port", the
  // colon and a space take nine characters, and 70000 fills columns 10 to 14.
  EXPECT_EQ(text_read("{\"name\":\"a\",\n \"port\": 70000}"),
            "invalid value: integer `70000`, expected u16 at line 2 column 14");
  EXPECT_EQ(text_read(R"({"name":"bad"})"), "name must not be `bad` at line 1 column 14");
  // The repeat is reported at the closing quote of the second key, before its value is read.
  EXPECT_EQ(text_read(R"({"name":"a","name":"b"})"), "duplicate field `name` at line 1 column 18");
}

TEST(RecordRules, ValueFormSortsKeysAndWidensFloats) {
  Sample s;
  s.name = "n";
  s.speed = 0.6f;
  s.big = 5;
  // The state is set by hand and the value stays empty, so the label is written as "" and not as
  // null.
  s.label.state = json::Patch<std::string>::State::set;
  json::Value v = json::to_value(s);
  // The value form sorts its keys and holds speed as a double, which shows the widened digits of
  // 0.6f. The text form below keeps the field order and the short 32-bit digits.
  EXPECT_EQ(json::dump(v),
            R"({"big":5,"code":"","extra":null,"items":[],"label":"","name":"n","note":null,"on":true,"port":8080,"rates":{},"speed":0.6000000238418579})");
  EXPECT_EQ(json::to_text(s),
            R"({"name":"n","port":8080,"on":true,"note":null,"label":"","items":[],"rates":{},"extra":null,"speed":0.6,"big":5,"code":""})");
  // Narrowing 0.6000000238418579 back to 32 bits gives exactly 0.6f, so plain equality holds in
  // spite of the longer digits.
  EXPECT_EQ(json::read_value<Sample>(v).value(), s);
}

}  // namespace
}  // namespace corvane::json_test
