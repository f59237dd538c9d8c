#pragma once
// A `model.safetensors` file memory-mapped read-only: its header read into
// a table of tensors whose data stays in the map (nothing is copied).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvane::local_models {

struct SafeTensor {
  std::string dtype;                  // "F32", "F16", ...
  std::vector<std::uint64_t> shape;  // outermost first, as written
  const std::byte* data = nullptr;    // inside the map
  std::size_t bytes = 0;
};

class SafeTensors {
 public:
  // Maps the file and reads its header: every tensor inside the file, of a
  // size that matches its type and shape. The error says what is wrong.
  static Result<std::shared_ptr<const SafeTensors>> open(const std::filesystem::path& path);

  SafeTensors(const SafeTensors&) = delete;
  SafeTensors& operator=(const SafeTensors&) = delete;
  ~SafeTensors();

  // The tensor of that name, or nullptr.
  const SafeTensor* find(std::string_view name) const;
  const std::map<std::string, SafeTensor, std::less<>>& tensors() const { return tensors_; }
  // The whole map (for handing to a tensor library as one buffer).
  const std::byte* base() const { return base_; }
  std::size_t size() const { return size_; }

 private:
  SafeTensors() = default;
  const std::byte* base_ = nullptr;
  std::size_t size_ = 0;
  std::map<std::string, SafeTensor, std::less<>> tensors_;
};

}  // namespace corvane::local_models
