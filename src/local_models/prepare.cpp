/*
 * Turns downloaded model files into the layouts the speech engines load. A plan is made from a
 * catalogue row and what is already on disk. After the download, a Piper network gets its metadata
 * and token table, the shared espeak-ng ZIP is unpacked, or a Kokoro or Supertonic tar.bz2 is read
 * member by member. New content is first written under a temporary name and then renamed, so the
 * final names that the presence checks look for don't hold half-written models. The work blocks;
 * the coroutines at the end hand it to the blocking pool. No state is kept between calls except
 * the files themselves.
 */
#include "local_models/prepare.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include "base/private_files.hpp"
#include "i18n/text.hpp"
#include "local_models/jobs.hpp"
#include "local_models/runtime.hpp"

namespace corvane::local_models {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace texts {
// The texts stand in the order Romanian, English, Italian, Spanish. In the "damaged" messages the
// {} takes the archive library's own error text, so each translation needs its one placeholder.
CORVANE_TEXT(kNetworkTooSmall, "local_models.piper.network_too_small",
             "Fișierul ONNX al vocii este prea mic sau deteriorat.", "The voice ONNX file is too small or damaged.",
             "Il file ONNX della voce è troppo piccolo o danneggiato.",
             "El archivo ONNX de la voz es demasiado pequeño o está dañado.");
CORVANE_TEXT(kEspeakDamaged, "local_models.espeak.damaged", "Arhiva espeak-ng-data este deteriorată: {}",
             "The espeak-ng-data archive is damaged: {}", "L'archivio espeak-ng-data è danneggiato: {}",
             "El archivo comprimido espeak-ng-data está dañado: {}");
CORVANE_TEXT(kEspeakNoData, "local_models.espeak.no_data", "Arhiva espeak-ng-data nu conține datele așteptate.",
             "The espeak-ng-data archive doesn't contain the expected data.",
             "L'archivio espeak-ng-data non contiene i dati previsti.",
             "El archivo comprimido espeak-ng-data no contiene los datos esperados.");
CORVANE_TEXT(kKokoroDamaged, "local_models.kokoro.damaged", "Arhiva Kokoro este deteriorată: {}",
             "The Kokoro archive is damaged: {}", "L'archivio Kokoro è danneggiato: {}",
             "El archivo comprimido de Kokoro está dañado: {}");
CORVANE_TEXT(kKokoroIncomplete, "local_models.kokoro.incomplete",
             "Arhiva Kokoro nu conține toate fișierele modelului.",
             "The Kokoro archive doesn't contain all the model files.",
             "L'archivio Kokoro non contiene tutti i file del modello.",
             "El archivo comprimido de Kokoro no contiene todos los archivos del modelo.");
CORVANE_TEXT(kSupertonicDamaged, "local_models.supertonic.damaged", "Arhiva Supertonic este deteriorată: {}",
             "The Supertonic archive is damaged: {}", "L'archivio Supertonic è danneggiato: {}",
             "El archivo comprimido de Supertonic está dañado: {}");
CORVANE_TEXT(kSupertonicIncomplete, "local_models.supertonic.incomplete",
             "Arhiva Supertonic nu conține toate fișierele modelului.",
             "The Supertonic archive doesn't contain all the model files.",
             "L'archivio Supertonic non contiene tutti i file del modello.",
             "El archivo comprimido de Supertonic no contiene todos los archivos del modelo.");
}  // namespace texts

namespace {

// 1 MiB: the most that copy_out holds in memory of a member, whatever the member's size.
constexpr std::size_t kCopyBlock = 1u << 20;
constexpr std::string_view kEspeakArchiveName = "espeak-ng-data.zip";
// Used three ways: as the filter while unpacking, as the number of files that must come out, and
// as the list checked on disk. A name added here therefore also makes folders without that file
// incomplete.
constexpr std::array<std::string_view, 7> kSupertonicFiles = {
    "duration_predictor.int8.onnx", "text_encoder.int8.onnx", "vector_estimator.int8.onnx", "vocoder.int8.onnx",
    "tts.json", "unicode_indexer.bin", "voice.bin"};
// What is taken from the archive's top folder. This is wider than what kokoro_files_present asks
// for: LICENSE, README.md and lexicon-gb-en.txt may be missing without an error.
constexpr std::array<std::string_view, 7> kKokoroTopFiles = {
    "LICENSE", "README.md", "model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-gb-en.txt"};

AppError errno_error(int err) { return app_error_from_io(std::error_code(err, std::generic_category())); }
// Stream operations can fail without setting errno; EIO stands in then, so that the error never
// carries the code for success.
AppError last_errno() { return errno_error(errno ? errno : EIO); }

// True for whatever the path leads to, a folder as well as a file, and whatever its size. Links
// are followed, so a link to nothing counts as absent, and so does a path that can't be examined.
bool present(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

Status write_file(const fs::path& path, std::string_view bytes) {
  // Must come before the stream is opened, since std::ofstream has no way to ask for file
  // permissions.
  if (std::error_code ec = private_file_prepare(path)) return app_error_from_io(ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return last_errno();
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the stream's buffer, so a full disk may show up only here; that is why the
  // state is tested again after the close.
  out.close();
  if (!out) return last_errno();
  return {};
}

// Protocol Buffers varint: seven bits per byte, lowest first, with the top bit set on all but the
// last byte. 300 becomes AC 02: 300 & 0x7F is 0x2C, plus 0x80 gives 0xAC, and 300 >> 7 is 2.
void append_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += char((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += char(v);
}

void append_field(std::string& out, unsigned field, std::string_view bytes) {
  // The tag is the field number times 8 plus wire type 2 (length-delimited): field 1 gives 0x0A,
  // field 14 gives 0x72. It is written as one byte, which holds for field numbers up to 15; 16
  // would need a two-byte varint.
  out += char(field * 8 + 2);
  append_varint(out, bytes.size());
  out += bytes;
}

// The length of the UTF-8 text when it is exactly one scalar value, else 0.
bool single_scalar(std::string_view s) {
  if (s.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  // The lead byte tells how long the character must be: 0xC4 >> 5 is 6, so two bytes. A
  // continuation byte in first place gives 0 and is refused. "ab" is refused too, because its lead
  // byte says 1 and the size is 2.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || s.size() != len) return false;
  for (std::size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

// Copies what `read` hands out into `target` (created or truncated).
template <class Read>
Status copy_out(const fs::path& target, Read read) {
  // Mode 0600 applies when the file is created; an existing file is emptied and keeps its mode.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return last_errno();
  std::vector<char> buf(kCopyBlock);
  for (;;) {
    // `read` returns the number of bytes it put in the buffer, 0 at the end, or an error. On an
    // error the partly written target stays behind, so callers pass a temporary path.
    auto n = read(buf.data(), buf.size());
    if (!n) {
      ::close(fd);
      return n.error();
    }
    if (*n == 0) break;
    std::size_t off = 0;
    // write may take fewer bytes than offered, so the rest goes out from `off`; a call interrupted
    // by a signal is repeated.
    while (off < *n) {
      const ssize_t w = ::write(fd, buf.data() + off, *n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        // Kept before the close, which may change errno.
        const int err = errno;
        ::close(fd);
        return errno_error(err);
      }
      off += std::size_t(w);
    }
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // copy.
  if (::close(fd) != 0) return last_errno();
  return {};
}

// On POSIX the rename replaces an existing file in one step, so a reader sees the old file or the
// new one. Both paths must be on the same file system; the callers keep them in one folder.
Status rename_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return app_error_from_io(ec);
  return {};
}

// A tar.bz2 archive opened for reading member by member.
struct TarReader {
  archive* a = archive_read_new();
  ~TarReader() { archive_read_free(a); }
  std::string error() const {
    // libarchive returns null when it has recorded no error text.
    const char* e = archive_error_string(a);
    return e ? e : "unknown";
  }
  // Reads the current member's bytes into `target`.
  Status extract(const fs::path& target) {
    return copy_out(target, [this](char* buf, std::size_t cap) -> Result<std::size_t> {
      // Returns 0 at the end of the member, which ends copy_out's loop. The data belongs to the
      // member whose header was read last, so extract must run before the next header is read.
      const la_ssize_t n = archive_read_data(a, buf, cap);
      if (n < 0) return app_error_from_io(error());
      return std::size_t(n);
    });
  }
};

// Opens the archive: the file-access error when the file can't be read,
// `damaged` (with the reader's text) when it is no bzip2 tar stream.
Result<std::unique_ptr<TarReader>> tar_open(const fs::path& archive_path, const i18n::Text& damaged) {
  // Opened once just to learn whether the file can be read: a missing file or a refused permission
  // then gives its own errno error instead of the "damaged" message.
  const int probe = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) return last_errno();
  ::close(probe);
  // Held by pointer because the struct frees `a` in its destructor, and a copy would free it a
  // second time.
  auto r = std::make_unique<TarReader>();
  archive_read_support_filter_bzip2(r->a);
  archive_read_support_format_tar(r->a);
  if (archive_read_open_filename(r->a, archive_path.c_str(), 8192) != ARCHIVE_OK) {
    return app_error_with_message(codes::io, i18n::tr(damaged, r->error()));
  }
  return r;
}

// The temporary name sits beside the destination: "model.onnx" becomes "model.tmp-extract", and
// "LICENSE" becomes "LICENSE.tmp-extract". Names that differ only in extension share one temporary
// name, which works because each member is renamed before the next is extracted.
fs::path kokoro_temp_name(const fs::path& destination) {
  fs::path tmp = destination;
  if (destination.has_extension()) {
    tmp.replace_extension("tmp-extract");
  } else {
    tmp += ".tmp-extract";
  }
  return tmp;
}

}  // namespace

std::optional<std::vector<std::string>> archive_member_components(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  // `<=` lets a trailing separator give one last empty part, which is dropped. "a//b/./c/" gives
  // a, b, c.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // ".." is refused and not resolved, so "a/../b" gives none although it would stay inside.
    if (part == "..") return std::nullopt;
    // A drive ("C:") anywhere reaches outside the folder on some systems.
    if (part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]))) return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  // May be empty without being refused: "./" names the folder itself. Callers must handle that
  // before they use front().
  return out;
}

// ------------------------------------------------------------ plan

DownloadItem espeak_archive_item(const LocalModelsRuntime& rt) {
  DownloadItem item;
  item.size = kEspeakArchiveSize;
  item.url = espeak_archive_url(rt.bases());
  item.destination = rt.models_dir() / kSharedFolder / kEspeakArchiveName;
  item.sha256 = std::string(espeak_archive_sha256());
  return item;
}

DownloadPlan local_download_plan(const LocalModelsRuntime& rt, const CatalogEntry& entry) {
  return local_download_plan(rt, entry, espeak_archive_item(rt));
}

DownloadPlan local_download_plan(const LocalModelsRuntime& rt, const CatalogEntry& entry,
                                 const DownloadItem& espeak_archive) {
  const fs::path folder = local_model_dir(rt, entry.id);
  // Stays false for engines without a case below, so all files of their rows are planned.
  bool complete = false;
  switch (entry.engine) {
    case ModelEngine::piper:
      complete = present(folder / "voice.onnx") && present(folder / "tokens.txt");
      break;
    case ModelEngine::supertonic:
      complete = supertonic_files_present(folder);
      break;
    case ModelEngine::kokoro:
      complete = kokoro_files_present(folder);
      break;
    default:
      break;
  }
  DownloadPlan plan;
  for (const CatalogFile& f : entry.files) {
    // Preparing a Piper voice removes "model.onnx", so its absence alone doesn't mean that it must
    // be fetched again. The row's other files are planned even for a complete folder.
    if (complete && (f.file_name == "model.onnx" || f.file_name == "model.tar.bz2")) continue;
    DownloadItem item;
    item.size = f.size;
    item.url = catalog_file_url(f, rt.bases());
    item.destination = folder / f.file_name;
    if (f.sha256) item.sha256 = std::string(*f.sha256);
    plan.push_back(std::move(item));
  }
  if (entry.engine == ModelEngine::piper && !espeak_data_ready(rt)) plan.push_back(espeak_archive);
  return plan;
}

// ------------------------------------------------------------ Piper voice

std::vector<std::pair<std::string, std::string>> piper_metadata_entries(const PiperConfig& config) {
  // Stands when the config has no language block or its English name is empty.
  std::string language = "Unknown";
  if (config.language && !config.language->name_english.empty()) language = config.language->name_english;
  // Values are text, numbers included. A speaker count of 0 is written as "1", and a config
  // without an espeak block gives an empty voice.
  return {
      {"model_type", "vits"},
      {"comment", "piper"},
      {"language", language},
      {"voice", config.espeak ? config.espeak->voice : std::string()},
      {"has_espeak", "1"},
      {"n_speakers", std::to_string(config.num_speakers == 0 ? 1 : config.num_speakers)},
      {"sample_rate", std::to_string(config.audio.sample_rate)},
  };
}

std::string piper_tokens_text(const PiperConfig& config) {
  // The views point into the config's keys, so the config must outlive this list; the text is
  // copied into `out` before returning.
  std::vector<std::pair<std::int64_t, std::string_view>> tokens;
  for (const auto& [key, ids] : config.phoneme_id_map) {
    // Keys of several characters are left out, as are phonemes with an empty id list; of several
    // ids the first is used.
    if (ids.empty() || !single_scalar(key)) continue;
    tokens.emplace_back(ids.front(), key);
  }
  // Stable, so phonemes with the same id keep the map's order. With "a" as 14 and "^" as 1 the
  // text is "^ 1\na 14\n".
  std::stable_sort(tokens.begin(), tokens.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [id, token] : tokens) {
    out += token;
    out += ' ';
    out += std::to_string(id);
    out += '\n';
  }
  return out;
}

std::string onnx_metadata_props(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair is a small message of its own, with the key as field 1 and the value as field 2,
    // wrapped as field 14. "comment" and "piper" take 9 + 7 = 16 bytes, so 72 10 goes before them.
    std::string entry;
    append_field(entry, 1, key);
    append_field(entry, 2, value);
    append_field(out, 14, entry);
  }
  return out;
}

Result<PiperConfig> piper_voice_prepare(const fs::path& folder) {
  // Parsed before anything is written, so a bad config leaves the folder as it was.
  auto config = piper_voice_config_parse(folder / "voice.onnx.json");
  if (!config) return config.error();
  std::string network;
  {
    std::ifstream in(folder / "model.onnx", std::ios::binary);
    if (!in) return last_errno();
    network.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return last_errno();
  }
  // At least 1024 bytes are needed. This is a size check only; the network's content isn't parsed
  // here.
  if (network.size() <= 1023) return app_error_invalid_input(i18n::tr(texts::kNetworkTooSmall));
  // Appending is enough because a Protocol Buffers parser accepts the entries of a repeated field
  // anywhere in the message, so the network needn't be decoded.
  network += onnx_metadata_props(piper_metadata_entries(*config));
  const fs::path tmp = folder / "voice.onnx.tmp";
  if (Status w = write_file(tmp, network); !w) return w.error();
  if (Status r = rename_over(tmp, folder / "voice.onnx"); !r) return r.error();
  // Written after `voice.onnx`; the download plan takes the voice as complete only when both are
  // there.
  if (Status t = write_file(folder / "tokens.txt", piper_tokens_text(*config)); !t) return t.error();
  std::error_code ec;
  // Last, so that a failure in an earlier step leaves the input for another run. remove returns
  // false without an error code when the file is already gone, hence the substituted "no such
  // file" error.
  if (!fs::remove(folder / "model.onnx", ec) || ec) {
    return app_error_from_io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return std::move(config).value();
}

// ------------------------------------------------------------ espeak-ng data

Status espeak_data_unpack(const fs::path& archive_path, const fs::path& shared) {
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_errno();
  int zerr = 0;
  // On success the archive owns the descriptor and closes it; on failure it is still ours to
  // close.
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &zerr);
  if (!za) {
    ::close(fd);
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return app_error_with_message(codes::io, i18n::tr(texts::kEspeakDamaged, text));
  }
  struct Closer {
    zip_t* z;
    // Closes the archive without writing changes, on whichever path the function returns.
    ~Closer() { zip_discard(z); }
  } closer{za};
  auto zip_text = [za] { return std::string(zip_strerror(za)); };

  const fs::path tmp = shared / "espeak-ng-data.tmp";
  std::error_code ec;
  // Clears what an interrupted unpack left, so that old files don't mix with the new ones.
  fs::remove_all(tmp, ec);
  ec = private_folders_create(tmp);
  if (ec) return app_error_from_io(ec);

  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return app_error_with_message(codes::io, "espeak-ng-data: " + zip_text());
    }
    const std::string_view name = st.name;
    // Links are never made: an entry stored as a Unix symbolic link is skipped.
    zip_uint8_t opsys = 0;
    // For entries made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 >> 16 is 0xA1FF,
    // whose type bits 0xA000 mean a symbolic link.
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK) {
      continue;
    }
    auto parts = archive_member_components(name);
    // A name that is absolute or climbs out is passed over; the rest of the archive is still
    // unpacked.
    if (!parts) continue;
    // The top folder is optional: "espeak-ng-data/phontab" and "phontab" both land in
    // `tmp/phontab`.
    if (!parts->empty() && parts->front() == kEspeakFolder) parts->erase(parts->begin());
    fs::path target = tmp;
    for (const std::string& p : *parts) target /= p;
    // Taken from the raw name, because splitting it drops the trailing separator that marks a
    // folder.
    const bool folder = name.ends_with('/') || name.ends_with('\\');
    if (folder || parts->empty()) {
      ec = private_folders_create(target);
      if (ec) return app_error_from_io(ec);
      continue;
    }
    // An archive may list a file before its folder, or not list the folder at all.
    ec = private_folders_create(target.parent_path());
    if (ec) return app_error_from_io(ec);
    zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(i), 0);
    if (!zf) return app_error_with_message(codes::io, "espeak-ng-data: " + zip_text());
    Status copied = copy_out(target, [zf](char* buf, std::size_t cap) -> Result<std::size_t> {
      const zip_int64_t n = zip_fread(zf, buf, cap);
      if (n < 0) return app_error_with_message(codes::io, "espeak-ng-data: " + std::string(zip_file_strerror(zf)));
      return std::size_t(n);
    });
    // Closed before the result is looked at, so a failed copy releases the entry too.
    zip_fclose(zf);
    if (!copied) return copied;
  }
  // Checked before the old data is removed, so an archive with other content leaves the installed
  // data in place.
  if (!fs::is_regular_file(tmp / "phontab", ec)) {
    return app_error_with_message(codes::io, i18n::tr(texts::kEspeakNoData));
  }
  const fs::path data = shared / kEspeakFolder;
  // A rename can't replace a folder that has files in it. A failed removal isn't reported here,
  // but what it leaves makes the rename fail.
  fs::remove_all(data, ec);
  fs::rename(tmp, data, ec);
  if (ec) return app_error_from_io(ec);
  // Comes after the rename, so a first unpack that fails earlier leaves no ready file.
  return write_file(shared / kEspeakReadyFile, "ok");
}

