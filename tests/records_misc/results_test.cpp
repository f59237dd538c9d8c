// Status and result records written for the interface (server, tunnel,
// availability, Twilio, public address, alerts, knowledge, transfer), and
// the payloads and outside answers read into records.
#include <gtest/gtest.h>

#include <cmath>

#include "models/alerts/alerts_status.hpp"
#include "models/knowledge/knowledge_records.hpp"
#include "models/local_models/server_records.hpp"
#include "models/services/service_status.hpp"
#include "models/transfer/transfer_records.hpp"
#include "record_cases.hpp"

namespace corvane {
namespace {

using corvane::testing::expect_round_trip;
using corvane::testing::expect_text_reads;
using corvane::testing::expect_value_reads;

TEST(ServiceStatus, Writers) {
  using namespace services;
  // The writer follows the order of the fields, and an absent optional is written as null instead
  // of being left out, so the interface finds the same keys in each state.
  EXPECT_EQ(json::to_text(ServerStatus{true, 8787, "http://127.0.0.1:8787", std::nullopt}),
            R"({"running":true,"port":8787,"local_url":"http://127.0.0.1:8787","error":null})");
  EXPECT_EQ(json::to_text(TunnelState{}), R"({"state":"stopped","url":null,"download_progress":null,"error":null})");
  // The text writer prints the shortest decimal that gives the same float back, hence 0.6.
  EXPECT_EQ(json::to_text(TunnelState{TunnelPhase::downloading, std::nullopt, 0.6f, std::nullopt}),
            R"({"state":"downloading","url":null,"download_progress":0.6,"error":null})");
  // The general value holds a double. Widening 0.6f exposes the rounding of the float, so the two
  // forms print different digits for the same field.
  EXPECT_EQ(json::dump(json::to_value(TunnelState{TunnelPhase::downloading, std::nullopt, 0.6f, std::nullopt})),
            R"({"download_progress":0.6000000238418579,"error":null,"state":"downloading","url":null})");
  // JSON has no NaN, so it is written as null and cannot be told from an absent progress.
  EXPECT_EQ(json::to_text(TunnelState{TunnelPhase::downloading, std::nullopt, NAN, std::nullopt}),
            R"({"state":"downloading","url":null,"download_progress":null,"error":null})");
  // Three fields are set; the others show their defaults, with numbers as an empty list and not
  // null.
  Availability a;
  a.level = AvailabilityLevel::offline;
  a.reason = "r";
  a.checked_at = 5;
  EXPECT_EQ(json::to_text(a),
            R"({"level":"offline","reason":"r","action":null,"intentional":false,"active_calls":0,"numbers":[],)"
            R"("checked_at":5,"takes_calls":false,"other_devices":0})");
  // Filled by position, so the order here must follow the declaration. The two nullopt values are
  // the agent's id and name, which are missing together for a number without an agent.
  NumberAvailability n{"n1", "+401", "", std::nullopt, std::nullopt, "sip", "SIP", NumberReadiness::no_agent,
                       "x", AvailabilityAction::open_numbers};
  EXPECT_EQ(json::to_text(n),
            R"({"number_id":"n1","e164":"+401","label":"","agent_id":null,"agent_name":null,"path":"sip",)"
            R"("path_label":"SIP","state":"no_agent","reason":"x","action":"open_numbers"})");
  EXPECT_EQ(json::to_text(TwilioStatus{}),
            R"({"connected":false,"account_sid_masked":null,"friendly_name":null,"error":null,"rejected":false})");
  EXPECT_EQ(json::to_text(PublicUrlStatus{}), R"({"url":null,"source":"none","synced":[]})");
  // The address and its outcome per number are separate: the URL stands although the number was
  // refused, and the number's entry carries its own error.
  EXPECT_EQ(json::to_text(PublicUrlStatus{"https://x.example", PublicUrlSource::tunnel,
                                          {{"n1", "+401", false, std::string("refuzat")}}}),
            R"({"url":"https://x.example","source":"tunnel","synced":[{"number_id":"n1","e164":"+401","ok":false,"error":"refuzat"}]})");
}

TEST(AlertRecords, StatusAndThrottle) {
  using namespace alerts;
  EXPECT_EQ(json::to_text(AlertsStatus{}),
            R"({"telegram":{"has_token":false,"bot":null,"chat_name":null},"web2sms":{"configured":false,"api_key":null,"sender":null}})");
  AlertsStatus s;
  // The record is given the mask and the writer prints what it holds. Masking must therefore
  // happen before the key is put into the status.
  s.web2sms = Web2SmsAlertStatus{false, web2sms_api_key_mask("abcdefghijklmnopqrst"), "Corvane"};
  EXPECT_EQ(json::to_text(s.web2sms), R"({"configured":false,"api_key":"abcd…qrst","sender":"Corvane"})");
  EXPECT_EQ(json::to_text(AlertTestResult{AlertTestChannel::telegram, true, "ok"}),
            R"({"channel":"telegram","ok":true,"message":"ok"})");

  // Chat ids can be negative and, as in the first case, go beyond 32 bits. Both fields are
  // required, in the object form and by position.
  expect_text_reads<TelegramChat>({
      {R"({"id":-1001234567890,"name":"Echipa"})", R"({"id":-1001234567890,"name":"Echipa"})"},
      {R"(["x"])", "invalid type: string \"x\", expected i64 at line 1 column 4"},
      {"[1]", "invalid length 1, expected struct TelegramChat with 2 elements at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected struct TelegramChat at line 1 column 4"},
  });
  // The three texts are required and the extra key is dropped. In array form a short list fails on
  // its length and a wrong element on its type.
  expect_value_reads<Web2SmsInput>({
      {R"({"api_key":"k","secret_key":"s","sender":"S","extra":1})", R"({"api_key":"k","secret_key":"s","sender":"S"})"},
      {R"({"api_key":"k","secret_key":"s"})", "missing field `sender`"},
      {R"(["k","s"])", "invalid length 2, expected struct Web2SmsInput with 3 elements"},
      {R"(["k","s",1])", "invalid type: integer `1`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct Web2SmsInput"},
  });

  Throttle t;
  // Inserted before "B" but written after it: the entries are sorted by byte value, where capitals
  // come before small letters. The output is therefore stable whatever the order of insertion.
  t.entries["b"] = Entry{AlertClass::health, 5, 2};
  t.entries["B"] = Entry{AlertClass::balance, -1, 0};
  EXPECT_EQ(json::to_text(t),
            R"({"entries":{"B":{"class":"balance","last_sent_ms":-1,"affected":0},"b":{"class":"health","last_sent_ms":5,"affected":2}}})");
  EXPECT_EQ(json::to_text(Throttle{}), R"({"entries":{}})");
  expect_round_trip(t);
  // The entries key is required even when there is nothing in it. A missing field inside an entry
  // is reported at that entry's closing brace, column 52 here, and not at the end of the text. An
  // unknown class word is reported where the word ends.
  expect_text_reads<Throttle>({
      {"{}", "missing field `entries` at line 1 column 2"},
      {R"({"entries":{"k":{"class":"failure","last_sent_ms":1}}})", "missing field `affected` at line 1 column 52"},
      {R"({"entries":{"k":{"class":"Failure","last_sent_ms":1,"affected":0}}})",
       "unknown variant `Failure`, expected one of `failure`, `fallback`, `health`, `balance` at line 1 column 34"},
  });
}

TEST(KnowledgeRecords, Writers) {
  using namespace knowledge;
  KnowledgeDocument d;
  d.id = "d1";
  d.name = "Prețuri";
  d.kind = DocKind::md;
  d.source = "";
  // As with the tunnel, NaN becomes null in the output.
  d.progress = NAN;
  EXPECT_EQ(json::to_text(d),
            R"({"id":"d1","name":"Prețuri","kind":"md","source":"","size_bytes":null,"chunk_count":0,"status":"pending",)"
            R"("progress":null,"error":null,"created_at":0,"updated_at":0,"folder_id":null,"description":"","tags":[],)"
            R"("active":true,"pinned":false,"all_agents":false,"sort":0,"deleted_at":null,"modified_at":0})");
  d.kind = DocKind::docx;
  // A whole number in a float field is written with its decimal part, 1.0, so a reader still sees
  // it as a float.
  d.progress = 1;
  EXPECT_NE(json::to_text(d).find(R"("kind":"docx")"), std::string::npos);
  EXPECT_NE(json::to_text(d).find(R"("progress":1.0)"), std::string::npos);

  // The missing page and heading appear as null while the path is filled: the three are
  // independent of each other.
  EXPECT_EQ(json::to_text(SearchHit{"d", "n", 3, std::nullopt, "A / B", std::nullopt, "t", 0.5f}),
            R"({"doc_id":"d","doc_name":"n","chunk_idx":3,"page":null,"path":"A / B","heading":null,"text":"t","score":0.5})");
  EXPECT_EQ(json::to_text(KnowledgeFindHit{"d", true, std::nullopt}), R"({"doc_id":"d","in_name":true,"snippet":null})");
  // 5000000000 does not fit in 32 bits, so this also checks that the size is 64 bits wide from
  // record to text.
  EXPECT_EQ(json::to_text(DocVersion{"v", "d", 1, 5000000000ull, "p"}),
            R"({"id":"v","doc_id":"d","created_at":1,"size_bytes":5000000000,"preview":"p"})");
  // A folder has no document kind, so doc_kind is null for it. The last three numbers are the
  // deletion time, the count of documents and the purge time, in that order.
  EXPECT_EQ(json::to_text(TrashItem{KnowledgeNodeKind::folder, "f", "F", std::nullopt, "/", 1, 2, 3}),
            R"({"kind":"folder","id":"f","name":"F","doc_kind":null,"location":"/","deleted_at":1,"documents":2,"purge_at":3})");
  KnowledgeFolder f;
  f.id = "f";
  f.name = "F";
  EXPECT_EQ(json::to_text(f),
            R"({"id":"f","parent_id":null,"name":"F","description":"","tags":[],"active":true,"all_agents":false,)"
            R"("sort":0,"deleted_at":null,"created_at":0,"updated_at":0})");
  IndexProgress p{"d", DocStatus::error, 0.25f, 4, std::string("eșuat")};
  // Keys are sorted in the value form. 0.25 is exact in binary, so it keeps its digits when
  // widened to a double, unlike 0.6 in the tunnel test.
  EXPECT_EQ(json::dump(json::to_value(p)),
            R"({"chunks_done":4,"doc_id":"d","error":"eșuat","progress":0.25,"status":"error"})");

  auto k = doc_kind_from_column(doc_kind_column(DocKind::url));
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k.value(), DocKind::url);
  // Column words are case-sensitive, so a word in capitals is an error.
  EXPECT_FALSE(doc_kind_from_column("PDF").ok());
}

TEST(KnowledgeRecords, NodeRefsAndPatches) {
  using namespace knowledge;
  // The reader checks the kind word but takes the id as it comes. Whether such a node exists is
  // not decided here.
  expect_value_reads<KnowledgeNodeRef>({
      {R"({"kind":"doc","id":"anything"})", R"({"kind":"doc","id":"anything"})"},
      {R"({"kind":"doc"})", "missing field `id`"},
      {R"({"kind":"file","id":"x"})", "unknown variant `file`, expected `folder` or `doc`"},
      {"null", "invalid type: null, expected struct KnowledgeNodeRef"},
  });
  // Object and array forms may be mixed within one list; the second element is read by position.
  auto refs = json::read_value<std::vector<KnowledgeNodeRef>>(json::parse(R"([{"kind":"folder","id":"f"},["doc","d"]])").value());
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(refs->at(1), (KnowledgeNodeRef{KnowledgeNodeKind::doc, "d"}));
  // A null and a missing key both mean no change in this patch, so it has no way to clear a field
  // by null. An empty tags list is kept as a value, which lets a caller remove the tags.
  expect_value_reads<KnowledgeNodePatch>({
      {"{}", R"({"name":null,"description":null,"tags":null,"active":null,"pinned":null,"all_agents":null})"},
      {R"({"name":null,"tags":[],"pinned":true})",
       R"({"name":null,"description":null,"tags":[],"active":null,"pinned":true,"all_agents":null})"},
      {R"({"tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"active":"yes"})", "invalid type: string \"yes\", expected a boolean"},
  });
  auto mode = json::read_value<FolderDeleteMode>(json::parse(R"("move_to_parent")").value());
  ASSERT_TRUE(mode.ok());
}

TEST(TransferRecords, Options) {
  using namespace transfer;
  // A missing password and a null one read the same. The reader does not compare fields with each
  // other, so with_secrets without a password is accepted at this stage. The three flags have no
  // default and must be given.
  expect_value_reads<ExportOptions>({
      {R"({"with_secrets":false,"with_calls":true,"with_recordings":false})",
       R"({"with_secrets":false,"password":null,"with_calls":true,"with_recordings":false})"},
      {R"({"with_secrets":true,"password":null,"with_calls":true,"with_recordings":true})",
       R"({"with_secrets":true,"password":null,"with_calls":true,"with_recordings":true})"},
      {R"({"with_secrets":true,"with_recordings":false})", "missing field `with_calls`"},
      {"{}", "missing field `with_secrets`"},
      {"null", "invalid type: null, expected struct ExportOptions"},
  });
  // An enum may also come as an object with the word as its key and null as its value; it is
  // written back as the plain word. That is why a number is answered with "expected string or
  // map".
  expect_value_reads<ImportOptions>({
      {R"({"mode":"merge","take_calls":true})", R"({"mode":"merge","take_calls":true})"},
      {R"({"mode":{"merge":null},"take_calls":true})", R"({"mode":"merge","take_calls":true})"},
      {R"(["replace",false])", R"({"mode":"replace","take_calls":false})"},
      {R"(["replace"])", "invalid length 1, expected struct ImportOptions with 2 elements"},
      {R"({"mode":"Merge","take_calls":true})", "unknown variant `Merge`, expected `replace` or `merge`"},
      {R"({"mode":"merge"})", "missing field `take_calls`"},
      {R"({"mode":5,"take_calls":true})", "invalid type: integer `5`, expected string or map"},
  });
  // The repeat is found as soon as the second key has been read, before its value: that key ends
  // at column 35.
  expect_text_reads<ExportOptions>({
      {R"({"with_secrets":true,"with_secrets":false})", "duplicate field `with_secrets` at line 1 column 35"},
  });
}

TEST(TransferRecords, HeaderAndManifest) {
  using namespace transfer;
  // Keys stand in the record's own order, because the test below expects the text back character
  // for character. The same object is put into the header to check the nested records too.
  constexpr const char* kEnc =
      R"({"kdf":"argon2id","kdf_version":19,"params":{"m_kib":65536,"t":3,"p":4},"salt":"c2FsdA==",)"
      R"("aead":"xchacha20poly1305-stream-be32","nonce":"bm9uY2U=","chunk":65536})";
  std::string header = std::string(R"({"format":1,"schema":23,"app_version":"1.4.0","created_at":1765970000000,)"
                                   R"("compression":"gzip","encryption":)") + kEnc + "}";
  // The header with encryption must come back unchanged. Encryption is optional and last, so five
  // elements are enough in array form and it becomes null. With four, compression is missing too
  // and the length is refused, although the message names the full six.
  expect_text_reads<Header>({
      {header, header},
      {R"({"format":1,"schema":23,"app_version":"1","created_at":0,"compression":"gzip"})",
       R"({"format":1,"schema":23,"app_version":"1","created_at":0,"compression":"gzip","encryption":null})"},
      {R"({"format":-1,"schema":23,"app_version":"1","created_at":0,"compression":"gzip"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"([1,23,"1",0,"gzip"])", R"({"format":1,"schema":23,"app_version":"1","created_at":0,"compression":"gzip","encryption":null})"},
      {R"([1,23,"1",0])", "invalid length 4, expected struct Header with 6 elements at line 1 column 12"},
  });
  // By position all three parameters are needed, and a fraction is refused where a whole number is
  // expected rather than rounded.
  expect_text_reads<KdfParams>({
      {"[1,2]", "invalid length 2, expected struct KdfParams with 3 elements at line 1 column 5"},
      {R"({"m_kib":1.5,"t":1,"p":1})", "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
  });
  // Just kdf is present, so the first missing field in declaration order is the one named.
  expect_text_reads<Encryption>({
      {R"({"kdf":"argon2id"})", "missing field `kdf_version` at line 1 column 18"},
  });
  auto models = json::read_text<std::vector<ModelRef>>(
      R"([{"id":"whisper-small","name":"Whisper small","imported":false,"size":1},{"id":"b","name":"B","imported":true}])");
  ASSERT_TRUE(models.ok());
  EXPECT_EQ(models->size(), 2u);
  // The size key in the first model is unknown to the record and is skipped without affecting the
  // elements after it.
  EXPECT_EQ(models->at(1), (ModelRef{"b", "B", true}));
}

TEST(TransferRecords, Results) {
  using namespace transfer;
  EXPECT_EQ(json::to_text(ExportResult{"/tmp/a.corvane", 5000000000ull, true, 7}),
            R"({"path":"/tmp/a.corvane","bytes":5000000000,"encrypted":true,"secrets":7})");
  ImportPreview p;
  p.token = "t";
  std::string text = json::to_text(p);
  // The closing brace in the pattern shows that migrated_from is the last key and is written as
  // null when there was no migration.
  EXPECT_NE(text.find(R"("migrated_from":null})"), std::string::npos);
  // The telephony part is written as a full object with zeros and false values, so a reader need
  // not check whether it is there.
  EXPECT_NE(text.find(R"("telephony":{"twilio_account":false,"twilio_sip":false,"sip_accounts":0,"tunnel":false,"public_url":null,"numbers":0})"),
            std::string::npos);
  // Conflict is an action of its own for an item, and the detail stays null when there is nothing
  // to add.
  EXPECT_EQ(json::to_text(ImportItem{ImportItemKind::sip_account, "s", "SIP", ImportAction::conflict, std::nullopt}),
            R"({"kind":"sip_account","id":"s","label":"SIP","action":"conflict","detail":null})");
  EXPECT_EQ(json::to_text(ImportTodo{ImportTodoKind::key, "Adaugă cheia", std::nullopt}),
            R"({"kind":"key","text":"Adaugă cheia","model_id":null})");
  EXPECT_EQ(json::to_text(TransferProgress{"Export", std::nullopt}), R"({"phase":"Export","progress":null})");
  // An unknown progress can come as nullopt or as NaN; the interface receives null for both.
  EXPECT_EQ(json::to_text(TransferProgress{"Export", NAN}), R"({"phase":"Export","progress":null})");
  StorageEstimate e;
  e.local_models = {"m"};
  // The secrets count starts as null while the other counts start at 0, so "not known" stays apart
  // from "none".
  EXPECT_EQ(json::to_text(e),
            R"({"agents":0,"mcp_servers":0,"numbers":0,"sip_accounts":0,"documents":0,"documents_bytes":0,"calls":0,)"
            R"("recordings":0,"recordings_bytes":0,"secrets":null,"twilio_connected":false,"chatgpt_connected":false,"local_models":["m"]})");
  ImportResult r;
  r.backup_dir = "/b";
  r.todo = {ImportTodo{ImportTodoKind::model, "Descarcă", "whisper"}};
  // The round trip compares written texts, so the records need no equality operator. A field that
  // the writer left out would go unnoticed here, which is why exact texts are checked as well.
  expect_round_trip(r);
  expect_round_trip(p);
}

TEST(LocalServerRecords, Answers) {
  using namespace local_models;
  // Just the name, the size and the family details are kept from the server's answer. Everything
  // but the name has a default: size 0, an empty family and null families. One entry without a
  // name fails the whole list, and the error points to the end of that entry, column 34.
  expect_text_reads<Tags>({
      {R"({"models":[{"name":"qwen3:4b","model":"qwen3:4b","modified_at":"2025-01-01T00:00:00Z","size":2497293931,)"
       R"("digest":"abc","details":{"parent_model":"","format":"gguf","family":"qwen3","families":["qwen3"],)"
       R"("parameter_size":"4.0B","quantization_level":"Q4_K_M"}}]})",
       R"({"models":[{"name":"qwen3:4b","size":2497293931,"details":{"family":"qwen3","families":["qwen3"]}}]})"},
      {R"({"models":[{"name":"a"}]})", R"({"models":[{"name":"a","size":0,"details":{"family":"","families":null}}]})"},
      {"{}", R"({"models":[]})"},
      {R"({"models":[{"name":"a"},{"size":1}]})", "missing field `name` at line 1 column 34"},
      {R"({"models":[{"name":"a","size":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 32"},
      {R"({"models":[{"name":1}]})", "invalid type: integer `1`, expected a string at line 1 column 20"},
      {R"({"models":[["a"]]})", R"({"models":[{"name":"a","size":0,"details":{"family":"","families":null}}]})"},
  });
  // Whole numbers are accepted as floats and written back as 1.0 and -2.0. An empty vector inside
  // the list is valid, but the embeddings key itself is required, so both an empty array and an
  // object without it fail.
  expect_text_reads<Resp>({
      {R"({"model":"all-minilm","embeddings":[[1,-2,0.5],[]],"total_duration":14143917})",
       R"({"embeddings":[[1.0,-2.0,0.5],[]]})"},
      {R"({"model":"x"})", "missing field `embeddings` at line 1 column 13"},
      {R"({"embeddings":[["a"]]})", "invalid type: string \"a\", expected f32 at line 1 column 19"},
      {R"({"embeddings":[1]})", "invalid type: integer `1`, expected a sequence at line 1 column 16"},
      {"[[[1]]]", R"({"embeddings":[[1.0]]})"},
      {"[]", "invalid length 0, expected struct Resp with 1 element at line 1 column 2"},
  });
  // The same answer read through a general value, where 3 is stored as an integer and must still
  // become a float. 3.0f is exact, so plain equality works.
  auto v = json::read_value<Resp>(json::parse(R"({"embeddings":[[3]]})").value());
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->embeddings[0][0], 3.0f);
  // Other keys, such as the tag and the uploader, are dropped. The digest is optional and becomes
  // null, while the name and the download address are required. A release without assets reads as
  // an empty list, so callers have to handle finding nothing.
  expect_text_reads<Release>({
      {R"({"tag_name":"2025.8.1","assets":[{"name":"cloudflared-linux-amd64","browser_download_url":"https://example/c",)"
       R"("digest":"sha256:ab","size":1,"uploader":{"login":"x"}},{"name":"b","browser_download_url":"u"}]})",
       R"({"assets":[{"name":"cloudflared-linux-amd64","browser_download_url":"https://example/c","digest":"sha256:ab"},)"
       R"({"name":"b","browser_download_url":"u","digest":null}]})"},
      {"{}", R"({"assets":[]})"},
      {R"({"assets":[{"name":"a"}]})", "missing field `browser_download_url` at line 1 column 23"},
      {R"({"assets":[["a"]]})", "invalid length 1, expected struct ReleaseAsset with 3 elements at line 1 column 16"},
  });
}

}  // namespace
}  // namespace corvane
