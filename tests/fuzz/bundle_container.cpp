// A bundle file, plain or encrypted (password "fuzz"): magic, header, the
// gzip member of entries, the cipher chunks, the checksum. The manifest it
// hands over goes through the manifest's checks; file entries are read to
// their end and dropped.
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/bundle_manifest_check.hpp"
#include "fuzz/memory_file.hpp"
#include "transfer/container.hpp"

using namespace corvane;

namespace {

struct DroppingSink final : transfer::EntrySink {
  Status take_manifest(std::vector<std::uint8_t>& bytes) override {
    fuzz::bundle_manifest_exercise(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    transfer::staging_wipe(bytes);
    return {};
  }
  Status take_file(std::string_view, std::uint64_t, const transfer::ByteSource& content) override {
    char buf[8192];
    for (;;) {
      CV_TRY(n, content(buf, sizeof buf));
      if (n == 0) return {};
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryFile file(data, size);
  DroppingSink sink;
  (void)transfer::container_open(file.path(), std::string_view("fuzz"), sink);
  return 0;
}
