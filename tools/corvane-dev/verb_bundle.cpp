// corvane-dev bundle open [--lang ro|en|it|es] [--password-file F] FILE:
// reads a bundle file whole and verifies it. The password is F's whole
// content, unchanged. Prints {"header":<the header as stored>,"entries":
// [{"name":…,"bytes":…},…]} (data.json first, then each file entry in file
// order with its data length), or the error record (exit 1).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "json/escape.hpp"
#include "json/value.hpp"
#include "base/app_error.hpp"
#include "transfer/container.hpp"

namespace corvane::dev {

namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev bundle open %s [--password-file F] FILE\n", kLangUsage);
  return 2;
}

// Parses the manifest and counts each file's bytes.
struct CountingSink final : transfer::EntrySink {
  std::string entries;
  Status take_manifest(std::vector<std::uint8_t>& bytes) override {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::size_t n = bytes.size();
    transfer::staging_wipe(bytes);
    if (!parsed) return transfer::staging_corrupt_manifest();
    add("data.json", n);
    return {};
  }
  Status take_file(std::string_view name, std::uint64_t, const transfer::ByteSource& content) override {
    std::uint64_t total = 0;
    char buf[65536];
    for (;;) {
      CV_TRY(n, content(buf, sizeof buf));
      if (n == 0) break;
      total += n;
    }
    add(name, total);
    return {};
  }
  void add(std::string_view name, std::uint64_t bytes) {
    if (!entries.empty()) entries += ',';
    entries += "{\"name\":";
    json::append_quoted(entries, name);
    entries += ",\"bytes\":" + std::to_string(bytes) + "}";
  }
};

int bundle_verb(const std::vector<std::string>& all) {
  if (all.empty() || all[0] != "open") return usage();
  std::optional<std::string> password;
  std::string file;
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i] == "--lang" && i + 1 < all.size()) {
      if (!lang_option_set(all[++i])) return usage();
    } else if (all[i] == "--password-file" && i + 1 < all.size()) {
      std::ifstream in(all[++i], std::ios::binary);
      if (!in) return usage();
      std::stringstream s;
      s << in.rdbuf();
      password = s.str();
    } else if (file.empty() && all[i].rfind("--", 0) != 0) {
      file = all[i];
    } else {
      return usage();
    }
  }
  if (file.empty()) return usage();
  CountingSink sink;
  auto opened = transfer::container_open(file, password, sink);
  if (!opened) return print_error_record(opened.error());
  // The header as stored: read once more from the verified file.
  std::ifstream in(file, std::ios::binary);
  transfer::ByteSource src = [&in](char* buf, std::size_t cap) -> Result<std::size_t> {
    in.read(buf, static_cast<std::streamsize>(cap));
    return static_cast<std::size_t>(in.gcount());
  };
  auto head = transfer::container_read_header(src);
  if (!head) return print_error_record(head.error());
  std::printf("{\"header\":%s,\"entries\":[%s]}\n", head->raw.c_str(), sink.entries.c_str());
  return 0;
}

const DevVerb reg{"bundle",
                  "open [--lang ro|en|it|es] [--password-file F] FILE: verify a bundle, print its header and entries",
                  bundle_verb};

}  // namespace

}  // namespace corvane::dev
