/*
 * Keeps a SHA-256 running over a byte stream with OpenSSL's EVP interface, fed by each successful
 * read.
 */
#include "models/transfer/bundle_hashing.hpp"

#include <openssl/evp.h>

namespace corvane::transfer {

// Owns the OpenSSL context, so destroying the unique_ptr frees it. Keeping it here leaves the
// OpenSSL header out of the class's own header.
struct RunningSha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

RunningSha256::RunningSha256() : ctx_(std::make_unique<Ctx>()) {
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}
RunningSha256::~RunningSha256() = default;

void RunningSha256::update(const void* data, std::size_t n) {
  if (n) EVP_DigestUpdate(ctx_->md, data, n);
}

// Finalising ends a context's use for further updates, so a copy is finalised and `update` can go
// on afterwards.
std::array<std::uint8_t, 32> RunningSha256::digest() const {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, ctx_->md);
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy, out.data(), &len);
  EVP_MD_CTX_free(copy);
  return out;
}

Result<std::size_t> bundle_hashing_read(const ByteSource& decoder, RunningSha256& sha, char* buf,
                                        std::size_t cap) {
  // On a read error this returns at once, before the hash is touched.
  CV_TRY(n, decoder(buf, cap));
  // Hashes `n` bytes, not `cap`: the rest of the buffer may hold old data after a short read.
  sha.update(buf, n);
  return n;
}

}  // namespace corvane::transfer
