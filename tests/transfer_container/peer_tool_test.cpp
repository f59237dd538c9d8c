// Both directions against the independent reader and writer of the format.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "json/record.hpp"
#include "transfer_container/bundle_fixture.hpp"

namespace corvane::testing {
namespace {

// Lowercase, high half of each byte first, so 0xA7 gives "a7". The tool's digests are compared as
// text and need the same spelling.
std::string sha_hex(const std::string& s) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  static const char* hexd = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(hexd[c >> 4]);
    out.push_back(hexd[c & 15]);
  }
  return out;
}

// Our writer, their reader. Plain and encrypted bundles go through the same expectations, since
// encryption may change only the header and the chunks around the stream.
TEST(BundlePeerTool, IndependentReaderOpensOurBundles) {
  TempFolder tmp("bundle-peer");
  const std::string rec = random_bytes(200000, 11);
  const std::string doc = random_bytes(1234, 12);
  // Already compact and with sorted keys, which the tool checks below; the letter outside ASCII
  // makes sure that the text survives as UTF-8.
  const std::string manifest = R"({"a":[1,2],"b":{"c":"ț"}})";
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    auto header = encrypted ? encrypted_header() : plain_header();
    auto out = tmp.path / "ours.corvane";
    ASSERT_TRUE(write_bundle(out, header, manifest,
                             {{"files/documents/d.pdf", doc}, {"files/recordings/r.wav", rec}},
                             encrypted ? std::optional<std::string_view>("parolă12") : std::nullopt));
    auto pwfile = tmp.path / "pw";
    write_file(pwfile, "parolă12");
    // The password file is passed in both rounds; the tool must read the plain bundle all the
    // same.
    auto r = bundle_tool("read " + out.string() + " --password-file " + pwfile.string());
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // Compared as raw text, because changing even one header character makes an encrypted bundle
    // fail.
    EXPECT_EQ(r["header_raw"], json::to_text(header));
    // These ten bytes must come out the same in both rounds.
    EXPECT_EQ(r["gzip_header"], "1f8b08000000000000ff");
    EXPECT_TRUE(r["manifest_compact_sorted"].get<bool>());
    // The manifest and the two files, in the order written. The closing checksum entry isn't
    // listed.
    ASSERT_EQ(r["entries"].size(), 3u);
    EXPECT_EQ(r["entries"][0]["name"], "data.json");
    EXPECT_EQ(r["entries"][1]["name"], "files/documents/d.pdf");
    EXPECT_EQ(r["entries"][1]["sha256"], sha_hex(doc));
    EXPECT_EQ(r["entries"][2]["bytes"], 200000);
    EXPECT_EQ(r["entries"][2]["sha256"], sha_hex(rec));
    const auto& chunks = r["chunks"];
    if (encrypted) {
      ASSERT_GE(chunks.size(), 4u);
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const bool last = i + 1 == chunks.size();
        // Each item is a pair, the sealed size and the final flag. Only the last chunk may have
        // the flag set, and only that one may differ from 65536 + 16 bytes.
        EXPECT_EQ(chunks[i][1], last ? 1 : 0);
        if (!last) EXPECT_EQ(chunks[i][0], 65552);
      }
    } else {
      EXPECT_TRUE(chunks.empty());
    }
  }
}

// The other direction, with a header from an older schema and app version, which our reader has to
// accept and hand back unchanged.
TEST(BundlePeerTool, OurReaderOpensTheToolsBundles) {
  LanguageOverride en(1);
  TempFolder tmp("bundle-peer2");
  const std::string rec = random_bytes(150000, 21);
  write_file(tmp.path / "rec", rec);
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    nlohmann::json header = nlohmann::json::parse(
        R"({"format":1,"schema":22,"app_version":"0.9.0","created_at":7,"compression":"gzip","encryption":null})");
    // Asks the tool to make up its own encryption parameters, so they come from outside our code.
    if (encrypted) header["encryption"] = "new";
    nlohmann::json spec = {{"header", header},
                           {"password", "parolă12"},
                           {"entries",
                            {{{"name", "data.json"}, {"text", "{\"x\":1}"}},
                             {{"name", "files/recordings/r.wav"}, {"path", (tmp.path / "rec").string()}},
                             {{"name", "files/documents/e.txt"}, {"text", ""}}}}};
    auto out = tmp.path / "theirs.corvane";
    ASSERT_TRUE(bundle_tool("write " + out.string(), spec.dump()).contains("bytes"));
    RecordingSink sink;
    // The plain bundle opens with this password as well, because it is ignored there.
    auto opened = open_bundle(out, "parolă12", sink);
    ASSERT_EQ(outcome(opened), "ok");
    EXPECT_EQ(opened->schema, 22u);
    EXPECT_EQ(opened->encryption.has_value(), encrypted);
    EXPECT_EQ(sink.manifest, "{\"x\":1}");
    ASSERT_EQ(sink.files.size(), 2u);
    EXPECT_EQ(sink.files[0].second, rec);
    // A file of 0 bytes must still arrive as an entry, in its place after the recording.
    EXPECT_EQ(sink.files[1], (std::pair<std::string, std::string>{"files/documents/e.txt", ""}));
    if (encrypted) {
      // A separate sink, as the first already holds the files of the successful read. The password
      // differs from the right one only in the accent.
      RecordingSink s2;
      EXPECT_EQ(outcome(open_bundle(out, "parola12", s2)),
                err("wrong_password", "The password isn't correct. Check upper- and lowercase letters and try again."));
    }
  }
}

}  // namespace
}  // namespace corvane::testing
