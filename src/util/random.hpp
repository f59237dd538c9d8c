#pragma once
// Random bytes from the operating system's cryptographic generator.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/result.hpp"

namespace corvane {

// `n` bytes from the kernel's generator (getrandom, else /dev/urandom).
// Fails with code `internal` when neither answers.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t n);

namespace random_detail {
// Fills the whole span or answers false.
using FillFn = std::function<bool(std::uint8_t* out, std::size_t n)>;
// random_bytes over the given sources, tried in order.
Result<std::vector<std::uint8_t>> random_bytes_from(std::size_t n, const std::vector<FillFn>& sources);
}  // namespace random_detail

namespace texts {
extern const i18n::Text kRandomUnavailable;
}

}  // namespace corvane
