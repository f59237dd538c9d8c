#include "transfer/vault_undo.hpp"

#include <openssl/crypto.h>

#include <functional>

#include "json/value.hpp"
#include "base/log.hpp"
#include "transfer/import_marker.hpp"
#include "util/text.hpp"

namespace corvane::transfer {

namespace {

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// Changes a copy of the whole vault and saves it in one write when it
// changed; the copy is wiped afterwards.
Status vault_edit(const SecretVault& vault, const std::function<void(SecretMap&)>& edit) {
  CV_TRY(map, secrets_export_all(vault));
  SecretMap next = map;
  edit(next);
  Status saved = next == map ? Status{} : secrets_replace_all(vault, next);
  for (auto* m : {&map, &next}) {
    for (auto& [key, value] : *m) wipe(value);
  }
  return saved;
}

}  // namespace

Status vault_merge_noting_before(const SecretVault& vault, const SecretMap& secrets) {
  return vault_edit(vault, [&](SecretMap& map) {
    json::Value before = json::Value::object();
    bool changed = false;
    for (const auto& [name, value] : secrets) {
      if (name == kVaultBeforeKey || util::trim(value).empty()) continue;
      auto it = map.find(name);
      if (it != map.end() && it->second == value) continue;
      if (!before.contains(name)) before[name] = it == map.end() ? json::Value(nullptr) : json::Value(it->second);
      map.insert_or_assign(name, value);
      changed = true;
    }
    if (!changed) return;
    std::string text = json::dump(before);
    map.insert_or_assign(std::string(kVaultBeforeKey), text);
    wipe(text);
    for (auto it = before.begin(); it != before.end(); ++it) {
      if (it->is_string()) wipe(it->get_ref<std::string&>());
    }
  });
}

Status vault_merge_undo(const SecretVault& vault) {
  return vault_edit(vault, [](SecretMap& map) {
    auto it = map.find(std::string(kVaultBeforeKey));
    if (it == map.end()) return;
    auto before = json::parse(it->second);
    if (!before || !before->is_object()) {
      // A kept entry that doesn't read cannot be undone; it goes.
      log::error("transfer::bundle", "import: valorile vechi ale seifului nu pot fi citite");
      map.erase(it);
      return;
    }
    map.erase(it);
    for (auto v = before->begin(); v != before->end(); ++v) {
      if (v->is_string()) {
        map.insert_or_assign(v.key(), v->get<std::string>());
        wipe(v->get_ref<std::string&>());
      } else {
        map.erase(v.key());
      }
    }
  });
}

// Through the whole vault, not the masked index: a crash between the vault's
// save and its index's would hide the entry from the index.
Status vault_merge_keep(const SecretVault& vault) {
  return vault_edit(vault, [](SecretMap& map) { map.erase(std::string(kVaultBeforeKey)); });
}

}  // namespace corvane::transfer