// ------------------------------------------------------------ Kokoro, Supertonic

bool kokoro_files_present(const fs::path& folder) {
  for (std::string_view f : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt"}) {
    if (!present(folder / f)) return false;
  }
  // The model carries its own espeak-ng data; the shared Piper copy isn't consulted.
  for (std::string_view f : {"phontab", "phonindex", "phondata", "intonations"}) {
    if (!present(folder / "espeak-ng-data" / f)) return false;
  }
  return true;
}

bool supertonic_files_present(const fs::path& folder) {
  for (std::string_view f : kSupertonicFiles) {
    if (!present(folder / f)) return false;
  }
  return true;
}

Status kokoro_archive_unpack(const fs::path& archive_path, const fs::path& folder) {
  auto opened = tar_open(archive_path, texts::kKokoroDamaged);
  if (!opened) return opened.error();
  TarReader& r = **opened;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity, so mere warnings go on and failed or fatal reads
    // stop. Files already renamed into the folder stay there.
    if (rc < ARCHIVE_WARN) return app_error_with_message(codes::io, i18n::tr(texts::kKokoroDamaged, r.error()));
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* path = archive_entry_pathname(entry);
    if (!path) continue;
    auto parts = archive_member_components(path);
    if (!parts || parts->size() < 2) continue;  // the top folder is dropped
    // "top/voices.bin" becomes "voices.bin" and "top/espeak-ng-data/phontab" keeps its subfolder,
    // while "top/other/x" matches neither test below and is skipped.
    parts->erase(parts->begin());
    const bool top_file =
        parts->size() == 1 && std::find(kKokoroTopFiles.begin(), kKokoroTopFiles.end(), parts->front()) !=
                                  kKokoroTopFiles.end();
    const bool espeak = parts->size() >= 2 && parts->front() == kEspeakFolder;
    if (!top_file && !espeak) continue;
    fs::path destination = folder;
    for (const std::string& p : *parts) destination /= p;
    std::error_code ec;
    ec = private_folders_create(destination.parent_path());
    if (ec) return app_error_from_io(ec);
    const fs::path tmp = kokoro_temp_name(destination);
    if (Status s = r.extract(tmp); !s) return s;
    if (Status s = rename_over(tmp, destination); !s) return s;
  }
  // Looks at the folder and not at what this archive gave, so files from an earlier run count as
  // well.
  if (!kokoro_files_present(folder)) return app_error_with_message(codes::io, i18n::tr(texts::kKokoroIncomplete));
  return {};
}

