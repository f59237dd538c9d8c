/*
 * Maps a weights file into memory and checks its whole header before anyone can use it. The file
 * is an 8-byte header length, a JSON header and then the tensor data; each header entry is checked
 * against the data area and turned into a pointer into the map. Those pointers are valid only
 * while the SafeTensors object lives, so whoever uses a tensor must hold the shared pointer too.
 * One bad entry refuses the whole file.
 */
#include "local_models/safetensors.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "json/value.hpp"

namespace corvane::local_models {

namespace {

AppError bad(std::string message) { return app_error_with_message(codes::provider, "model.safetensors: " + message); }

// 0 marks a type not listed here; open refuses such a tensor, since its size can't be checked.
std::size_t element_size(std::string_view dtype) {
  if (dtype == "F64" || dtype == "I64" || dtype == "U64") return 8;
  if (dtype == "F32" || dtype == "I32" || dtype == "U32") return 4;
  if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") return 2;
  if (dtype == "I8" || dtype == "U8" || dtype == "BOOL" || dtype == "F8_E4M3" || dtype == "F8_E5M2") return 1;
  return 0;
}

}  // namespace

SafeTensors::~SafeTensors() {
  if (base_) ::munmap(const_cast<std::byte*>(base_), size_);
}

Result<std::shared_ptr<const SafeTensors>> SafeTensors::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return app_error_from_io(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the value is saved first.
    const int e = errno;
    ::close(fd);
    return app_error_from_io(std::error_code(e, std::generic_category()));
  }
  const auto size = std::size_t(st.st_size);
  // The length field alone takes 8 bytes, and the subtraction of 8 further down relies on this
  // check.
  if (size < 8) {
    ::close(fd);
    return bad("the file is too short");
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int e = errno;
  ::close(fd);
  // The map stays valid after its descriptor is closed, so nothing but the map needs releasing
  // later.
  if (map == MAP_FAILED) return app_error_from_io(std::error_code(e, std::generic_category()));
  // From here on the object owns the map, and every early return below unmaps it through the
  // destructor.
  std::shared_ptr<SafeTensors> out(new SafeTensors());
  out->base_ = static_cast<const std::byte*>(map);
  out->size_ = size;

  std::uint64_t header_len;
  std::memcpy(&header_len, out->base_, 8);
  // Compared by subtraction because 8 + header_len could wrap around for a huge length; past this
  // line the sum fits within the file.
  if (header_len > size - 8) return bad("the header runs past the end of the file");
  auto header = json::parse(std::string_view(reinterpret_cast<const char*>(out->base_) + 8, header_len));
  if (!header || !header->is_object()) return bad("the header is not a JSON object");
  const std::size_t data_start = 8 + header_len;
  const std::size_t data_size = size - data_start;
  for (const auto& [name, info] : header->items()) {
    // This key holds free-form notes and not a tensor, so it has no type, shape or offsets.
    if (name == "__metadata__") continue;
    const std::string* dtype = json::string_member(info, "dtype");
    const json::Value* shape = json::member(info, "shape");
    const json::Value* offsets = json::member(info, "data_offsets");
    if (!dtype || !shape || !shape->is_array() || !offsets || !offsets->is_array() || offsets->size() != 2 ||
        !(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned()) {
      return bad(fmt::format("tensor `{}` has a broken entry", name));
    }
    SafeTensor t;
    t.dtype = *dtype;
    // Starting at 1 makes an empty shape a single value, a scalar.
    std::uint64_t count = 1;
    for (const auto& d : *shape) {
      if (!d.is_number_unsigned()) return bad(fmt::format("tensor `{}` has a broken shape", name));
      t.shape.push_back(d.get<std::uint64_t>());
      // Tests by division whether the next multiplication would overflow; the zero test comes
      // first to avoid dividing by zero.
      if (t.shape.back() != 0 && count > UINT64_MAX / t.shape.back()) return bad(fmt::format("tensor `{}` is too large", name));
      count *= t.shape.back();
    }
    const auto begin = (*offsets)[0].get<std::uint64_t>();
    const auto end = (*offsets)[1].get<std::uint64_t>();
    const std::size_t elem = element_size(t.dtype);
    // Offsets count from the end of the header, not from the start of the file. With begin <= end
    // settled here, the subtractions below can't wrap.
    if (begin > end || end > data_size) return bad(fmt::format("tensor `{}` lies outside the file", name));
    // An F32 tensor of shape [2, 3] needs 6 * 4 = 24 bytes exactly. An unknown type is caught
    // before the division, and the count is bounded before it is multiplied, so neither step can
    // misfire.
    if (elem == 0 || count > (end - begin) / elem || count * elem != end - begin) {
      return bad(fmt::format("tensor `{}` has {} bytes for its shape and type {}", name, end - begin, t.dtype));
    }
    t.data = out->base_ + data_start + begin;
    t.bytes = std::size_t(end - begin);
    out->tensors_.emplace(name, std::move(t));
  }
  return std::shared_ptr<const SafeTensors>(std::move(out));
}

// The map's std::less<> compares with a string_view directly, so a lookup builds no temporary
// string.
const SafeTensor* SafeTensors::find(std::string_view name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

}  // namespace corvane::local_models
