// Password encryption: parameter checks, chunk framing, and what a reader
// says about a wrong password, a cut file and moved chunks.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "transfer_container/bundle_fixture.hpp"
#include "util/base64.hpp"

namespace corvane::testing {
namespace {

using transfer::Encryption;

// Keeps each write as a string of its own instead of joining them, so a test can count the chunks
// and measure each one. It never reports a failure.
struct CaptureOut final : transfer::ByteOut {
  std::vector<std::string> writes;
  bool write(const std::uint8_t* data, std::size_t n, transfer::StreamFailure&) override {
    writes.emplace_back(reinterpret_cast<const char*>(data), n);
    return true;
  }
};

// Opens one chunk with libsodium directly and builds the nonce by itself, so it doesn't depend on
// our own reader. The 24 bytes are the 19-byte prefix, the counter in four bytes with the highest
// first, and the final flag: chunk 1, if last, ends in 00 00 00 01 01.
std::string open_with(const transfer::DerivedKey& k, const std::string& sealed, const std::string& ad,
                      std::uint32_t counter, bool last) {
  std::uint8_t nonce[24];
  std::memcpy(nonce, k.nonce_prefix.data(), 19);
  for (int i = 0; i < 4; ++i) nonce[19 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
  nonce[23] = last ? 1 : 0;
  // A sealed chunk is its text plus a 16-byte tag. The caller must pass at least that many bytes,
  // because the subtraction is unsigned.
  std::string plain(sealed.size() - 16, '\0');
  unsigned long long n = 0;
  // Nothing but the exact key, nonce, associated data and sealed bytes gets through, so a wrong
  // counter or final flag fails just like changed content.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &n, nullptr,
                                                 reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                                                 reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce,
                                                 k.key.data()) != 0) {
    return "<fails>";
  }
  return plain;
}

TEST(BundleCrypto, NewParametersAndKeyDerivation) {
  auto e = transfer::encryption_new({65536, 3, 4});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kdf, "argon2id");
  EXPECT_EQ(e->kdf_version, 19u);
  EXPECT_EQ(e->aead, "xchacha20poly1305-stream-be32");
  EXPECT_EQ(e->chunk, 65536u);
  // These are lengths in base64, which turns every three bytes, or part of three, into four
  // characters: 16 salt bytes give 24 and 19 nonce bytes give 28.
  EXPECT_EQ(e->salt.size(), 24u);
  EXPECT_EQ(e->nonce.size(), 28u);
  EXPECT_EQ(util::base64_decode(e->salt)->size(), 16u);
  // The same parameters must give a new salt on each call, so that equal passwords don't lead to
  // equal keys.
  EXPECT_NE(e->salt, transfer::encryption_new({65536, 3, 4})->salt);

  // RFC 9106's Argon2id vector has a secret and associated data, which a
  // bundle never uses; this one was computed with the reference tool
  // (python3-argon2): password "password", salt "somesaltsomesalt".
  Encryption known = *e;
  // 8192 is the lowest memory setting accepted. The nonce isn't replaced, which the last check
  // relies on.
  known.params = {8192, 2, 2};
  known.salt = util::base64_encode("somesaltsomesalt");
  auto k = transfer::encryption_derive(known, "password");
  ASSERT_TRUE(k);
  // The tool takes the salt as raw bytes, while the field above holds it in base64; both must
  // stand for the same 16 bytes.
  auto expected = bundle_tool_argon2("password", "somesaltsomesalt", known.params);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k->key.data()), 32), expected);
  // The prefix is the decoded nonce itself and doesn't depend on the password.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k->nonce_prefix.data()), 19), *util::base64_decode(known.nonce));
}

