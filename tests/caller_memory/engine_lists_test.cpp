// The small list helpers other modules call.
#include <gtest/gtest.h>

#include "engine/memory/engine_lists.hpp"

namespace corvane::engine {
namespace {

// Feeds literal inputs to the helpers and compares the whole returned list, so element order and
// dropped elements count as much as the text. The purge merge differs from the rest: it returns
// nothing and adds into its first argument. The tests share no state and need no database or
// network.
TEST(EngineLists, EmptyInputsGiveEmptyLists) {
  EXPECT_TRUE(tool_results_summary({}).empty());
  EXPECT_TRUE(sql_upsert_assignments({}, {}).empty());
  EXPECT_TRUE(sql_quoted_names({}).empty());
  EXPECT_TRUE(form_pairs({}).empty());
  EXPECT_TRUE(schema_non_null_alternatives({}).empty());
  EXPECT_TRUE(phoneme_token_pairs({}).empty());
}

TEST(EngineLists, PurgeTotals) {
  db::DeletedCalls total;
  // Merging an empty result must leave the total equal to a default one. The two merges after it
  // append in call order, and the counts add up as 1 + 2 = 3.
  purge_result_merge(total, {});
  EXPECT_EQ(total, db::DeletedCalls{});
  purge_result_merge(total, {{"a", "b"}, {"r/a.wav"}, 1});
  purge_result_merge(total, {{"c"}, {"r/c.wav"}, 2});
  EXPECT_EQ(total, (db::DeletedCalls{{"a", "b", "c"}, {"r/a.wav", "r/c.wav"}, 3}));
  EXPECT_EQ(page_no_text_message(),
            "Pagina nu conține text care să poată fi indexat (poate e generată din JavaScript).");
}

TEST(EngineLists, ToolResultLines) {
  after_call::AfterCallStep ok;
  ok.server_name = "CRM";
  ok.tool = "create_lead";
  ok.args = R"({"n":1})";
  ok.status = StepStatus::succeeded;
  ok.result = "id 7";
  after_call::AfterCallStep unknown = ok;
  unknown.status = StepStatus::unknown;
  unknown.result.reset();
  // One character over the limit of 400, so the expected line keeps 400 and names both figures.
  // The reset result leaves nothing after the final colon.
  unknown.args = std::string(401, 'a');
  EXPECT_EQ(tool_results_summary({ok, unknown}),
            (std::vector<std::string>{
                "- CRM · create_lead cu {\"n\":1} → reușit: id 7",
                "- CRM · create_lead cu " + std::string(400, 'a') +
                    "… (trunchiat: 401 caractere în total, păstrate 400) → rezultat necunoscut: "}));
}

TEST(EngineLists, SqlNames) {
  // The conflict column "id" is left out; the other two keep their input order.
  EXPECT_EQ(sql_upsert_assignments({"id", "name", "kind"}, {"id"}),
            (std::vector<std::string>{R"("name" = excluded."name")", R"("kind" = excluded."kind")"}));
  // With every column in the conflict key nothing is left to assign, whatever order the keys come
  // in.
  EXPECT_TRUE(sql_upsert_assignments({"id", "k"}, {"k", "id"}).empty());
  EXPECT_EQ(sql_quoted_names({"a", "b c"}), (std::vector<std::string>{"\"a\"", "\"b c\""}));
}

TEST(EngineLists, FormPairs) {
  // A space becomes a plus, so a real plus must become %2B. The letter ă is escaped byte by byte
  // from its UTF-8 form, and the tilde is escaped while hyphen, dot and underscore pass.
  EXPECT_EQ(form_encode("a b+c~ă-._"), "a+b%2Bc%7E%C4%83-._");
  EXPECT_EQ(form_pairs({{"user name", "x&y=z"}, {"k", ""}}),
            (std::vector<std::string>{"user+name=x%26y%3Dz", "k="}));
}

TEST(EngineLists, SchemaAndPhonemes) {
  const json::Value integer = {{"type", "integer"}};
  const json::Value null_schema = {{"type", "null"}};
  const json::Value list_type = {{"type", json::Value::array({"null", "string"})}};
  const json::Value no_type = {{"description", "x"}};
  // Only a type that is exactly "null" is dropped. A type list containing null stays, as does a
  // schema with no type.
  EXPECT_EQ(schema_non_null_alternatives({integer, null_schema, list_type, no_type}),
            (std::vector<json::Value>{integer, list_type, no_type}));
  // "ab" is dropped for having two characters, while "ʃ" stays: two bytes, but one character. From
  // {5, 6} only the first id is taken, and an empty id list gives no pair.
  EXPECT_EQ(phoneme_token_pairs({{"a", {5, 6}}, {"ab", {1}}, {"ʃ", {9}}, {"e", {}}}),
            (std::vector<std::pair<std::string, std::int64_t>>{{"a", 5}, {"ʃ", 9}}));
}

}  // namespace
}  // namespace corvane::engine
