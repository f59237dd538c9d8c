// transfer_estimate and transfer_export as the interface calls them: the
// figures, the password rule, the phases, the file an independent reader
// opens, the extension rule and the one transfer permit.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "db/module_keys.hpp"
#include "transfer/commands_export.hpp"
#include "transfer/container.hpp"
#include "transfer_export/scenario.hpp"

namespace corvane::transfer_test {
namespace {

// Follows one folder from the estimate through a refused and a successful export to the finished
// file, which is then read twice, by the independent tool and by our own reader.
TEST(TransferCommands, EstimateAndEncryptedExportOfAFullFolder) {
  World w;
  Scenario s;
  s.fill(w);
  // Set before the first command, because the error and phase texts below are compared in English.
  ui_language_set(UiLanguage::En);
  auto estimate = commands::command_run(w.app, "transfer_estimate", "{}");
  ASSERT_TRUE(estimate);
  // Compared as text, so the order of the members counts too. The figures cover more than ends up
  // in the file: two documents, one of them a web address, and 200500 bytes of recordings, while
  // the export below holds doc1.pdf and the 200000 bytes of c1.wav.
  EXPECT_EQ(*estimate,
            R"({"agents":2,"mcp_servers":0,"numbers":0,"sip_accounts":0,"documents":2,"documents_bytes":1234,)"
            R"("calls":1,"recordings":2,"recordings_bytes":200500,"secrets":3,"twilio_connected":false,)"
            R"("chatgpt_connected":true,"local_models":[]})");

  const auto target = w.dir.path / "backup";
  // Seven characters but eight bytes in UTF-8, so this also shows that the rule counts characters.
  njson short_pw = {{"path", target.string()},
                    {"options", {{"with_secrets", true}, {"password", "parolă1"}, {"with_calls", true},
                                 {"with_recordings", true}}}};
  EXPECT_EQ(w.run("transfer_export", short_pw).dump(),
            R"({"code":"invalid_input","message":"The password must be at least 8 characters long."})");
  // The password is refused before the first phase is reported.
  EXPECT_TRUE(w.phases().empty());

  njson ok = short_pw;
  // One more character reaches the minimum of eight; the rest of the request is the same.
  ok["options"]["password"] = "parolă12";
  auto result = w.run("transfer_export", ok);
  ASSERT_FALSE(result.contains("code")) << result.dump();
  const std::string path = result["path"];
  // The caller gave no extension, so the result has to name the file really written.
  EXPECT_EQ(path, target.string() + ".corvane");
  EXPECT_TRUE(result["encrypted"].get<bool>());
  EXPECT_EQ(result["secrets"], 3);
  EXPECT_EQ(result["bytes"].get<std::uint64_t>(), std::filesystem::file_size(path));
  // No .part file may be left beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  std::vector<std::string> phases;
  for (const auto& p : w.phases()) phases.push_back(p.dump());
  // Null marks phases without a measure. The copying phase counts files and not bytes: after one
  // of two files it reports 0.5, though their sizes are 1234 and 200000. The third text needs the
  // x delimiter because it contains a bracket followed by a quote.
  EXPECT_EQ(phases, (std::vector<std::string>{
                        R"({"phase":"Reading the settings","progress":null})",
                        R"({"phase":"Reading the keys from the system keyring","progress":null})",
                        R"x({"phase":"Encrypting with the password (takes a few seconds)","progress":null})x",
                        R"({"phase":"Copying documents and recordings","progress":0.0})",
                        R"({"phase":"Copying documents and recordings","progress":0.5})",
                        R"({"phase":"Checking the file","progress":1.0})",
                    }));

  auto r = bundle_tool_read(path, "parolă12");
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["gzip_header"], "1f8b08000000000000ff");
  EXPECT_TRUE(r["manifest_compact_sorted"].get<bool>()) << r["manifest_difference"].dump();
  // Looked up in the raw header, since a reader needs the costs before it can derive the key.
  // 65536 KiB is 64 MiB.
  EXPECT_NE(r["header_raw"].get<std::string>().find(R"("params":{"m_kib":65536,"t":3,"p":4})"), std::string::npos);
  EXPECT_EQ(r["manifest_members"].dump(),
            R"(["schema","app_version","created_at","source_os","tables","settings","secrets","secret_accounts",)"
            R"("local_models","chatgpt_connected","with_calls","with_recordings"])");
  const auto& m = r["manifest"];
  EXPECT_EQ(m["source_os"], "linux");
  EXPECT_EQ(m["secrets"].dump(),
            R"({"alerts:telegram_token":"tg-three","provider:openai":"sk-one","sip:s1:password":"pw-two"})");
  // The same accounts as above, but without their values.
  EXPECT_EQ(m["secret_accounts"].dump(), R"(["alerts:telegram_token","provider:openai","sip:s1:password"])");
  EXPECT_TRUE(m["chatgpt_connected"].get<bool>());
  ASSERT_EQ(m["tables"]["calls"].size(), 1u);
  EXPECT_EQ(m["tables"]["calls"][0]["id"], "c1");
  // Relative, so it doesn't tie the backup to one computer's folder. With "files/" in front it is
  // the name of the entry checked below.
  EXPECT_EQ(m["tables"]["calls"][0]["recording_path"], "recordings/c1.wav");
  EXPECT_EQ(m["tables"]["documents"][0]["source"], "preturi.pdf");
  EXPECT_EQ(m["tables"]["documents"][1]["source"], "https://example.invalid/a");
  // Keys that is_local_key recognises belong to this computer and must stay out of the file.
  for (auto& [key, value] : m["settings"].items()) EXPECT_FALSE(db::keys::is_local_key(key)) << key;
  ASSERT_EQ(r["entries"].size(), 3u);
  EXPECT_EQ(r["entries"][1]["name"], "files/documents/doc1.pdf");
  EXPECT_EQ(r["entries"][1]["bytes"], 1234);
  EXPECT_EQ(r["entries"][2]["name"], "files/recordings/c1.wav");
  EXPECT_EQ(r["entries"][2]["bytes"], 200000);

