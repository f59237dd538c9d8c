/*
 * Moves bytes between files and memory through an 8192-byte buffer, calling the system again when
 * a signal interrupts it or a write comes up short. The writer gathers small pieces and needs
 * create first and finish last; the reader hands out what one system read left before it asks for
 * more. A refused read or write becomes a StreamFailure of kind io with the system's text.
 */
#include "transfer/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace corvane::transfer {

namespace {
constexpr std::size_t kFileBuffer = 8192;
}  // namespace

std::string system_error_text(int e) { return std::generic_category().message(e); }

// Closes a file that finish did not close. Bytes still in buf_ are not written here, so the output
// is complete only after finish has returned true.
BufferedFileWriter::~BufferedFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool BufferedFileWriter::create(const std::filesystem::path& path, std::string& error) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = system_error_text(errno);
    return false;
  }
  buf_.reserve(kFileBuffer);
  return true;
}

bool BufferedFileWriter::flush(StreamFailure& fail) {
  std::size_t off = 0;
  while (off < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail = StreamFailure{StreamFailure::Kind::io, system_error_text(errno), {}};
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  buf_.clear();
  return true;
}

bool BufferedFileWriter::write(const std::uint8_t* data, std::size_t n, StreamFailure& fail) {
  if (fd_ < 0) {
    fail = StreamFailure{StreamFailure::Kind::io, system_error_text(EBADF), {}};
    return false;
  }
  // With 8000 bytes held, a piece of 192 still fits, while one of 300 makes 8300 and sends the
  // 8000 out first. This flush also keeps the order for a large piece, which must not overtake
  // earlier bytes.
  if (buf_.size() + n > kFileBuffer) {
    if (!flush(fail)) return false;
  }
  if (n >= kFileBuffer) {
    // A large piece goes straight to the file.
    std::size_t off = 0;
    while (off < n) {
      ssize_t w = ::write(fd_, data + off, n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail = StreamFailure{StreamFailure::Kind::io, system_error_text(errno), {}};
        return false;
      }
      off += static_cast<std::size_t>(w);
    }
    return true;
  }
  buf_.insert(buf_.end(), data, data + n);
  return true;
}

bool BufferedFileWriter::finish(StreamFailure& fail) {
  if (fd_ < 0) {
    fail = StreamFailure{StreamFailure::Kind::io, system_error_text(EBADF), {}};
    return false;
  }
  if (!flush(fail)) return false;
  if (::fsync(fd_) != 0) {
    fail = StreamFailure{StreamFailure::Kind::io, system_error_text(errno), {}};
    return false;
  }
  // fd_ is given up before close, so the destructor can't close the same number a second time,
  // even when close reports an error.
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    fail = StreamFailure{StreamFailure::Kind::io, system_error_text(errno), {}};
    return false;
  }
  return true;
}

BufferedFileReader::~BufferedFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool BufferedFileReader::open(const std::filesystem::path& path, std::string& error) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = system_error_text(errno);
    return false;
  }
  buf_.resize(kFileBuffer);
  return true;
}

bool BufferedFileReader::read(std::uint8_t* buf, std::size_t cap, std::size_t& got, StreamFailure& fail) {
  got = 0;
  if (cap == 0) return true;
  // Leftover bytes are served alone, without topping up from the file: with 30 left and cap 100,
  // got is 30. A short count therefore doesn't mean the end; only 0 for a non-zero cap does.
  if (pos_ < len_) {
    got = std::min(cap, len_ - pos_);
    std::memcpy(buf, buf_.data() + pos_, got);
    pos_ += got;
    return true;
  }
  for (;;) {
    // A large request bypasses the buffer.
    std::uint8_t* dst = cap >= buf_.size() ? buf : buf_.data();
    std::size_t want = cap >= buf_.size() ? cap : buf_.size();
    ssize_t n = ::read(fd_, dst, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail = StreamFailure{StreamFailure::Kind::io, system_error_text(errno), {}};
      return false;
    }
    if (dst == buf) {
      got = static_cast<std::size_t>(n);
      return true;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    got = std::min(cap, len_);
    std::memcpy(buf, buf_.data(), got);
    pos_ = got;
    return true;
  }
}

// A file that ends early is still a success: asked for 100 bytes with 60 left, it returns true
// with got at 60, so the caller must compare got with n.
bool BufferedFileReader::read_full(std::uint8_t* buf, std::size_t n, std::size_t& got, StreamFailure& fail) {
  got = 0;
  while (got < n) {
    std::size_t part = 0;
    if (!read(buf + got, n - got, part, fail)) return false;
    if (part == 0) break;
    got += part;
  }
  return true;
}

}  // namespace corvane::transfer