// A password's buffer is zero over its whole capacity afterwards: also
// what a move out of a short text leaves behind, and the tail of a long one.
TEST(BundleCrypto, SecretTextWipeClearsTheWholeBuffer) {
  // Goes by capacity and not by size, because a wiped string has size 0 and a loop over its text
  // would check nothing.
  auto zero_over_capacity = [](const std::string& s) {
    for (std::size_t i = 0; i < s.capacity(); ++i) {
      if (s.data()[i] != '\0') return false;
    }
    return true;
  };
  // Nine bytes, short enough for the buffer inside the string object. Moving such a text copies it
  // and can leave the bytes behind in the source.
  std::string short_one = "parolă12";
  std::string taken = std::move(short_one);
  transfer::secret_text_wipe(short_one);
  EXPECT_TRUE(short_one.empty());
  EXPECT_TRUE(zero_over_capacity(short_one));
  EXPECT_EQ(taken, "parolă12");
  std::string long_one(200, 'p');
  // Shrinking keeps the buffer, so old letters remain beyond the new end, where a wipe that stops
  // at size() wouldn't reach.
  long_one.resize(20);
  transfer::secret_text_wipe(long_one);
  EXPECT_TRUE(long_one.empty());
  // The wipe has to keep the buffer it cleared. With a new, smaller one, the check below would
  // look at the wrong memory.
  EXPECT_GE(long_one.capacity(), 200u);
  EXPECT_TRUE(zero_over_capacity(long_one));
}

// An unknown algorithm, version or chunk size asks for an update; a known one with costs out of
// range is called unusual; a salt or nonce that doesn't decode to an allowed length means a
// damaged header.
TEST(BundleCrypto, ParameterRefusals) {
  LanguageOverride en(1);
  Encryption base = *transfer::encryption_new(fast_kdf());
  const std::string unsupported =
      err("version_too_new", "The file uses encryption this version of Corvane doesn't know. Update the app.");
  const std::string unusual = err("corrupt_file", "The file has unusual encryption parameters and can't be opened safely.");
  const std::string damaged = err("corrupt_file", "The file header is damaged.");
  // Each call starts from a fresh copy of the valid parameters and changes one field, so a refusal
  // can only come from that field.
  auto with = [&](auto change) {
    Encryption e = base;
    change(e);
    auto r = transfer::encryption_derive(e, "pw");
    return r ? std::string("ok") : r.error().to_json();
  };
  // Without this unchanged case the refusals below would prove little.
  EXPECT_EQ(with([](Encryption&) {}), "ok");
  EXPECT_EQ(with([](Encryption& e) { e.kdf = "scrypt"; }), unsupported);
  EXPECT_EQ(with([](Encryption& e) { e.kdf_version = 20; }), unsupported);
  EXPECT_EQ(with([](Encryption& e) { e.aead = "aes-gcm"; }), unsupported);
  EXPECT_EQ(with([](Encryption& e) { e.chunk = 4096; }), unsupported);
  // One KiB under the lower limit of 8192; the next line is one KiB over 1 GiB, which is 1048576
  // KiB.
  EXPECT_EQ(with([](Encryption& e) { e.params.m_kib = 8191; }), unusual);
  EXPECT_EQ(with([](Encryption& e) { e.params.m_kib = 1048577; }), unusual);
  EXPECT_EQ(with([](Encryption& e) { e.params.t = 0; }), unusual);
  EXPECT_EQ(with([](Encryption& e) { e.params.t = 17; }), unusual);
  EXPECT_EQ(with([](Encryption& e) { e.params.p = 17; }), unusual);
  // The limits apply to the decoded bytes: 15 and 65 are refused, 64 is accepted.
  EXPECT_EQ(with([](Encryption& e) { e.salt = util::base64_encode(std::string(15, 's')); }), damaged);
  EXPECT_EQ(with([](Encryption& e) { e.salt = util::base64_encode(std::string(64, 's')); }), "ok");
  EXPECT_EQ(with([](Encryption& e) { e.salt = util::base64_encode(std::string(65, 's')); }), damaged);
  EXPECT_EQ(with([](Encryption& e) { e.nonce = util::base64_encode(std::string(18, 'n')); }), damaged);
  // A 16-byte salt always ends in "==", so there is padding to find, and the cut takes off both
  // signs. Base64 without padding is refused.
  EXPECT_EQ(with([](Encryption& e) { e.salt.erase(e.salt.find('=')); }), damaged);
  EXPECT_EQ(with([](Encryption& e) { e.salt = "not base64!!"; }), damaged);
}

