/*
 * Turns text into token ids as a tokenizer.json describes. Loading reads each section into one
 * Impl and refuses kinds it can't reproduce, so an unsupported file fails there and not during
 * encoding. Encoding cuts the raw text at the added tokens, normalises each stretch between them,
 * marks blanks and splits at the marks, then picks the best-scoring pieces of each part by dynamic
 * programming. The template's special tokens and truncation come last, and padding applies only to
 * batches. After loading, the vocabulary stays fixed and only the padding and truncation settings
 * can be changed.
 */
#include "local_models/tokenizer.hpp"

#include <oniguruma.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "json/value.hpp"
#include "util/base64.hpp"

namespace corvane::local_models {

namespace {

using json::Value;

AppError tokenizer_error(std::string message) { return app_error_with_message(codes::provider, std::move(message)); }

// Length from the lead byte alone: 0xE2 has the top bits 1110 and gives 3. It can reach past the
// end when a character is cut off, so callers limit it to the bytes left.
std::size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;  // a stray byte stands alone
}

// SentencePiece's precompiled character map: a darts-clone double-array
// trie of the byte sequences to replace, and the replacements (each ended
// by a zero byte) it points into.
class CharsMap {
 public:
  // The blob holds a 4-byte trie size, the trie units, then the replacement texts. An empty blob
  // gives an empty map, which replaces nothing.
  static Result<CharsMap> from_blob(std::string blob) {
    CharsMap map;
    if (blob.empty()) return map;
    if (blob.size() < 4) return tokenizer_error("Precompiled: precompiled_charsmap is too short");
    std::uint32_t trie_bytes;
    // Copied rather than cast, since the string's bytes need not be aligned for a 32-bit read; the
    // value is taken in the machine's byte order.
    std::memcpy(&trie_bytes, blob.data(), 4);
    // The trie must be whole 4-byte units and fit in the blob. The subtraction can't wrap, as
    // shorter blobs were refused above.
    if (trie_bytes % 4 != 0 || std::size_t(trie_bytes) > blob.size() - 4) {
      return tokenizer_error("Precompiled: precompiled_charsmap has a broken trie");
    }
    map.units_.resize(trie_bytes / 4);
    std::memcpy(map.units_.data(), blob.data() + 4, trie_bytes);
    map.normalized_ = blob.substr(4 + trie_bytes);
    return map;
  }

  bool empty() const { return units_.empty(); }

  // The longest prefix of `s` that the map replaces: its length and the
  // replacement, or length 0.
  std::pair<std::size_t, std::string_view> longest(std::string_view s) const {
    std::pair<std::size_t, std::string_view> best{0, {}};
    if (units_.empty()) return best;
    std::uint32_t pos = 0;
    std::uint32_t unit = units_[0];
    // In the double array a child's place is its parent's base XOR the byte, so `pos` holds a base
    // here and a unit's place after the next XOR.
    pos ^= offset(unit);
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      pos ^= c;
      // Both range checks keep a malformed trie from reading outside the array; the best match so
      // far still counts.
      if (pos >= units_.size()) return best;
      unit = units_[pos];
      // The label keeps bit 31, which marks value units, so such a unit can't be mistaken for a
      // byte from 0 to 255.
      if (label(unit) != c) return best;
      pos ^= offset(unit);
      if (pos >= units_.size()) return best;
      // The value unit sits at the node's base itself, as the child for byte 0.
      if (has_leaf(unit)) {
        const std::uint32_t at = value(units_[pos]);
        if (at < normalized_.size()) {
          const char* start = normalized_.data() + at;
          // A later hit is longer and overwrites the earlier one. The view points into
          // `normalized_`, so it is valid only while the map lives; the length limit covers a last
          // text without its zero byte.
          best = {i + 1, std::string_view(start, ::strnlen(start, normalized_.size() - at))};
        }
      }
    }
    return best;
  }