Status supertonic_archive_unpack(const fs::path& archive_path, const fs::path& folder) {
  auto opened = tar_open(archive_path, texts::kSupertonicDamaged);
  if (!opened) return opened.error();
  TarReader& r = **opened;
  unsigned needed = 0;
  std::error_code ec;
  ec = private_folders_create(folder);
  if (ec) return app_error_from_io(ec);
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      return app_error_with_message(codes::io, i18n::tr(texts::kSupertonicDamaged, r.error()));
    }
    const char* path = archive_entry_pathname(entry);
    if (!path) return app_error_with_message(codes::io, "Arhiva Supertonic: " + r.error());
    std::string_view whole = path;
    const std::size_t cut = whole.find_last_of("/\\");
    // Only the last component is used, so "a/b/tts.json" lands in `folder/tts.json` at whatever
    // depth it was stored, and the member's path can't lead out of the folder. A folder entry such
    // as "a/b/" gives an empty name.
    const std::string_view name = cut == std::string_view::npos ? whole : whole.substr(cut + 1);
    if (name.empty()) continue;
    const bool model_file = std::find(kSupertonicFiles.begin(), kSupertonicFiles.end(), name) != kSupertonicFiles.end();
    if (!model_file && name != "LICENSE" && name != "README.md") continue;
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const fs::path destination = folder / std::string(name);
    fs::path tmp = destination;
    tmp += ".tmp";
    if (Status s = r.extract(tmp); !s) return s;
    if (Status s = rename_over(tmp, destination); !s) return s;
    if (model_file) ++needed;
  }
  // Both tests are needed: the count refuses an archive that gave too little even if older files
  // fill the folder, and the disk check looks for all seven names.
  if (needed < kSupertonicFiles.size() || !supertonic_files_present(folder)) {
    return app_error_with_message(codes::io, i18n::tr(texts::kSupertonicIncomplete));
  }
  return {};
}

