#pragma once
// PDF documents as text, one page per PDF page. The PDF library runs in the
// helper program corvane-pdftext, which reads the file on standard input:
// a library abort on a damaged file, a runaway allocation or a loop ends
// only the helper (1 GiB of address space, 60 s of CPU time, 120 s in all).
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/chunk.hpp"
#include "base/result.hpp"

namespace corvane::knowledge {

extern const i18n::Text kPdfNotPdf;
extern const i18n::Text kPdfPassword;
extern const i18n::Text kPdfUnreadable;
extern const i18n::Text kPdfReadError;
extern const i18n::Text kPdfNoText;

inline constexpr std::string_view kPdfHelperProgram = "corvane-pdftext";

// A sanitizer maps terabytes of shadow memory at start: under one the
// helper could not run within any address-space limit.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_PDF_HELPER_UNLIMITED_ADDRESS_SPACE 1
#endif
#endif

struct PdfHelper {
  std::filesystem::path program;
#ifdef CORVANE_PDF_HELPER_UNLIMITED_ADDRESS_SPACE
  std::uint64_t address_space = std::numeric_limits<std::uint64_t>::max();  // RLIMIT_AS: none
#else
  std::uint64_t address_space = std::uint64_t(1) << 30;  // RLIMIT_AS, bytes
#endif
  std::chrono::seconds cpu{60};                           // RLIMIT_CPU
  std::chrono::milliseconds wall{std::chrono::seconds(120)};  // then its group is killed
};

// corvane-pdftext beside the running program, else the build's own.
std::filesystem::path pdf_helper_program();
PdfHelper pdf_helper_default();

// The pages in order, numbered from 1, each through paragraph
// normalisation (empty pages kept: the final filtering drops them).
// Blocking: it waits for the helper.
Result<std::vector<TextPiece>> pdf_text_extract(std::string_view bytes, const PdfHelper& helper = pdf_helper_default());

}  // namespace corvane::knowledge
