/*
 * Turns entries into a bundle file and back, as two mirrored chains of streams. Writing runs
 * container_create, then the entry functions, then container_finish; entry bytes are hashed,
 * compressed, encrypted when the header asks for it, and written to the file. Reading in
 * container_open undoes these layers in reverse, hashes what comes out of the decompressor and
 * hands the manifest and files to a visitor. The writer keeps its layers and running hash in State
 * between calls, while the reader holds its own for the length of one call. The visitor gets its
 * data before the closing checksum is compared, so its results count only once container_open has
 * succeeded.
 */
#include "transfer/container.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "json/record.hpp"
#include "json/value.hpp"
#include "models/transfer/bundle_hashing.hpp"
#include "transfer/crypto.hpp"
#include "util/text.hpp"

namespace corvane::transfer {

namespace texts {
// The wordings stand in the order Romanian, English, Italian, Spanish. Placeholders are filled by
// position, so a changed text needs the same number of {} in the same order in all four.
CORVANE_TEXT(kNoPassword, "transfer.container.no_password", "Alege o parolă pentru fișierul cu chei.",
             "Choose a password for the file with keys.", "Scegli una password per il file con le chiavi.",
             "Elige una contraseña para el archivo con las claves.");
// The first {} takes the display name of the source file, the second the system's error text.
CORVANE_TEXT(kSourceUnreadable, "transfer.container.source_unreadable", "„{}” nu a putut fi citit: {}",
             "“{}” couldn't be read: {}", "Impossibile leggere «{}»: {}", "No se ha podido leer «{}»: {}");
CORVANE_TEXT(kSourceChanged, "transfer.container.source_changed", "„{}” s-a schimbat în timpul exportului.",
             "“{}” changed during the export.", "«{}» è cambiato durante l'esportazione.",
             "«{}» ha cambiado durante la exportación.");
CORVANE_TEXT(kWriteFailure, "transfer.container.write_failure", "Fișierul nu a putut fi scris: {}",
             "The file couldn't be written: {}", "Impossibile scrivere il file: {}",
             "No se ha podido escribir el archivo: {}");
CORVANE_TEXT(kOpenFailure, "transfer.container.open_failure", "Fișierul nu a putut fi deschis: {}",
             "The file couldn't be opened: {}", "Impossibile aprire il file: {}",
             "No se ha podido abrir el archivo: {}");
CORVANE_TEXT(kReadFailure, "transfer.container.read_failure", "Fișierul nu a putut fi citit: {}",
             "The file couldn't be read: {}", "Impossibile leggere il file: {}",
             "No se ha podido leer el archivo: {}");
// Used when fewer than the eight magic bytes could be read; kWrongMagic is for eight bytes that
// differ.
CORVANE_TEXT(kTooShort, "transfer.container.too_short", "Acesta nu este un fișier de copie Corvane.",
             "This isn't a Corvane backup file.", "Questo non è un file di backup Corvane.",
             "Este no es un archivo de copia de Corvane.");
CORVANE_TEXT(kWrongMagic, "transfer.container.wrong_magic", "Acesta nu este un fișier de copie Corvane (.corvane).",
             "This isn't a Corvane backup file (.corvane).", "Questo non è un file di backup Corvane (.corvane).",
             "Este no es un archivo de copia de Corvane (.corvane).");
CORVANE_TEXT(kIncomplete, "transfer.container.incomplete",
             "Fișierul este incomplet sau deteriorat (s-a oprit la mijloc). Exportă-l din nou sau copiază-l încă o dată.",
             "The file is incomplete or damaged (it stops halfway). Export it again or copy it once more.",
             "Il file è incompleto o danneggiato (si interrompe a metà). Esportalo di nuovo o copialo un'altra volta.",
             "El archivo está incompleto o dañado (se interrumpe a la mitad). Vuelve a exportarlo o cópialo otra vez.");
// The {} follows the product name without a space because container_newer_version_error supplies
// the space and parentheses itself, or nothing when the version is unknown.
CORVANE_TEXT(kNewerVersion, "transfer.container.newer_version",
             "Fișierul a fost creat de o versiune mai nouă a Corvane{}. Actualizează aplicația pe acest calculator, apoi importă din nou.",
             "The file was created by a newer version of Corvane{}. Update the app on this computer, then import again.",
             "Il file è stato creato da una versione più recente di Corvane{}. Aggiorna l'app su questo computer, poi importa di nuovo.",
             "El archivo se creó con una versión más reciente de Corvane{}. Actualiza la app en este ordenador y luego vuelve a importar.");
CORVANE_TEXT(kPasswordNeeded, "transfer.container.password_needed",
             "Fișierul este protejat cu parolă. Introdu parola aleasă la export.",
             "The file is password-protected. Enter the password chosen at export.",
             "Il file è protetto da password. Inserisci la password scelta all'esportazione.",
             "El archivo está protegido con contraseña. Introduce la contraseña elegida al exportar.");
CORVANE_TEXT(kWrongPassword, "transfer.container.wrong_password",
             "Parola nu este corectă. Verifică literele mari și mici și încearcă din nou.",
             "The password isn't correct. Check upper- and lowercase letters and try again.",
             "La password non è corretta. Controlla maiuscole e minuscole e riprova.",
             "La contraseña no es correcta. Comprueba las mayúsculas y minúsculas y vuelve a intentarlo.");
CORVANE_TEXT(kModified, "transfer.container.modified",
             "Fișierul a fost modificat sau este deteriorat: o parte din conținut nu trece verificarea. Nu s-a importat nimic.",
             "The file was modified or is damaged: part of its content fails verification. Nothing was imported.",
             "Il file è stato modificato o è danneggiato: una parte del contenuto non supera la verifica. Non è stato importato nulla.",
             "El archivo se ha modificado o está dañado: una parte del contenido no supera la verificación. No se ha importado nada.");
CORVANE_TEXT(kNotDecompressible, "transfer.container.not_decompressible",
             "Fișierul este deteriorat (conținutul nu poate fi decomprimat).",
             "The file is damaged (its content can't be decompressed).",
             "Il file è danneggiato (il contenuto non può essere decompresso).",
             "El archivo está dañado (el contenido no se puede descomprimir).");
CORVANE_TEXT(kUnexpectedEntry, "transfer.container.unexpected_entry",
             "Fișierul conține o intrare neașteptată și nu a fost importat.",
             "The file contains an unexpected entry and wasn't imported.",
             "Il file contiene una voce inattesa e non è stato importato.",
             "El archivo contiene una entrada inesperada y no se ha importado.");
CORVANE_TEXT(kDuplicateData, "transfer.container.duplicate_data", "Fișierul este deteriorat (date duplicate).",
             "The file is damaged (duplicate data).", "Il file è danneggiato (dati duplicati).",
             "El archivo está dañado (datos duplicados).");
// Reported when a file entry comes before the manifest; kNoData is for a bundle that reaches its
// end entry without a manifest.
CORVANE_TEXT(kDataMissing, "transfer.container.data_missing", "Fișierul este deteriorat (lipsesc datele).",
             "The file is damaged (the data is missing).", "Il file è danneggiato (mancano i dati).",
             "El archivo está dañado (faltan los datos).");
// Reported when the end entry is there but its length is not that of a SHA-256 digest, 32 bytes.
CORVANE_TEXT(kChecksumMissing, "transfer.container.checksum_missing",
             "Fișierul este deteriorat (suma de control lipsește).", "The file is damaged (the checksum is missing).",
             "Il file è danneggiato (manca il checksum).", "El archivo está dañado (falta el checksum).");
CORVANE_TEXT(kChecksumMismatch, "transfer.container.checksum_mismatch",
             "Fișierul este deteriorat: suma de control nu se potrivește.",
             "The file is damaged: the checksum doesn't match.", "Il file è danneggiato: il checksum non corrisponde.",
             "El archivo está dañado: el checksum no coincide.");
CORVANE_TEXT(kNoData, "transfer.container.no_data", "Fișierul nu conține date.", "The file contains no data.",
             "Il file non contiene dati.", "El archivo no contiene datos.");
CORVANE_TEXT(kDataAfterEnd, "transfer.container.data_after_end", "Fișierul are date neașteptate după sfârșit.",
             "The file has unexpected data after the end.", "Il file ha dati inattesi dopo la fine.",
             "El archivo tiene datos inesperados después del final.");
}  // namespace texts

namespace {

// Size of the compressed-side buffers of both directions, and of the pieces in which
// container_open reads the manifest and skips unread file data.
constexpr std::size_t kGzipBuffer = 32768;
constexpr std::size_t kSourcePiece = 262144;
// Upper limit for memory reserved on the strength of a stored length alone; a longer manifest
// grows its buffer as bytes really arrive.
constexpr std::size_t kManifestReserveMax = 67108864;
constexpr std::uint64_t kManifestSoftCap = 512ull * 1024 * 1024;

AppError corrupt(const i18n::Text& t) { return app_error_with_message(codes::corrupt_file, i18n::tr(t)); }

// Stores the low `bytes` bytes of v, least significant first, whatever the machine's byte order:
// 513 in two bytes becomes 01 02. Higher bits are dropped, so the value must fit the field.
void put_le(std::uint8_t* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Inverse of put_le. It starts at the last byte, the most significant one: 01 02 gives 2, then 2 *
// 256 + 1 = 513.
std::uint64_t get_le(const std::uint8_t* in, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

// Reads exactly `n` bytes from `src`; `got` tells how many came before the end.
Status read_exact(const ByteSource& src, std::uint8_t* buf, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    // A source may return less than asked for, so the remainder is requested until the buffer is
    // full.
    CV_TRY(part, src(reinterpret_cast<char*>(buf) + got, n - got));
    // Zero bytes mean the end of the source, which is not an error here. Callers have to compare
    // `got` with `n` to notice a short read.
    if (part == 0) break;
    got += part;
  }
  return {};
}

// The decompressing layer of the reader: one gzip member, nothing after it.
class GzipIn {
 public:
  explicit GzipIn(ByteIn& src) : src_(&src), in_(kGzipBuffer) {
    // zlib reads the allocator fields and the input fields during initialization; null allocators
    // select its default ones.
    std::memset(&z_, 0, sizeof z_);
    // 15 is the largest window, 32 KiB, and adding 16 makes zlib accept a gzip wrapper and no
    // other. A failure is kept in ok_ and reported by the first read, since a constructor has no
    // result.
    ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
  }
  ~GzipIn() {
    if (ok_) inflateEnd(&z_);
  }
  // zlib's internal state points back to the z_stream it was initialized with, so a copy would
  // neither work nor be able to release it correctly.
  GzipIn(const GzipIn&) = delete;
  GzipIn& operator=(const GzipIn&) = delete;

  // Delivers between one and `cap` bytes; true with `got` at 0 means the member has ended, or that
  // `cap` was 0. Short reads are normal, and read_exact makes up for them.
  bool read(std::uint8_t* buf, std::size_t cap, std::size_t& got, StreamFailure& fail) {
    got = 0;
    if (!ok_) {
      fail = StreamFailure{StreamFailure::Kind::io, "zlib", {}};
      return false;
    }
    // The flag stays set, so once extra bytes were found further reads fail as well.
    if (trailing_) {
      fail = StreamFailure{StreamFailure::Kind::trailing, {}, {}};
      return false;
    }
    if (done_ || cap == 0) return true;
    // zlib counts in uInt, which is narrower than size_t on 64-bit systems, so one call is limited
    // to 1 GiB.
    const auto want = static_cast<uInt>(std::min<std::size_t>(cap, 1u << 30));
    z_.next_out = buf;
    z_.avail_out = want;
    // Repeats until at least one byte came out. Input such as the gzip header yields no output,
    // and returning 0 for it would look like the end of the data.
    while (z_.avail_out == want) {
      // Input is refilled only when zlib has used up the last piece; overwriting in_ earlier would
      // lose compressed bytes.
      if (z_.avail_in == 0 && !src_eof_) {
        std::size_t n = 0;
        if (!src_->read(in_.data(), in_.size(), n, fail)) return false;
        if (n == 0) src_eof_ = true;
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;
        got = want - z_.avail_out;
        // Looks past the member at once, so an error that the source raises there fails this read
        // as well.
        if (!probe_after(fail)) return false;
        // Decoded bytes are handed over first and the extra data is reported on the next read.
        // With nothing to hand over, a success would pass for a clean end, so the failure is
        // reported now.
        if (trailing_ && got == 0) {
          fail = StreamFailure{StreamFailure::Kind::trailing, {}, {}};
          return false;
        }
        return true;
      }
      // Z_BUF_ERROR is left out on purpose of the check: it means that no progress was possible,
      // which the next refill or the truncation test below settles.
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
        fail = StreamFailure{StreamFailure::Kind::corrupt, {}, {}};
        return false;
      }
      // No input left, no more to come and nothing produced, yet no end of stream: the member was
      // cut off. If some output did appear it is returned first, and the next call ends up here.
      if (z_.avail_in == 0 && src_eof_ && z_.avail_out == want) {
        fail = StreamFailure{StreamFailure::Kind::truncated, {}, {}};
        return false;
      }
    }
    got = want - z_.avail_out;
    return true;
  }

 private:
  // After the member's trailer the payload must end; bytes after it are
  // reported on the next read.
  bool probe_after(StreamFailure& fail) {
    // Bytes left over in zlib's input already prove that something follows the member.
    if (z_.avail_in > 0) {
      trailing_ = true;
      return true;
    }
    if (src_eof_) return true;
    std::uint8_t probe = 0;
    std::size_t n = 0;
    // The buffer was used up exactly, so one byte is requested to tell the end from more data. Its
    // value does not matter, because finding it makes later reads fail.
    if (!src_->read(&probe, 1, n, fail)) return false;
    if (n > 0) trailing_ = true;
    src_eof_ = n == 0;
    return true;
  }

  ByteIn* src_;
  std::vector<std::uint8_t> in_;
  z_stream z_;
  bool ok_ = false;
  // Set when zlib has reached the end of the member, including its trailer; from then on no more
  // input is decoded.
  bool done_ = false;
  bool src_eof_ = false;
  bool trailing_ = false;
};

}  // namespace

// ---------------------------------------------------------------- errors

AppError container_read_error(const StreamFailure& fail) {
  switch (fail.kind) {
    case StreamFailure::Kind::auth:
      // An authentication failure marked as the first is reported as a wrong password; a later one
      // means the key had already worked, so the content is blamed.
      return fail.decrypt.first ? app_error_with_message(codes::wrong_password, i18n::tr(texts::kWrongPassword))
                                : corrupt(texts::kModified);
    case StreamFailure::Kind::corrupt:
      return corrupt(texts::kNotDecompressible);
    case StreamFailure::Kind::trailing:
      return corrupt(texts::kDataAfterEnd);
    case StreamFailure::Kind::truncated:
      return container_truncated_error();
    // This is the one kind whose own text reaches the user; it leaves the switch for the general
    // read error below.
    case StreamFailure::Kind::io:
      break;
  }
  return app_error_with_message(codes::io, i18n::tr(texts::kReadFailure, fail.text));
}

AppError container_io_error(std::string_view system_text) {
  return app_error_with_message(codes::io, i18n::tr(texts::kWriteFailure, system_text));
}

AppError container_newer_version_error(std::optional<std::string_view> version) {
  // With version "4.2" the inserted text is " (4.2)"; without a version it is empty and the
  // sentence still reads correctly.
  std::string inserted = version ? " (" + std::string(*version) + ")" : std::string();
  return app_error_with_message(codes::version_too_new, i18n::tr(texts::kNewerVersion, inserted));
}

AppError container_header_damaged() { return corrupt(texts::kHeaderDamaged); }
AppError container_truncated_error() { return corrupt(texts::kIncomplete); }

// Accepts the two fixed entry names, or one plain file name under either of the two folders.
// Slashes are not in the permitted set, so there are no subfolders: "files/documents/a-1.pdf"
// passes, "files/documents/a/b" does not.
bool container_entry_name_valid(std::string_view name) {
  if (name == kManifestEntry || name == kEndEntry) return true;
  std::string_view rest;
  constexpr std::string_view kDocs = "files/documents/";
  constexpr std::string_view kRecs = "files/recordings/";
  if (name.substr(0, kDocs.size()) == kDocs) {
    rest = name.substr(kDocs.size());
  } else if (name.substr(0, kRecs.size()) == kRecs) {
    rest = name.substr(kRecs.size());
  } else {
    return false;
  }
  // Refusing a leading dot rules out "." and ".." as well as hidden files. The limit of 200 counts
  // the name without its folder.
  if (rest.empty() || rest.size() > 200 || rest.front() == '.') return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    // Explicit ASCII ranges keep the result independent of the locale, and bytes of multi-byte
    // UTF-8 characters fail here.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Takes half of the memory available now, within the fixed limits. With MemAvailable at 409600 KiB
// the result is 209715200 bytes, 200 MiB; if /proc/meminfo can't be read, the 512 MiB limit
// stands.
std::uint64_t container_manifest_cap() {
  std::uint64_t cap = kManifestSoftCap;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") {
      cap = std::min<std::uint64_t>(cap, kib * 1024 / 2);
      break;
    }
  }
  return std::min(cap, kManifestMaxBytes);
}

