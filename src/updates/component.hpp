#pragma once
// The updater component on Linux: reads the release manifest over https,
// downloads a release's package and checks its minisign signature against
// the configured key. It never runs anything it downloaded: the program is
// installed by the package manager, so `install` answers a failure.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "providers/http/client.hpp"

namespace corvane::updates {

inline constexpr std::size_t kManifestLimit = 1u << 20;
inline constexpr std::size_t kPackageLimit = std::size_t(1) << 30;

// The updater section of the packaged configuration, as read.
struct UpdaterSection {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
};

// The section of the packaged configuration's `plugins.updater` object (a
// missing or odd member reads as empty).
UpdaterSection updater_section_read(const nlohmann::ordered_json* section);

struct UpdaterFailure {
  enum class Kind {
    manifest,   // not fetched as a valid manifest, unreadable JSON, a bad version
    network,    // no connection, no answer, a time-out, a failed download
    no_target,  // no package for this system
    signature,  // the package's signature does not verify
    cancelled,  // the administrator prompt was cancelled
    other,
  };
  Kind kind = Kind::other;
  std::string description;
};

// A release to offer.
struct UpdaterRelease {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  json::Value manifest;  // as received
  std::string url;
  std::string signature;  // base64 of the signature file
};

struct Updater {
  UpdaterSection section;
  std::string current_version;
  HttpClient client;
  runtime::Duration request_timeout = std::chrono::seconds(45);
  std::function<void()> before_exit;
};

// The target keys looked up in `platforms`, most exact first.
std::vector<std::string> updater_target_keys();

// The package file's name for a version text: "corvane-" + the letters,
// digits, "+", "-" and "." of the version + ".update".
std::string update_kit_file_name(std::string_view version);

// Builds an updater; a failure when the section has no https endpoint or
// the key can't be read.
std::variant<Updater, UpdaterFailure> updater_build(UpdaterSection section, std::string current_version,
                                                     HttpClient client, std::function<void()> before_exit);

using CheckAnswer = std::variant<std::monostate, std::shared_ptr<const UpdaterRelease>, UpdaterFailure>;

// Reads the manifest of the first endpoint that answers; none when its
// version is not newer than the running one.
// `deadline` bounds the whole check (every request is cut to it).
boost::asio::awaitable<CheckAnswer> updater_check(const Updater& updater,
                                                  std::optional<runtime::TimePoint> deadline = std::nullopt);

// Reads a manifest text for the running version (the part of the check
// after the request).
CheckAnswer updater_manifest_read(std::string_view text, std::string_view current_version);

using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
using DownloadAnswer = std::variant<std::string, UpdaterFailure>;

// Downloads the release's package (https only) and verifies its signature
// against the configured key; the bytes only when they verify. A pause of
// the request time-out between pieces fails it; `deadline` bounds it all.
boost::asio::awaitable<DownloadAnswer> updater_download(const Updater& updater, const UpdaterRelease& release,
                                                        ChunkCallback on_chunk,
                                                        std::optional<runtime::TimePoint> deadline = std::nullopt);

// Checks a package against the signature text (base64 of the signature
// file) and the key (base64 of the public-key file); a `version:` of the
// trusted comment must equal `version`.
std::optional<UpdaterFailure> update_package_verify(std::string_view pubkey, std::string_view signature,
                                                    std::string_view version, std::string_view package);

// No installer runs on this system: always the "other" failure.
UpdaterFailure updater_install(const Updater& updater, const UpdaterRelease& release, std::string_view package);

}  // namespace corvane::updates
