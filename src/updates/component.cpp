/*
 * Finds out whether a newer release is offered, downloads its package and hands the bytes over
 * only once their signature verifies. The configured section goes through updater_build into an
 * Updater, which the check and the download read but do not change. The check passes the first
 * body it can read to updater_manifest_read, and the release that comes out supplies the address,
 * signature and version for the download. Failures travel as UpdaterFailure values. Both
 * coroutines hold references to their arguments, so the caller must keep the updater and the
 * release alive until they finish.
 */
#include "updates/component.hpp"

#include <algorithm>
#include <charconv>

#include "app/packaged_config.hpp"
#include "models/results/system_info.hpp"
#include "updates/minisign.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane::updates {
namespace {

using Kind = UpdaterFailure::Kind;

UpdaterFailure failure(Kind kind, std::string description) { return {kind, std::move(description)}; }

// The empty test is needed because all_of is true for an empty range.
bool is_numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pre-release precedence: identifier by identifier, numbers by value and
// below words, a shorter list first when one is the start of the other.
int compare_pre(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release ranks above its pre-releases
  if (b.empty()) return -1;
  while (true) {
    const auto da = a.find('.'), db = b.find('.');
    const std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    if (ia != ib) {
      const bool na = is_numeric(ia), nb = is_numeric(ib);
      if (na && nb) {
        // Digits are compared as text, so long numbers cannot overflow: fewer digits means
        // smaller, and equal lengths compare in order. Thus "rc.9" ranks below "rc.10". This
        // relies on numbers having no leading zeros, as semantic versioning requires.
        if (ia.size() != ib.size()) return ia.size() < ib.size() ? -1 : 1;
        return ia < ib ? -1 : 1;
      }
      if (na != nb) return na ? -1 : 1;
      return ia < ib ? -1 : 1;
    }
    // The identifiers so far are equal, so the side with no further dot is the shorter list:
    // "beta" ranks below "beta.1".
    if (da == std::string_view::npos || db == std::string_view::npos) {
      if (da == db) return 0;
      return da == std::string_view::npos ? -1 : 1;
    }
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

int compare_versions(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_pre(a.pre, b.pre);
}

// Drops a single leading "v", so "v1.4.0" and "1.4.0" compare as equal versions.
std::optional<SemVer> version_read(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return semver_parse(text);
}

// The url and signature of one target entry, when both are strings.
bool target_read(const json::Value& entry, UpdaterRelease& out) {
  const std::string* url = json::string_member(entry, "url");
  const std::string* signature = json::string_member(entry, "signature");
  // Both members are tested before either is copied, so a refused entry leaves `out` untouched for
  // the next candidate.
  if (!url || !signature) return false;
  out.url = *url;
  out.signature = *signature;
  return true;
}

// Time allowed for the next request: what is left until the deadline, kept between zero and the
// request time-out. With a 45 s time-out and a 50 s deadline the first request gets 45 s; if it
// fails after 20 s, the next one gets 30 s.
runtime::Duration remaining(const Updater& u, std::optional<runtime::TimePoint> deadline) {
  if (!deadline) return u.request_timeout;
  const auto left = std::chrono::duration_cast<runtime::Duration>(*deadline - u.client.clock().now());
  return std::clamp<runtime::Duration>(left, runtime::Duration::zero(), u.request_timeout);
}

UpdaterFailure http_failure(const HttpError& e) { return failure(Kind::network, e.description_without_url()); }

}  // namespace

// Endpoints that are not strings are skipped and the others kept. Nothing is judged here: an empty
// result is turned down later by updater_build.
UpdaterSection updater_section_read(const nlohmann::ordered_json* section) {
  UpdaterSection out;
  if (!section || !section->is_object()) return out;
  if (auto it = section->find("endpoints"); it != section->end() && it->is_array()) {
    for (const auto& e : *it)
      if (e.is_string()) out.endpoints.push_back(e.get<std::string>());
  }
  if (auto it = section->find("pubkey"); it != section->end() && it->is_string()) out.pubkey = it->get<std::string>();
  return out;
}

// The order matters, because the first key with a usable entry wins and the last one is named in
// the no-package failure.
std::vector<std::string> updater_target_keys() {
  const std::string arch(build_arch());
  return {"linux-" + arch + "-deb", "linux-" + arch};
}

std::string update_kit_file_name(std::string_view version) {
  std::string name = "corvane-";
  for (char c : version) {
    // Slashes are dropped, so the result stays a single file name: "1.2.0/../x" gives
    // "corvane-1.2.0..x.update".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                      c == '-' || c == '.';
    if (keep) name.push_back(c);
  }
  return name + ".update";
}

std::variant<Updater, UpdaterFailure> updater_build(UpdaterSection section, std::string current_version,
                                                     HttpClient client, std::function<void()> before_exit) {
  // One https endpoint is enough. The others stay in the section and are passed over by
  // updater_check.
  const bool any_https = std::any_of(section.endpoints.begin(), section.endpoints.end(),
                                     [](const std::string& e) { return e.starts_with("https://"); });
  if (!any_https) return failure(Kind::other, "the updater has no https endpoint");
  // The key is parsed only to refuse a bad configuration early. The text is what gets stored, and
  // update_package_verify parses it again.
  auto key_text = util::base64_decode(util::trim(section.pubkey));
  if (!key_text || !minisign_key_parse(*key_text)) return failure(Kind::other, "the updater's public key can't be read");
  Updater u;
  u.section = std::move(section);
  u.current_version = std::move(current_version);
  u.client = std::move(client);
  u.before_exit = std::move(before_exit);
  return u;
}

CheckAnswer updater_manifest_read(std::string_view text, std::string_view current_version) {
  auto parsed = json::parse(text);
  if (!parsed) return failure(Kind::manifest, "the release manifest is not JSON: " + parsed.error().message);
  json::Value manifest = std::move(parsed).value();
  const std::string* version = json::string_member(manifest, "version");
  if (!version) return failure(Kind::manifest, "the release manifest has no version");
  auto offered = version_read(*version);
  if (!offered) return failure(Kind::manifest, "the release version is not a semantic version: " + *version);
  auto running = version_read(current_version);
  if (!running) return failure(Kind::manifest, "the running version is not a semantic version");
  // Equal and older versions count as no update, so a downgrade is not offered. This comes before
  // the package lookup, so a manifest that is not newer gives no failure for lacking a package for
  // this system.
  if (compare_versions(*offered, *running) <= 0) return std::monostate{};

  auto release = std::make_shared<UpdaterRelease>();
  // The text is kept as written, with any leading "v", and update_package_verify later compares it
  // exactly with the signed version.
  release->version = *version;
  release->current_version = std::string(current_version);
  if (const std::string* notes = json::string_member(manifest, "notes")) release->notes = *notes;
  bool found = false;
  // Once `platforms` is an object, a url and signature at the top level are ignored, even if no
  // key matches. They are read only when there is no such object.
  if (const json::Value* platforms = json::member(manifest, "platforms"); platforms && platforms->is_object()) {
    for (const std::string& key : updater_target_keys()) {
      if (const json::Value* entry = json::member(*platforms, key); entry && target_read(*entry, *release)) {
        found = true;
        break;
      }
    }
  } else {
    found = target_read(manifest, *release);
  }
  if (!found) return failure(Kind::no_target, "the release has no package for " + updater_target_keys().back());
  // The manifest is moved last because `version`, `notes` and the platform entries are pointers
  // into it.
  release->manifest = std::move(manifest);
  return std::shared_ptr<const UpdaterRelease>(std::move(release));
}

boost::asio::awaitable<CheckAnswer> updater_check(const Updater& updater,
                                                  std::optional<runtime::TimePoint> deadline) {
  // Holds the latest failure while further endpoints are tried, and is reported only if none of
  // them yields a body.
  std::optional<UpdaterFailure> last;
  for (const std::string& endpoint : updater.section.endpoints) {
    if (!endpoint.starts_with("https://")) continue;  // a manifest is only read over https
    auto sent = co_await updater.client.send(HttpRequest::get(endpoint)
                                                 .header("Accept", "application/json")
                                                 .with_timeout(remaining(updater, deadline)));
    if (!sent) {
      last = http_failure(sent.error());
      continue;
    }
    HttpResponse response = std::move(sent).value();
    if (!response.success()) {
      last = failure(Kind::manifest, "the update server answered " + std::to_string(response.status()));
      continue;
    }
    auto body = co_await response.read_all(kManifestLimit);
    if (!body) {
      last = body.error().kind == HttpError::Kind::body
                 ? failure(Kind::manifest, "the release manifest could not be read: " + body.error().description)
                 : http_failure(body.error());
      continue;
    }
    // The first body read settles the check: a malformed manifest is returned as a failure without
    // asking the next endpoint.
    co_return updater_manifest_read(body.value(), updater.current_version);
  }
  // The fallback applies when no request was made, which an updater from updater_build does not
  // reach because it has at least one https endpoint.
  co_return last.value_or(failure(Kind::other, "the updater has no https endpoint"));
}

std::optional<UpdaterFailure> update_package_verify(std::string_view pubkey, std::string_view signature,
                                                    std::string_view version, std::string_view package) {
  auto key_text = util::base64_decode(util::trim(pubkey));
  std::optional<MinisignKey> key = key_text ? minisign_key_parse(*key_text) : std::nullopt;
  if (!key) return failure(Kind::signature, "the public key can't be read");
  auto sig_text = util::base64_decode(util::trim(signature));
  if (!sig_text) return failure(Kind::signature, "the signature is not base64");
  if (!util::utf8_valid(*sig_text)) return failure(Kind::signature, "the signature is not text");
  MinisignOutcome checked = minisign_verify(*key, *sig_text, package);
  if (!checked.verified) return failure(Kind::signature, checked.error);
  // The trusted comment is consulted only after verification, since the signature covers it. This
  // stops a validly signed package of one version from being passed off as another. A comment
  // without a version skips the comparison.
  if (auto signed_version = minisign_comment_version(checked.verified->trusted_comment);
      signed_version && *signed_version != version)
    return failure(Kind::signature, "the package was signed for version " + *signed_version);
  // An empty optional means success here, so callers must treat a value as the refusal.
  return std::nullopt;
}

boost::asio::awaitable<DownloadAnswer> updater_download(const Updater& updater, const UpdaterRelease& release,
                                                        ChunkCallback on_chunk,
                                                        std::optional<runtime::TimePoint> deadline) {
  if (!release.url.starts_with("https://")) co_return failure(Kind::other, "the package address is not https");
  HttpRequest request = HttpRequest::get(release.url).header("Accept", "application/octet-stream");
  // Unlike `remaining`, this is not capped at the request time-out, because a large package may
  // rightly take longer than one manifest request. A deadline already past gives zero, not a
  // negative time.
  if (deadline)
    request.with_timeout(std::max(std::chrono::duration_cast<runtime::Duration>(*deadline - updater.client.clock().now()),
                                  runtime::Duration::zero()));
  auto sent = co_await updater.client.send(std::move(request));
  if (!sent) co_return http_failure(sent.error());
  HttpResponse response = std::move(sent).value();
  if (!response.success())
    co_return failure(Kind::network, "the update server answered " + std::to_string(response.status()));
  std::optional<std::uint64_t> total;
  if (auto length = response.header("Content-Length")) {
    std::uint64_t n = 0;
    // The length counts only if the whole header is a number: "1234" gives a total, "12a" leaves
    // it unknown. It serves the progress callback alone; the size limit is applied to the bytes
    // received.
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    if (ec == std::errc() && end == length->data() + length->size()) total = n;
  }
  std::string package;
  while (true) {
    // The time-out covers each wait for a piece, so a slow download goes on as long as data keeps
    // arriving.
    auto chunk = co_await response.next_chunk(updater.request_timeout);
    if (!chunk) co_return http_failure(chunk.error());
    if (chunk->kind == BodyChunk::Kind::end) break;
    if (chunk->kind == BodyChunk::Kind::silent)
      co_return failure(Kind::network, "the update server stopped sending the package");
    // Tested before appending, so the buffer never holds more than the limit; a package of exactly
    // that size is accepted.
    if (package.size() + chunk->bytes.size() > kPackageLimit)
      co_return failure(Kind::network, "the package is larger than any release");
    package += chunk->bytes;
    // The callback gets the length of this piece, not a running sum, and it runs before the
    // signature is checked, so full progress does not mean the package was accepted.
    if (on_chunk) on_chunk(chunk->bytes.size(), total);
  }
  // Verification needs the complete bytes, and the only return of the package comes after it.
  if (auto bad = update_package_verify(updater.section.pubkey, release.signature, release.version, package))
    co_return *bad;
  co_return package;
}

// Reads none of its arguments and does not call the updater's `before_exit`.
UpdaterFailure updater_install(const Updater&, const UpdaterRelease&, std::string_view) {
  return failure(Kind::other, "no installer runs on this system");
}

}  // namespace corvane::updates
