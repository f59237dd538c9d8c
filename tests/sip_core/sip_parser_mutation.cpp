// Feeds the SIP reader mutated messages: every corpus file mutated with a
// fixed seed (bytes flipped, inserted, deleted, duplicated, lines swapped,
// numbers replaced, cut short), read as a datagram and as a stream in
// random pieces, and everything it accepts written back and read again.
// Run under the sanitizers, a crash or a bad access fails the test.
//   sip_parser_mutation --runs N --seed S --corpus DIR
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/sip_reader_check.hpp"

using namespace corvane::sip::stack;

namespace {

const char* const kTokens[] = {"\r\n", "\r\n\r\n", ":", ";", ",", "<", ">", "\"", "@", "[", "]", " ", "\t",
                               "SIP/2.0", "Content-Length: ", "l: 99999999999", "CSeq: 1 ", "%", "%2", "\0",
                               "\xff", "\xc3", "sip:", "tel:", "4294967296", "-1", "Digest ", "nonce=\""};

std::string mutate(std::string s, std::mt19937_64& rng) {
  int steps = 1 + int(rng() % 6);
  for (int i = 0; i < steps; ++i) {
    std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 8) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = char(rng());
        break;
      case 1: s.insert(at, 1, char(rng())); break;
      case 2:
        if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % 16);
        break;
      case 3: {
        const char* t = kTokens[rng() % (sizeof(kTokens) / sizeof(*kTokens))];
        s.insert(at, t[0] ? std::string(t) : std::string(1, '\0'));
        break;
      }
      case 4:
        if (!s.empty() && at < s.size()) {
          std::size_t n = std::min<std::size_t>(s.size() - at, 1 + rng() % 64);
          s.insert(at, s.substr(at, n));
        }
        break;
      case 5: s.resize(at); break;
      case 6: {  // swap two lines
        std::size_t a = s.find("\r\n", at);
        std::size_t b = a == std::string::npos ? a : s.find("\r\n", a + 2);
        if (b != std::string::npos) {
          std::string line = s.substr(a, b - a);
          s.erase(a, b - a);
          s.insert(rng() % (s.size() + 1), line);
        }
        break;
      }
      case 7:
        if (rng() % 16 == 0) s.append(std::size_t(rng() % 70000), char('a' + rng() % 26));
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 20000;
  unsigned long long seed = 1;
  std::string corpus_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::atol(argv[i + 1]);
    if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--corpus") corpus_dir = argv[i + 1];
  }
  std::vector<std::string> corpus;
  for (const auto& e : std::filesystem::directory_iterator(corpus_dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    corpus.push_back(ss.str());
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "no corpus in %s\n", corpus_dir.c_str());
    return 1;
  }
  std::mt19937_64 rng(seed);
  long accepted = 0;
  for (long r = 0; r < runs; ++r) {
    std::string input = mutate(corpus[rng() % corpus.size()], rng);
    auto parsed = sip_parse_datagram(input);
    if (auto* m = std::get_if<SipMessage>(&parsed)) {
      ++accepted;
      check::sip_message_exercise(*m);
    }
    check::sip_stream_exercise(input, [&] { return 1 + std::size_t(rng() % 512); });
  }
  std::printf("%ld runs, %ld accepted, seed %llu\n", runs, accepted, seed);
  return 0;
}
