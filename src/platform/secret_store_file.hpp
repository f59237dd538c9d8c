#pragma once
// Secrets kept as private files in a folder instead of the desktop keyring:
// the user chose it, or the machine has no keyring (see secret_store.hpp).
// The folder is mode 0700, every entry one file of mode 0600 written
// atomically (temporary file, fsync, rename). The values are not encrypted,
// which whoever opens the store says in the log, with why it was chosen.
// Every failure names the folder, in the interface language.
#include <filesystem>
#include <vector>

#include "platform/secret_store.hpp"

namespace corvane {

class FileSecretStore : public SecretStore {
 public:
  // Creates the folder (mode 0700) when missing and narrows its mode to 0700
  // when it is wider.
  static Result<std::shared_ptr<FileSecretStore>> open(std::filesystem::path dir);
  // The store in `dir` without touching it: the folder is made at the first
  // write, and every operation checks it first (a missing folder holds
  // nothing; one that is not a folder, or open to others and not ours, fails
  // the operation).
  static std::shared_ptr<FileSecretStore> at(std::filesystem::path dir);

  Result<std::optional<std::string>> credential_get(std::string_view name) override;
  Status credential_set(std::string_view name, std::string_view text) override;
  Status credential_delete(std::string_view name) override;

  // The file names of the entries (temporary files left out); none when the
  // folder is missing, an error when it cannot be listed.
  Result<std::vector<std::string>> file_names() const;

  const std::filesystem::path& dir() const { return dir_; }
  // File name of an entry: entry names are free text, so every byte outside
  // [A-Za-z0-9_.-] (and a leading '.') is written as %XX.
  static std::string file_name(std::string_view entry);

 private:
  explicit FileSecretStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The folder as an operation needs it; `create` makes a missing one.
  Status folder_check(bool create) const;
  AppError failure(std::string_view what, int err) const;
  std::filesystem::path dir_;
};

// The `secrets` error of the file store in `dir`; `description` says what
// failed (never a secret).
AppError secret_files_refused(const std::filesystem::path& dir, std::string_view description);

namespace texts {
extern const i18n::Text kSecretFilesRefused;
}  // namespace texts

}  // namespace corvane
