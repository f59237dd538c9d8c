// The reader of tokenizer.json. A tokenizer it loads encodes a text taken
// from the input's end, within the truncation it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "local_models/tokenizer.hpp"

using namespace corvane::local_models;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The JSON, then after a NUL byte the text to encode (a fixed one without it).
  const auto nul = input.find('\0');
  const std::string_view text = nul == std::string_view::npos ? "Bună ziua, aș vrea o programare." : input.substr(nul + 1);
  auto tokenizer = Tokenizer::from_json(input.substr(0, nul));
  if (!tokenizer.ok()) return 0;
  tokenizer.value().set_truncation(TokenizerTruncation{16});
  auto encoded = tokenizer.value().encode(text);
  if (encoded.ok() && (encoded.value().ids.size() > 16 || encoded.value().ids.size() != encoded.value().mask.size())) {
    std::fprintf(stderr, "an encoding of %zu tokens past a truncation of 16\n", encoded.value().ids.size());
    std::abort();
  }
  return 0;
}
