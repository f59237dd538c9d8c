/*
 * Turns a password into a key, then uses that key to seal a byte stream in chunks and to open it
 * again. The random salt and nonce prefix made for a new header come back later as input to the
 * key derivation, which checks the header before it does any costly work. The sealing and opening
 * sides each copy the derived key and must be given the same associated bytes. Both rebuild every
 * nonce from the prefix, a chunk counter and a last flag, and no nonce or length is written with
 * the chunks, so the two sides must count and split in exactly the same way.
 */
#include "transfer/crypto.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "util/base64.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kRandomSource, "transfer.crypto.random_source",
             "Generatorul de numere aleatoare al sistemului nu a răspuns.",
             "The system's random number generator didn't respond.",
             "Il generatore di numeri casuali del sistema non ha risposto.",
             "El generador de números aleatorios del sistema no ha respondido.");
CORVANE_TEXT(kUnsupportedEncryption, "transfer.crypto.unsupported",
             "Fișierul folosește o criptare pe care această versiune a Corvane nu o cunoaște. Actualizează aplicația.",
             "The file uses encryption this version of Corvane doesn't know. Update the app.",
             "Il file usa una cifratura che questa versione di Corvane non conosce. Aggiorna l'app.",
             "El archivo usa un cifrado que esta versión de Corvane no conoce. Actualiza la app.");
CORVANE_TEXT(kUnusualParameters, "transfer.crypto.unusual_parameters",
             "Fișierul are parametri de criptare neobișnuiți și nu poate fi deschis în siguranță.",
             "The file has unusual encryption parameters and can't be opened safely.",
             "Il file ha parametri di cifratura insoliti e non può essere aperto in sicurezza.",
             "El archivo tiene parámetros de cifrado inusuales y no se puede abrir de forma segura.");
CORVANE_TEXT(kHeaderDamaged, "transfer.container.header_damaged", "Antetul fișierului este deteriorat.",
             "The file header is damaged.", "L'intestazione del file è danneggiata.",
             "La cabecera del archivo está dañada.");
// The placeholder takes Argon2's own reason text, so each translation has to keep its {}.
CORVANE_TEXT(kInvalidArgon2, "transfer.crypto.invalid_argon2", "Parametri Argon2 invalizi: {}",
             "Invalid Argon2 parameters: {}", "Parametri Argon2 non validi: {}",
             "Parámetros de Argon2 no válidos: {}");
}  // namespace texts

