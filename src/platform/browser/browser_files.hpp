#pragma once
// The file dialogs of browser mode, without a native chooser: a save dialog
// hands out a fresh path in the staging folder, which the page then fetches
// once as a browser download; an open dialog is the browser's own picker,
// whose files arrive as uploads written into the same staging folder. The
// folder belongs to the data folder and is emptied at every start; nothing
// is ever written outside it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::shell {

// The largest file the page may upload (a model file or a backup with its
// recordings can be several gigabytes).
inline constexpr std::uint64_t kUploadMaxBytes = 16ull << 30;

// A name a person gave a file, made safe as one entry of a folder: only
// its last path part, no control characters or characters that other
// systems refuse, not "." or "..", at most 200 bytes with the extension
// kept. Nothing usable left: "file".
std::string browser_file_name(std::string_view given);

// `bytes` random bytes from the system's generator, as lower-case hex.
std::string random_hex(std::size_t bytes);

class BrowserFiles {
 public:
  explicit BrowserFiles(std::filesystem::path root, std::uint64_t max_upload = kUploadMaxBytes)
      : root_(std::move(root)), max_upload_(max_upload) {}

  const std::filesystem::path& root() const { return root_; }
  std::uint64_t max_upload() const { return max_upload_; }

  // Empties the staging folder (start-up) and forgets every handed-out path.
  Status reset();

  // A fresh path for a file to be downloaded, named after the suggested
  // name; the download may fetch it once.
  Result<std::filesystem::path> save_path(std::string_view suggested);
  // The path handed out by save_path, taken off the list (served once);
  // none for any other path.
  std::optional<std::filesystem::path> take_download(std::string_view path);
  // Removes a served download with its folder.
  void discard(const std::filesystem::path& path);

  // Where an upload of `size` bytes named `given` is written: the partial
  // file first, renamed to the final path once complete. Refuses a size
  // over the limit or over the free space of the disk.
  struct Upload {
    std::filesystem::path partial;
    std::filesystem::path path;
  };
  Result<Upload> begin_upload(std::string_view given, std::uint64_t size);
  Result<std::filesystem::path> finish_upload(const Upload& upload);
  void abandon_upload(const Upload& upload);

 private:
  Result<std::filesystem::path> fresh_folder(std::string_view kind);

  std::filesystem::path root_;
  std::uint64_t max_upload_;
  std::mutex mu_;
  std::map<std::string, std::filesystem::path, std::less<>> downloads_;
};

}  // namespace corvane::shell
