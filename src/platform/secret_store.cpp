/*
 * Turns a textual store spec into one of three store implementations, handed back through the
 * shared base type so that callers need not know which one they hold. The environment lookup only
 * fetches the spec; the parsing and the choice happen in one place. A spec that fits no form ends
 * as an invalid input error that quotes it.
 */
#include "platform/secret_store.hpp"

#include <cstdlib>
#include <system_error>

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
  // The size test refuses a bare "file:", which names no folder and falls through to the invalid
  // spec error. "file:/a/b" passes and opens "/a/b", the text after the first five characters.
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
  // An unset variable gives a null pointer, which a string_view must not be built from; the empty
  // view stands for it and selects the keyring.
  return secret_store_open(spec ? std::string_view(spec) : std::string_view());
}

}  // namespace corvane
