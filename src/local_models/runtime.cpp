/*
 * Ties the models folder on disk to the state the local engines share in memory. A model id is
 * turned into a folder name, and the marker in that folder is what makes it count as installed;
 * listing the installed models reads those markers back. Measured speeds live in a table behind a
 * mutex: recording updates the table, copies it under the lock and saves the copy to the database,
 * while labels only read it. Download progress and failures are laid over catalogue entries from
 * maps with locks of their own. A lock that can't be taken makes a function do less instead of
 * fail.
 */
#include "local_models/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/private_files.hpp"
#include "db/access.hpp"
#include "i18n/text.hpp"
#include "json/escape.hpp"
#include "base/log.hpp"
#include "local_models/context.hpp"
#include "platform/system_figures.hpp"
#include "providers/catalogue_filters.hpp"
#include "providers/hub.hpp"

namespace corvane::local_models {

namespace fs = std::filesystem;

// ready_marker_read parses through this table, while marker_text writes the same keys by hand, so
// a field added in one place has to be added in the other.
CORVANE_JSON_FIELDS(Marker, "Marker",
                    json::field<&Marker::id>("id"),
                    json::field<&Marker::kind>("kind"),
                    json::field<&Marker::engine>("engine"),
                    json::field<&Marker::name>("name"),
                    json::field<&Marker::size_bytes>("size_bytes"),
                    json::field<&Marker::imported>("imported", json::Default),
                    json::field<&Marker::language>("language", json::Default))

namespace texts {
// The number arrives already formatted by local_speed_text, so the placeholder carries no
// precision and every language shows the same digits.
CORVANE_TEXT(kSpeedLabel, "local_models.speed_label", "{}× timp real", "{}× real time", "{}× tempo reale",
             "{}× tiempo real");
}  // namespace texts

// Text values go through json::append_quoted, so quotes or control characters in a model name
// can't break the JSON. The size and the flag are written bare, and a missing language becomes
// null instead of being left out.
std::string marker_text(const Marker& m) {
  std::string out = "{\n  \"id\": ";
  json::append_quoted(out, m.id);
  out += ",\n  \"kind\": ";
  json::append_quoted(out, json::enum_text(m.kind));
  out += ",\n  \"engine\": ";
  json::append_quoted(out, m.engine);
  out += ",\n  \"name\": ";
  json::append_quoted(out, m.name);
  out += fmt::format(",\n  \"size_bytes\": {},\n  \"imported\": {},\n  \"language\": ", m.size_bytes,
                     m.imported ? "true" : "false");
  if (m.language) {
    json::append_quoted(out, *m.language);
  } else {
    out += "null";
  }
  out += "\n}";
  return out;
}

LocalModelsRuntime::LocalModelsRuntime(fs::path models, std::shared_ptr<db::DbLock> db, ProviderHttp http,
                                       BaseOverrides bases)
    : models_(std::move(models)), db_(std::move(db)), http_(std::move(http)), bases_(std::move(bases)) {}

std::shared_ptr<LocalModelsRuntime> local_models_runtime_new(fs::path models, std::shared_ptr<db::DbLock> db,
                                                             ProviderHttp http, BaseOverrides bases) {
  auto rt = std::make_shared<LocalModelsRuntime>(std::move(models), std::move(db), std::move(http),
                                                 std::move(bases));
  // The table is filled before the pointer is handed out, so no other thread can see it yet and
  // speeds_mu isn't needed. Without a database the speeds last only as long as the process.
  if (rt->db()) {
    // Absent, unreadable or not an object of numbers: an empty table.
    auto stored = db::db_local_rtf_get(*rt->db());
    // Two layers are checked: the read itself may have failed, or it may have worked and found no
    // table.
    if (stored && stored->has_value()) rt->speeds = std::move(**stored);
  }
  return rt;
}

std::shared_ptr<LocalModelsRuntime> local_models_runtime(LocalModelsContext& ctx) {
  return ctx.runtime_get_or_init([&ctx] {
    const std::shared_ptr<ProviderHub> hub = ctx.providers();
    // Without a provider hub the runtime gets an HTTP client of its own and no host overrides.
    ProviderHttp http = hub ? hub->http() : provider_http_client_new();
    BaseOverrides bases = hub ? hub->base_overrides() : BaseOverrides{};
    return local_models_runtime_new(ctx.dirs().models, ctx.db(), std::move(http), std::move(bases));
  });
}

// The mapping can't be reversed, since "a:b" and "a_b" both give "a_b"; the exact id is kept in
// the marker instead.
std::string model_folder_name(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    // Bytes from 0x80 up may be negative as plain char, which std::isalnum doesn't accept; the
    // cast and the ASCII test below keep its argument in range.
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (c < 0x80) {
      const bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_';
      out += keep ? char(c) : '_';
      ++i;
      continue;
    }
    // One "_" per character: skip the continuation bytes of a UTF-8 sequence.
    out += '_';
    // Continuation bytes have the form 10xxxxxx. The two bytes of "é", 0xC3 0xA9, therefore give
    // one "_": the first writes it and the loop passes over the second.
    ++i;
    while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

fs::path local_model_dir(const fs::path& models, std::string_view id) { return models / model_folder_name(id); }
fs::path local_model_dir(const LocalModelsRuntime& rt, std::string_view id) {
  return local_model_dir(rt.models_dir(), id);
}

// The folder comes from the marker's own id, so the two can't disagree. An existing marker is
// replaced. Callers write it last, because its presence is what lists the folder as installed.
Status ready_marker_write(const LocalModelsRuntime& rt, const Marker& marker) {
  const fs::path folder = local_model_dir(rt, marker.id);
  std::error_code ec;
  ec = private_folders_create(folder);
  if (ec) return app_error_from_io(ec);
  const std::string text = marker_text(marker);
  if (ec = private_file_prepare(folder / kMarkerFile); ec) return app_error_from_io(ec);
  std::ofstream out(folder / kMarkerFile, std::ios::binary | std::ios::trunc);
  if (!out) return app_error_from_io(std::error_code(errno, std::generic_category()));
  out.write(text.data(), std::streamsize(text.size()));
  // Closing flushes the buffer, so a full disk may show only here; the stream is therefore tested
  // after the close and not after the write.
  out.close();
  // An error code of 0 would read as success, so EIO stands in when the stream failed without
  // setting errno.
  if (!out) return app_error_from_io(std::error_code(errno ? errno : EIO, std::generic_category()));
  return {};
}

std::optional<Marker> ready_marker_read(const fs::path& folder) {
  std::ifstream in(folder / kMarkerFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto marker = json::read_text<Marker>(text);
  if (!marker) return std::nullopt;
  return std::move(marker).value();
}

std::vector<Marker> local_models_installed_list(const fs::path& models) {
  std::vector<Marker> out;
  for (const fs::path& folder : model_folders(models)) {
    // A folder whose marker is missing or can't be parsed is passed over, so one damaged model
    // doesn't hide the others.
    if (auto marker = ready_marker_read(folder)) out.push_back(std::move(*marker));
  }
  std::sort(out.begin(), out.end(), [](const Marker& a, const Marker& b) { return a.id < b.id; });
  return out;
}

std::uint64_t folder_size_on_disk(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself where status would follow it, so a linked model folder
  // counts as 0 bytes and not as the size of its target.
  const auto st = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (fs::is_symlink(st)) return 0;
  if (fs::is_regular_file(st)) {
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  return fs::is_directory(st) ? folder_size_bytes(path) : 0;
}

bool espeak_data_ready(const fs::path& models) {
  std::error_code ec;
  const fs::path shared = models / kSharedFolder;
  (void)fs::status(shared / kEspeakReadyFile, ec);
  // A missing path sets ec too, so the error code alone tells whether the file can be reached.
  if (ec) return false;
  (void)fs::status(shared / kEspeakFolder / "phontab", ec);
  return !ec;
}
bool espeak_data_ready(const LocalModelsRuntime& rt) { return espeak_data_ready(rt.models_dir()); }

void local_speed_record(LocalModelsRuntime& rt, std::string_view id, std::uint64_t elapsed_ms,
                        std::uint64_t audio_ms) {
  // This also keeps the divisor below from being zero.
  if (audio_ms < 300) return;
  std::map<std::string, float> copy;
  {
    auto lock = rt.speeds_mu.lock();
    if (!lock) return;
    // Below 1 is faster than real time: 500 ms of work for 2000 ms of audio gives 0.25.
    const float sample = float(elapsed_ms) / float(audio_ms);
    auto [it, fresh] = rt.speeds.try_emplace(std::string(id), sample);
    // A stored 0.20 and a new sample of 0.50 give 0.15 + 0.14 = 0.29, so one slow run moves the
    // figure without taking it over.
    if (!fresh) it->second = 0.3f * sample + 0.7f * it->second;
    // The copy lets the database write happen after the lock is released, so a label being drawn
    // doesn't wait for the disk.
    copy = rt.speeds;
  }
  if (!rt.db()) return;
  if (Status saved = db::db_local_rtf_set(*rt.db(), copy); !saved) {
    log::warn(kLog, "modele locale: nu am salvat viteza măsurată: {}", saved.error().text());
  }
}

std::string local_speed_text(float factor) {
  // The third decimal keeps fast models apart: 0.012 and 0.014 would both show as 0.01. fmt
  // ignores the locale here, hence the point in every language.
  const std::string number = factor < 0.1f ? fmt::format("{:.3f}", factor) : fmt::format("{:.2f}", factor);
  return i18n::tr(texts::kSpeedLabel, number);
}

std::string local_speed_label(LocalModelsRuntime& rt, std::string_view id) {
  float factor = 0;
  {
    auto lock = rt.speeds_mu.lock();
    if (!lock) return {};
    auto it = rt.speeds.find(std::string(id));
    if (it == rt.speeds.end()) return {};
    factor = it->second;
  }
  return local_speed_text(factor);
}

// With the entry gone, the next sample counts as a first one and is stored unsmoothed.
void local_speed_forget(LocalModelsRuntime& rt, std::string_view id) {
  auto lock = rt.speeds_mu.lock();
  if (!lock) return;
  rt.speeds.erase(std::string(id));
}

// A running job wins over an old error, and an installed model never shows one. The jobs lock is
// released before the errors lock is taken, so the two are never held together.
void local_download_status_apply(LocalDownloads& downloads, LocalModel& entry) {
  {
    auto jobs = downloads.jobs_mu.lock();  // broken: no running download
    if (jobs) {
      if (auto it = downloads.jobs.find(entry.id); it != downloads.jobs.end()) {
        ProgressCell& cell = *it->second.progress;
        auto progress = cell.mu.lock();
        // A job whose cell holds no value yet falls through to the error check. A broken cell
        // still counts as downloading, with progress 0.
        if (!progress || cell.value) {
          float fraction = 0.0f;
          // An unknown or zero total leaves the fraction at 0 and avoids dividing by zero; 50 of
          // 200 bytes gives 0.25.
          if (progress && cell.value->total && *cell.value->total != 0) {
            fraction = float(double(cell.value->received) / double(*cell.value->total));
          }
          entry.status = LocalModelStatus::downloading;
          entry.progress = fraction;
          entry.error.reset();
          return;
        }
      }
    }
  }
  if (entry.status != LocalModelStatus::remote) return;
  auto errors = downloads.errors_mu.lock();
  if (!errors) return;
  if (auto it = downloads.errors.find(entry.id); it != downloads.errors.end()) {
    entry.status = LocalModelStatus::error;
    entry.error = it->second;
  }
}

}  // namespace corvane::local_models