 private:
  static bool has_leaf(std::uint32_t u) { return ((u >> 8) & 1) == 1; }
  static std::uint32_t value(std::uint32_t u) { return u & ((1u << 31) - 1); }
  static std::uint32_t label(std::uint32_t u) { return u & ((1u << 31) | 0xFF); }
  // Bit 9 shifts the base left by 8 more: upper bits of 3 mean 3 with the bit clear and 768 with
  // it set.
  static std::uint32_t offset(std::uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }

  std::vector<std::uint32_t> units_;
  std::string normalized_;
};

// The library must be set up before a pattern is compiled. Tokenizers loading at the same time
// wait here for the one setup.
void onig_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[1] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// Owns one compiled pattern. Copying is forbidden because two owners would free it twice;
// normalizers share it through a shared_ptr.
struct Regex {
  regex_t* re = nullptr;
  Regex() = default;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex() {
    if (re) onig_free(re);
  }
};

// One normalising step. `kind` decides which fields count: `charsmap` for precompiled, `pattern`
// or `regex` for the two replacements, and `content` for both of these.
struct Normalizer {
  enum class Kind { precompiled, replace_regex, replace_text } kind;
  CharsMap charsmap;
  std::shared_ptr<Regex> regex;
  std::string pattern;  // literal pattern of replace_text
  std::string content;

  // Goes left to right and takes the longest match at each place. Replacements are not scanned
  // again, since only the input position moves.
  std::string apply_charsmap(std::string_view s) const {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
      auto [len, replacement] = charsmap.longest(s.substr(i));
      // Tests the length, not the replacement: an empty replacement is a real match that deletes
      // its bytes.
      if (len > 0) {
        out.append(replacement);
        i += len;
        continue;
      }
      // Copies a whole character, so the next lookup doesn't start in the middle of one.
      const std::size_t n = std::min(utf8_len(static_cast<unsigned char>(s[i])), s.size() - i);
      out.append(s.substr(i, n));
      i += n;
    }
    return out;
  }

  Result<std::string> apply(std::string s) const {
    switch (kind) {
      case Kind::precompiled:
        return charsmap.empty() ? s : apply_charsmap(s);
      case Kind::replace_text: {
        // An empty pattern would be found at the same place again and again, and the loop would
        // not end.
        if (pattern.empty()) return s;
        std::string out;
        std::size_t from = 0;
        // Matches don't overlap: replacing "aa" by "b" turns "aaa" into "ba".
        for (std::size_t at; (at = s.find(pattern, from)) != std::string::npos; from = at + pattern.size()) {
          out.append(s, from, at - from).append(content);
        }
        return out.append(s, from, std::string::npos);
      }
      case Kind::replace_regex: {
        std::string out;
        const auto* start = reinterpret_cast<const OnigUChar*>(s.data());
        const auto* end = start + s.size();
        OnigRegion* region = onig_region_new();
        std::size_t from = 0;
        // The end position is searched too, so a pattern that matches the empty end of the text
        // still applies.
        while (from <= s.size()) {
          // The search begins at `from` but is given the whole text, so anchors and look-behind
          // see what comes before.
          int r = onig_search(regex->re, start, end, start + from, end, region, ONIG_OPTION_NONE);
          if (r == ONIG_MISMATCH) break;
          if (r < 0) {
            onig_region_free(region, 1);
            return tokenizer_error("Replace: the pattern could not be applied");
          }
          const auto b = std::size_t(region->beg[0]);
          const auto e = std::size_t(region->end[0]);
          out.append(s, from, b - from).append(content);
          // Without this step an empty match would repeat at the same place. With `x*` replaced by
          // "-", "ab" becomes "-a-b-".
          if (e == b) {
            // An empty match moves on by one character.
            if (b >= s.size()) {
              from = s.size() + 1;
              break;
            }
            const std::size_t n = std::min(utf8_len(static_cast<unsigned char>(s[b])), s.size() - b);
            out.append(s, b, n);
            from = b + n;
          } else {
            from = e;
          }
        }
        onig_region_free(region, 1);
        // After an empty match at the end `from` is one past the size, where `append` would throw;
        // there is no tail left then.
        if (from <= s.size()) out.append(s, from, std::string::npos);
        return out;
      }
    }
    return s;
  }
};

