// The place tool's answer texts.
#include <gtest/gtest.h>

#include "engine/places/answer.hpp"
#include "fixture.hpp"

namespace places = corvane::engine::places;
using places::Verdict;
using places_test::index_of;

namespace {

// Positions of the counties in the fixture's order, not the codes in its rows: București has code
// 40 there but index 3 here.
constexpr std::uint32_t kAlba = 0, kArad = 1, kArges = 2, kCapital = 3;

// Builds search results by hand, so the answer texts are tested apart from the search and its
// scoring. Each test gets a freshly built gazetteer.
struct Answers : ::testing::Test {
  // The populations are for Alba, Arad and Argeș in that order. They make the order by size (Arad,
  // Argeș, Alba) differ from the file order, so a test can tell which one an answer uses.
  places::Gazetteer g = places::gazetteer_build(places_test::fixture_text(5000, 12000, 8000));
  std::uint32_t at(std::string_view name, std::uint32_t county) { return index_of(g, name, county); }
  // Turns picks of locality index and approximate flag into candidates, best first. An empty label
  // means that the whole query was the matched phrase.
  places::SearchResult result(std::string query, Verdict v, std::vector<std::pair<std::uint32_t, bool>> picks,
                              std::string label = "") {
    places::SearchResult r;
    r.query = std::move(query);
    r.verdict = v;
    float score = 2.0f;
    for (auto [i, approximate] : picks) {
      r.candidates.push_back(places::Candidate{label.empty() ? r.query : label, i, score, approximate});
      // Scores fall by 0.01 from 2.0, so three picks get about 2.0, 1.99 and 1.98 and their order
      // stays clear without any large gap.
      score -= 0.01f;
    }
    return r;
  }
};

}  // namespace

TEST_F(Answers, LocalityLines) {
  struct Case {
    std::uint32_t locality;
    const char* line;
    const char* short_name;
  };
  // The wording follows the kind of locality as well as its parent: Oarda and Pâclișa are both
  // under Alba Iulia, but one is a "localitate" and the other a "sat".
  const Case cases[] = {
      {at("Alba Iulia", kAlba), "Alba Iulia — municipiu, reședința județului Alba", "Alba Iulia, județul Alba"},
      {at("Oarda", kAlba), "Oarda — localitate a municipiului Alba Iulia, județul Alba", "Oarda, județul Alba"},
      {at("Pâclișa", kAlba), "Pâclișa — sat al municipiului Alba Iulia, județul Alba", "Pâclișa, județul Alba"},
      {at("Ciugud", kAlba), "Ciugud — comună, județul Alba", "Ciugud, județul Alba"},
      {at("Drâmbar", kAlba), "Drâmbar — sat, reședința comunei Ciugud, județul Alba", "Drâmbar, județul Alba"},
      {at("Limba", kAlba), "Limba — sat, comuna Ciugud, județul Alba", "Limba, județul Alba"},
      {at("Pecica", kArad), "Pecica — oraș, județul Arad", "Pecica, județul Arad"},
      {at("Turnu", kArad), "Turnu — sat al orașului Pecica, județul Arad", "Turnu, județul Arad"},
      {at("Bodrogu Vechi", kArad), "Bodrogu Vechi — localitate a orașului Pecica, județul Arad",
       "Bodrogu Vechi, județul Arad"},
      {at("Sectorul 3", kCapital), "Sectorul 3 — sector al municipiului București", "București, sectorul 3"},
      {at("București", kCapital),
       "București — capitala (municipiul București; nu are județ, are sectoarele 1–6)", "București"},
  };
  for (const Case& c : cases) {
    // at() gives UINT32_MAX for a name that the fixture lacks. Stopping here keeps that value from
    // being used as an index.
    ASSERT_NE(c.locality, UINT32_MAX);
    EXPECT_EQ(places::locality_line(g, c.locality), c.line);
    EXPECT_EQ(places::locality_short_name(g, c.locality), c.short_name);
  }
  // A municipality and a village without a parent (not in the fixture).
  places::Gazetteer m = places::gazetteer_build("J\t1\tAlba\nJ\t40\tBucurești\n1213\t4\t1\t\tAiud\t\n"
                                                "9\t23\t1\t\tSingur\t\n10\t23\t40\t\tPipera\t\n");
  EXPECT_EQ(places::locality_line(m, 0), "Aiud — municipiu, județul Alba");
  EXPECT_EQ(places::locality_line(m, 1), "Singur — sat al municipiului , județul Alba");
  // Pipera is under București but is not a sector, so its short name says "municipiul" where other
  // places have "județul".
  EXPECT_EQ(places::locality_short_name(m, 2), "Pipera, municipiul București");
}

