#include "platform/secret_store.hpp"

#include <cstdlib>
#include <system_error>

#include "base/data_dirs.hpp"
#include "base/log.hpp"

#include "platform/secret_store_file.hpp"
#include "platform/secret_store_memory.hpp"
#include "platform/secret_store_secret_service.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kSecretStoreRefused, "secrets.store_refused",
             "Inelul de chei al sistemului a refuzat operația: {}",
             "The system keyring refused the operation: {}",
             "Il portachiavi di sistema ha rifiutato l'operazione: {}",
             "El depósito de claves del sistema ha rechazado la operación: {}");
CORVANE_TEXT(kSecretStoreSpecInvalid, "secrets.store_spec_invalid",
             "Stocarea secretelor „{}” nu este cunoscută (keyring, file:DOSAR sau memory).",
             "The secret store “{}” is not known (keyring, file:FOLDER or memory).",
             "L'archivio dei segreti «{}» non è conosciuto (keyring, file:CARTELLA o memory).",
             "El almacén de secretos «{}» no es conocido (keyring, file:CARPETA o memory).");
}  // namespace texts

AppError secret_store_refused(std::string_view description) {
  return app_error_with_message(codes::secrets, i18n::tr(texts::kSecretStoreRefused, description));
}

Result<std::shared_ptr<SecretStore>> secret_store_open(std::string_view spec) {
  if (spec.empty() || spec == "keyring") {
    return std::shared_ptr<SecretStore>(std::make_shared<SecretServiceStore>());
  }
  if (spec == "memory") return std::shared_ptr<SecretStore>(std::make_shared<MemorySecretStore>());
  constexpr std::string_view kFile = "file:";
  if (spec.substr(0, kFile.size()) == kFile && spec.size() > kFile.size()) {
    CV_TRY(store, FileSecretStore::open(std::string(spec.substr(kFile.size()))));
    log::warn("platform/secret_store",
              "secrete: secretele sunt păstrate necriptat în fișiere din {}, nu în inelul de chei al sistemului (ales de utilizator)",
              store->dir().string());
    return std::shared_ptr<SecretStore>(std::move(store));
  }
  return app_error_invalid_input(i18n::tr(texts::kSecretStoreSpecInvalid, spec));
}

Result<std::shared_ptr<SecretStore>> secret_store_from_env() {
  const char* spec = std::getenv("CORVANE_SECRET_STORE");
  return secret_store_open(spec ? std::string_view(spec) : std::string_view());
}

namespace {

// Whether the folder holds anything (a missing folder holds nothing).
bool holds_entries(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) && !std::filesystem::is_empty(dir, ec) && !ec;
}

}  // namespace

Result<std::shared_ptr<SecretStore>> secret_store_for_data_folder(const std::filesystem::path& data_folder) {
  if (std::getenv("CORVANE_SECRET_STORE")) return secret_store_from_env();
  const std::filesystem::path dir = data_dirs_prepare(data_folder).secret_files;
  if (holds_entries(dir)) {
    CV_TRY(store, FileSecretStore::open(dir));
    log::warn("platform/secret_store",
              "secrete: secretele rămân necriptate în fișierele din {}, unde au fost salvate când nu era niciun inel de "
              "chei; inelul de chei al sistemului nu e folosit",
              dir.string());
    return std::shared_ptr<SecretStore>(std::move(store));
  }
  if (std::optional<std::string> absence = secret_service_absence()) {
    CV_TRY(store, FileSecretStore::open(dir));
    log::warn("platform/secret_store",
              "secrete: niciun inel de chei al sistemului nu poate fi folosit ({}); secretele sunt păstrate necriptat în "
              "fișiere din {}",
              *absence, dir.string());
    return std::shared_ptr<SecretStore>(std::move(store));
  }
  return std::shared_ptr<SecretStore>(std::make_shared<SecretServiceStore>());
}

}  // namespace corvane
