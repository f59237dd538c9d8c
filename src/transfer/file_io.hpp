#pragma once
// The byte layers under the bundle container: a buffered file writer and
// reader, and the failure record that travels up through the decrypting and
// decompressing layers until the container reader words it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/bundle_helpers.hpp"

namespace corvane::transfer {

struct StreamFailure {
  enum class Kind {
    io,         // the system refused a read or write; `text` is its wording
    auth,       // a cipher chunk failed authentication; see `decrypt`
    corrupt,    // the decompressor found invalid data
    truncated,  // the stream ended before a field was complete
    trailing,   // bytes follow the end of the compressed payload
  };
  Kind kind = Kind::io;
  std::string text;
  db::DecryptError decrypt;
};

// Where the gzip encoder writes: the file itself, or the encrypting sink.
class ByteOut {
 public:
  virtual ~ByteOut() = default;
  virtual bool write(const std::uint8_t* data, std::size_t n, StreamFailure& fail) = 0;
};

// What the gzip decoder reads: the file itself, or the decrypting stream.
// Answers the count read, 0 at the end; false with `fail` set on a failure.
class ByteIn {
 public:
  virtual ~ByteIn() = default;
  virtual bool read(std::uint8_t* buf, std::size_t cap, std::size_t& got, StreamFailure& fail) = 0;
};

// An 8 KiB buffered writer over a new file (created or truncated).
class BufferedFileWriter final : public ByteOut {
 public:
  BufferedFileWriter() = default;
  ~BufferedFileWriter() override;
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

  // False with the system's text in `error`.
  bool create(const std::filesystem::path& path, std::string& error);
  bool write(const std::uint8_t* data, std::size_t n, StreamFailure& fail) override;
  // Flushes, forces the data to disk and closes.
  bool finish(StreamFailure& fail);
  bool is_open() const { return fd_ >= 0; }

 private:
  bool flush(StreamFailure& fail);
  int fd_ = -1;
  std::vector<std::uint8_t> buf_;
};

// An 8 KiB buffered reader.
class BufferedFileReader final : public ByteIn {
 public:
  BufferedFileReader() = default;
  ~BufferedFileReader() override;
  BufferedFileReader(const BufferedFileReader&) = delete;
  BufferedFileReader& operator=(const BufferedFileReader&) = delete;

  bool open(const std::filesystem::path& path, std::string& error);
  bool read(std::uint8_t* buf, std::size_t cap, std::size_t& got, StreamFailure& fail) override;
  // Reads until `n` bytes are gathered or the file ends; `got` tells how many.
  bool read_full(std::uint8_t* buf, std::size_t n, std::size_t& got, StreamFailure& fail);

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// The system's wording of errno `e`.
std::string system_error_text(int e);

}  // namespace corvane::transfer