TEST_F(Answers, JoinOr) {
  EXPECT_EQ(places::join_or({}), "");
  EXPECT_EQ(places::join_or({"A"}), "A");
  EXPECT_EQ(places::join_or({"A", "B"}), "A sau B");
  EXPECT_EQ(places::join_or({"A", "B", "C"}), "A, B sau C");
}

TEST_F(Answers, DistinctCandidates) {
  const std::uint32_t alba = at("Pădureni", kAlba);
  places::SearchResult r = result("Padureni", Verdict::ambiguous, {{alba, false}, {at("Pădureni", kArad), false}});
  r.candidates.push_back(places::Candidate{"Pădureni", alba, 1.0f, true});  // the same village again
  // A different record of the same folded name in the same county counts once too.
  places::Gazetteer twice = places::gazetteer_build("J\t1\tAlba\n1\t23\t1\t\tPădureni\t\n2\t23\t1\t\tPadureni\t\n");
  // Indexes 0 and 1 are separate records, "Pădureni" and "Padureni", in one county. They are equal
  // once diacritics are folded, so just the first is returned.
  places::SearchResult t = result("x", Verdict::ambiguous, {{0, false}, {1, false}});
  EXPECT_EQ(places::distinct_candidates(twice, t, false), (std::vector<std::uint32_t>{0}));
  // The repeated Alba record is dropped and the rest keep the order of the candidates. Villages of
  // the same name in different counties stay separate.
  EXPECT_EQ(places::distinct_candidates(g, r, false), (std::vector<std::uint32_t>{alba, at("Pădureni", kArad)}));
  // With true, the top candidate is left out. Its second entry, at the end of the list, must not
  // bring it back.
  EXPECT_EQ(places::distinct_candidates(g, r, true), (std::vector<std::uint32_t>{at("Pădureni", kArad)}));
}

TEST_F(Answers, Sure) {
  // An exact match needs no confirmation, so the answer gives the place and its county and ends
  // there. The last argument is how many times the caller has already been asked.
  EXPECT_EQ(places::address_answer(g, result("Pecica", Verdict::sure, {{at("Pecica", kArad), false}}), 0),
            "REZULTAT: sigur. Pecica — oraș, județul Arad.\nJudețul este Arad: nu-l mai întreba.");
  // A sector never names a county; an approximate match asks to confirm the name.
  EXPECT_EQ(places::address_answer(g, result("sectorul trei", Verdict::sure, {{at("Sectorul 3", kCapital), true}}), 0),
            "REZULTAT: sigur. Sectorul 3 — sector al municipiului București.\n"
            "Bucureștiul nu are județ: nu întreba de județ (cel mult sectorul, dacă adresa îl cere).\n"
            "S-a auzit „sectorul trei”: confirmă scurt numele corect în replica ta („București, sectorul 3, da?”) "
            "și mergi mai departe.");
}

// The first answer has one candidate and therefore goes straight to spelling. In the second, the
// repeated Sectorul 1 is skipped, Sectorul 3 and Turnu become the alternatives, and Limba is left
// out as a third.
TEST_F(Answers, Probable) {
  EXPECT_EQ(places::address_answer(g, result("Oarta", Verdict::probable, {{at("Oarda", kAlba), true}}), 0),
            "REZULTAT: probabil. S-a auzit „Oarta”; cel mai probabil: Oarda — localitate a municipiului Alba "
            "Iulia, județul Alba.\n"
            "Întreabă doar atât: „Vă aflați în Oarda, județul Alba?” Nu cere județul.\n"
            "Dacă spune nu, roagă-l să spună localitatea pe litere.");
  // A sector is asked about as București; the next two distinct places are the alternatives.
  EXPECT_EQ(places::address_answer(g,
                                   result("sector 1", Verdict::probable,
                                          {{at("Sectorul 1", kCapital), true},
                                           {at("Sectorul 3", kCapital), true},
                                           {at("Sectorul 1", kCapital), true},
                                           {at("Turnu", kArad), true},
                                           {at("Limba", kAlba), true}}),
                                   0),
            "REZULTAT: probabil. S-a auzit „sector 1”; cel mai probabil: Sectorul 1 — sector al municipiului "
            "București.\n"
            "Întreabă doar atât: „Vă aflați în București?” Nu cere județul.\n"
            "Dacă spune nu, întreabă dacă e București, sectorul 3 sau Turnu, județul Arad; altfel roagă-l să "
            "spună localitatea pe litere.");
}