// A token matched literally in the raw text. `lstrip` and `rstrip` let it swallow the whitespace
// on that side.
struct AddedToken {
  std::string content;
  std::int32_t id = 0;
  bool lstrip = false;
  bool rstrip = false;
};

// The pieces' byte trie as an open-addressed table of (node, byte) -> child.
class PieceTrie {
 public:
  void build(const std::vector<std::string>& pieces) {
    std::size_t bytes = 0;
    for (const auto& p : pieces) bytes += p.size();
    // Each byte adds at most one node, so the table stays at most half full and each probe meets
    // an empty slot. The size is a power of two for the mask: 100 bytes ask for 216 slots and get
    // 256.
    std::size_t cap = 16;
    while (cap < bytes * 2 + 16) cap <<= 1;
    keys_.assign(cap, kEmpty);
    children_.assign(cap, 0);
    // Node 0 is the root and is nobody's child, which frees 0 to mean "no child".
    terminal_.assign(1, -1);
    mask_ = cap - 1;
    for (std::size_t id = 0; id < pieces.size(); ++id) {
      const std::string& p = pieces[id];
      if (p.empty()) continue;
      std::uint32_t node = 0;
      for (unsigned char c : p) {
        std::uint32_t next = child(node, c);
        if (next == 0) {
          next = std::uint32_t(terminal_.size());
          terminal_.push_back(-1);
          insert(node, c, next);
        }
        node = next;
      }
      // Of duplicate pieces the first keeps the place, so the lowest index is the one encoded.
      if (terminal_[node] < 0) terminal_[node] = std::int32_t(id);
    }
  }

  // Calls f(length, piece index) for every piece that begins `s`, shortest first.
  template <class F>
  void prefixes(std::string_view s, F&& f) const {
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      node = child(node, static_cast<unsigned char>(s[i]));
      if (node == 0) return;
      if (terminal_[node] >= 0) f(i + 1, terminal_[node]);
    }
  }

 private:
  // Can't collide with a key, which uses 40 bits at most.
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
  static std::uint64_t key(std::uint32_t node, unsigned char c) { return (std::uint64_t(node) << 8) | c; }
  // The low bits of a product depend only on the low bits of the key, so the shift brings better
  // mixed bits down to where the mask looks.
  static std::size_t hash(std::uint64_t k) { return std::size_t((k * 0x9E3779B97F4A7C15ull) >> 17); }

  std::uint32_t child(std::uint32_t node, unsigned char c) const {
    const std::uint64_t k = key(node, c);
    // Linear probing with wrap-around. Nothing is ever removed, so the first empty slot proves the
    // key absent.
    for (std::size_t i = hash(k) & mask_;; i = (i + 1) & mask_) {
      if (keys_[i] == k) return children_[i];
      if (keys_[i] == kEmpty) return 0;
    }
  }
  // The key must not be in the table yet; `build` asks `child` first.
  void insert(std::uint32_t node, unsigned char c, std::uint32_t next) {
    const std::uint64_t k = key(node, c);
    std::size_t i = hash(k) & mask_;
    while (keys_[i] != kEmpty) i = (i + 1) & mask_;
    keys_[i] = k;
    children_[i] = next;
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> children_;
  std::vector<std::int32_t> terminal_;  // piece index of a node, or -1
  std::size_t mask_ = 0;
};

// Either the place of the text's own tokens or a special token with its ids, which may be several.
struct TemplatePiece {
  bool sequence = false;           // the text's own tokens
  std::vector<std::int32_t> ids;  // a special token's ids
};

std::string kind_of(const Value& v) {
  const std::string* t = json::string_member(v, "type");
  return t ? *t : std::string("?");
}

}  // namespace

