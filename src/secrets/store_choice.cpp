/*
 * Chooses a secret store through a chain of early returns: environment setting, contents of the
 * key files, then reachability of the keyring. The files are inspected before the keyring is
 * probed, so what they hold decides first. Each fallback to files logs its reason and the folder.
 */
#include "secrets/store_choice.hpp"

#include <cstdlib>

#include "base/data_dirs.hpp"
#include "base/log.hpp"
#include "platform/secret_store_file.hpp"
#include "platform/secret_store_secret_service.hpp"
#include "secrets/vault_records.hpp"

namespace corvane {

namespace {

constexpr std::string_view kLog = "platform/secret_store";  // with the stores' own lines

// Whether the files hold a secret: any entry but a head that holds an empty
// vault (what a read wrote before reads wrote nothing).
Result<bool> holds_secrets(FileSecretStore& files) {
  CV_TRY(names, files.file_names());
  if (names.empty()) return false;
  // Only a lone "vault" entry needs its content read; several entries, or one with another name,
  // already count as secrets.
  if (names.size() > 1 || names.front() != "vault") return true;
  CV_TRY(head_text, files.credential_get("vault"));
  if (!head_text) return false;
  auto head = vault_head_from_text(*head_text);
  // False only for a head that parses to an empty inline map with no chunk index. A head that
  // doesn't parse counts as holding secrets, which keeps the file store chosen.
  return !(head && head->secrets && head->secrets->empty() && !head->chunks);
}

}  // namespace

Result<std::shared_ptr<SecretStore>> secret_store_for_data_folder(const std::filesystem::path& data_folder) {
  // Tests presence, not content: a variable set to an empty string also takes this path, before
  // the data folder is prepared.
  if (std::getenv("CORVANE_SECRET_STORE")) return secret_store_from_env();
  const std::filesystem::path dir = data_dirs_prepare(data_folder).secret_files;
  std::shared_ptr<FileSecretStore> files = FileSecretStore::at(dir);
  Result<bool> held = holds_secrets(*files);
  if (!held) {
    log::warn(kLog,
              "secrete: fișierele de chei din {} nu pot fi citite ({}); cheile rămân acolo, inelul de chei al "
              "sistemului nu e folosit",
              dir.string(), held.error().text());
    return std::shared_ptr<SecretStore>(std::move(files));
  }
  if (*held) {
    log::warn(kLog,
              "secrete: secretele rămân necriptate în fișierele din {}, unde au fost salvate când nu era niciun inel de "
              "chei; inelul de chei al sistemului nu e folosit",
              dir.string());
    return std::shared_ptr<SecretStore>(std::move(files));
  }
  // A value here is the reason the keyring can't be used; no value leads to the keyring store
  // below.
  if (std::optional<std::string> absence = secret_service_absence()) {
    log::warn(kLog,
              "secrete: niciun inel de chei al sistemului nu poate fi folosit ({}); secretele sunt păstrate necriptat în "
              "fișiere din {}",
              *absence, dir.string());
    return std::shared_ptr<SecretStore>(std::move(files));
  }
  return std::shared_ptr<SecretStore>(std::make_shared<SecretServiceStore>());
}

}  // namespace corvane
