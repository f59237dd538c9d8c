/*
 * Decides whether a speech transcript is fit to use and words the warning for a doubtful one.
 * transcript_plausibility runs its tests in a fixed order and the first hit decides: no letter or
 * digit, a phantom phrase, foreign letters, repetition, then the recogniser's score. The phantom
 * test compares folded words with a table, and the repetition test measures how well the text
 * compresses. What stays between calls is a mutex-guarded pool of zlib streams, so several threads
 * can measure at once.
 */
#include "util/plausibility.hpp"

#include <unicode/uchar.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane::engine {
namespace {

// Entries are compared with words joined by single spaces, so they must hold no punctuation; an
// apostrophe separates words, hence "per l attenzione".
constexpr std::array<std::string_view, 30> kPhantoms = {
    "multumim pentru vizionare",
    "va multumim pentru vizionare",
    "sa va multumim pentru vizionare",
    "multumesc pentru vizionare",
    "va multumesc pentru vizionare",
    "nu uitati sa va abonati",
    "abonati va",
    "abonati va la canal",
    "va rog sa va abonati",
    "subtitrare",
    "subtitrarea",
    "subtitrari",
    "subtitrat de",
    "traducerea si adaptarea",
    "ne vedem la urmatoarea mea reteta",
    "ne vedem in urmatorul video",
    "thank you for watching",
    "thanks for watching",
    "please subscribe",
    "subtitles by the amara org community",
    "amara org",
    "grazie per la visione",
    "grazie per l attenzione",
    "sottotitoli creati dalla comunita amara org",
    "sottotitoli a cura di qtss",
    "iscriviti al canale",
    "gracias por ver el video",
    "subtitulos realizados por la comunidad de amara org",
    "subtitulado por la comunidad de amara org",
    "suscribete al canal",
};

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // U+00AA is the first alphabetic character above ASCII, so lower code points skip the ICU
  // lookup.
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return c >= 0xB2 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::u32string_view allowed_letters(std::uint8_t language) {
  switch (language) {
    case 0:
      return U"ăâîșşțţĂÂÎȘŞȚŢ";
    case 2:
      return U"àèéìíòóùúÀÈÉÌÍÒÓÙÚ";
    case 3:
      return U"áéíóúüñÁÉÍÓÚÜÑ";
    default:
      // Code 1 and unknown codes get no extra letters, so "é" is foreign there.
      return U"";
  }
}

}  // namespace

ForeignLetters foreign_letter_share(std::string_view text, std::uint8_t language) {
  ForeignLetters out;
  if (language == 4) return out;
  const std::u32string_view allowed = allowed_letters(language);
  std::size_t total = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = util::utf8_next(text, i);
    i += c.size;
    // An invalid byte decodes to U+FFFD, which is no letter, so it enters neither count.
    if (!is_letter(c.code)) continue;
    ++total;
    if (c.code >= 0x80 && allowed.find(c.code) == std::u32string_view::npos) ++out.count;
  }
  if (total > 0) out.share = static_cast<float>(out.count) / static_cast<float>(total);
  return out;
}

bool is_known_phantom(std::string_view text) {
  const std::string folded = util::fold(text);
  std::string words;
  bool in_word = false;
  for (std::size_t i = 0; i < folded.size();) {
    const auto c = util::utf8_next(folded, i);
    if (is_letter(c.code) || is_digit(c.code)) {
      if (!in_word && !words.empty()) words += ' ';
      in_word = true;
      words.append(folded, i, c.size);
    } else {
      in_word = false;
    }
    i += c.size;
  }
  if (words.empty()) return true;
  for (auto phrase : kPhantoms) {
    if (words == phrase) return true;
    // Up to 12 extra bytes are tolerated: "thanks for watching" has 19, so "thanks for watching
    // everyone" with 28 still matches, while a long sentence quoting the phrase doesn't.
    if (words.size() <= phrase.size() + 12 && words.find(phrase) != std::string::npos) return true;
  }
  return false;
}

