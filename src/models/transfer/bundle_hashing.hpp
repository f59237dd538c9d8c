#pragma once
// The reading step under the bundle reader that feeds every decompressed
// byte into the bundle's running SHA-256.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "models/transfer/byte_source.hpp"

namespace corvane::transfer {

class RunningSha256 {
 public:
  RunningSha256();
  ~RunningSha256();
  RunningSha256(const RunningSha256&) = delete;
  RunningSha256& operator=(const RunningSha256&) = delete;

  void update(const void* data, std::size_t n);
  // The digest of everything fed so far (the running state is kept).
  std::array<std::uint8_t, 32> digest() const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Reads from `decoder` into `buf`; on success hashes exactly the bytes read
// and answers their count (0 at the end changes nothing). A read error is
// passed on and nothing is hashed.
Result<std::size_t> bundle_hashing_read(const ByteSource& decoder, RunningSha256& sha, char* buf,
                                        std::size_t cap);

}  // namespace corvane::transfer