namespace {

// Size of a full chunk in the file: 65,536 + 16 = 65,552 bytes. The reader cuts the stream at this
// size, and a shorter piece can only be the last one.
constexpr std::size_t kSealedChunk = kCipherChunk + kCipherTag;

// Loops because getrandom may return fewer bytes than asked or be interrupted by a signal, which
// is simply retried. On false the buffer may be partly filled and must not be used.
bool random_fill(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Fills 24 bytes: prefix in 0 to 18, counter in 19 to 22 with the high byte first, flag in 23.
// Counter 258 on a chunk that isn't the last gives 0, 0, 1, 2 and then 0. Changing this layout
// makes existing files impossible to open.
void make_nonce(std::uint8_t out[24], const std::array<std::uint8_t, kNoncePrefix>& prefix,
                std::uint32_t counter, bool last) {
  std::memcpy(out, prefix.data(), kNoncePrefix);
  out[19] = static_cast<std::uint8_t>(counter >> 24);
  out[20] = static_cast<std::uint8_t>(counter >> 16);
  out[21] = static_cast<std::uint8_t>(counter >> 8);
  out[22] = static_cast<std::uint8_t>(counter);
  out[23] = last ? 1 : 0;
}

StreamFailure io_text(const char* text) { return StreamFailure{StreamFailure::Kind::io, text, {}}; }

bool sodium_ready() {
  // sodium_init returns 0 the first time, 1 when the library is already set up and a negative
  // value on failure. The static makes the call happen once, even with several threads.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

DerivedKey::~DerivedKey() { wipe(); }

void DerivedKey::wipe() {
  sodium_memzero(key.data(), key.size());
  sodium_memzero(nonce_prefix.data(), nonce_prefix.size());
}

void secret_text_wipe(std::string& s) {
  // Growing to the capacity doesn't reallocate; it only brings the bytes past the current length
  // into range, so that the next line can overwrite them too.
  s.resize(s.capacity());
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

// The cost parameters are stored as given; their bounds are checked in encryption_derive. Salt and
// prefix are stored as base64 text, which that function decodes again.
Result<Encryption> encryption_new(const KdfParams& params) {
  Encryption e;
  e.kdf = std::string(kKdfArgon2id);
  e.kdf_version = kKdfVersion;
  e.params = params;
  e.aead = std::string(kAeadStream);
  e.chunk = kCipherChunk;
  std::uint8_t salt[16];
  std::uint8_t nonce[kNoncePrefix];
  if (!random_fill(salt, sizeof salt) || !random_fill(nonce, sizeof nonce)) {
    return app_error_with_message(codes::internal, i18n::tr(texts::kRandomSource));
  }
  e.salt = util::base64_encode(std::string_view(reinterpret_cast<const char*>(salt), sizeof salt));
  e.nonce = util::base64_encode(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));
  return e;
}

Result<DerivedKey> encryption_derive(const Encryption& enc, std::string_view password) {
  // The chunk size has to match as well, because both stream classes work with the constant and
  // not with the header's value.
  if (enc.kdf != kKdfArgon2id || enc.kdf_version != kKdfVersion || enc.aead != kAeadStream ||
      enc.chunk != kCipherChunk) {
    return app_error_with_message(codes::version_too_new, i18n::tr(texts::kUnsupportedEncryption));
  }
  // Checked before Argon2 runs, since the header comes from the file and its memory and time costs
  // decide how much work this machine would do.
  if (!kdf_params_in_bounds(enc.params)) {
    return app_error_with_message(codes::corrupt_file, i18n::tr(texts::kUnusualParameters));
  }
  auto damaged = [] { return app_error_with_message(codes::corrupt_file, i18n::tr(texts::kHeaderDamaged)); };
  auto salt = util::base64_decode(enc.salt);
  if (!salt) return damaged();
  auto nonce = util::base64_decode(enc.nonce);
  if (!nonce) return damaged();
  // The prefix must be exactly 19 bytes because it is copied into a fixed array below. The salt
  // may be 16 to 64 bytes, though new headers get 16.
  if (salt->size() < 16 || salt->size() > 64 || nonce->size() != kNoncePrefix) return damaged();

  DerivedKey out;
  // The prefix is taken from the header as it is; only the key depends on the password. A wrong
  // password therefore still gives a key here and shows up when the first chunk fails to open.
  std::memcpy(out.nonce_prefix.data(), nonce->data(), kNoncePrefix);
  int rc = argon2id_hash_raw(enc.params.t, enc.params.m_kib, enc.params.p, password.data(), password.size(),
                             salt->data(), salt->size(), out.key.data(), out.key.size());
  if (rc != ARGON2_OK) {
    out.wipe();
    std::string reason = argon2_error_message(rc);
    // Running out of memory or threads is a problem of this machine, so it is reported as
    // internal. The other Argon2 errors are put down to the parameters in the file.
    if (rc == ARGON2_MEMORY_ALLOCATION_ERROR || rc == ARGON2_THREAD_FAIL || rc == ARGON2_THREADS_TOO_FEW ||
        rc == ARGON2_THREADS_TOO_MANY) {
      return app_error_with_message(codes::internal, "Argon2: " + reason);
    }
    return app_error_with_message(codes::corrupt_file, i18n::tr(texts::kInvalidArgon2, reason));
  }
  return out;
}

// ---------------------------------------------------------------- sealing

EncryptingSink::EncryptingSink(const DerivedKey& key, std::string associated, ByteOut& out)
    : key_(key), ad_(std::move(associated)), out_(&out) {
  sodium_ready();
  // Room for a full chunk plus the one byte that proves more data follows. The buffer never grows
  // past this, so it isn't reallocated and leaves no plaintext in freed memory.
  plain_.reserve(kCipherChunk + 1);
  sealed_.resize(kSealedChunk);
}

EncryptingSink::~EncryptingSink() {
  plain_.resize(plain_.capacity());
  if (!plain_.empty()) sodium_memzero(plain_.data(), plain_.size());
}

// Seals the first n bytes of the buffer under the current counter and passes them on, 16 bytes
// longer than they came. The associated bytes are authenticated but not written. The counter isn't
// advanced here; write does that after a chunk that isn't the last.
bool EncryptingSink::seal(std::size_t n, bool last, StreamFailure& fail) {
  std::uint8_t nonce[24];
  make_nonce(nonce, key_.nonce_prefix, counter_, last);
  unsigned long long clen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed_.data(), &clen, plain_.data(), n,
                                                 reinterpret_cast<const unsigned char*>(ad_.data()), ad_.size(),
                                                 nullptr, nonce, key_.key.data()) != 0) {
    fail = io_text("criptarea a eșuat");
    return false;
  }
  return out_->write(sealed_.data(), static_cast<std::size_t>(clen), fail);
}

bool EncryptingSink::write(const std::uint8_t* data, std::size_t n, StreamFailure& fail) {
  std::size_t off = 0;
  while (off < n) {
    // Fill up to one byte past a chunk: only then is the full chunk known
    // not to be the last one.
    std::size_t room = kCipherChunk + 1 - plain_.size();
    std::size_t take = std::min(room, n - off);
    plain_.insert(plain_.end(), data + off, data + off + take);
    off += take;
    if (plain_.size() > kCipherChunk) {
      if (!open_ || out_ == nullptr) {
        fail = io_text("criptare încheiată");
        return false;
      }
      // The highest counter value is left for a final chunk. Going on from it would wrap to 0 and
      // use a nonce a second time with the same key.
      if (counter_ == 0xFFFFFFFFu) {
        fail = io_text("criptarea a eșuat");
        return false;
      }
      if (!seal(kCipherChunk, false, fail)) return false;
      ++counter_;
      // The extra byte opens the next chunk. After a write of 65,537 bytes one chunk is sealed and
      // one byte stays; after 65,536 nothing is sealed yet.
      std::uint8_t rest = plain_[kCipherChunk];
      sodium_memzero(plain_.data(), kCipherChunk);
      plain_.resize(1);
      plain_[0] = rest;
    }
  }
  return true;
}

// Must be called once, after the last write. It seals whatever is held, from 0 to 65,536 bytes, so
// empty input still yields one chunk of 16 bytes.
bool EncryptingSink::finish(StreamFailure& fail) {
  if (!open_ || out_ == nullptr) {
    fail = io_text("criptare deja încheiată");
    return false;
  }
  bool ok = seal(plain_.size(), true, fail);
  // Closed even when sealing failed, so a second call can't seal again under the same nonce.
  open_ = false;
  plain_.resize(plain_.capacity());
  sodium_memzero(plain_.data(), plain_.size());
  plain_.clear();
  key_.wipe();
  return ok;
}

// ---------------------------------------------------------------- opening

DecryptingStream::DecryptingStream(const DerivedKey& key, std::string associated, BufferedFileReader& in)
    : key_(key), ad_(std::move(associated)), in_(&in) {
  sodium_ready();
}

DecryptingStream::~DecryptingStream() {
  plain_.resize(plain_.capacity());
  if (!plain_.empty()) sodium_memzero(plain_.data(), plain_.size());
  current_.resize(current_.capacity());
  if (!current_.empty()) sodium_memzero(current_.data(), current_.size());
}

// Checks and decrypts one sealed chunk into plain_ and rewinds the read position. A chunk of
// exactly 16 bytes is valid and holds no plaintext; anything shorter can't contain a tag and
// counts as an authentication failure.
bool DecryptingStream::open_chunk(std::vector<std::uint8_t>& chunk, bool last, StreamFailure& fail) {
  auto auth_failed = [&] {
    fail = StreamFailure{StreamFailure::Kind::auth, {}, db::DecryptError{first_}};
    return false;
  };
  if (chunk.size() < kCipherTag) return auth_failed();
  if (!last && counter_ == 0xFFFFFFFFu) return auth_failed();
  std::uint8_t nonce[24];
  make_nonce(nonce, key_.nonce_prefix, counter_, last);
  plain_.resize(chunk.size() - kCipherTag);
  unsigned long long mlen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain_.data(), &mlen, nullptr, chunk.data(), chunk.size(),
                                                 reinterpret_cast<const unsigned char*>(ad_.data()), ad_.size(),
                                                 nonce, key_.key.data()) != 0) {
    plain_.clear();
    return auth_failed();
  }
  plain_.resize(static_cast<std::size_t>(mlen));
  pos_ = 0;
  // Cleared only after a chunk has opened, so a failure on the very first one is still reported as
  // first.
  first_ = false;
  return true;
}