namespace {

// A gzip deflate stream (level 6, 32 KB window) kept for reuse: setting one
// up allocates and clears about 256 KB, far more than compressing a reply,
// so finished streams wait in a small pool and are reset for the next text.
struct Deflater {
  z_stream zs{};
  bool ready = false;
  // Adding 16 to the window bits selects the gzip wrapper, whose 18 bytes repetition_ratio
  // subtracts again.
  Deflater() { ready = deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
  // The state inside zlib points back at zs, so a Deflater must stay at one address; the pool
  // passes it around by unique_ptr.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

class DeflaterPool {
 public:
  std::unique_ptr<Deflater> take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto d = std::move(idle_.back());
        idle_.pop_back();
        return d;
      }
    }
    // Set up outside the lock, so other threads don't wait for the allocation.
    return std::make_unique<Deflater>();
  }
  void give_back(std::unique_ptr<Deflater> d) {
    // A stream that can't be reset, or that exceeds kKept, is freed with its unique_ptr instead of
    // being pooled.
    if (!d->ready || deflateReset(&d->zs) != Z_OK) return;
    std::lock_guard lock(mu_);
    if (idle_.size() < kKept) idle_.push_back(std::move(d));
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::mutex mu_;
  std::vector<std::unique_ptr<Deflater>> idle_;
};

DeflaterPool& deflater_pool() {
  static DeflaterPool pool;
  return pool;
}

}  // namespace

float repetition_ratio(std::string_view text) {
  if (text.size() < 24) return 1.0f;
  DeflaterPool& pool = deflater_pool();
  std::unique_ptr<Deflater> d = pool.take();
  if (!d->ready) return 1.0f;
  z_stream& zs = d->zs;
  // With at least deflateBound bytes of room, a single Z_FINISH call can complete the stream.
  std::vector<unsigned char> out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // Read before give_back, which resets the counter and takes the object that zs refers to.
  const std::size_t compressed = zs.total_out;
  pool.give_back(std::move(d));
  if (rc != Z_STREAM_END) return 1.0f;
  // If 90 bytes compress to 48, the divisor is 30 and the ratio 3.0. The comparison keeps the
  // unsigned subtraction from wrapping.
  const std::size_t divisor = std::max<std::size_t>(compressed > 18 ? compressed - 18 : 0, 1);
  return static_cast<float>(text.size()) / static_cast<float>(divisor);
}

TranscriptVerdict transcript_plausibility(std::string_view text, std::uint8_t origin_kind, float score,
                                          std::uint32_t tokens, std::uint8_t language) {
  text = util::trim(text);
  bool content = false;
  for (std::size_t i = 0; i < text.size() && !content;) {
    const auto c = util::utf8_next(text, i);
    content = is_letter(c.code) || is_digit(c.code);
    i += c.size;
  }
  if (!content) return TranscriptVerdict::no_content;
  if (is_known_phantom(text)) return TranscriptVerdict::no_content;
  const ForeignLetters foreign = foreign_letter_share(text, language);
  // One foreign letter among ten (0.1) passes, one among five (0.2) doesn't, and two are too many
  // in a text of any length.
  if (foreign.count > 1 || foreign.share > 0.15f) return TranscriptVerdict::foreign_letters;
  if (repetition_ratio(text) > 2.4f) return TranscriptVerdict::repetitive;
  if (origin_kind == 1) {
    // Short transcripts are allowed a lower mean: a score of -1.2 fails with five tokens but
    // passes with three.
    const float threshold = tokens >= 4 ? -0.9f : -1.5f;
    if (score < threshold) return TranscriptVerdict::low_confidence;
  }
  return TranscriptVerdict::clear;
}

std::string unclear_transcript_marker(std::string_view text, std::uint8_t language) {
  text = util::trim(text);
  // The text is passed as an argument, so braces in it aren't read as format fields. Code 0 and
  // unknown codes share the Romanian wording.
  switch (language) {
    case 1:
      return fmt::format("[Unclear audio — the transcription is probably wrong: \"{}\"]", text);
    case 2:
      return fmt::format("[Audio poco chiaro — la trascrizione è probabilmente sbagliata: «{}»]", text);
    case 3:
      return fmt::format("[Audio poco claro — la transcripción probablemente es errónea: «{}»]", text);
    default:
      return fmt::format("[Replică neclară — transcrierea e probabil greșită: „{}”]", text);
  }
}

}  // namespace corvane::engine