// ---------------------------------------------------------------- writer

struct ContainerWriter::State {
  BufferedFileWriter file;
  // Null for a bundle without encryption. It writes into `file`, and being declared after it, is
  // destroyed before it.
  std::unique_ptr<EncryptingSink> enc;
  // The layer that takes the compressed bytes: `enc` when there is one, otherwise `file`. Not
  // owned.
  ByteOut* sink = nullptr;
  z_stream z{};
  // Set once deflateInit2 has succeeded, so that the destructor doesn't end a stream that never
  // began.
  bool z_ready = false;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kGzipBuffer);
  // Covers the entry stream before compression, entry heads included, but not the clear header.
  RunningSha256 sha;
  gz_header gz{};

  ~State() {
    if (z_ready) deflateEnd(&z);
  }

  // Runs the encoder over the given input (or just `flush`) into the sink.
  bool pump(const std::uint8_t* data, std::size_t n, int flush, StreamFailure& fail) {
    // zlib's input pointer is not const in its default declaration, though deflate doesn't write
    // through it.
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(n);
    // One input piece can yield more output than the buffer holds, so the encoder runs until it
    // has nothing more to give.
    for (;;) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int rc = deflate(&z, flush);
      // Z_BUF_ERROR is no failure here: it occurs when the previous round filled the buffer
      // exactly and no output was left.
      if (rc == Z_STREAM_ERROR) {
        fail = StreamFailure{StreamFailure::Kind::io, "zlib", {}};
        return false;
      }
      std::size_t have = out.size() - z.avail_out;
      if (have > 0 && !sink->write(out.data(), have, fail)) return false;
      // Finishing is complete at Z_STREAM_END alone, after the gzip trailer has been written out;
      // an empty input says nothing about that.
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return true;
      } else if (z.avail_in == 0 && z.avail_out != 0) {
        return true;
      }
    }
  }
};