// ------------------------------------------------------------ jobs

asio::awaitable<Result<PiperConfig>> piper_voice_prepare_job(runtime::Runtime& rt, fs::path folder) {
  // The callable owns its path, so the pool thread doesn't depend on this coroutine's variables.
  // The jobs below do the same; `rt` is a reference and must outlive the wait.
  auto op = run_blocking(rt, [folder = std::move(folder)] { return piper_voice_prepare(folder); });
  co_return co_await std::move(op);
}

asio::awaitable<Status> espeak_data_unpack_job(runtime::Runtime& rt, fs::path archive, fs::path shared) {
  auto op = run_blocking(rt, [archive = std::move(archive), shared = std::move(shared)] {
    return espeak_data_unpack(archive, shared);
  });
  co_return co_await std::move(op);
}

asio::awaitable<Status> kokoro_unpack_job(runtime::Runtime& rt, fs::path archive, fs::path folder) {
  auto op = run_blocking(rt, [archive = std::move(archive), folder = std::move(folder)] {
    return kokoro_archive_unpack(archive, folder);
  });
  co_return co_await std::move(op);
}

asio::awaitable<Status> supertonic_unpack_job(runtime::Runtime& rt, fs::path archive, fs::path folder) {
  auto op = run_blocking(rt, [archive = std::move(archive), folder = std::move(folder)] {
    return supertonic_archive_unpack(archive, folder);
  });
  co_return co_await std::move(op);
}

}  // namespace corvane::local_models
