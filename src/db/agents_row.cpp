/*
 * Converts an agent to the texts of its table columns and back. Writing goes through
 * agent_columns_build, which stops at the first value that can't be encoded; reading goes through
 * agent_row_read, which takes the values by position. Most columns are read strictly and fail the
 * row, while the document list, the after-call settings and the fallbacks give way to defaults, so
 * damage there doesn't hide the agent.
 */
#include "db/agents_row.hpp"

#include "db/json_columns.hpp"
#include "util/text.hpp"

namespace corvane::db {

// Turns an exception from the encoder into an error result, which CV_TRY in agent_columns_build
// can pass on.
Result<std::string> agents_advanced_column(const AgentInput& input) {
  try {
    return agent_advanced_column_text(input);
  } catch (const std::exception& e) {
    return app_error_from_json(e.what());
  }
}

AfterCall agents_read_after_call(std::string_view advanced_text) { return after_call_from_advanced_text(advanced_text); }

StageFallbacks agents_read_fallbacks(std::string_view advanced_text) {
  auto parsed = json::parse(advanced_text);
  // Text that doesn't parse, a value that isn't an object, a missing member and a malformed one
  // all end in the same default fallbacks.
  if (!parsed || !parsed->is_object()) return {};
  auto member = parsed->find("fallbacks");
  if (member == parsed->end()) return {};
  return json::read_value<StageFallbacks>(*member).value_or(StageFallbacks{});
}

namespace {

// The two members of an `advanced` object that are not advanced settings,
// taken in one pass of the strict reader that skips every other member
// (building a general value of the whole text twice was most of a row's read).
struct AdvancedSideMembers {
  json::Value after_call;  // null when absent
  json::Value fallbacks;
};
CORVANE_JSON_RECORD(AdvancedSideMembers);
CORVANE_JSON_FIELDS(AdvancedSideMembers, "AdvancedSideMembers",
                    json::field<&AdvancedSideMembers::after_call>("after_call", json::Default),
                    json::field<&AdvancedSideMembers::fallbacks>("fallbacks", json::Default))

// The after-call settings and the fallbacks of an `advanced` text, as the
// tolerant readers give them.
void advanced_side_members_read(std::string_view advanced_text, AgentInput& a) {
  // Trimmed only to look at the first character; the reader gets the full text. The error made for
  // a text that doesn't open with a brace just selects the tolerant path below and is not
  // returned.
  const std::string_view head = util::trim(advanced_text);
  auto read = head.starts_with('{') ? json::read_text<AdvancedSideMembers>(advanced_text)
                                    : Result<AdvancedSideMembers>(app_error_db("not an object"));
  if (!read) {
    // Whatever the one pass refuses (not an object, repeated members), the
    // tolerant readers judge.
    a.after_call = agents_read_after_call(advanced_text);
    a.fallbacks = agents_read_fallbacks(advanced_text);
    return;
  }
  // An absent member and an explicit null both arrive as null and give the default settings.
  a.after_call = read->after_call.is_null() ? AfterCall{} : after_call_from_value(read->after_call);
  a.fallbacks = json::read_value<StageFallbacks>(read->fallbacks).value_or(StageFallbacks{});
}

}  // namespace

// Every text is encoded before the caller runs its SQL, so a failure here comes before the agent's
// row is touched. Name, description, first message and prompt are missing because the store binds
// them straight from the input.
Result<AgentColumns> agent_columns_build(const AgentInput& input) {
  AgentColumns c;
  // These spellings have to stay the ones that enum_column accepts for AgentStatus when the row is
  // read back.
  c.status = input.status == AgentStatus::paused ? "paused" : "active";
  c.color = std::string(json::enum_text(input.color));
  c.language = std::string(json::enum_text(input.language));
  CV_TRY(stt, json_column_text(input.stt));
  CV_TRY(llm, json_column_text(input.llm));
  CV_TRY(tts, json_column_text(input.tts));
  CV_TRY(tools, json_column_text(input.tools));
  CV_TRY(webhooks, json_column_text(input.webhooks));
  CV_TRY(advanced, agents_advanced_column(input));
  CV_TRY(privacy, json_column_text(input.privacy));
  CV_TRY(mcp, json_column_text(input.mcp_servers));
  c.stt = std::move(stt);
  c.llm = std::move(llm);
  c.tts = std::move(tts);
  c.tools = std::move(tools);
  c.webhooks = std::move(webhooks);
  c.advanced = std::move(advanced);
  c.privacy = std::move(privacy);
  c.mcp_servers = std::move(mcp);
  c.fallback_local = input.fallback_local ? 1 : 0;
  return c;
}

// The indexes are the positions in kAgentColumns, 0 for id to 19 for mcp_servers, with the
// languages text at 20; reordering that list means renumbering here.
Result<AgentRecord> agent_row_read(const Row& row) {
  AgentRecord r;
  AgentInput& a = r.input;
  CV_TRY(id, row.text(0));
  CV_TRY(name, row.text(1));
  CV_TRY(description, row.text(2));
  CV_TRY(status, enum_column<AgentStatus>(row, 3));
  CV_TRY(color, enum_column<AgentColor>(row, 4));
  CV_TRY(first_message, row.text(5));
  CV_TRY(prompt, row.text(6));
  CV_TRY(language, enum_column<AgentLanguage>(row, 7));
  CV_TRY(stt, json_column<StageConfig>(row, 8));
  CV_TRY(llm, json_column<StageConfig>(row, 9));
  CV_TRY(tts, json_column<StageConfig>(row, 10));
  CV_TRY(fallback_local, row.flag(11));
  CV_TRY(tools, json_column<std::vector<ToolDef>>(row, 12));
  CV_TRY(webhooks, json_column<AgentWebhooks>(row, 13));
  // Kept as a view because the text is parsed twice, here for the advanced settings and near the
  // end for the side members. The row has to stay current until then.
  CV_TRY(advanced_text, row.text_view(14));
  auto advanced = json::read_text<AgentAdvanced>(advanced_text);
  if (!advanced) return app_error_db(advanced.error().message);
  CV_TRY(privacy, json_column<AgentPrivacy>(row, 15));
  CV_TRY(doc_ids_text, row.text_view(16));
  CV_TRY(created_at, row.integer(17));
  CV_TRY(updated_at, row.integer(18));
  CV_TRY(mcp_servers, json_column<std::vector<AgentMcpServer>>(row, 19));
  CV_TRY(languages, json_column<std::vector<LanguageProfile>>(row, 20));

  r.id = std::move(id);
  a.name = std::move(name);
  a.description = std::move(description);
  a.status = status;
  a.color = color;
  a.first_message = std::move(first_message);
  a.prompt = std::move(prompt);
  a.language = language;
  a.languages = std::move(languages);
  a.stt = std::move(stt);
  a.llm = std::move(llm);
  a.tts = std::move(tts);
  a.fallback_local = fallback_local;
  a.tools = std::move(tools);
  a.webhooks = std::move(webhooks);
  a.advanced = std::move(advanced).value();
  a.privacy = std::move(privacy);
  // An unreadable list becomes empty instead of failing the row. With the rules table present the
  // store overwrites it anyway.
  a.knowledge_doc_ids =
      json::read_text<std::vector<std::string>>(doc_ids_text).value_or(std::vector<std::string>{});
  a.mcp_servers = std::move(mcp_servers);
  advanced_side_members_read(advanced_text, a);
  // The mode is derived from the input rather than stored, so this comes after the fields read
  // from the row are set; the knowledge rules are still empty here.
  r.mode = agent_engine_mode(a);
  r.created_at = created_at;
  r.updated_at = updated_at;
  return r;
}

}  // namespace corvane::db