  // Our own reader agrees, byte for byte.
  struct Keep final : transfer::EntrySink {
    std::vector<std::string> files;
    // The manifest of this export holds the keys in plain text, so the buffer is wiped even though
    // the test has no use for it.
    Status take_manifest(std::vector<std::uint8_t>& b) override {
      transfer::staging_wipe(b);
      return {};
    }
    Status take_file(std::string_view, std::uint64_t, const transfer::ByteSource& src) override {
      std::string data;
      char buf[8192];
      for (;;) {
        CV_TRY(n, src(buf, sizeof buf));
        // A read of 0 bytes marks the end of the entry; before that the content arrives in pieces
        // of up to 8192 bytes.
        if (n == 0) break;
        data.append(buf, n);
      }
      files.push_back(std::move(data));
      return {};
    }
  } keep;
  ASSERT_TRUE(transfer::container_open(path, "parolă12", keep));
  EXPECT_EQ(keep.files, (std::vector<std::string>{s.pdf, s.recording}));
}

// Only the last extension is replaced, so archive.tar.gz keeps its .tar, and .CORVANE becomes
// lowercase. A dot at the start of the name doesn't begin an extension, and one in a folder's name
// doesn't count.
TEST(TransferCommands, ExtensionRule) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/d/backup", "/d/backup.corvane"},
      {"/d/backup.zip", "/d/backup.corvane"},
      {"/d/backup.CORVANE", "/d/backup.corvane"},
      {"/d/archive.tar.gz", "/d/archive.tar.corvane"},
      {"/d/my.backup.corvane", "/d/my.backup.corvane"},
      {"/d/.hidden", "/d/.hidden.corvane"},
      {"/d.x/backup", "/d.x/backup.corvane"},
      {"backup", "backup.corvane"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::export_path_with_extension(c.in), c.out) << c.in;
}

// One export is held still in its first phase while others try, so the outcome doesn't depend on
// timing.
TEST(TransferCommands, OneTransferAtATime) {
  World w;
  ui_language_set(UiLanguage::En);
  write_file(w.dirs().documents / "d.txt", "text");
  w.exec("INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('d', 'D', 'txt', 'd.txt', 1, 1);");
  const std::string busy = R"({"code":"invalid_input","message":"An export or import is already in progress."})";
  // The first export stops in its first phase until the others have been tried.
  std::promise<void> reached, release;
  auto release_wait = release.get_future().share();
  std::atomic<bool> first{true};
  w.on_progress = [&] {
    // True only on the first call. Later phases call this too, and a second set_value on the same
    // promise would throw.
    if (first.exchange(false)) {
      reached.set_value();
      release_wait.wait();
    }
  };
  auto args = [&](const char* name) {
    return njson{{"path", (w.dir.path / name).string()},
                 {"options", {{"with_secrets", false}, {"with_calls", false}, {"with_recordings", false}}}};
  };
  njson first_result;
  std::thread exporter([&] { first_result = w.run("transfer_export", args("one")); });
  // By now the first export has the permit. Without this wait, "two" could start first and take
  // it.
  reached.get_future().wait();
  EXPECT_EQ(w.run("transfer_export", args("two")).dump(), busy);
  // The estimate doesn't need the permit and answers while an export is running.
  auto estimate = w.run("transfer_estimate");
  EXPECT_EQ(estimate["documents"], 1) << estimate.dump();
  // Has to come before join, or the exporter would wait forever. first_result is read only after
  // join, when the thread no longer writes to it.
  release.set_value();
  exporter.join();
  EXPECT_EQ(first_result["path"], (w.dir.path / "one.corvane").string()) << first_result.dump();
  EXPECT_FALSE(std::filesystem::exists(w.dir.path / "two.corvane"));
  // Free again afterwards, also after a refused password.
  njson bad = args("three");
  // Secrets without a password are refused, and this way out must give the permit back too.
  bad["options"]["with_secrets"] = true;
  EXPECT_EQ(w.run("transfer_export", bad)["code"], "invalid_input");
  EXPECT_FALSE(w.state->transfer_guard.held());
  // Shows that the permit can really be taken again, and that an export without secrets needs no
  // password and isn't encrypted.
  EXPECT_EQ(w.run("transfer_export", args("four"))["encrypted"], false);
  // An inspection or import holding the permit refuses an export the same way.
  auto held = w.state->transfer_guard.try_acquire();
  // held stays in scope to the end of the test, so the permit is still taken during the last two
  // calls.
  ASSERT_TRUE(held);
  EXPECT_EQ(w.run("transfer_export", args("five")).dump(), busy);
  EXPECT_EQ(w.run("transfer_estimate")["documents"], 1);
}

}  // namespace
}  // namespace corvane::transfer_test
