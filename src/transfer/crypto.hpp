#pragma once
// Password encryption of a bundle's payload: Argon2id stretches the password
// into a key, and the gzip bytes travel as XChaCha20-Poly1305 chunks of
// 65,536 bytes (STREAM: a 19-byte nonce prefix, a big-endian chunk counter
// and a last-chunk flag), each bound to the file's header bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/transfer/transfer_records.hpp"
#include "transfer/file_io.hpp"

namespace corvane::transfer {

inline constexpr std::string_view kKdfArgon2id = "argon2id";
inline constexpr std::uint32_t kKdfVersion = 19;
inline constexpr std::string_view kAeadStream = "xchacha20poly1305-stream-be32";
inline constexpr std::uint32_t kCipherChunk = 65536;
inline constexpr std::size_t kCipherTag = 16;
inline constexpr std::size_t kNoncePrefix = 19;

// The key and nonce prefix of one bundle; wiped when dropped.
struct DerivedKey {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, kNoncePrefix> nonce_prefix{};
  DerivedKey() = default;
  DerivedKey(const DerivedKey& other) = default;
  DerivedKey& operator=(const DerivedKey& other) = default;
  ~DerivedKey();
  void wipe();
};

// Overwrites the text's whole buffer (its capacity, so also what a shorter
// value or a move left behind) and empties it: for passwords and secrets.
void secret_text_wipe(std::string& s);

// New parameters for an export: fresh salt and nonce prefix.
Result<Encryption> encryption_new(const KdfParams& params);
// Checks the parameters and derives the key; nothing is derived for a
// header that names another scheme or asks for unusual costs.
Result<DerivedKey> encryption_derive(const Encryption& enc, std::string_view password);

// Seals the bytes written into it chunk by chunk onto the file writer. The
// last 65,536 bytes are held back until more arrive, so the chunk sealed
// with the final flag is always the one `finish` seals.
class EncryptingSink final : public ByteOut {
 public:
  EncryptingSink(const DerivedKey& key, std::string associated, ByteOut& out);
  ~EncryptingSink() override;
  EncryptingSink(const EncryptingSink&) = delete;
  EncryptingSink& operator=(const EncryptingSink&) = delete;

  bool write(const std::uint8_t* data, std::size_t n, StreamFailure& fail) override;
  bool finish(StreamFailure& fail);

 private:
  bool seal(std::size_t n, bool last, StreamFailure& fail);
  DerivedKey key_;
  std::string ad_;
  ByteOut* out_;
  std::vector<std::uint8_t> plain_;
  std::vector<std::uint8_t> sealed_;
  std::uint32_t counter_ = 0;
  bool open_ = true;
};

// Opens the chunks read from the file; a failed tag is an `auth` failure
// whose `decrypt.first` tells the first chunk (a wrong password) from a
// later one (a modified file). Never reads past the final chunk.
class DecryptingStream final : public ByteIn {
 public:
  DecryptingStream(const DerivedKey& key, std::string associated, BufferedFileReader& in);
  ~DecryptingStream() override;
  DecryptingStream(const DecryptingStream&) = delete;
  DecryptingStream& operator=(const DecryptingStream&) = delete;

  bool read(std::uint8_t* buf, std::size_t cap, std::size_t& got, StreamFailure& fail) override;

 private:
  bool open_chunk(std::vector<std::uint8_t>& chunk, bool last, StreamFailure& fail);
  DerivedKey key_;
  std::string ad_;
  BufferedFileReader* in_;
  std::vector<std::uint8_t> plain_;
  std::size_t pos_ = 0;
  std::vector<std::uint8_t> current_;
  std::vector<std::uint8_t> ahead_;
  bool have_ahead_ = false;
  std::uint32_t counter_ = 0;
  bool more_ = true;
  bool first_ = true;
};

namespace texts {
extern const i18n::Text kRandomSource;
extern const i18n::Text kUnsupportedEncryption;
extern const i18n::Text kUnusualParameters;
extern const i18n::Text kHeaderDamaged;
extern const i18n::Text kInvalidArgon2;
}  // namespace texts

}  // namespace corvane::transfer