// The loaded state behind Tokenizer. The readers below fill it section by section, and the
// encoding methods are const and keep their working data local.
struct Tokenizer::Impl {
  std::vector<AddedToken> added;
  std::vector<Normalizer> normalizers;
  // Metaspace
  std::string replacement = "\xE2\x96\x81";
  bool prepend = true;
  // Narrows `prepend` to the stretch at the very start of the text; it has no effect when
  // `prepend` is false.
  bool prepend_first_only = false;
  bool split = true;
  // Unigram
  std::vector<std::string> pieces;
  std::vector<double> scores;
  std::int32_t unk_id = 0;
  double unk_score = 0;
  PieceTrie trie;
  // Post-processor
  std::vector<TemplatePiece> single;
  bool has_template = false;
  // Ids the template adds around the text, counted while loading so that truncation can leave room
  // for them.
  std::size_t added_count = 0;

  std::optional<TokenizerPadding> padding;
  std::optional<TokenizerTruncation> truncation;

  // Runs the steps in the file's order, each on the previous one's result; the first failure ends
  // the chain.
  Result<std::string> normalize(std::string s) const {
    for (const auto& n : normalizers) {
      auto r = n.apply(std::move(s));
      if (!r) return r.error();
      s = std::move(r).value();
    }
    return s;
  }

