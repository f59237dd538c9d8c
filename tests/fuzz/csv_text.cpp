// CSV text extraction, and the record reader under it: records it reads,
// written again as the call export writes fields, read back the same (a
// field a spreadsheet would take for a formula comes back with the
// export's apostrophe before it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/calls/csv.hpp"
#include "knowledge/csv.hpp"
#include "knowledge/extract.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)knowledge::extract_document_text(DocKind::csv, input);
  auto records = knowledge::csv_records_read(input, ',');
  if (!records.ok()) return 0;
  std::string written;
  for (const auto& record : records.value()) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) written += ',';
      commands::csv_field_append(written, record[i]);
    }
    written += "\r\n";
  }
  auto back = knowledge::csv_records_read(written, ',');
  bool same = back.ok() && back.value().size() == records.value().size();
  for (std::size_t r = 0; same && r < records.value().size(); ++r) {
    const auto& a = records.value()[r];
    const auto& b = back.value()[r];
    same = a.size() == b.size();
    for (std::size_t i = 0; same && i < a.size(); ++i) {
      same = b[i] == (commands::csv_field_is_formula(a[i]) ? "'" + a[i] : a[i]);
    }
  }
  if (!same) {
    std::fprintf(stderr, "records we wrote did not read back the same:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
