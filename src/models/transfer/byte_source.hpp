#pragma once
// What a bundle's bytes are read through, as the staging and the hashing
// of its entries both read them.
#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace corvane::transfer {

// Reads up to `cap` bytes into `buf`; 0 at the end of the stream.
using ByteSource = std::function<Result<std::size_t>(char* buf, std::size_t cap)>;

}  // namespace corvane::transfer