  // Viterbi over one pre-token; unknown stretches become one `unk_id`.
  void unigram(std::string_view s, std::vector<std::int32_t>& out) const {
    // The best way found to reach a byte position: its total score, the id of the last piece and
    // where that piece starts.
    struct Node {
      double score = 0;
      std::int32_t id = -1;
      std::int32_t start = -1;  // -1: not reached
    };
    std::vector<Node> best(s.size() + 1);
    // The empty prefix counts as reached, with score 0.
    best[0].start = 0;
    for (std::size_t at = 0; at < s.size();) {
      const std::size_t mblen = std::min(utf8_len(static_cast<unsigned char>(s[at])), s.size() - at);
      if (best[at].start < 0) {
        at += mblen;
        continue;
      }
      const double here = best[at].score;
      bool single_char = false;
      // Extends the best path to here by each piece that begins here. With "a" at -2, "b" at -3
      // and "ab" at -4, the end of "ab" is first reached at -4; "a" then "b" totals -5 and loses.
      trie.prefixes(s.substr(at), [&](std::size_t len, std::int32_t id) {
        Node& target = best[at + len];
        const double candidate = here + scores[std::size_t(id)];
        // On a tie the path found first stays, which is the one whose last piece starts earlier.
        if (target.start < 0 || candidate > target.score) target = {candidate, id, std::int32_t(at)};
        if (len == mblen) single_char = true;
      });
      // When no piece covers exactly this character, the unknown token does. So the next character
      // is always reachable and the walk back can get to the start.
      if (!single_char) {
        Node& target = best[at + mblen];
        const double candidate = here + unk_score;
        if (target.start < 0 || candidate > target.score) target = {candidate, unk_id, std::int32_t(at)};
      }
      at += mblen;
    }
    std::vector<std::int32_t> ids;
    // Follows the start positions from the end, which yields the ids last to first.
    for (std::size_t end = s.size(); end > 0;) {
      const Node& n = best[end];
      if (n.start < 0) break;
      ids.push_back(n.id);
      end = std::size_t(n.start);
    }
    std::reverse(ids.begin(), ids.end());
    // Unknown stretches of one pre-token become one id.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Looks only inside this pre-token: 5, unk, unk, 7 becomes 5, unk, 7, while an unknown at
      // the end of the previous pre-token is kept apart.
      if (i > 0 && ids[i] == unk_id && ids[i - 1] == unk_id) continue;
      out.push_back(ids[i]);
    }
  }

  // Normalises and pre-tokenises one stretch between added tokens.
  Status encode_text(std::string_view text, bool first, std::vector<std::int32_t>& out) const {
    auto normalized = normalize(std::string(text));
    if (!normalized) return normalized.error();
    std::string s = std::move(normalized).value();
    // Returns before the mark is added, so text that normalises to nothing gives no ids.
    if (s.empty()) return {};
    // Blanks become the replacement; the first character gets one in front.
    std::string m;
    m.reserve(s.size() + 8);
    for (char c : s) {
      // Only the plain space is replaced; tabs and line breaks stay as they are unless a
      // normalizer changed them.
      if (c == ' ') m += replacement;
      else m += c;
    }
    // Text that already begins with the mark doesn't get a second one. Writing the mark as _,
    // "hello world" becomes "_hello_world" and splits into "_hello" and "_world".
    if (prepend && (!prepend_first_only || first) && !m.starts_with(replacement)) m.insert(0, replacement);
    auto run = [&](std::string_view piece) {
      if (!piece.empty()) unigram(piece, out);
    };
    if (!split) {
      run(m);
      return {};
    }
    // Each replacement starts a new pre-token.
    std::size_t start = 0;
    // The search starts at 1 so that a leading mark stays with its word. Two blanks in a row make
    // the first mark a pre-token of its own.
    for (std::size_t at = m.find(replacement, 1); at != std::string::npos; at = m.find(replacement, at + 1)) {
      run(std::string_view(m).substr(start, at - start));
      start = at;
    }
    run(std::string_view(m).substr(start));
    return {};
  }

  // Added tokens are looked for before normalising, so they match the text as written and their
  // ids bypass the model.
  Result<std::vector<std::int32_t>> tokens(std::string_view text) const {
    std::vector<std::int32_t> out;
    std::size_t from = 0;
    bool first = true;
    while (from < text.size()) {
      // The leftmost added token, the longest at that place.
      std::size_t at = std::string_view::npos;
      const AddedToken* hit = nullptr;
      for (const auto& a : added) {
        std::size_t p = text.find(a.content, from);
        if (p == std::string_view::npos) continue;
        // `at` starts at the largest value, so the first token found sets `hit`; the length
        // comparison is reached only once `hit` is set.
        if (p < at || (p == at && a.content.size() > hit->content.size())) {
          at = p;
          hit = &a;
        }
      }
      std::size_t stretch_end = hit ? at : text.size();
      std::size_t next = hit ? at + hit->content.size() : text.size();
      // The whitespace before the token is left out of the stretch, but never further back than
      // `from`.
      if (hit && hit->lstrip) {
        while (stretch_end > from && std::isspace(static_cast<unsigned char>(text[stretch_end - 1]))) --stretch_end;
      }
      if (hit && hit->rstrip) {
        while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
      }
      CV_CHECK(encode_text(text.substr(from, stretch_end - from), first, out));
      // Text or an added token before a stretch means that it is no longer the first, which
      // matters to the "first" prepend scheme.
      if (stretch_end > from) first = false;
      if (hit) {
        out.push_back(hit->id);
        first = false;
      }
      // Moves forward in each round, because loading refuses added tokens with empty content.
      from = next;
    }
    return out;
  }

  Result<Encoding> encode(std::string_view text) const {
    CV_TRY(ids, tokens(text));
    if (truncation) {
      // Cuts the text's ids before the template is applied, so closing special tokens survive: a
      // limit of 8 with 2 special ids leaves 6. The comparison prevents an unsigned wrap when the
      // limit is smaller than the count.
      const std::size_t room = truncation->max_length > added_count ? truncation->max_length - added_count : 0;
      if (ids.size() > room) ids.resize(room);
    }
    Encoding e;
    if (has_template) {
      for (const auto& p : single) {
        if (p.sequence) e.ids.insert(e.ids.end(), ids.begin(), ids.end());
        else e.ids.insert(e.ids.end(), p.ids.begin(), p.ids.end());
      }
    } else {
      e.ids = std::move(ids);
    }
    // Still needed when the special ids alone exceed the limit: with a limit of 1 and 2 special
    // ids the room is 0, yet the template yields 2.
    if (truncation && e.ids.size() > truncation->max_length) e.ids.resize(truncation->max_length);
    e.mask.assign(e.ids.size(), 1);
    return e;
  }
};