// Hands out at most what is left of the current chunk, so a call may return less than cap. With a
// cap above zero, true and got at 0 means the end of the data.
bool DecryptingStream::read(std::uint8_t* buf, std::size_t cap, std::size_t& got, StreamFailure& fail) {
  got = 0;
  for (;;) {
    if (pos_ < plain_.size()) {
      got = std::min(cap, plain_.size() - pos_);
      std::memcpy(buf, plain_.data() + pos_, got);
      pos_ += got;
      return true;
    }
    if (!more_) return true;
    if (have_ahead_) {
      current_.swap(ahead_);
      have_ahead_ = false;
    } else {
      current_.resize(kSealedChunk);
      std::size_t n = 0;
      if (!in_->read_full(current_.data(), kSealedChunk, n, fail)) return false;
      current_.resize(n);
    }
    // A full-sized chunk may or may not be the last, so the next one is read ahead to find out. If
    // a file is cut right after a full chunk, that chunk is tried with the last flag although it
    // was sealed without it, and the tag fails.
    if (current_.size() == kSealedChunk) {
      ahead_.resize(kSealedChunk);
      std::size_t n = 0;
      if (!in_->read_full(ahead_.data(), kSealedChunk, n, fail)) return false;
      ahead_.resize(n);
      if (!ahead_.empty()) {
        have_ahead_ = true;
        if (!open_chunk(current_, false, fail)) return false;
        ++counter_;
        continue;
      }
    }
    // Reached with a short chunk or a full one with nothing after it. An empty input also lands
    // here and fails for want of a tag.
    if (!open_chunk(current_, true, fail)) return false;
    more_ = false;
    key_.wipe();
  }
}

}  // namespace corvane::transfer
