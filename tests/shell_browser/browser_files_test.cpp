// Browser mode's file dialogs over real loopback sockets: names made safe,
// uploads into the staging folder (token, origin and size checked), save
// paths fetched once as downloads, and nothing served from outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "common/file_bytes.hpp"
#include "common/keyed_mac.hpp"
#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "platform/browser/browser_files.hpp"
#include "platform/browser/browser_shell.hpp"
#include "util/percent.hpp"

namespace corvane::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

using testing::file_bytes;

TEST(BrowserFileName, KeepsOneSafeEntryOfAFolder) {
  struct Case { std::string given, expected; };
  const Case cases[] = {
      {"calls-2026-09-14.csv", "calls-2026-09-14.csv"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\ana\\Prețuri.pdf", "Prețuri.pdf"},
      {"..", "file"},
      {"...", "file"},
      {"", "file"},
      {"dir/", "file"},
      {"a<b>:c\"d|e?f*.txt", "a_b__c_d_e_f_.txt"},
      {std::string("x\x01y\n\x7fz.md"), "xyz.md"},
      {"  spaced .txt. ", "spaced .txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_file_name(c.given), c.expected) << c.given;

  // A long name keeps its extension and is cut on a character edge.
  std::string longer;
  // Each ș is two bytes in UTF-8, 300 in all before the extension's 5. Under 200 bytes at most 195
  // are left for the stem, an odd number, so a cut by bytes alone would split a character.
  for (int i = 0; i < 150; ++i) longer += "ș";
  const std::string cut = browser_file_name(longer + ".docx");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("ș.docx")) << cut;
}

// Runs a real listener on a folder of its own per test. upload and download add the capability a
// page would work out and go through send, which opens a new connection for each request.
class BrowserFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file left from an earlier run is gone once the shell starts.
    fs::create_directories(dir.path / "browser-files" / "in" / "old");
    std::ofstream(dir.path / "browser-files" / "in" / "old" / "left.txt") << "old";
    std::ofstream(dir.path / "secret.txt") << "outside";
    // Comes last, because the start is what clears the old upload laid down above.
    start({});
  }

  void start(BrowserShellOptions o) {
    shell.reset();
    o.files_dir = dir.path / "browser-files";
    // An untouched limit is lowered to 1 KiB, so that a test can exceed it with 1025 bytes;
    // another limit set by the caller is kept.
    if (o.max_upload_bytes == kUploadMaxBytes) o.max_upload_bytes = 1024;
    auto s = BrowserShell::start(std::move(o));
    ASSERT_TRUE(s) << s.error().text();
    shell = std::move(s.value());
    // The port is known once the shell has started, and a restart may change it, so the text for
    // Host and Origin is built anew.
    host = "127.0.0.1:" + std::to_string(shell->port());
  }

  http::response<http::string_body> send(http::verb verb, const std::string& target, std::string body = {},
                                         std::optional<std::string> origin = std::nullopt) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, host);
    if (origin) req.set(http::field::origin, *origin);
    if (verb == http::verb::post) req.body() = std::move(body);
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream, buf, res, ec);
    return res;
  }

  // What the page sends for the file it posts or fetches: the HMAC of it
  // under the key, never the key.
  std::string cap(const std::string& subject) const { return "&cap=" + testing::hmac_sha256_hex(shell->token(), subject); }

  // Posts as the page would unless told otherwise: with_cap false leaves the capability out, and
  // origin replaces the listener's own.
  http::response<http::string_body> upload(const std::string& name, std::string body, bool with_cap = true,
                                           std::optional<std::string> origin = {}) {
    std::string target = "/uploads?name=" + util::form_encode(name);
    // The MAC covers the name as given while the address carries it form-encoded, so the listener
    // has to decode before it compares.
    if (with_cap) target += cap("upload:" + name);
    return send(http::verb::post, target, std::move(body), origin ? origin : std::optional(own_origin()));
  }

  http::response<http::string_body> download(const std::string& path) {
    // Sends a valid capability for whichever path it is given, so a refusal here is about the
    // path.
    return send(http::verb::get, "/downloads?path=" + util::form_encode(path) + cap("download:" + path));
  }

  std::string own_origin() const { return "http://" + host; }

  // Declared before shell, so destroyed after it: the listener is gone before its folder.
  testing::TempFolder dir{"corvane-browser-files"};
  std::unique_ptr<BrowserShell> shell;
  std::string host;
};

TEST_F(BrowserFilesTest, AnUploadLandsInTheStagingFolderUnderItsOwnName) {
  EXPECT_FALSE(fs::exists(dir.path / "browser-files" / "in" / "old"));
  auto res = upload("../Prețuri 2026.pdf", "%PDF-1.4 body");
  ASSERT_EQ(res.result_int(), 200) << res.body();
  const fs::path path = nlohmann::json::parse(res.body()).at("path").get<std::string>();
  EXPECT_EQ(path.filename(), "Prețuri 2026.pdf");
  // Two levels up, since the file lies in a folder of its own under "in"; that keeps two files of
  // one name apart.
  EXPECT_EQ(path.parent_path().parent_path(), dir.path / "browser-files" / "in");
  EXPECT_EQ(file_bytes(path), "%PDF-1.4 body");
  // Two files of one name stay apart.
  auto again = upload("Prețuri 2026.pdf", "second");
  ASSERT_EQ(again.result_int(), 200);
  EXPECT_NE(nlohmann::json::parse(again.body()).at("path").get<std::string>(), path.string());
  EXPECT_EQ(file_bytes(path), "%PDF-1.4 body");
}