TEST_F(Answers, AmbiguousSameNameAsksForTheCounty) {
  // Rows in population order: Arad 12000, Argeș 8000, Alba 5000.
  places::SearchResult r = result("Padureni", Verdict::ambiguous,
                                  {{at("Pădureni", kAlba), false}, {at("Pădureni", kArges), false},
                                   {at("Pădureni", kArad), false}});
  // Both answers below start with this list; just the closing instruction depends on how often the
  // question was asked. The picks are given as Alba, Argeș, Arad, so the listed order comes from
  // population and not from score.
  const std::string head =
      "REZULTAT: ambiguu. Pentru „Padureni” se potrivesc:\n"
      "- Pădureni — sat al orașului Pecica, județul Arad\n"
      "- Pădureni — sat, comuna Bradu, județul Argeș\n"
      "- Pădureni — sat, comuna Ciugud, județul Alba\n";
  EXPECT_EQ(places::address_answer(g, r, 0),
            head + "Spune-i ce ai auzit și întreabă o singură dată: „Am înțeles Pădureni — în ce județ: Arad, "
                   "Argeș sau Alba?”");
  // Asked once already: no second question.
  EXPECT_EQ(places::address_answer(g, r, 1),
            head + "Ai mai întrebat o dată: nu repeta aceeași întrebare. Dacă localitatea e necesară, roagă "
                   "clientul s-o spună pe litere sau să spună cel mai apropiat oraș mare; altfel mergi mai departe "
                   "cu ce ai.");
}

TEST_F(Answers, AmbiguousDifferentNamesAndCountyFilter) {
  places::SearchResult r =
      result("Turnu", Verdict::ambiguous, {{at("Turnu", kArad), true}, {at("Limba", kAlba), true}});
  // Neither candidate is in Argeș, so the answer first says that nothing was found there. As the
  // names differ, the question offers full short names instead of a choice of counties.
  r.county_filter = kArges;
  EXPECT_EQ(places::address_answer(g, r, 0),
            "REZULTAT: ambiguu. Pentru „Turnu” se potrivesc:\n"
            "- Turnu — sat al orașului Pecica, județul Arad\n"
            "- Limba — sat, comuna Ciugud, județul Alba\n"
            "În județul Argeș nu am găsit o localitate cu acest nume. "
            "Spune-i ce ai auzit și întreabă o singură dată: „Am înțeles „Turnu” — e Turnu, județul Arad sau "
            "Limba, județul Alba?”");
}

TEST_F(Answers, LongQueryEchoesTheMatchedPhrase) {
  // The label is the part of the sentence that matched. Echoing the whole query would make the
  // agent read back everything the caller said.
  places::SearchResult r = result("eu stau în satul Turnu lângă Pecica", Verdict::probable,
                                  {{at("Turnu", kArad), false}}, "Turnu");
  EXPECT_TRUE(places::address_answer(g, r, 0).starts_with("REZULTAT: probabil. S-a auzit „Turnu”; cel mai probabil"));
}

TEST_F(Answers, NotFound) {
  // With no candidates the answer can use just the query, so it asks for a repeat first and for
  // spelling after that.
  places::SearchResult r = result("Xyzw", Verdict::not_found, {});
  EXPECT_EQ(places::address_answer(g, r, 0),
            "REZULTAT: negăsit. Nicio localitate din România nu se potrivește cu „Xyzw”.\n"
            "Spune-i ce ai auzit și roagă-l să repete: „Am înțeles «Xyzw» — puteți repeta localitatea?” Dacă nici "
            "a doua oară nu se găsește, cere-o pe litere.");
  // With a count of 2 the closing advice is the same as for an ambiguous name asked once.
  EXPECT_EQ(places::address_answer(g, r, 2),
            "REZULTAT: negăsit. Nicio localitate din România nu se potrivește cu „Xyzw”.\n"
            "Ai mai întrebat o dată: nu repeta aceeași întrebare. Dacă localitatea e necesară, roagă clientul s-o "
            "spună pe litere sau să spună cel mai apropiat oraș mare; altfel mergi mai departe cu ce ai.");
  r.query = "Argeș";
  // A query that names a county takes precedence over the count: although 1 is passed below, the
  // answer asks for a locality in Argeș and not for spelling.
  r.query_county = kArges;
  EXPECT_EQ(places::address_answer(g, r, 1),
            "REZULTAT: negăsit. „Argeș” pare a fi județul Argeș, nu o localitate: întreabă localitatea din "
            "județul Argeș.");
}

// Runs the real gazetteer and the real search, unlike the tests above. "Tg Mures" is shortened and
// lacks diacritics, yet it must count as a sure match that needs no confirmation of the name.
TEST(AnswerFromSearch, CommandLineExamples) {
  const places::Gazetteer& g = places::gazetteer_lazy();
  EXPECT_EQ(places::address_answer(g, places::locality_search(g, "Tg Mures"), 0),
            "REZULTAT: sigur. Târgu Mureș — municipiu, reședința județului Mureș.\n"
            "Județul este Mureș: nu-l mai întreba.");
  EXPECT_EQ(places::address_answer(g, places::locality_search(g, "Bucuresti"), 0),
            "REZULTAT: sigur. București — capitala (municipiul București; nu are județ, are sectoarele 1–6).\n"
            "Bucureștiul nu are județ: nu întreba de județ (cel mult sectorul, dacă adresa îl cere).");
}