namespace {

// Nested sequences are flattened into `out` in order. A null section means no normalising.
Status read_normalizer(const Value& v, std::vector<Normalizer>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return tokenizer_error("normalizer: not an object");
  const std::string kind = kind_of(v);
  if (kind == "Sequence") {
    const Value* list = json::member(v, "normalizers");
    if (!list || !list->is_array()) return tokenizer_error("normalizer Sequence: no normalizers list");
    for (const auto& n : *list) CV_CHECK(read_normalizer(n, out));
    return {};
  }
  if (kind == "Precompiled") {
    Normalizer n{Normalizer::Kind::precompiled, {}, {}, {}, {}};
    // A missing or null map leaves an empty one, and the step then returns the text unchanged.
    const Value* map = json::member(v, "precompiled_charsmap");
    if (map && map->is_string()) {
      auto blob = util::base64_decode(map->get_ref<const std::string&>());
      if (!blob) return tokenizer_error("Precompiled: precompiled_charsmap is not base64");
      CV_TRY(charsmap, CharsMap::from_blob(std::move(*blob)));
      n.charsmap = std::move(charsmap);
    } else if (map && !map->is_null()) {
      return tokenizer_error("Precompiled: precompiled_charsmap is not a text");
    }
    out.push_back(std::move(n));
    return {};
  }
  if (kind == "Replace") {
    const Value* pattern = json::member(v, "pattern");
    const std::string* content = json::string_member(v, "content");
    if (!pattern || !pattern->is_object() || !content) return tokenizer_error("Replace: needs pattern and content");
    Normalizer n{Normalizer::Kind::replace_text, {}, {}, {}, *content};
    if (const std::string* text = json::string_member(*pattern, "String")) {
      n.pattern = *text;
    } else if (const std::string* re = json::string_member(*pattern, "Regex")) {
      onig_once();
      n.kind = Normalizer::Kind::replace_regex;
      n.regex = std::make_shared<Regex>();
      OnigErrorInfo info;
      const auto* p = reinterpret_cast<const OnigUChar*>(re->data());
      int r = onig_new(&n.regex->re, p, p + re->size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &info);
      if (r != ONIG_NORMAL) {
        OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(msg, r, &info);
        // Cleared so that the destructor doesn't try to free a pattern that failed to compile.
        n.regex->re = nullptr;
        return tokenizer_error(fmt::format("Replace: bad pattern `{}`: {}", *re, reinterpret_cast<const char*>(msg)));
      }
    } else {
      return tokenizer_error("Replace: pattern is neither String nor Regex");
    }
    out.push_back(std::move(n));
    return {};
  }
  // Refused instead of skipped, since leaving out a step would change the ids without any sign of
  // it.
  return tokenizer_error(fmt::format("unsupported normalizer `{}`", kind));
}

// Unlike the other optional sections, this one may not be null. A sequence is accepted only as a
// wrapper around a single entry.
Status read_pre_tokenizer(const Value& v, Tokenizer::Impl& t) {
  if (v.is_null()) return tokenizer_error("a pre_tokenizer is needed (Metaspace)");
  if (!v.is_object()) return tokenizer_error("pre_tokenizer: not an object");
  const std::string kind = kind_of(v);
  if (kind == "Sequence") {
    const Value* list = json::member(v, "pretokenizers");
    if (!list || !list->is_array() || list->size() != 1) {
      return tokenizer_error("pre_tokenizer Sequence: only one Metaspace is supported");
    }
    return read_pre_tokenizer((*list)[0], t);
  }
  if (kind != "Metaspace") return tokenizer_error(fmt::format("unsupported pre_tokenizer `{}`", kind));
  if (const std::string* r = json::string_member(v, "replacement")) {
    if (r->empty()) return tokenizer_error("Metaspace: empty replacement");
    t.replacement = *r;
  }
  // `add_prefix_space` is consulted only when there is no textual `prepend_scheme`. "first" leaves
  // `prepend` at its default of true and only narrows it.
  if (const Value* scheme = json::member(v, "prepend_scheme"); scheme && scheme->is_string()) {
    const auto& s = scheme->get_ref<const std::string&>();
    if (s == "always") t.prepend = true;
    else if (s == "never") t.prepend = false;
    else if (s == "first") t.prepend_first_only = true;
    else return tokenizer_error(fmt::format("Metaspace: unsupported prepend_scheme `{}`", s));
  } else if (const Value* add = json::member(v, "add_prefix_space"); add && add->is_boolean()) {
    t.prepend = add->get<bool>();
  }
  if (const Value* split = json::member(v, "split"); split && split->is_boolean()) t.split = split->get<bool>();
  return {};
}

Status read_model(const Value& v, Tokenizer::Impl& t) {
  if (!v.is_object()) return tokenizer_error("model: not an object");
  const std::string kind = kind_of(v);
  if (kind != "Unigram") return tokenizer_error(fmt::format("unsupported model `{}`", kind));
  if (const Value* fallback = json::member(v, "byte_fallback"); fallback && fallback->is_boolean() && fallback->get<bool>()) {
    return tokenizer_error("Unigram: byte_fallback is not supported");
  }
  const Value* vocab = json::member(v, "vocab");
  if (!vocab || !vocab->is_array() || vocab->empty()) return tokenizer_error("Unigram: no vocab");
  t.pieces.reserve(vocab->size());
  t.scores.reserve(vocab->size());
  // Ends as the lowest score in the vocabulary. If that is -15.5, an unknown character costs
  // -25.5, which is worse than any single piece.
  double min_score = std::numeric_limits<double>::max();
  for (const auto& entry : *vocab) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) {
      // The number of pieces read so far is the index of the faulty entry.
      return tokenizer_error(fmt::format("Unigram: vocab entry {} is not [piece, score]", t.pieces.size()));
    }
    t.pieces.push_back(entry[0].get<std::string>());
    t.scores.push_back(entry[1].get<double>());
    min_score = std::min(min_score, t.scores.back());
  }
  const Value* unk = json::member(v, "unk_id");
  // Negative ids fail the unsigned test, and the bound keeps `unk_id` a valid index into the
  // vocabulary.
  if (!unk || !unk->is_number_unsigned() || unk->get<std::uint64_t>() >= t.pieces.size()) {
    return tokenizer_error("Unigram: unk_id missing or outside the vocab");
  }
  t.unk_id = std::int32_t(unk->get<std::uint64_t>());
  // As the reference implementation scores a character no piece covers.
  t.unk_score = min_score - 10.0;
  // Built once the list is complete: the trie returns indices into `pieces`, which serve as token
  // ids and as indices into `scores`.
  t.trie.build(t.pieces);
  return {};
}

