/*
 * Fills a vector with random bytes by trying getrandom first and /dev/urandom second, stopping at
 * the first source that delivers the whole request. A source answers only true or false, so the
 * cause of a failure isn't passed on and the caller gets one localized error.
 */
#include "util/random.hpp"

#include <cerrno>
#include <cstdio>

#include <sys/random.h>

namespace corvane {

namespace texts {
CORVANE_TEXT(kRandomUnavailable, "random.unavailable",
             "Generatorul de numere aleatoare al sistemului nu a răspuns.",
             "The system's random number generator didn't respond.",
             "Il generatore di numeri casuali del sistema non ha risposto.",
             "El generador de números aleatorios del sistema no ha respondido.");
}  // namespace texts

namespace {

bool fill_getrandom(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes behind the bytes it already has.
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += std::size_t(r);
  }
  return true;
}

bool fill_urandom(std::uint8_t* out, std::size_t n) {
  std::FILE* f = std::fopen("/dev/urandom", "rbe");
  if (!f) return false;
  std::size_t got = std::fread(out, 1, n, f);
  std::fclose(f);
  return got == n;
}

}  // namespace

namespace random_detail {

Result<std::vector<std::uint8_t>> random_bytes_from(std::size_t n, const std::vector<FillFn>& sources) {
  std::vector<std::uint8_t> out(n, 0);
  if (n == 0) return out;
  for (const auto& fill : sources) {
    // Each source starts again at the first byte, overwriting whatever a failed one left.
    if (fill(out.data(), n)) return out;
  }
  return app_error_new(codes::internal, i18n::tr(texts::kRandomUnavailable));
}

}  // namespace random_detail

Result<std::vector<std::uint8_t>> random_bytes(std::size_t n) {
  static const std::vector<random_detail::FillFn> sources{fill_getrandom, fill_urandom};
  return random_detail::random_bytes_from(n, sources);
}

}  // namespace corvane