ContainerWriter::ContainerWriter() = default;
ContainerWriter::~ContainerWriter() = default;
ContainerWriter::ContainerWriter(ContainerWriter&&) noexcept = default;
ContainerWriter& ContainerWriter::operator=(ContainerWriter&&) noexcept = default;

// Leaves the writer ready for its first entry: the clear header is on its way to the file and the
// compressor is set up, with no entry bytes written yet.
Result<ContainerWriter> container_create(const std::filesystem::path& path, const Header& header,
                                         std::optional<std::string_view> password) {
  std::string head;
  head.reserve(128);
  json::append_text(head, header);

  ContainerWriter w;
  w.state = std::make_unique<ContainerWriter::State>();
  auto& s = *w.state;
  std::string err;
  if (!s.file.create(path, err)) return container_io_error(err);
  std::uint8_t lead[12];
  // Eight magic bytes, then the header length in four. A header of 300 bytes is stored as 2C 01 00
  // 00, and the payload starts at offset 12 + 300 = 312.
  std::memcpy(lead, kContainerMagic.data(), 8);
  put_le(lead + 8, head.size(), 4);
  StreamFailure fail;
  if (!s.file.write(lead, sizeof lead, fail) ||
      !s.file.write(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), fail)) {
    return container_io_error(fail.text);
  }
  // The header went straight to the file so that it can be read without a password. From here on
  // output goes through `sink`.
  s.sink = &s.file;
  if (header.encryption) {
    if (!password) return app_error_with_message(codes::invalid_input, i18n::tr(texts::kNoPassword));
    CV_TRY(key, encryption_derive(*header.encryption, *password));
    // The sink gets the exact header text that was stored. container_open passes the stored bytes
    // too, not a newly built JSON text, which might differ in form.
    s.enc = std::make_unique<EncryptingSink>(key, head, s.file);
    s.sink = s.enc.get();
  }
  // Adding 16 to the window size selects the gzip wrapper, matching what GzipIn expects.
  if (deflateInit2(&s.z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return container_io_error("zlib");
  }
  s.z_ready = true;
  // Modification time 0, no name or comment, operating system "unknown".
  s.gz.os = 255;
  // Has to come before the first deflate call, which writes the gzip header. zlib keeps the
  // pointer, so gz must outlive that call.
  if (deflateSetHeader(&s.z, &s.gz) != Z_OK) return container_io_error("zlib");
  return w;
}

