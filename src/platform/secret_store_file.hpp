#pragma once
// Secrets kept as private files in a folder instead of the desktop keyring:
// the user chose it, or the machine has no keyring (see secret_store.hpp).
// The folder is mode 0700, every entry one file of mode 0600 written
// atomically (temporary file, fsync, rename). The values are not encrypted,
// which whoever opens the store says in the log, with why it was chosen.
#include <filesystem>

#include "platform/secret_store.hpp"

namespace corvane {

class FileSecretStore : public SecretStore {
 public:
  // Creates the folder (mode 0700) when missing and narrows its mode to 0700
  // when it is wider.
  static Result<std::shared_ptr<FileSecretStore>> open(std::filesystem::path dir);

  Result<std::optional<std::string>> credential_get(std::string_view name) override;
  Status credential_set(std::string_view name, std::string_view text) override;
  Status credential_delete(std::string_view name) override;

  const std::filesystem::path& dir() const { return dir_; }
  // File name of an entry: entry names are free text, so every byte outside
  // [A-Za-z0-9_.-] (and a leading '.') is written as %XX.
  static std::string file_name(std::string_view entry);

 private:
  explicit FileSecretStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace corvane
