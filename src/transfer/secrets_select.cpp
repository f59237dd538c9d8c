#include "transfer/secrets_select.hpp"

#include <sodium.h>

#include <algorithm>

#include "transfer/import_marker.hpp"
#include "util/text.hpp"

namespace corvane::transfer {

namespace {
bool blank(std::string_view value) { return util::trim(value).empty(); }
}  // namespace

SecretEntries export_secrets_select(SecretEntries entries) {
  SecretEntries out;
  out.reserve(entries.size());
  for (auto& [key, value] : entries) {
    const bool chatgpt = key == "chatgpt:host_id" || key == "chatgpt:registration" || key == "provider:chatgpt";
    // What a running import keeps to undo its merge belongs to this computer.
    if (chatgpt || key == kVaultBeforeKey || blank(value)) {
      if (!value.empty()) sodium_memzero(value.data(), value.size());
      continue;
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace corvane::transfer