// Every byte of the entry stream passes here, entry heads included. Hashing before compression
// matches the reader, which hashes after decompression.
Status container_write_bytes(ContainerWriter& w, const void* data, std::size_t n) {
  auto& s = *w.state;
  s.sha.update(data, n);
  StreamFailure fail;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    // Pieces of at most 1 GiB keep the count within zlib's uInt. For n = 0 the loop is skipped and
    // nothing is written.
    std::size_t part = std::min<std::size_t>(n, 1u << 30);
    if (!s.pump(p, part, Z_NO_FLUSH, fail)) return container_io_error(fail.text);
    p += part;
    n -= part;
  }
  return {};
}

namespace {
// An entry head is the name's size in two bytes, the name, and the data length in eight. For
// "data.json" that is 2 + 9 + 8 = 19 bytes. The length is a promise: exactly that many bytes must
// follow, or the reader takes data for the next head.
Status write_entry_head(ContainerWriter& w, std::string_view name, std::uint64_t length) {
  std::uint8_t n16[2];
  put_le(n16, name.size(), 2);
  CV_CHECK(container_write_bytes(w, n16, 2));
  CV_CHECK(container_write_bytes(w, name.data(), name.size()));
  std::uint8_t l64[8];
  put_le(l64, length, 8);
  return container_write_bytes(w, l64, 8);
}
}  // namespace

