// The alert channels' local work on every send: the SMS form of a
// 1,000-character text (target 20 µs), building the signed Web2SMS request
// (target 50 µs) and reading a Bot API reply (target 20 µs).
#include <benchmark/benchmark.h>

#include "alerts/sms.hpp"
#include "alerts/telegram.hpp"

namespace {

using namespace corvane;

std::string thousand_characters() {
  // Romanian letters, dashes, quotes and ellipses among plain ones.
  const std::string piece = "Corvane: apelurile dau eroare – „Ascultă” șterge ţara… ";
  std::string out;
  std::size_t chars = 0;
  while (chars < 1000) {
    for (std::size_t i = 0; i < piece.size() && chars < 1000;) {
      const unsigned char b = static_cast<unsigned char>(piece[i]);
      const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      out.append(piece, i, len);
      i += len;
      ++chars;
    }
  }
  return out;
}

void BM_Transliterate(benchmark::State& state) {
  const std::string text = thousand_characters();
  for (auto _ : state) benchmark::DoNotOptimize(alerts::sms_text_transliterate(text));
}
BENCHMARK(BM_Transliterate)->Unit(benchmark::kMicrosecond);

void BM_Web2SmsRequestBuild(benchmark::State& state) {
  const alerts::Web2SmsService config{"https://www.web2sms.ro", "KEY0123456789", "secret-key-of-the-account",
                                      "Corvane"};
  const std::string text = alerts::sms_text_transliterate(
      "Corvane: apelurile dau eroare. Cheie API respinsă sau lipsă la Deepgram (pasul Ascultă).");
  for (auto _ : state) {
    benchmark::DoNotOptimize(alerts::web2sms_request_build(config, "1767225600", "+40722000111", text));
  }
}
BENCHMARK(BM_Web2SmsRequestBuild)->Unit(benchmark::kMicrosecond);

void BM_TelegramReplyRead(benchmark::State& state) {
  const std::string body =
      R"({"ok":true,"result":{"message_id":4711,"from":{"id":7000001,"is_bot":true,"first_name":"Corvane",)"
      R"("username":"corvane_test_bot"},"chat":{"id":2222,"first_name":"Ana","last_name":"Pop","type":"private"},)"
      R"("date":1767225600,"text":"Corvane: calls are failing. API key rejected or missing at Deepgram."}})";
  for (auto _ : state) benchmark::DoNotOptimize(alerts::telegram_reply_read(200, body));
}
BENCHMARK(BM_TelegramReplyRead)->Unit(benchmark::kMicrosecond);

}  // namespace