// Null means no template, and the text's ids are then used as they are.
Status read_post_processor(const Value& v, Tokenizer::Impl& t) {
  if (v.is_null()) return {};
  if (!v.is_object()) return tokenizer_error("post_processor: not an object");
  const std::string kind = kind_of(v);
  if (kind != "TemplateProcessing") return tokenizer_error(fmt::format("unsupported post_processor `{}`", kind));
  const Value* single = json::member(v, "single");
  const Value* specials = json::member(v, "special_tokens");
  if (!single || !single->is_array()) return tokenizer_error("TemplateProcessing: no single template");
  for (const auto& item : *single) {
    TemplatePiece p;
    if (const Value* seq = json::member(item, "Sequence")) {
      const std::string* id = json::string_member(*seq, "id");
      if (!id || *id != "A") return tokenizer_error("TemplateProcessing: the single template takes sequence A only");
      p.sequence = true;
    } else if (const Value* special = json::member(item, "SpecialToken")) {
      const std::string* id = json::string_member(*special, "id");
      // The template names a special token; its ids come from the `special_tokens` table, and a
      // name missing there is an error.
      const Value* entry = id && specials ? json::member(*specials, *id) : nullptr;
      const Value* ids = entry ? json::member(*entry, "ids") : nullptr;
      if (!ids || !ids->is_array()) {
        return tokenizer_error(fmt::format("TemplateProcessing: special token `{}` not defined", id ? *id : "?"));
      }
      for (const auto& n : *ids) {
        if (!n.is_number_unsigned()) return tokenizer_error("TemplateProcessing: special token ids must be numbers");
        p.ids.push_back(std::int32_t(n.get<std::uint64_t>()));
      }
      // Counts ids rather than tokens, because one special token may stand for several.
      t.added_count += p.ids.size();
    } else {
      return tokenizer_error("TemplateProcessing: unknown template piece");
    }
    t.single.push_back(std::move(p));
  }
  t.has_template = true;
  return {};
}