Status container_write_entry(ContainerWriter& w, std::string_view name, std::string_view data) {
  CV_CHECK(write_entry_head(w, name, data.size()));
  return container_write_bytes(w, data.data(), data.size());
}

// Streams the file in pieces, so its size doesn't matter for memory. `name` is stored in the
// bundle, while `display_name` appears in error texts only. After a failure the entry may be half
// written and can't be taken back, so the bundle has to be given up.
Status container_write_entry_from_file(ContainerWriter& w, std::string_view name,
                                       const std::filesystem::path& source, std::string_view display_name) {
  BufferedFileReader in;
  std::string err;
  if (!in.open(source, err)) {
    return app_error_with_message(codes::io, i18n::tr(texts::kSourceUnreadable, display_name, err));
  }
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return container_io_error(system_error_text(errno));
  // The length is stored ahead of the data, so it has to be known before the first byte is copied.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  CV_CHECK(write_entry_head(w, name, size));
  std::vector<std::uint8_t> piece(kSourcePiece);
  std::uint64_t total = 0;
  StreamFailure fail;
  for (;;) {
    std::size_t got = 0;
    if (!in.read_full(piece.data(), piece.size(), got, fail)) return container_io_error(fail.text);
    if (got == 0) break;
    CV_CHECK(container_write_bytes(w, piece.data(), got));
    total += got;
  }
  // Catches a file that grew or shrank while it was copied. If 1000 bytes were announced and 1200
  // copied, the reader would look for an entry head among the last 200.
  if (total != size) {
    return app_error_with_message(codes::io, i18n::tr(texts::kSourceChanged, display_name));
  }
  return {};
}

