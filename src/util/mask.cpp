#include "util/mask.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace corvane {

std::string phone_mask(std::string_view number) {
  std::string_view t = util::trim(number);
  if (t.empty()) return {};
  std::string digits;
  for (char c : t) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::size_t n = digits.size();
  // Not a number to shorten: shown as it came. This is display text (the
  // call history, notifications, after-call payloads); a log line escapes
  // it where it writes it.
  if (n < 6) return std::string(t);
  const bool plus = t.front() == '+';
  std::string out;
  if (plus && n == 11 && digits.starts_with("40")) {
    out = "+40 ";
    out.append(digits, 2, 3);
    out += " *** ";
    out.append(digits, 8, 3);
    return out;
  }
  if (plus) out += '+';
  out.append(digits, 0, std::min<std::size_t>(n - 3, 5));
  out += " *** ";
  out.append(digits, n - 3, 3);
  return out;
}

std::string secret_mask(std::string_view secret) {
  static constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
  std::string_view t = util::trim(secret);
  std::string out(kBullets);
  const std::size_t n = util::utf8_length(t);
  if (n <= 7) return out;
  std::size_t start = 0;
  for (std::size_t skipped = 0; skipped < n - 4; ++skipped) start += util::utf8_next(t, start).size;
  // Bad bytes are written as U+FFFD so the masked text is always valid UTF-8.
  for (std::size_t i = start; i < t.size();) {
    util::Utf8Char c = util::utf8_next(t, i);
    if (c.valid) {
      out.append(t.substr(i, c.size));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += c.size;
  }
  return out;
}

namespace {

constexpr std::string_view kEchoBullets = "\u2022\u2022\u2022\u2022";
constexpr std::size_t kEchoRun = 8;
constexpr std::size_t kEchoFoldedRun = 12;

// Whether `text` holds a run of `run` of the secret's characters in a row.
bool holds_run(std::string_view text, std::string_view secret, std::size_t run) {
  for (std::size_t j = 0; j + run <= secret.size(); ++j) {
    if (text.find(secret.substr(j, run)) != std::string_view::npos) return true;
  }
  return false;
}

// Letters and digits only, folded to lower case: a key spaced out, cut by
// dashes or written in capitals reads the same.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// A text as a peer may have wrapped the key in it, with the span of the
// original text each of its bytes came from: masking a run of the key
// found in a decoded layer masks the escapes it was written with.
struct Layer {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> from;  // [begin, end) in the original, per byte
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// The named HTML entities of the characters a key is written with.
constexpr std::pair<std::string_view, char> kEntities[] = {
    {"excl", '!'},  {"quot", '"'},  {"QUOT", '"'},   {"num", '#'},    {"dollar", '$'}, {"percnt", '%'},
    {"amp", '&'},   {"AMP", '&'},   {"apos", '\''}, {"lpar", '('},   {"rpar", ')'},   {"ast", '*'},
    {"midast", '*'}, {"plus", '+'}, {"comma", ','},  {"hyphen", '-'}, {"dash", '-'},   {"period", '.'},
    {"sol", '/'},   {"colon", ':'}, {"semi", ';'},   {"lt", '<'},     {"LT", '<'},     {"equals", '='},
    {"gt", '>'},    {"GT", '>'},    {"quest", '?'},  {"commat", '@'}, {"lsqb", '['},   {"lbrack", '['},
    {"bsol", '\\'}, {"rsqb", ']'}, {"rbrack", ']'}, {"Hat", '^'},   {"lowbar", '_'}, {"UnderBar", '_'},
    {"grave", '`'}, {"lcub", '{'},  {"lbrace", '{'}, {"verbar", '|'}, {"vert", '|'},   {"rcub", '}'},
    {"rbrace", '}'}, {"nbsp", ' '}, {"Tab", '\t'},
};

// The escape at `i` of `t`, if one is there: its length and what it
// stands for. Percent-encoding (%XX), HTML's entities (named, &#45; and
// &#x2D;, the ";" left out as browsers allow) and JSON's escapes (\u002f
// and \/, \\ ...).
std::optional<std::pair<std::size_t, std::string>> escape_at(std::string_view t, std::size_t i) {
  const char c = t[i];
  if (c == '%' && i + 2 < t.size() && hex_value(t[i + 1]) >= 0 && hex_value(t[i + 2]) >= 0) {
    return std::pair{std::size_t(3), std::string(1, static_cast<char>(hex_value(t[i + 1]) * 16 + hex_value(t[i + 2])))};
  }
  if (c == '&' && i + 1 < t.size() && t[i + 1] == '#') {
    const bool hex = i + 2 < t.size() && (t[i + 2] == 'x' || t[i + 2] == 'X');
    std::size_t k = i + (hex ? 3 : 2);
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; k < t.size() && digits < 8; ++k, ++digits) {
      const int d = hex ? hex_value(t[k]) : (t[k] >= '0' && t[k] <= '9' ? t[k] - '0' : -1);
      if (d < 0) break;
      value = value * (hex ? 16 : 10) + std::uint32_t(d);
    }
    if (digits == 0 || value > 0x10FFFF) return std::nullopt;
    if (k < t.size() && t[k] == ';') ++k;
    std::string out;
    util::utf8_append(out, value);
    return std::pair{k - i, std::move(out)};
  }
  if (c == '&') {
    for (const auto& [name, ch] : kEntities) {
      if (t.substr(i + 1, name.size()) != name) continue;
      std::size_t k = i + 1 + name.size();
      if (k < t.size() && t[k] == ';') ++k;
      return std::pair{k - i, std::string(1, ch)};
    }
    return std::nullopt;
  }
  if (c == '\\' && i + 1 < t.size()) {
    const char e = t[i + 1];
    if (e == 'u' && i + 5 < t.size()) {
      std::uint32_t value = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int d = hex_value(t[k]);
        if (d < 0) return std::nullopt;
        value = value * 16 + std::uint32_t(d);
      }
      std::string out;
      util::utf8_append(out, value);
      return std::pair{std::size_t(6), std::move(out)};
    }
    constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    if (const auto at = kFrom.find(e); at != std::string_view::npos) return std::pair{std::size_t(2), std::string(1, kTo[at])};
  }
  return std::nullopt;
}

Layer layer_of(std::string_view text) {
  Layer l{std::string(text), {}};
  l.from.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) l.from.emplace_back(i, i + 1);
  return l;
}