TEST(BundleCrypto, ChunkFramingAtTheBoundary) {
  Encryption enc = *transfer::encryption_new(fast_kdf());
  auto key = *transfer::encryption_derive(enc, "pw");
  const std::string ad = "header bytes";
  // One byte, exactly one chunk, one byte more, and an exact multiple. The full sizes matter most,
  // since the last chunk must carry the final flag and no empty chunk may follow it.
  for (std::size_t size : {std::size_t{1}, std::size_t{65536}, std::size_t{65537}, std::size_t{3 * 65536}}) {
    CaptureOut out;
    transfer::EncryptingSink sink(key, ad, out);
    std::string plain = random_bytes(size, 7);
    transfer::StreamFailure fail;
    // Written in odd pieces, as the gzip encoder does.
    for (std::size_t off = 0; off < plain.size(); off += 1000) {
      std::size_t n = std::min<std::size_t>(1000, plain.size() - off);
      ASSERT_TRUE(sink.write(reinterpret_cast<const std::uint8_t*>(plain.data()) + off, n, fail));
    }
    // Only finish can write the last chunk: until then the sink can't know whether a full buffer
    // is the end or more will come.
    ASSERT_TRUE(sink.finish(fail));
    // Rounds up: 65536 bytes make one chunk, 65537 make two.
    const std::size_t chunks = (size + 65535) / 65536;
    ASSERT_EQ(out.writes.size(), chunks) << size;
    std::string joined;
    for (std::size_t i = 0; i < chunks; ++i) {
      const bool last = i + 1 == chunks;
      // Each chunk grows by the 16-byte tag, so a full one is 65552 bytes. With 65537 bytes of
      // text the second chunk is 1 + 16 = 17.
      EXPECT_EQ(out.writes[i].size(), last ? size - 65536 * i + 16 : 65552u) << size << " chunk " << i;
      // The same chunk with the opposite flag must not open; this is how a reader notices a file
      // cut at a chunk boundary. The substr only shortens the output if it does open.
      EXPECT_EQ(open_with(key, out.writes[i], ad, static_cast<std::uint32_t>(i), !last).substr(0, 7), "<fails>");
      joined += open_with(key, out.writes[i], ad, static_cast<std::uint32_t>(i), last);
    }
    EXPECT_EQ(joined, plain) << size;
    // A second finish is refused and gives its reason, instead of writing another final chunk.
    EXPECT_FALSE(sink.finish(fail));
    EXPECT_EQ(fail.text, "criptare deja încheiată");
  }
}

// Each test gets its own valid encrypted bundle in bytes, from which it cuts, swaps or changes
// pieces. head is where the first sealed chunk begins.
class EncryptedBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Incompressible content: a payload of several chunks.
    content = random_bytes(300000, 3);
    header = encrypted_header();
    ASSERT_TRUE(write_bundle(path(), header, R"({"s":"secret"})", {{"files/recordings/r.wav", content}}, "parolă12"));
    bytes = file_bytes(path());
    // Reads the two low bytes of the header length, which is enough below 65536: 0x2C and 0x01
    // give 44 + 256 = 300, so head is 312. The casts keep bytes above 127 from counting as
    // negative.
    head = 12 + static_cast<std::size_t>(static_cast<unsigned char>(bytes[8])) +
           256 * static_cast<unsigned char>(bytes[9]);
  }
  std::filesystem::path path() const { return tmp.path / "e.corvane"; }
  std::string open_variant(const std::string& variant, std::optional<std::string_view> pw = "parolă12") {
    auto p = tmp.path / "v.corvane";
    write_file(p, variant);
    RecordingSink sink;
    return outcome(open_bundle(p, pw, sink));
  }
  // Holds the chunk with its tag. The last one comes out shorter, because substr stops at the end
  // of the file.
  std::string chunk(std::size_t i) const { return bytes.substr(head + i * 65552, 65552); }

  // A member, so English is in force during SetUp as well as in the test body.
  LanguageOverride en{1};
  TempFolder tmp{"bundle-enc"};
  std::string content, bytes;
  transfer::Header header;
  std::size_t head = 0;
};