Status container_finish(ContainerWriter& w) {
  auto& s = *w.state;
  // Taken before the end entry is written, so the digest covers everything up to it but not the
  // entry that carries it.
  auto digest = s.sha.digest();
  CV_CHECK(write_entry_head(w, kEndEntry, digest.size()));
  CV_CHECK(container_write_bytes(w, digest.data(), digest.size()));
  StreamFailure fail;
  // The layers are closed from the top down: the compressor's last output must reach the cipher
  // before its final chunk is made, and that chunk must reach the file before the file is
  // finished.
  if (!s.pump(nullptr, 0, Z_FINISH, fail)) return container_io_error(fail.text);
  if (s.enc && !s.enc->finish(fail)) return container_io_error(fail.text);
  if (!s.file.finish(fail)) return container_io_error(fail.text);
  return {};
}

// ---------------------------------------------------------------- reader

Result<HeaderRead> container_read_header(const ByteSource& stream) {
  std::uint8_t lead[8];
  std::size_t got = 0;
  auto magic = read_exact(stream, lead, 8, got);
  // A failing source gives the same message as one with fewer than eight bytes.
  if (!magic || got < 8) return corrupt(texts::kTooShort);
  if (std::memcmp(lead, kContainerMagic.data(), 8) != 0) return corrupt(texts::kWrongMagic);
  std::uint8_t len4[4];
  auto len_read = read_exact(stream, len4, 4, got);
  if (!len_read || got < 4) return container_truncated_error();
  const auto h = static_cast<std::uint32_t>(get_le(len4, 4));
  // Checked before the buffer is sized, so a damaged length can't request more than 64 KiB. Zero
  // can't be right, as even an empty JSON object takes two bytes.
  if (h == 0 || h > kHeaderMaxBytes) return container_header_damaged();
  HeaderRead out;
  out.raw.resize(h);
  auto body = read_exact(stream, reinterpret_cast<std::uint8_t*>(out.raw.data()), h, got);
  if (!body || got < h) return container_truncated_error();
  auto value = json::parse(out.raw);
  if (!value) return container_header_damaged();
  // Version checks come before the typed reading, so that a newer header
  // with new fields still says what it is.
  std::optional<std::string_view> version;
  // This is a view into `value`, which therefore has to live until the version errors below are
  // built.
  if (const auto* v = json::string_member(*value, "app_version")) version = *v;
  // True for whole numbers from `from` up to the 32-bit maximum. Missing, fractional, negative or
  // larger values don't count as newer and are left to the typed reading.
  auto newer = [](const json::Value* v, std::uint64_t from) {
    return v && v->is_number_integer() && !v->is_number_float() &&
           (v->is_number_unsigned() ? v->get<std::uint64_t>() >= from && v->get<std::uint64_t>() <= 0xFFFFFFFFull
                                    : v->get<std::int64_t>() >= static_cast<std::int64_t>(from) &&
                                          v->get<std::int64_t>() <= 0xFFFFFFFFll);
  };
  // Format 1 passes and format 2 is refused as newer, with the app version if the header names
  // one.
  if (newer(json::member(*value, "format"), 2)) return container_newer_version_error(version);
  if (newer(json::member(*value, "schema"), kContainerSchemaMax + 1)) return container_newer_version_error(version);
  auto header = json::read_value<Header>(*value);
  if (!header) return container_header_damaged();
  out.header = std::move(header).value();
  // Format 0 isn't newer, so it got past the check above and is refused here.
  if (out.header.format == 0 || out.header.compression != "gzip") return container_header_damaged();
  return out;
}