// Every escape of `in` decoded once; none when it holds no escape.
std::optional<Layer> unwrapped(const Layer& in) {
  Layer out;
  bool changed = false;
  const std::string_view t = in.text;
  for (std::size_t i = 0; i < t.size();) {
    if (auto e = escape_at(t, i)) {
      const std::pair span{in.from[i].first, in.from[i + e->first - 1].second};
      for (char b : e->second) {
        out.text += b;
        out.from.push_back(span);
      }
      i += e->first;
      changed = true;
    } else {
      out.text += t[i];
      out.from.push_back(in.from[i]);
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

// The text as it is, then decoded again and again (a URL inside a URL, an
// entity inside JSON text), as deep as a peer plausibly wraps it.
std::vector<Layer> layers_of(std::string_view text) {
  constexpr std::size_t kDepth = 4;
  std::vector<Layer> out{layer_of(text)};
  while (out.size() <= kDepth) {
    auto next = unwrapped(out.back());
    if (!next) break;
    out.push_back(std::move(*next));
  }
  return out;
}

// Whether a layer holds a run of the folded secret (or of it reversed) as
// long as kEchoFoldedRun, or the whole of a shorter one, with any of its
// letters not `masked` (bytes of the original; none when null). Longer
// than a run as it is: folded, a key's letters meet words of the text
// more often (a test key holding the provider's name).
bool folded_left(const Layer& layer, const std::string& secret, const std::vector<bool>* masked) {
  if (secret.empty()) return false;
  std::string t;
  std::vector<std::size_t> at;  // each folded letter's byte in the layer
  for (std::size_t i = 0; i < layer.text.size(); ++i) {
    const auto c = static_cast<unsigned char>(layer.text[i]);
    if (!std::isalnum(c)) continue;
    t += static_cast<char>(std::tolower(c));
    at.push_back(i);
  }
  const std::size_t run = std::min(kEchoFoldedRun, secret.size());
  const std::string reversed(secret.rbegin(), secret.rend());
  const auto left = [&](std::size_t p) {
    if (!masked) return true;
    for (std::size_t k = p; k < p + run; ++k) {
      const auto [b, e] = layer.from[at[k]];
      for (std::size_t r = b; r < e; ++r) {
        if (!(*masked)[r]) return true;
      }
    }
    return false;
  };
  for (const std::string* s : {&secret, &reversed}) {
    for (std::size_t j = 0; j + run <= s->size(); ++j) {
      const std::string_view piece = std::string_view(*s).substr(j, run);
      for (auto p = t.find(piece); p != std::string::npos; p = t.find(piece, p + 1)) {
        if (left(p)) return true;
      }
    }
  }
  return false;
}

bool holds_folded(std::string_view text, const std::string& secret) {
  return folded_left(layer_of(text), secret, nullptr);
}

// The bytes of every run of Base64 (either alphabet) in `text`, decoded
// leniently from each of its first four characters, one after another.
std::string base64_unwrapped(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i;
    while (end < text.size() && value(text[end]) >= 0) ++end;
    for (std::size_t from = i; from < std::min(i + 4, end); ++from) {
      std::uint32_t bits = 0;
      int have = 0;
      for (std::size_t k = from; k < end; ++k) {
        bits = (bits << 6) | std::uint32_t(value(text[k]));
        have += 6;
        if (have >= 8) {
          have -= 8;
          out += static_cast<char>((bits >> have) & 0xFF);
        }
      }
      out += ' ';
    }
    i = end == i ? i + 1 : end;
  }
  return out;
}

}  // namespace

bool secret_echo_found(std::string_view text, std::string_view secret) {
  secret = util::trim(secret);
  if (secret.empty()) return false;
  const std::string key = folded(secret);
  const std::size_t run = std::min(kEchoRun, secret.size());
  // As it is and each layer under its escapes (percent-encoded, HTML
  // entities, JSON escapes, nested), and in Base64 (a Basic header, a
  // token), each also spaced, cased or reversed.
  for (const Layer& layer : layers_of(text)) {
    const std::string decoded = base64_unwrapped(layer.text);
    for (const std::string_view form : {std::string_view(layer.text), std::string_view(decoded)}) {
      if (holds_run(form, secret, run) || holds_folded(form, key)) return true;
    }
  }
  return false;
}

std::string secret_echo_mask(std::string_view text, std::string_view secret) {
  secret = util::trim(secret);
  if (secret.empty()) return std::string(text);
  // Runs of the key as it is go, in the text and under each of its layers,
  // with the escapes they were written in; a short key goes whole.
  const std::size_t run = std::min(kEchoRun, secret.size());
  std::vector<bool> masked(text.size(), false);
  for (const Layer& layer : layers_of(text)) {
    const std::string_view t = layer.text;
    if (secret.size() < run || t.size() < run) continue;
    for (std::size_t i = 0; i + run <= t.size();) {
      // The longest run of the secret that starts here.
      std::size_t longest = 0;
      for (std::size_t j = 0; j + run <= secret.size(); ++j) {
        std::size_t n = 0;
        while (i + n < t.size() && j + n < secret.size() && t[i + n] == secret[j + n]) ++n;
        longest = std::max(longest, n);
      }
      if (longest < run) {
        ++i;
        continue;
      }
      for (std::size_t k = layer.from[i].first; k < layer.from[i + longest - 1].second; ++k) masked[k] = true;
      i += longest;
    }
  }
  // Judged against the whole text: a spaced, cased or reversed form of the
  // key anywhere in it or under its escapes must be masked to its last
  // letter, not merely cut into pieces too short to be found again.
  const std::string key = folded(secret);
  for (const Layer& layer : layers_of(text)) {
    if (folded_left(layer, key, &masked)) return std::string(kEchoBullets);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!masked[i]) {
      out += text[i++];
      continue;
    }
    out += kEchoBullets;
    while (i < text.size() && masked[i]) ++i;
  }
  // Any other form of it left: none of the text is kept.
  if (secret_echo_found(out, secret)) return std::string(kEchoBullets);
  return out;
}

bool header_value_is_masked(std::string_view value) {
  return value.substr(0, 12) == "\u2022\u2022\u2022\u2022";
}

}  // namespace corvane