Status read_added(const Value& v, Tokenizer::Impl& t) {
  if (v.is_null()) return {};
  if (!v.is_array()) return tokenizer_error("added_tokens: not a list");
  for (const auto& a : v) {
    const std::string* content = json::string_member(a, "content");
    const Value* id = json::member(a, "id");
    // Empty content is refused because it would match everywhere and keep `tokens` from moving
    // forward.
    if (!content || content->empty() || !id || !id->is_number_unsigned()) {
      return tokenizer_error("added_tokens: each needs id and content");
    }
    AddedToken token{*content, std::int32_t(id->get<std::uint64_t>()), false, false};
    if (const Value* l = json::member(a, "lstrip"); l && l->is_boolean()) token.lstrip = l->get<bool>();
    if (const Value* r = json::member(a, "rstrip"); r && r->is_boolean()) token.rstrip = r->get<bool>();
    t.added.push_back(std::move(token));
  }
  return {};
}

}  // namespace

Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return tokenizer_error("tokenizer.json: " + parsed.error().message);
  const Value& root = parsed.value();
  if (!root.is_object()) return tokenizer_error("tokenizer.json: not an object");
  auto impl = std::make_unique<Impl>();
  // Lives outside the lambda because `part` returns a reference to it. A section that isn't there
  // thus reads as null, and each reader decides whether that is allowed.
  const Value null_value;
  auto part = [&](std::string_view name) -> const Value& {
    const Value* v = json::member(root, name);
    return v ? *v : null_value;
  };
  CV_CHECK(read_added(part("added_tokens"), *impl));
  CV_CHECK(read_normalizer(part("normalizer"), impl->normalizers));
  CV_CHECK(read_pre_tokenizer(part("pre_tokenizer"), *impl));
  CV_CHECK(read_model(part("model"), *impl));
  CV_CHECK(read_post_processor(part("post_processor"), *impl));
  return Tokenizer(std::move(impl));
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is a complete type, as unique_ptr
// needs. A moved-from tokenizer has no Impl and may only be assigned to or destroyed.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

// Added tokens win over vocabulary pieces of the same text. Both are linear scans, so this suits
// occasional lookups rather than encoding.
std::optional<std::int32_t> Tokenizer::token_to_id(std::string_view token) const {
  for (const auto& a : impl_->added) {
    if (a.content == token) return a.id;
  }
  for (std::size_t i = 0; i < impl_->pieces.size(); ++i) {
    if (impl_->pieces[i] == token) return std::int32_t(i);
  }
  return std::nullopt;
}

// Counts the model's pieces only, not the added tokens.
std::size_t Tokenizer::vocab_size() const { return impl_->pieces.size(); }

// Takes effect in `encode_batch` only; none turns padding off.
void Tokenizer::set_padding(std::optional<TokenizerPadding> padding) { impl_->padding = padding; }
void Tokenizer::set_truncation(std::optional<TokenizerTruncation> truncation) { impl_->truncation = truncation; }

Result<Encoding> Tokenizer::encode(std::string_view text) const { return impl_->encode(text); }

// One text that fails makes the whole batch fail.
Result<std::vector<Encoding>> Tokenizer::encode_batch(const std::vector<std::string>& texts) const {
  std::vector<Encoding> out;
  out.reserve(texts.size());
  std::size_t longest = 0;
  for (const auto& t : texts) {
    CV_TRY(e, impl_->encode(t));
    longest = std::max(longest, e.ids.size());
    out.push_back(std::move(e));
  }
  if (impl_->padding) {
    for (auto& e : out) {
      // Pads on the right to the longest of this batch: with lengths 3 and 5 the first gets two
      // pad ids, masked 0 to tell them from real tokens.
      e.ids.resize(longest, impl_->padding->pad_id);
      e.mask.resize(longest, 0);
    }
  }
  return out;
}

// Runs the normalizers alone, without splitting at added tokens or marking blanks.
Result<std::string> Tokenizer::normalize(std::string_view text) const { return impl_->normalize(std::string(text)); }

}  // namespace corvane::local_models