namespace {

Status open_for_reading(BufferedFileReader& file, const std::filesystem::path& path) {
  std::string err;
  if (!file.open(path, err)) return app_error_with_message(codes::io, i18n::tr(texts::kOpenFailure, err));
  return {};
}

// The returned source refers to `file`, which must outlive it. Reads advance the shared position,
// so a later reader continues where this one stopped.
ByteSource file_source(BufferedFileReader& file) {
  return [&file](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t got = 0;
    StreamFailure fail;
    if (!file.read(reinterpret_cast<std::uint8_t*>(buf), cap, got, fail)) return container_read_error(fail);
    return got;
  };
}

}  // namespace

Result<HeaderRead> container_read_file_header(const std::filesystem::path& path) {
  BufferedFileReader file;
  CV_CHECK(open_for_reading(file, path));
  return container_read_header(file_source(file));
}

// Runs the file through decryption, decompression and hashing, and walks the entries until "#end".
// The order is fixed: the manifest first and once, then the files, then the checksum. An error
// from the visitor stops the walk and is returned.
Result<Header> container_open(const std::filesystem::path& path, std::optional<std::string_view> password,
                              ContainerVisitor& visitor) {
  BufferedFileReader file;
  CV_CHECK(open_for_reading(file, path));
  CV_TRY(head, container_read_header(file_source(file)));

  std::unique_ptr<DecryptingStream> dec;
  // Header reading asked for exactly the header's bytes, so `file` now stands at the first payload
  // byte.
  ByteIn* payload = &file;
  if (head.header.encryption) {
    // An empty password counts as none, and the user is asked for one before any key is derived.
    if (!password || password->empty()) {
      return app_error_with_message(codes::wrong_password, i18n::tr(texts::kPasswordNeeded));
    }
    CV_TRY(key, encryption_derive(*head.header.encryption, *password));
    dec = std::make_unique<DecryptingStream>(key, head.raw, file);
    payload = dec.get();
  }
  GzipIn gz(*payload);
  // Decoded bytes without hashing; used directly just once, for the look past the end entry.
  ByteSource decoder = [&gz](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t got = 0;
    StreamFailure fail;
    if (!gz.read(reinterpret_cast<std::uint8_t*>(buf), cap, got, fail)) return container_read_error(fail);
    return got;
  };
  RunningSha256 sha;
  // All entry heads and contents are read through this source. Bytes taken past it would be
  // missing from the hash, and the checksum would not match.
  ByteSource entries = [&](char* buf, std::size_t cap) { return bundle_hashing_read(decoder, sha, buf, cap); };
  // Reads a field that must be there in full; an end of data in the middle of it means a truncated
  // file.
  auto field = [&](std::uint8_t* buf, std::size_t n) -> Status {
    std::size_t got = 0;
    CV_CHECK(read_exact(entries, buf, n, got));
    if (got < n) return container_truncated_error();
    return {};
  };

  bool manifest_seen = false;
  const std::uint64_t manifest_cap = container_manifest_cap();
  for (;;) {
    // Whether an entry is the last is known only after its name is read, and by then the name is
    // in the hash. So the digest is taken before each head, at the same point as in
    // container_finish.
    const auto before = sha.digest();
    std::uint8_t n16[2];
    CV_CHECK(field(n16, 2));
    // The size has two bytes, so at most 65535 bytes are allocated before the name is checked.
    std::string name(get_le(n16, 2), '\0');
    CV_CHECK(field(reinterpret_cast<std::uint8_t*>(name.data()), name.size()));
    if (!util::utf8_valid(name)) return corrupt(kStagingBadEntryName);
    if (!container_entry_name_valid(name)) return corrupt(texts::kUnexpectedEntry);
    std::uint8_t l64[8];
    CV_CHECK(field(l64, 8));
    const std::uint64_t length = get_le(l64, 8);

    if (name == kManifestEntry) {
      // Decided from the head alone, before any manifest memory is reserved.
      if (manifest_seen || length > manifest_cap) return corrupt(texts::kDuplicateData);
      std::vector<std::uint8_t> bytes;
      // A stored length proves nothing about the data that follows. A claimed 300 MiB reserves 64
      // MiB, and the rest is allocated as it is read.
      bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, kManifestReserveMax)));
      std::vector<std::uint8_t> piece(kGzipBuffer);
      std::uint64_t left = length;
      // Errors are collected instead of returned at once, so that the buffers with manifest data
      // are wiped first.
      Status st;
      while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        std::size_t got = 0;
        st = read_exact(entries, piece.data(), want, got);
        if (st && got < want) st = container_truncated_error();
        if (!st) break;
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        left -= got;
      }
      // Runs on success and on failure; the full copy in `bytes` is wiped here only when reading
      // failed.
      staging_wipe(piece);
      if (!st) {
        staging_wipe(bytes);
        return std::move(st).error();
      }
      CV_CHECK(visitor.take_manifest(bytes));
      manifest_seen = true;
      continue;
    }
    if (name == kEndEntry) {
      // `before` is a SHA-256 digest, so the length must be 32, which is also the size of
      // `stored`.
      if (length != before.size()) return corrupt(texts::kChecksumMissing);
      std::array<std::uint8_t, 32> stored{};
      CV_CHECK(field(stored.data(), stored.size()));
      if (stored != before) return corrupt(texts::kChecksumMismatch);
      char extra = 0;
      // Expects the end of the stream. The read also makes the decompressor finish the gzip
      // trailer and look for bytes after the member, which the last entry read need not have done.
      CV_TRY(more, decoder(&extra, 1));
      if (more > 0) return corrupt(texts::kDataAfterEnd);
      if (!manifest_seen) return corrupt(texts::kNoData);
      return head.header;
    }
    // Ensures that the visitor has taken the manifest before it is offered a file.
    if (!manifest_seen) return corrupt(texts::kDataMissing);
    std::uint64_t left = length;
    // Ends at this entry's last byte, so the visitor can't read into the next head. It refers to
    // `left`, a variable of this round, and must not be kept after take_file returns.
    ByteSource limited = [&](char* buf, std::size_t cap) -> Result<std::size_t> {
      if (left == 0) return std::size_t{0};
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, cap));
      CV_TRY(got, entries(buf, want));
      left -= got;
      return got;
    };
    CV_CHECK(visitor.take_file(name, length, limited));
    // The visitor may stop early, but the rest must still be hashed and passed over to reach the
    // next head. With a length of 100000 and 40000 read, 32768 and then 27232 bytes are skipped.
    std::vector<std::uint8_t> skip(kGzipBuffer);
    while (left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, skip.size()));
      std::size_t got = 0;
      CV_CHECK(read_exact(entries, skip.data(), want, got));
      // Also catches data that ended while the visitor was reading: it saw 0 bytes as at a normal
      // end, but `left` is still above zero.
      if (got < want) return container_truncated_error();
      left -= got;
    }
  }
}

}  // namespace corvane::transfer
