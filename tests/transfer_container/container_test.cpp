// The container's byte layout: header checks, entry order and names, the
// closing checksum, and the writer's own refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "json/record.hpp"

#include "transfer_container/bundle_fixture.hpp"

namespace corvane::testing {
namespace {

using transfer::container_read_header;

// Lowest byte first on any host, because the shift works on the value and not on its memory: 65537
// becomes 01 00 01 00.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The length counts the bytes of the JSON text and matches it by construction, so a case that
// needs a false or missing length has to put its bytes together by hand.
std::string with_header(const std::string& json_text) {
  return std::string(transfer::kContainerMagic) + le32(static_cast<std::uint32_t>(json_text.size())) + json_text;
}

// Feeds the reader from memory and turns both outcomes into text, "ok" or the error's JSON, so
// that one table can hold accepted and refused headers side by side.
std::string header_outcome(const std::string& bytes) {
  std::size_t pos = 0;
  transfer::ByteSource src = [&](char* buf, std::size_t cap) -> Result<std::size_t> {
    // At the end of the bytes n is 0, which tells the reader that the stream is over. pos never
    // passes the size, so the unsigned subtraction can't wrap.
    std::size_t n = std::min(cap, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, n);
    pos += n;
    return n;
  };
  auto r = container_read_header(src);
  return r ? std::string("ok") : r.error().to_json();
}

// The version is fixed at 9.1 because the refusal of a newer schema quotes it. The encryption
// field is left out here, and the header is accepted without it.
std::string schema_header(std::uint32_t schema) {
  return R"({"format":1,"schema":)" + std::to_string(schema) +
         R"(,"app_version":"9.1","created_at":5,"compression":"gzip"})";
}

// tool_bundle parses this text again as the header of its bundles, so a change here reaches the
// entry tests too.
const std::string kGood = R"({"format":1,"schema":23,"app_version":"1.2.0","created_at":5,"compression":"gzip","encryption":null})";

// The order of checks matters here: the format number is judged before the other fields. A format
// 2 header without a schema and with an object as compression is still reported as newer, not as
// damaged, while format 0 counts as damaged. A version that is missing or isn't text only drops
// the number from the message.
TEST(ContainerHeader, RefusalsAndAcceptedForms) {
  // The expected messages are English, which is 1 here; the tests below use 0 for Romanian and 3
  // for Spanish.
  LanguageOverride en(1);
  // "Damaged" is for a header with a refused length, text or field; "incomplete" is for a stream
  // that stops before the bytes it promised.
  const std::string damaged = err("corrupt_file", "The file header is damaged.");
  const std::string incomplete =
      err("corrupt_file", "The file is incomplete or damaged (it stops halfway). Export it again or copy it once more.");
  const std::string newer_with =
      err("version_too_new",
          "The file was created by a newer version of Corvane (9.1). Update the app on this computer, then import again.");
  const std::string newer_without =
      err("version_too_new",
          "The file was created by a newer version of Corvane. Update the app on this computer, then import again.");
  // Trailing blanks are legal JSON whitespace, so this header still parses while filling exactly
  // 65536 bytes, the largest length accepted. One more byte is refused in the case before it.
  std::string padded = kGood + std::string(65536 - kGood.size(), ' ');
  // Seven bytes can't hold the eight-byte magic and get a shorter message than eight wrong ones.
  // "No length" supplies one of the four length bytes, and "header cut" promises 200 bytes but
  // carries only kGood, which is shorter; both end up as incomplete.
  struct Case {
    std::string name, bytes, want;
  } cases[] = {
      {"7 bytes", "CORVANE", err("corrupt_file", "This isn't a Corvane backup file.")},
      {"wrong magic", "CORVANEX" + le32(5), err("corrupt_file", "This isn't a Corvane backup file (.corvane).")},
      {"no length", std::string(transfer::kContainerMagic) + "\x01", incomplete},
      {"length 0", std::string(transfer::kContainerMagic) + le32(0), damaged},
      {"length 65537", std::string(transfer::kContainerMagic) + le32(65537) + std::string(65537, ' '), damaged},
      {"length 65536", with_header(padded), "ok"},
      {"header cut", std::string(transfer::kContainerMagic) + le32(200) + kGood, incomplete},
      {"not json", with_header("{format"), damaged},
      {"format 0", with_header(R"({"format":0,"schema":23,"app_version":"1","created_at":5,"compression":"gzip"})"),
       damaged},
      {"format 2", with_header(R"({"format":2,"schema":23,"app_version":"9.1","created_at":5,"compression":"gzip"})"),
       newer_with},
      {"format 2 grown", with_header(R"({"format":2,"app_version":"9.1","compression":{"x":1}})"), newer_with},
      {"format 2 no version", with_header(R"({"format":2,"schema":23,"created_at":5,"compression":"gzip"})"),
       newer_without},
      {"format 2 version not text", with_header(R"({"format":2,"app_version":7})"), newer_without},
      {"this schema", with_header(schema_header(transfer::kContainerSchemaMax)), "ok"},
      {"older schema", with_header(schema_header(23)), "ok"},
      {"newer schema", with_header(schema_header(transfer::kContainerSchemaMax + 1)), newer_with},
      {"compression", with_header(R"({"format":1,"schema":23,"app_version":"1","created_at":5,"compression":"zstd"})"),
       damaged},
      {"missing field", with_header(R"({"format":1,"schema":23,"created_at":5,"compression":"gzip"})"), damaged},
      {"unknown field ignored",
       with_header(R"({"format":1,"schema":23,"app_version":"1","created_at":5,"compression":"gzip","x":[1]})"), "ok"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(header_outcome(c.bytes), c.want) << c.name;
}

// The text is picked by the language in force when the error arises; the code, such as
// corrupt_file, stays the same in each language.
TEST(ContainerHeader, MessagesFollowTheLanguage) {
  LanguageOverride ro(0);
  EXPECT_EQ(header_outcome("CORVANE"), err("corrupt_file", "Acesta nu este un fișier de copie Corvane."));
  // This override starts while the Romanian one is still in scope and takes precedence over it.
  // They end in reverse order, the Spanish one first.
  LanguageOverride es(3);
  EXPECT_EQ(header_outcome(with_header(R"({"format":3,"app_version":"2.0"})")),
            err("version_too_new",
                "El archivo se creó con una versión más reciente de Corvane (2.0). Actualiza la app en este ordenador "
                "y luego vuelve a importar."));
}

// Two names are accepted as they stand, data.json and #end, and a longer spelling such as
// data.json2 is not. Other names need one of the two folders and then a single part that isn't
// empty, doesn't start with a dot and holds no slash or blank.
TEST(ContainerNames, EntryNameRule) {
  // 200 bytes is the longest last part allowed. The folder in front isn't counted, and one more
  // letter makes the name invalid.
  std::string r200(200, 'a');
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"data.json", true},
      {"#end", true},
      {"files/documents/a.pdf", true},
      {"files/recordings/call-1_x.wav", true},
      {"files/documents/" + r200, true},
      {"files/documents/" + r200 + "a", false},
      {"files/documents/", false},
      {"files/recordings/.hidden", false},
      {"files/documents/a/b", false},
      {"files/documents/a b", false},
      {"files/documents/..", false},
      {"files/other/a", false},
      {"files/a", false},
      {"data.json2", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::container_entry_name_valid(c.name), c.ok) << c.name;
}

// A plain bundle written by the independent tool from a list of entries.
using Extra = std::vector<std::pair<std::string, nlohmann::json>>;
// Returns what our reader says about the bundle, as text. Each call writes the same t.corvane in
// the test's folder, so the calls can't overlap.
std::string tool_bundle(TempFolder& tmp, const std::vector<nlohmann::json>& entries, const Extra& extra = {}) {
  nlohmann::json spec = nlohmann::json::object();
  spec["header"] = nlohmann::json::parse(kGood);
  // Created up front so that the "end first" case, which has no entries, still hands the tool an
  // array.
  spec["entries"] = nlohmann::json::array();
  for (const auto& e : entries) spec["entries"].push_back(e);
  // Set last, as top-level members of the spec, so that a case can change how the bundle closes:
  // "end" gives another checksum or, with "none", leaves the closing entry out, and "after_end"
  // adds bytes behind it.
  for (const auto& [k, v] : extra) spec[k] = v;
  auto out = tmp.path / "t.corvane";
  auto r = bundle_tool("write " + out.string(), spec.dump());
  // ASSERT would not compile here, since it returns without a value and this function returns a
  // string.
  EXPECT_TRUE(r.contains("bytes")) << r.dump();
  RecordingSink sink;
  return outcome(open_bundle(out, std::nullopt, sink));
}

// Each bundle differs from the accepted "manifest only" one in a single respect or so, which ties
// the message to its cause. data.json has to come first and only once, and the entry that closes
// the stream can't stand alone.
TEST(ContainerEntries, StreamRefusals) {
  LanguageOverride en(1);
  TempFolder tmp("bundle-entries");
  const nlohmann::json manifest = {{"name", "data.json"}, {"text", "{}"}};
  auto file = [](const std::string& name) { return nlohmann::json{{"name", name}, {"text", "x"}}; };
  const std::string unexpected = err("corrupt_file", "The file contains an unexpected entry and wasn't imported.");
  const std::string duplicate = err("corrupt_file", "The file is damaged (duplicate data).");
  std::string r200(200, 'b');
  // The oversized manifest declares 2147483649 bytes, one above 2 GiB, but carries two. It gets
  // the duplicate message and not the incomplete one, so the declared length is judged before the
  // body is read. A checksum of the wrong length counts as missing, and only a full-length one is
  // reported as a mismatch. The last case declares nine bytes, supplies one and has no closing
  // entry.
  struct Case {
    std::string name;
    std::vector<nlohmann::json> entries;
    Extra extra;
    std::string want;
  } cases[] = {
      {"manifest only", {manifest}, {}, "ok"},
      {"file before data.json", {file("files/documents/a.pdf"), manifest}, {},
       err("corrupt_file", "The file is damaged (the data is missing).")},
      {"second data.json", {manifest, manifest}, {}, duplicate},
      {"manifest above 2 GiB",
       {nlohmann::json{{"name", "data.json"}, {"text", "{}"}, {"length", 2147483649ull}}},
       {},
       duplicate},
      {"end first", {}, {}, err("corrupt_file", "The file contains no data.")},
      {"R of 0 bytes", {manifest, file("files/recordings/")}, {}, unexpected},
      {"R of 200 bytes", {manifest, file("files/recordings/" + r200)}, {}, "ok"},
      {"R of 201 bytes", {manifest, file("files/recordings/" + r200 + "c")}, {}, unexpected},
      {"leading dot", {manifest, file("files/documents/.x")}, {}, unexpected},
      {"slash", {manifest, file("files/documents/a/b")}, {}, unexpected},
      {"blank", {manifest, file("files/documents/a b")}, {}, unexpected},
      {"other folder", {manifest, file("files/models/a")}, {}, unexpected},
      {"byte after the end", {manifest}, {{"after_end", "00"}},
       err("corrupt_file", "The file has unexpected data after the end.")},
      {"wrong digest", {manifest}, {{"end", std::string(64, '0')}},
       err("corrupt_file", "The file is damaged: the checksum doesn't match.")},
      {"short digest", {manifest}, {{"end", "0011"}},
       err("corrupt_file", "The file is damaged (the checksum is missing).")},
      {"no end entry", {manifest}, {{"end", "none"}},
       err("corrupt_file", "The file is incomplete or damaged (it stops halfway). Export it again or copy it once more.")},
      {"stream ends inside a file",
       {manifest, nlohmann::json{{"name", "files/documents/a"}, {"text", "x"}, {"length", 9}}},
       {{"end", "none"}},
       err("corrupt_file", "The file is incomplete or damaged (it stops halfway). Export it again or copy it once more.")},
  };
  for (auto& c : cases) EXPECT_EQ(tool_bundle(tmp, c.entries, c.extra), c.want) << c.name;
}

// Writes and reads with our own code, then damages copies of the same file to show that a changed
// byte is noticed wherever it falls.
TEST(ContainerEntries, RoundTripAndDigestCoversOnlyTheEntries) {
  LanguageOverride en(1);
  TempFolder tmp("bundle-round");
  auto out = tmp.path / "b.corvane";
  // Random content hardly shrinks, so the recording fills most of the file and the change at the
  // middle lands in its compressed data.
  auto rec = random_bytes(200000, 1);
  ASSERT_TRUE(write_bundle(out, plain_header(), R"({"a":1})",
                           {{"files/documents/d.pdf", "pdf!"}, {"files/recordings/r.wav", rec}}, std::nullopt));
  RecordingSink sink;
  // A plain file takes no password, and one given anyway is not an error.
  auto r = open_bundle(out, "ignored password", sink);
  ASSERT_EQ(outcome(r), "ok");
  EXPECT_EQ(*r, plain_header());
  EXPECT_EQ(sink.manifest, R"({"a":1})");
  ASSERT_EQ(sink.files.size(), 2u);
  EXPECT_EQ(sink.files[0], (std::pair<std::string, std::string>{"files/documents/d.pdf", "pdf!"}));
  EXPECT_EQ(sink.files[1].second, rec);

  // Every single-byte change inside the compressed payload is caught.
  std::string bytes = file_bytes(out);
  // 12 is the eight-byte magic plus the four-byte length; adding the JSON gives the start of the
  // gzip member. A further 20 bytes go past its ten-byte header and into compressed data.
  const std::size_t start = 12 + json::to_text(plain_header()).size() + 20;  // inside the gzip member
  // A gzip member ends with eight bytes, a CRC and then the length. The last position changes that
  // length, and ten bytes from the end is still compressed data.
  for (std::size_t at : {start, bytes.size() / 2, bytes.size() - 10, bytes.size() - 1}) {
    std::string changed = bytes;
    // XOR flips one bit, so the byte is certain to differ, whatever it was.
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    auto p = tmp.path / "changed.corvane";
    write_file(p, changed);
    RecordingSink s2;
    auto res = open_bundle(p, std::nullopt, s2);
    // Has to stop here on success, because the next line reads the error. Only the code is
    // compared, since the message depends on which check notices the change.
    ASSERT_FALSE(res) << at;
    EXPECT_EQ(res.error().code, "corrupt_file") << at << " " << res.error().message;
  }
}

TEST(ContainerEntries, NameThatIsNotUtf8) {
  LanguageOverride en(1);
  TempFolder tmp("bundle-utf8");
  // Our own writer writes whatever name it is given; the reader refuses.
  auto out = tmp.path / "u.corvane";
  auto w = transfer::container_create(out, plain_header(), std::nullopt);
  ASSERT_TRUE(w);
  ASSERT_TRUE(transfer::container_write_entry(*w, "data.json", "{}"));
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. The refusal differs from the one
  // for an unexpected entry, so the encoding is checked before the folder and character rules.
  ASSERT_TRUE(transfer::container_write_entry(*w, "files/documents/\xc3", "x"));
  // Closed in the normal way, so that the name is the only thing the reader can object to.
  ASSERT_TRUE(transfer::container_finish(*w));
  RecordingSink sink;
  EXPECT_EQ(outcome(open_bundle(out, std::nullopt, sink)),
            err("corrupt_file", "The file contains an entry with an invalid name."));
}

// Failures on the writer's side have the code io, which keeps them apart from corrupt_file, the
// reader's code for bad content.
TEST(ContainerWriter, SourceThatChangesSizeAndMissingSource) {
  LanguageOverride en(1);
  TempFolder tmp("bundle-writer");
  auto w = transfer::container_create(tmp.path / "w.corvane", plain_header(), std::nullopt);
  ASSERT_TRUE(w);
  ASSERT_TRUE(transfer::container_write_entry(*w, "data.json", "{}"));
  // The kernel's status file reports size 0 and then yields bytes: a file
  // that changed between its size and its end.
  auto changed = transfer::container_write_entry_from_file(*w, "files/documents/s", "/proc/self/status", "status");
  ASSERT_FALSE(changed);
  // The message quotes the last argument, the name shown to the user, and neither the source path
  // nor the entry name.
  EXPECT_EQ(changed.error().to_json(), err("io", "“status” changed during the export."));

  // A fresh writer, because the first one has just failed in the middle of an entry.
  auto w2 = transfer::container_create(tmp.path / "w2.corvane", plain_header(), std::nullopt);
  ASSERT_TRUE(w2);
  auto missing =
      transfer::container_write_entry_from_file(*w2, "files/documents/m", tmp.path / "missing", "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_json(), err("io", "“missing.pdf” couldn't be read: No such file or directory"));

  // The folder "no" doesn't exist. The writer doesn't create it, and the failure shows at
  // creation, not at the first entry.
  auto nowhere = transfer::container_create(tmp.path / "no" / "dir.corvane", plain_header(), std::nullopt);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().to_json(), err("io", "The file couldn't be written: No such file or directory"));

  RecordingSink sink;
  EXPECT_EQ(outcome(open_bundle(tmp.path / "absent.corvane", std::nullopt, sink)),
            err("io", "The file couldn't be opened: No such file or directory"));
}

// The check is made when the container is created, before any entry is given. The encrypted header
// alone makes the password necessary.
TEST(ContainerWriter, EncryptedHeaderNeedsAPassword) {
  LanguageOverride en(1);
  TempFolder tmp("bundle-nopw");
  auto w = transfer::container_create(tmp.path / "e.corvane", encrypted_header(), std::nullopt);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_json(), err("invalid_input", "Choose a password for the file with keys."));
}

}  // namespace
}  // namespace corvane::testing