TEST_F(BrowserFilesTest, AnUploadNeedsItsCapabilityTheOwnOriginAndASizeUnderTheCap) {
  EXPECT_EQ(upload("a.txt", "x", false).result_int(), 401);
  struct Refused { std::string query; const char* why; };
  // These come with the right Origin, so the 401 is owed to the capability, which is tied to both
  // the action and the name.
  const Refused refused[] = {
      {"name=a.txt" + cap("upload:b.txt"), "another file's capability"},
      {"name=a.txt" + cap("download:a.txt"), "a download's"},
      {"name=a.txt&t=" + shell->token(), "the key itself, as an older page sent it"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(send(http::verb::post, "/uploads?" + c.query, "x", own_origin()).result_int(), 401) << c.why;
  }
  EXPECT_EQ(upload("a.txt", "x", true, "http://evil.example").result_int(), 403);
  EXPECT_EQ(send(http::verb::post, "/uploads?name=a.txt" + cap("upload:a.txt"), "x").result_int(), 403)
      << "a request without an Origin is no page of this listener";

  // The listener answers on its own thread: the process-wide language.
  ui_language_set(UiLanguage::En);
  // One byte over the 1024 that start set; the message gives the limit in GB, which shows as 0 for
  // one so small.
  auto big = upload("big.bin", std::string(1025, 'x'));
  EXPECT_EQ(big.result_int(), 413);
  const auto error = nlohmann::json::parse(big.body());
  EXPECT_EQ(error.at("code"), "invalid_input");
  EXPECT_EQ(error.at("message"), "The file \"big.bin\" is over 0 GB and can't be uploaded.");
  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(upload("fits.bin", std::string(1024, 'x')).result_int(), 200);
  // Nothing of the refused ones is left.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path / "browser-files"))
    if (e.is_regular_file()) ++files;
  // The one file is fits.bin: left.txt went at the start, and secret.txt lies outside
  // browser-files.
  EXPECT_EQ(files, 1u);
}

TEST_F(BrowserFilesTest, ASavedFileIsDownloadedOnceAndThenRemoved) {
  FileDialogRequest save;
  save.mode = FileDialogRequest::Mode::save_file;
  // The last part of the wanted path is what counts; its folder is replaced by a new one under
  // "out".
  save.default_path = "/somewhere/else/apeluri-2026-09-14.csv";
  auto chosen = shell->file_dialog(save);
  ASSERT_TRUE(chosen) << chosen.error().text();
  ASSERT_EQ(chosen->size(), 1u);
  const fs::path path = chosen->front();
  EXPECT_EQ(path.filename(), "apeluri-2026-09-14.csv");
  EXPECT_EQ(path.parent_path().parent_path(), dir.path / "browser-files" / "out");
  // Plays the command that writes to the chosen path; binary mode keeps \r\n as it is for the
  // comparison below.
  std::ofstream(path, std::ios::binary) << "id,from\r\n1,+40\r\n";

  const std::string at = "/downloads?path=" + util::form_encode(path.string());
  // In order: no capability, one for another path, one for another kind of request, and the key
  // itself.
  for (const std::string& refused : {std::string(), cap("download:" + path.string() + "x"),
                                     cap("recording:" + path.string()), "&t=" + shell->token()}) {
    EXPECT_EQ(send(http::verb::get, at + refused).result_int(), 401) << refused;
  }
  EXPECT_TRUE(fs::exists(path)) << "a refused request takes nothing";
  auto got = download(path.string());
  ASSERT_EQ(got.result_int(), 200);
  EXPECT_EQ(got.body(), "id,from\r\n1,+40\r\n");
  EXPECT_EQ(got[http::field::content_disposition],
            "attachment; filename=\"apeluri-2026-09-14.csv\"; filename*=UTF-8''apeluri-2026-09-14.csv");
  EXPECT_FALSE(fs::exists(path));
  // The capability is still right; the answer is 404 because the first download used the path up.
  EXPECT_EQ(download(path.string()).result_int(), 404);
}

TEST_F(BrowserFilesTest, OnlyAHandedOutPathIsEverServed) {
  // The last path starts inside "out", but its two ".." lead back to secret.txt, so matching the
  // beginning would not be enough.
  for (const std::string& p : {(dir.path / "secret.txt").string(), std::string("/etc/passwd"),
                               (dir.path / "browser-files" / "out" / ".." / ".." / "secret.txt").string()}) {
    EXPECT_EQ(download(p).result_int(), 404) << p;
  }
  EXPECT_TRUE(fs::exists(dir.path / "secret.txt"));
}

TEST_F(BrowserFilesTest, TheOpenDialogIsThePagesAndTheBridgeSaysSo) {
  LanguageOverride en(1);
  FileDialogRequest open;
  auto refused = shell->file_dialog(open);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "In browser mode files are chosen with the browser's own file picker.");
  auto script = send(http::verb::get, "/__corvane/bridge.js");
  // The flag in the script tells the page whether to use its own file picker: true without a
  // dialog script, false with one.
  EXPECT_NE(script.body().find("if (true)"), std::string::npos);
  EXPECT_NE(script.body().find("\"en\":\"The connection to Corvane was closed.\""), std::string::npos);

  // With a dialog script the shell's own dialogs stay, so the page keeps
  // asking them.
  std::ofstream(dir.path / "dialogs.txt") << "\"/x.csv\"\n";
  BrowserShellOptions o;
  o.dialog_script = dir.path / "dialogs.txt";
  start(o);
  EXPECT_NE(send(http::verb::get, "/__corvane/bridge.js").body().find("if (false)"), std::string::npos);
}

}  // namespace
}  // namespace corvane::shell
