/*
 * Checks the exact JSON of provider, knowledge base and local engine results. Whole records are
 * compared where that is practical, and elsewhere a fragment is searched for, so key order matters
 * as well as content. An absent value keeps its key and is written as null. Several write
 * functions append to a string the caller owns, which lets records be joined into one text. One
 * record is also read back, because it is kept as a setting.
 */
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "models/agent/mcp_records.hpp"
#include "models/results/knowledge_results.hpp"
#include "models/results/local_results.hpp"
#include "models/results/model_lists.hpp"
#include "models/results/provider_results.hpp"

namespace corvane {
namespace {

TEST(ProviderResults, ChatGptStatusWritesEveryKey) {
  ChatGptStatus s;
  s.usage_url = "https://chatgpt.example/usage";
  // Apart from the address nothing was set, so this also pins the defaults: signed_out and no
  // registration.
  EXPECT_EQ(json::to_text(s),
            R"({"state":"signed_out","email":null,"plan":null,"session_expires_at":null,"access_expires_at":null,)"
            R"("login_url":null,"message":null,"usage_url":"https://chatgpt.example/usage","has_registration":false})");
  s.state = ChatGptLoginState::reconnect_required;
  s.email = "a@b.c";
  s.session_expires_at = 1700000000000;
  s.has_registration = true;
  std::string out;
  // The writer appends to the string it is given, so it starts out empty here to make the prefix
  // check below valid.
  chatgpt_status_write(out, s);
  EXPECT_TRUE(out.starts_with(R"({"state":"reconnect_required","email":"a@b.c","plan":null,)")) << out;
  EXPECT_NE(out.find(R"("session_expires_at":1700000000000,)"), std::string::npos);
}

TEST(ProviderResults, EnumerationWordsInOrder) {
  // The array length is part of the comparison, so adding, removing or reordering a word requires
  // a change here.
  EXPECT_EQ(json::enum_words<ChatGptLoginState>(),
            (std::array<std::string_view, 5>{"signed_out", "pending", "connected", "not_enabled", "reconnect_required"}));
  EXPECT_EQ(json::enum_words<StageFixKind>(),
            (std::array<std::string_view, 5>{"use", "open_providers", "open_local_models", "choose_voice", "test_key"}));
}

TEST(ProviderResults, StageCheckAndFixes) {
  StageCheck c;
  c.stage = PipelineStage::tts;
  c.usable = true;
  std::string out;
  stage_check_write(out, c);
  // A usable stage still writes problem, fixes and backup, the list as empty brackets and the
  // other two as null.
  EXPECT_EQ(out, R"({"stage":"tts","usable":true,"problem":null,"fixes":[],"backup":null})");

  c.usable = false;
  c.problem = "No key";
  c.fixes.push_back(StageFix{"Open providers", StageFixKind::open_providers, std::nullopt});
  // A fix that switches the stage carries the complete configuration to switch to. The fix that
  // merely opens a page has none and writes null under stage_config.
  c.fixes.push_back(StageFix{"Use Piper", StageFixKind::use, StageConfig{StageKind::local, "piper", "ro_RO-x", "v"}});
  EXPECT_EQ(json::to_text(c),
            R"({"stage":"tts","usable":false,"problem":"No key","fixes":[)"
            R"({"label":"Open providers","kind":"open_providers","stage_config":null},)"
            R"({"label":"Use Piper","kind":"use","stage_config":{"kind":"local","provider":"piper","model":"ro_RO-x","voice":"v"}}],)"
            R"("backup":null})");
}

TEST(ProviderResults, SavedRedirectionReadsBackFromTheSetting) {
  SavedRedirection saved{"100", Redirection{"on", "always", "phone", "+40700"}, std::nullopt};
  std::string text;
  saved_redirection_write(text, saved);
  EXPECT_EQ(text, R"({"sip_id":"100","prev":{"status":"on","condition":"always","destination":"phone",)"
                  R"("destination_value":"+40700"},"pbx_prev":null})");
  // The setting is read back when Zadarma is disconnected.
  auto back = json::read_text<SavedRedirection>(text);
  // Reading the value below needs a successful result, so a failure has to end the test here.
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, saved);
  // The first pass covered the null form of pbx_prev; this one covers the filled form, which has a
  // kind and a condition of its own.
  saved.pbx_prev = PbxRedirection{"on", "voicemail", "x", "busy"};
  EXPECT_NE(json::to_text(saved).find(R"("pbx_prev":{"status":"on","kind":"voicemail","destination":"x","condition":"busy"})"),
            std::string::npos);
}

TEST(ProviderResults, ZadarmaNumberWithoutSip) {
  std::string out;
  // A number without a SIP line keeps the sip key with null.
  zadarma_number_write(out, ZadarmaNumber{"7", "+40312", std::nullopt, true});
  EXPECT_EQ(out, R"({"id":"7","e164":"+40312","sip":null,"imported":true})");
}

TEST(ProviderResults, McpKindsAreWords) {
  McpServerConfig stdio;
  // Nothing but the transport is set, so the auth word below comes from the default.
  stdio.transport = McpTransport::stdio;
  const auto value = json::to_value(stdio);
  EXPECT_EQ(value.at("transport"), "stdio");
  EXPECT_EQ(value.at("auth"), "none");  // a kind of its own, never null
}

TEST(ProviderResults, ModelItemWithoutDescription) {
  // The opening bracket and the comma belong to the caller, since the writers add one object each.
  // No closing bracket is added, so the expected text has none either.
  std::string out = "[";
  model_info_write(out, ModelInfo{"gpt-4o", "GPT-4o", std::nullopt, ModelSource::custom});
  out += ",";
  voice_info_write(out, VoiceInfo{"v", "V", std::nullopt, "female", std::nullopt});
  EXPECT_EQ(out, R"([{"id":"gpt-4o","name":"GPT-4o","description":null,"source":"custom"},)"
                 R"({"id":"v","name":"V","language":null,"gender":"female","preview_url":null})");
}

TEST(KnowledgeResults, EmptyBase) {
  // An empty base is a full answer with empty lists and zero counts, so a reader finds every key.
  EXPECT_EQ(knowledge::knowledge_tree_write({}),
            R"({"folders":[],"documents":[],"trash_count":0,"pinned_max_chars":0})");
  EXPECT_EQ(knowledge::knowledge_stats_write({}),
            R"({"embedding_model":null,"chunk_tokens":0,"storage_bytes":0,"documents":0,"chunks":0})");
}

TEST(KnowledgeResults, LargeSizesAndEscapedText) {
  knowledge::KnowledgeStats s;
  s.embedding_model = "e5-multilingual-small";
  // Three times 2^32 plus 5 is 12884901893. A 32-bit size would keep just the 5.
  s.storage_bytes = 4294967296ull * 3 + 5;
  EXPECT_NE(knowledge::knowledge_stats_write(s).find(R"("storage_bytes":12884901893,)"), std::string::npos);

  knowledge::DocContent c;
  c.doc.id = "d1";
  c.text = "a \"b\" \\ c\n\x01";
  c.editable = true;
  const std::string text = knowledge::doc_content_write(c);
  EXPECT_TRUE(text.starts_with(R"({"doc":{"id":")")) << text;
  // Starts at the brace that closes doc, so the document's own fields can change without touching
  // this check.
  EXPECT_NE(text.find(R"(},"text":"a \"b\" \\ c\n\u0001","editable":true})"), std::string::npos);
}

TEST(KnowledgeResults, ArgumentRecordsNameThemselves) {
  // Valid JSON of the wrong kind, a number where an object is expected, must fail with the
  // record's name in the message. That shows which argument was wrong.
  auto ref = json::read_text<knowledge::KnowledgeNodeRef>("5");
  ASSERT_FALSE(ref.ok());
  EXPECT_NE(ref.error().message.find("struct KnowledgeNodeRef"), std::string::npos) << ref.error().message;
  auto patch = json::read_text<knowledge::KnowledgeNodePatch>("true");
  ASSERT_FALSE(patch.ok());
  EXPECT_NE(patch.error().message.find("struct KnowledgeNodePatch"), std::string::npos) << patch.error().message;
}

TEST(KnowledgeResults, FolderAnswerIsTheFolderAlone) {
  knowledge::KnowledgeFolder f;
  f.id = "f1";
  f.name = "Prețuri";
  // The folder is written without a wrapping object, so both texts must be identical.
  EXPECT_EQ(knowledge::folder_answer_write(f), json::to_text(f));
}

TEST(LocalResults, LlmStatus) {
  LocalLlmStatus s;
  s.endpoint = "http://127.0.0.1:11434";
  EXPECT_EQ(json::to_text(s),
            R"({"endpoint":"http://127.0.0.1:11434","reachable":false,"server":null,"models":[],"error":null})");
  // Reachable without a model: reachable and an error together.
  s.reachable = true;
  // The server is written as a word, and as null while none has been found.
  s.server = LocalLlmServer::lm_studio;
  s.error = "no model loaded";
  EXPECT_EQ(json::to_text(s), R"({"endpoint":"http://127.0.0.1:11434","reachable":true,"server":"lm_studio",)"
                              R"("models":[],"error":"no model loaded"})");
}

TEST(LocalResults, Catalog) {
  LocalCatalog c;
  c.models_dir = "/d/models";
  // Larger than 4294967295, the most 32 bits can hold, so the byte count has to stay 64 bits wide
  // up to the written text.
  c.used_bytes = 5000000000ull;
  c.models.push_back(LocalModel{});
  c.models.back().id = "whisper-small";
  const std::string text = json::to_text(c);
  // The model's other fields keep their defaults and are not compared; this looks at the start of
  // the text and the next check at its end.
  EXPECT_TRUE(text.starts_with(R"({"models":[{"id":"whisper-smal)")) << text;
  EXPECT_NE(text.find(R"(],"models_dir":"/d/models","used_bytes":5000000000})"), std::string::npos);
}

}  // namespace
}  // namespace corvane
