// The settings record and the settings patch as JSON: defaults, strict field
// types, the array form, and the three states of the clearable texts.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "models/settings.hpp"

namespace corvane {
namespace {

// All 22 fields in the order they are written. The comparison is byte for byte, so renaming,
// reordering or adding a field means changing this text. The array form reads its elements in the
// same order, so a reordering also changes what each position means.
const char* const kDefaultText =
    R"({"theme":"light","language":"ro","timezone":"auto","autostart":false,"keep_in_tray":true,)"
    R"("notify_transfer":true,"notify_error":true,"notify_new_call":false,"audio_input_device":null,)"
    R"("audio_output_device":null,"record_calls":true,"mask_numbers":false,"retention_days":30,)"
    R"("test_retention":"day","server_port":8787,"public_url":null,)"
    R"("local_llm_endpoint":"http://127.0.0.1:11434/v1","pricing":[],"auto_answer":true,)"
    R"("monitor_calls":true,"monitor_auto_listen":false,"alert_phone":null})";

TEST(SettingsRecord, DefaultsAndWrittenForm) {
  EXPECT_EQ(json::to_text(settings_default()), kDefaultText);
  EXPECT_EQ(std::string(kDefaultLocalLlmEndpoint).size(), 25u);
  // Fields that are not given take their defaults in both forms, so an empty object and an empty
  // array read as the same record.
  for (const char* empty : {"{}", "[]"}) {
    auto read = json::read_text<Settings>(empty);
    ASSERT_TRUE(read.ok()) << empty;
    EXPECT_EQ(*read, settings_default()) << empty;
  }
}

// Text in, then either the record written back or the reader's error.
struct ReadCase {
  // ReadCase borrows its texts. The strings behind the c_str() pointers in ReadingRules must
  // therefore stay alive and unmodified until the loop over the cases has ended.
  const char* in;
  const char* want;  // written record, or the start of the error message
  bool ok;
};

// Replaces the first occurrence of from. It must be present in base: otherwise find gives npos and
// replace throws std::out_of_range, so a stale fragment stops the test instead of leaving the text
// unchanged.
std::string with(const std::string& base, const std::string& from, const std::string& to) {
  std::string s = base;
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(SettingsRecord, ReadingRules) {
  const std::string d = kDefaultText;
  const std::string dark = with(d, R"("theme":"light")", R"("theme":"dark")");
  const std::string url = with(d, R"("public_url":null)", R"("public_url":"https://x.example")");
  const std::string sys_auto = with(with(d, R"("theme":"light")", R"("theme":"system")"), R"("autostart":false)",
                                    R"("autostart":true)");
  // The same null has two outcomes: public_url may be null, while timezone and autostart refuse
  // it. For the array with nulls the wanted message is empty, which matches any error, so that
  // case checks only that the read fails. Numbers are strict as well: 30.0 is not taken for 30,
  // nor "8787" for 8787.
  const std::vector<std::pair<std::string, ReadCase>> cases = {
      {"theme only, module key ignored", {R"({"theme":"dark","twilio.tunnel_url":"https://t"})", dark.c_str(), true}},
      {"public_url null is none", {R"({"public_url":null})", kDefaultText, true}},
      {"public_url text", {R"({"public_url":"https://x.example"})", url.c_str(), true}},
      {"array form: null in a plain field", {R"(["system",null,null,true])", "", false}},
      {"array form", {R"(["system","ro","auto",true])", sys_auto.c_str(), true}},
      {"timezone null", {R"({"timezone":null})", "invalid type: null, expected a string", false}},
      {"autostart null", {R"({"autostart":null})", "invalid type: null, expected a boolean", false}},
      {"port too large", {R"({"server_port":70000})", "invalid value: integer `70000`, expected u16", false}},
      {"port as text", {R"({"server_port":"8787"})", "invalid type: string \"8787\", expected u16", false}},
      {"retention negative", {R"({"retention_days":-1})", "invalid value: integer `-1`, expected u32", false}},
      {"retention fraction", {R"({"retention_days":30.0})", "invalid type: floating point `30.0`, expected u32", false}},
      {"language in capitals", {R"({"language":"EN"})", "unknown variant `EN`", false}},
      {"theme outside the list", {R"({"theme":"blue"})", "unknown variant `blue`, expected one of `light`, `dark`, `system`", false}},
      {"pricing not a list", {R"({"pricing":{}})", "invalid type: map, expected a sequence", false}},
      {"price without usd", {R"({"pricing":[{"provider":"p","model":"m","stage":"llm","unit":"mchar"}]})", "missing field `usd`", false}},
      {"not an object", {"5", "invalid type: integer `5`, expected struct Settings", false}},
  };
  for (const auto& [name, c] : cases) {
    auto read = json::read_text<Settings>(c.in);
    if (c.ok) {
      ASSERT_TRUE(read.ok()) << name << ": " << read.error().message;
      // The record is compared in its written form, so fields the input left out must show up with
      // their defaults.
      EXPECT_EQ(json::to_text(*read), c.want) << name;
    } else {
      ASSERT_FALSE(read.ok()) << name;
      // rfind with position 0 can match only at the very start, which makes this a prefix test.
      // Whatever the reader adds after the expected words is not compared.
      EXPECT_EQ(read.error().message.rfind(c.want, 0), 0u) << name << ": " << read.error().message;
    }
  }
}

TEST(SettingsRecord, ArrayLongerThanTheRecord) {
  // These are the 22 fields in order plus one more element, the final 1.
  const std::string longer =
      "[\"light\",\"ro\",\"auto\",false,true,true,true,false,null,null,true,false,30,\"day\",8787,null,\"x\",[],true,true,false,null,1]";
  // Both readers refuse the extra element but word it differently. From a parsed value the full
  // length, 23, is known and reported; from text the reader finds more input after the last field
  // and reports trailing characters.
  auto from_value = json::read_value<Settings>(*json::parse(longer));
  ASSERT_FALSE(from_value.ok());
  EXPECT_EQ(from_value.error().message, "invalid length 23, expected fewer elements in array");
  auto from_text = json::read_text<Settings>(longer);
  ASSERT_FALSE(from_text.ok());
  EXPECT_EQ(from_text.error().message.rfind("trailing characters", 0), 0u) << from_text.error().message;
}

TEST(SettingsRecord, RoundTripWithPrices) {
  Settings s;
  s.theme = ThemePref::system;
  s.language = UiLanguage::Es;
  s.timezone = "Europe/Bucharest";
  s.audio_output_device = "USB ș";
  // This and the port below are the largest values of their types, u32 and u16. One more in either
  // would be refused on reading.
  s.retention_days = 4294967295u;
  s.server_port = 65535;
  s.test_retention = TestRetention::keep;
  // The prices 0.5 and 2.0 are exact in binary, so the records can be compared with plain equality
  // after the trip through text.
  s.pricing = {{"openai", "gpt", PipelineStage::llm, PriceUnit::output_mtok, 0.5},
               {"deepgram", "*", PipelineStage::stt, PriceUnit::minute, 2.0}};
  s.alert_phone = "+40700000000";
  auto text = json::to_text(s);
  auto back = json::read_text<Settings>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
  // The second path skips text and goes through the general JSON value, which has its own reader,
  // as the array length test shows.
  auto from_value = json::read_value<Settings>(json::to_value(s));
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(*from_value, s);
}

// The patch is read from the command argument, a general value: a key given
// twice in the text keeps its later value.
Result<SettingsPatch> patch_of(const std::string& text) {
  CV_TRY(v, json::parse(text));
  return json::read_value<SettingsPatch>(v);
}

TEST(SettingsPatchRecord, AbsentNullAndValueKeptApart) {
  auto empty = patch_of("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, SettingsPatch{});

  // One patch mixes the states. For a clearable text such as public_url, null is an order to clear
  // it, and leaving it out means no change. For theme, timezone and pricing there is nothing to
  // clear, so null counts as not given.
  auto p = patch_of(R"({"public_url":null,"alert_phone":"","theme":null,"timezone":null,"pricing":null,)"
                    R"("audio_input_device":"Mic","twilio.tunnel_url":"x"})");
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_TRUE(p->public_url.is_clear());
  // An empty text is a value like any other: it is set, not clear.
  EXPECT_TRUE(p->alert_phone.is_set());
  EXPECT_EQ(p->alert_phone.value, "");
  EXPECT_FALSE(p->audio_output_device.given());
  EXPECT_TRUE(p->audio_input_device.is_set());
  EXPECT_FALSE(p->theme.has_value());
  EXPECT_FALSE(p->timezone.has_value());
  EXPECT_FALSE(p->pricing.has_value());

  // An empty list is given, unlike the null above. Merging the two would make it impossible to
  // delete the last price through a patch.
  auto emptied = patch_of(R"({"pricing":[]})");
  ASSERT_TRUE(emptied.ok());
  ASSERT_TRUE(emptied->pricing.has_value());
  EXPECT_TRUE(emptied->pricing->empty());

  auto twice = patch_of(R"({"theme":"dark","theme":"system"})");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->theme, ThemePref::system);

  // A short array fills the leading fields and leaves the rest absent. Comparing the whole patch
  // shows that no later member was touched.
  auto one = patch_of(R"(["system"])");
  ASSERT_TRUE(one.ok()) << one.error().message;
  SettingsPatch only_theme;
  only_theme.theme = ThemePref::system;
  EXPECT_EQ(*one, only_theme);

  // The nulls hold the places of language and timezone so that true lands on autostart. The
  // Settings reader refuses this same text, because there a null in a plain field is an error.
  auto four = patch_of(R"(["system",null,null,true])");
  ASSERT_TRUE(four.ok()) << four.error().message;
  // The patch from the previous check already has the theme, so adding autostart gives the full
  // expected result.
  only_theme.autostart = true;
  EXPECT_EQ(*four, only_theme);
}

TEST(SettingsPatchRecord, ReaderChecksFormAndRangeOnly) {
  // Null is accepted for members of a patch but not for the patch as a whole, as the last case
  // shows.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"server_port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"retention_days":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"language":"EN"})", "unknown variant `EN`"},
      {R"({"pricing":[{"provider":"p","model":"m","stage":"tts","unit":"mchar"}]})", "missing field `usd`"},
      {R"({"autostart":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"null", "invalid type: null, expected struct SettingsPatch"},
  };
  for (const auto& [text, want] : refused) {
    auto p = patch_of(text);
    ASSERT_FALSE(p.ok()) << text;
    EXPECT_EQ(p.error().message.rfind(want, 0), 0u) << text << ": " << p.error().message;
  }
  // The reader's limits are those of the types alone: port 80 fits u16 and 100000 days fit u32, so
  // both pass here. A whole number is also accepted for usd.
  for (const char* text : {R"({"server_port":80})", R"({"retention_days":100000})", R"({"language":"en"})",
                           R"({"pricing":[{"provider":"p","model":"m","stage":"stt","unit":"minute","usd":0.5},)"
                           R"({"provider":"q","model":"*","stage":"llm","unit":"mchar","usd":2}]})"}) {
    EXPECT_TRUE(patch_of(text).ok()) << text;
  }
}

TEST(SettingsPatchRecord, ApplyLaysPresentMembersOver) {
  // These base values differ from the defaults, so a member that was wrongly reset cannot pass for
  // one that was left alone.
  Settings base;
  base.public_url = "https://old.example";
  base.alert_phone = "+40700000001";
  base.audio_input_device = "Mic";
  base.pricing = {{"p", "m", PipelineStage::tts, PriceUnit::mchar, 1.0}};

  auto p = patch_of(R"({"public_url":null,"alert_phone":"+40700000002","theme":"dark","timezone":null,"pricing":[]})");
  ASSERT_TRUE(p.ok());
  Settings out = settings_patch_apply(base, *p);
  EXPECT_FALSE(out.public_url.has_value());
  EXPECT_EQ(out.alert_phone, "+40700000002");
  EXPECT_EQ(out.audio_input_device, "Mic");  // absent: unchanged
  EXPECT_EQ(out.theme, ThemePref::dark);
  EXPECT_EQ(out.timezone, "auto");  // null: unchanged
  // The given list replaces the old one as a whole. The base's single price is gone, not merged
  // with the empty list.
  EXPECT_TRUE(out.pricing.empty());

  // A patch with nothing given is the neutral case: it returns the base field for field.
  EXPECT_EQ(settings_patch_apply(base, SettingsPatch{}), base);
}

}  // namespace
}  // namespace corvane