TEST_F(EncryptedBundle, OpensWithThePassword) {
  RecordingSink sink;
  auto r = open_bundle(path(), "parolă12", sink);
  ASSERT_EQ(outcome(r), "ok");
  EXPECT_EQ(*r, header);
  EXPECT_EQ(sink.manifest, R"({"s":"secret"})");
  ASSERT_EQ(sink.files.size(), 1u);
  EXPECT_EQ(sink.files[0].second, content);
  // Four full chunks make sure that chunks 0 to 2, which the next test moves around, are not the
  // final one.
  EXPECT_GE((bytes.size() - head) / 65552, 4u);
}

// If the first chunk doesn't open, the reader can't tell a wrong password from damage and blames
// the password. Once that chunk has opened, the password is proven right, and a later failure
// means the file was modified.
TEST_F(EncryptedBundle, WhatTheReaderSays) {
  const std::string wrong =
      err("wrong_password", "The password isn't correct. Check upper- and lowercase letters and try again.");
  const std::string modified =
      err("corrupt_file",
          "The file was modified or is damaged: part of its content fails verification. Nothing was imported.");
  const std::string needed = err("wrong_password", "The file is password-protected. Enter the password chosen at export.");
  std::string letter = bytes;
  auto at = letter.find("1.0.0");
  ASSERT_NE(at, std::string::npos);
  // One character for another keeps the header valid and equally long. It is still noticed, since
  // the chunks are bound to the header bytes, and it shows at the first chunk, hence the password
  // message.
  letter[at] = '2';
  std::string swapped01 = bytes.substr(0, head) + chunk(1) + chunk(0) + bytes.substr(head + 2 * 65552);
  // Chunk 0 still opens here; the mismatch comes at counter 1, where chunk 2 now stands.
  std::string swapped12 = bytes.substr(0, head) + chunk(0) + chunk(2) + chunk(1) + bytes.substr(head + 3 * 65552);
  const std::size_t full = (bytes.size() - head) / 65552;
  // Keeps only the full chunks. Each of them is genuine, but the one now at the end wasn't sealed
  // as final.
  std::string dropped_final = bytes.substr(0, head + full * 65552);
  // An empty password is treated like none. Cut after the first chunk, the file ends with a chunk
  // that wasn't sealed as final, so the very first one fails and the password is blamed. The extra
  // byte lengthens the final chunk, and its tag no longer fits.
  struct Case {
    std::string name, variant;
    std::optional<std::string_view> pw;
    std::string want;
  } cases[] = {
      {"wrong password", bytes, "parola12", wrong},
      {"case matters", bytes, "Parolă12", wrong},
      {"no password", bytes, std::nullopt, needed},
      {"empty password", bytes, "", needed},
      {"changed header letter", letter, "parolă12", wrong},
      {"cut after the header", bytes.substr(0, head), "parolă12", wrong},
      {"cut inside the first chunk", bytes.substr(0, head + 1000), "parolă12", wrong},
      {"cut after the first chunk", bytes.substr(0, head + 65552), "parolă12", wrong},
      {"cut inside the third chunk", bytes.substr(0, head + 2 * 65552 + 500), "parolă12", modified},
      {"first two chunks swapped", swapped01, "parolă12", wrong},
      {"later chunks swapped", swapped12, "parolă12", modified},
      {"final chunk dropped", dropped_final, "parolă12", modified},
      {"byte after the final chunk", bytes + "x", "parolă12", modified},
  };
  for (const auto& c : cases) EXPECT_EQ(open_variant(c.variant, c.pw), c.want) << c.name;
}

}  // namespace
}  // namespace corvane::testing
