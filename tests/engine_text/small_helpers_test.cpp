// Small helpers other modules share: cuts with an ellipsis or a language
// note, JSON argument readers, day names, SIP and search-path clean-up,
// localised pieces, list texts, and the one-permit wake-up.
#include <gtest/gtest.h>

#include "engine/text/list_texts.hpp"
#include "i18n/language.hpp"
#include "json/arg_text.hpp"
#include "util/event_wake.hpp"
#include "util/fold.hpp"
#include "util/small_text.hpp"
#include "util/text_cut.hpp"
#include "util/weekday.hpp"

namespace corvane {
namespace {

// Limits count characters, not bytes: "ăîșțâx" has 6 characters in 11 bytes, and limit 5 drops
// just the x. Text exactly at the limit stays whole and gets no ellipsis.
TEST(TextCut, EllipsisAndLanguageNotes) {
  EXPECT_EQ(util::truncate_with_ellipsis("abc", 3), "abc");
  EXPECT_EQ(util::truncate_with_ellipsis("abcd", 3), "abc…");
  EXPECT_EQ(util::truncate_with_ellipsis("ăîșțâx", 5), "ăîșțâ…");
  EXPECT_EQ(util::truncate_with_ellipsis("", 0), "");
  // Eleven characters but 12 bytes, because ă takes two. A byte count would wrongly cut it at
  // limit 11.
  const std::string eleven = "ăbcdefghijk";
  EXPECT_EQ(util::text_truncate_kind(eleven, 10, 2), "ăbcdefghij… (troncato)");
  EXPECT_EQ(util::text_truncate_kind(eleven, 11, 2), eleven);
  // An unknown language number gets the Romanian note.
  EXPECT_EQ(util::text_truncate_kind(eleven, 10, 7), "ăbcdefghij… (trunchiat)");
  EXPECT_EQ(util::text_truncate_kind(eleven, 10, 1), "ăbcdefghij… (truncated)");
  EXPECT_EQ(util::text_truncate_kind(eleven, 10, 3), "ăbcdefghij… (truncado)");
}

TEST(JsonArgs, Readers) {
  // A usable string comes back with its outer spaces; trimming serves only to decide whether it is
  // blank.
  EXPECT_EQ(json::json_string_arg(R"({"q":"  x  "})", "q"), "  x  ");
  // A blank string, a wrong type, broken JSON, a non-object and a missing key all give the same
  // nullopt, so a caller can't tell them apart.
  for (const char* none : {R"({"q":"   "})", R"({"q":3})", "not json", R"(["q"])", R"({"r":"x"})"})
    EXPECT_EQ(json::json_string_arg(none, "q"), std::nullopt) << none;
  EXPECT_EQ(json::json_value_text(json::Value(true)), "true");
  EXPECT_EQ(json::json_value_text(json::parse(R"({ "a" : [1, 2.5] , "b":null })").value()),
            R"({"a":[1,2.5],"b":null})");
  // A string yields its bare characters, without JSON quotes or escapes, and null yields empty
  // text. Other values are printed as compact JSON.
  EXPECT_EQ(json::json_value_text(json::Value("s\"")), "s\"");
  EXPECT_EQ(json::json_value_text(json::Value()), "");
}

TEST(Weekday, Names) {
  const struct {
    const char* text;
    // Days run from 0 for Monday to 6 for Sunday, in any of the four languages. Two letters can be
    // enough, as "Th" and "DO" show, but "xx" and "ăl" start no day name.
    std::optional<unsigned> day;
  } cases[] = {{"  Luni", 0u},  {"Mercoledì", 2u}, {"Sâmbătă", 5u},   {"Sunday", 6u}, {"martes", 1u},
               {"sábado", 5u}, {"x", std::nullopt}, {"xx", std::nullopt}, {"", std::nullopt}, {"ăl", std::nullopt},
               {"Th", 3u},     {"DO", 6u}};
  for (const auto& c : cases) EXPECT_EQ(util::weekday_parse(c.text), c.day) << c.text;
  // İ must fold to a plain i with no combining dot left behind, or folded texts would not compare
  // equal.
  EXPECT_EQ(util::fold("Târgu Mureș İ"), "targu mures i");
}

TEST(SmallText, SipPathAndMessages) {
  // The prefix is removed repeatedly, but only in lower case, so "SIP:" stays.
  EXPECT_EQ(util::strip_sip_scheme("sip:sip:a@b"), "a@b");
  EXPECT_EQ(util::strip_sip_scheme("SIP:a@b"), "SIP:a@b");
  std::vector<std::string> list{"/a"};
  // Entries already in the list count as duplicates: /a is skipped, the empty parts are dropped,
  // and /b is added once although it appears twice.
  util::split_unique_into(':', list, "/a::/b:/b:");
  EXPECT_EQ(list, (std::vector<std::string>{"/a", "/b"}));
  // With ';' as the separator, the colon in a drive path is ordinary text.
  util::split_unique_into(';', list, "C:\\x;;/a");
  EXPECT_EQ(list, (std::vector<std::string>{"/a", "/b", "C:\\x"}));
  EXPECT_EQ(util::detail_suffix("x"), " x");
  const char* times[] = {"Ora „8:7” nu e validă (ex. 08:00).", "The time “8:7” isn't valid (e.g. 08:00).",
                         "L'orario «8:7» non è valido (es. 08:00).", "La hora «8:7» no es válida (p. ej. 08:00)."};
  const char* quotes[] = {"„q”", "“q”", "«q»", "«q»"};
  const char* used[] = {"o opțiune folosită", "an option used", "un'opzione usata", "una opción usada"};
  for (std::uint8_t lang = 0; lang < 4; ++lang) {
    // These helpers take no language argument, so each pass sets its own override, which ends with
    // the loop body.
    const LanguageOverride over(lang);
    EXPECT_EQ(util::time_invalid_text("  8:7 ", "08:00"), times[lang]);
    EXPECT_EQ(util::quote_localized("q"), quotes[lang]);
    EXPECT_EQ(util::option_used_text(), used[lang]);
  }
}

TEST(ListTexts, KnowledgeHits) {
  knowledge::SearchHit a;
  // When a hit has both a name and a path, the header shows the path. The second hit has no path
  // and falls back to its name.
  a.doc_name = "Ofertă.pdf";
  a.path = "Contracte / Ofertă.pdf";
  a.heading = "Prețuri";
  a.page = 3;
  a.text = "\n\n  Pasajul.  ";
  knowledge::SearchHit b;
  b.doc_name = "Doc";
  // An empty heading must leave out the " › " separator as well.
  b.heading = "";
  // Passages are cut at 1200 characters, so 1500 lose their last 300 and gain the note. The text
  // of exactly 1200 below stays whole.
  b.text = std::string(1500, 'x');
  const auto texts = engine::knowledge_hit_texts({a, b}, 0, 0);
  EXPECT_EQ(texts.at(0), "[1] Contracte / Ofertă.pdf › Prețuri, pagina 3:\nPasajul.");
  EXPECT_EQ(texts.at(1), "[2] Doc:\n" + std::string(1200, 'x') + "… (trunchiat)");
  b.text = std::string(1200, 'y');
  // The second argument shifts the numbering, so offset 4 makes the first hit [5]. The third is
  // the language.
  EXPECT_EQ(engine::knowledge_hit_texts({b}, 4, 1).at(0), "[5] Doc:\n" + std::string(1200, 'y'));
  a.page = 9;
  EXPECT_NE(engine::knowledge_hit_texts({a}, 0, 3).at(0).find("Prețuri, página 9:\n"), std::string::npos);
  EXPECT_TRUE(engine::knowledge_hit_texts({}, 0, 0).empty());
}

TEST(ListTexts, StepsAndNames) {
  std::vector<after_call::AfterCallStep> steps(3);
  steps[0].tool = "crm";
  steps[0].status = StepStatus::failed;
  steps[1].tool = "mail";
  steps[1].status = StepStatus::dry;
  const LanguageOverride ro(0);
  // The limit keeps steps from the front. A limit above the length, like 9 for three steps,
  // returns them all.
  EXPECT_EQ(engine::after_call_steps_brief(steps, 2), (std::vector<std::string>{"crm → eșuat", "mail → neapelat (probă)"}));
  EXPECT_EQ(engine::after_call_steps_brief(steps, 9).size(), 3u);
  // The single name comes first, then the list in its own order. Duplicates that appear after
  // lowercasing are kept.
  EXPECT_EQ(engine::lowercase_names(std::string("BERT"), std::vector<std::string>{"NomicBert", "bert"}),
            (std::vector<std::string>{"bert", "nomicbert", "bert"}));
  EXPECT_EQ(engine::lowercase_names(std::nullopt, std::nullopt), std::vector<std::string>{});
}

TEST(EventWake, SeveralEventsWakeABusyWatcherOnce) {
  runtime::Notify wake;
  EXPECT_FALSE(wake.try_take());
  // Three events before the watcher looks leave a single permit, so the first try_take succeeds
  // and the second finds nothing. Wake-ups carry no count, so a watcher has to look at everything
  // that may have changed.
  for (const char* event : {"sip:status", "tunnel:status", "data:changed"})
    util::event_wake_handler(wake, json::Value(event));
  EXPECT_TRUE(wake.try_take());
  EXPECT_FALSE(wake.try_take());
}

}  // namespace
}  // namespace corvane
