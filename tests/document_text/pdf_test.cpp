// PDF documents through the helper program, and its containment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/wait_until.hpp"
#include "knowledge/pdf.hpp"
#include "document_text/doc_fixture.hpp"

namespace corvane::knowledge {
namespace {

// A helper script in a fresh folder of the test's own.
std::filesystem::path script(const std::string& name, const std::string& body) {
  // The process id keeps test programs running at the same time out of each other's folder. Within
  // one process the folder is shared, so a script written again under the same name replaces the
  // earlier one.
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("pdf_helper_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before anything runs it.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

PdfHelper helper_at(const std::filesystem::path& program) {
  // Only the program is replaced; the time, memory and CPU limits stay those of the default helper
  // unless a test changes them.
  PdfHelper h = pdf_helper_default();
  h.program = program;
  return h;
}

// Expected for a helper that crashes, breaks the protocol or runs out of time alike.
constexpr const char* kUnreadable =
    "PDF-ul are o structură pe care nu o putem citi. Încearcă să-l salvezi din nou („Print → Save as PDF”).";

TEST(PdfTextExtract, PagesInOrderNumberedFromOne) {
  auto pages = pdf_text_extract(doc_fixture("three_pages.pdf"));
  ASSERT_TRUE(pages) << pages.error().message;
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_EQ((*pages)[0], (TextPiece{"Prima pagina are text. Al doilea rand.", 1}));
  EXPECT_EQ((*pages)[1], (TextPiece{"", 2}));  // the blank page: dropped only by the final filtering
  EXPECT_EQ((*pages)[2], (TextPiece{"Pagina a treia.", 3}));
}

TEST(PdfTextExtract, NotAPdfIsRefusedBeforeTheHelper) {
  // A zip signature, a PDF signature cut short and no bytes at all. The helper's path does not
  // exist, so trying to start it would give a different error; getting this message shows that the
  // bytes are checked first.
  for (std::string bytes : {std::string("PK\x03\x04 zip"), std::string("%PD"), std::string()}) {
    auto r = pdf_text_extract(bytes, helper_at("/nonexistent/helper"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Fișierul nu este un PDF valid.");
  }
}

TEST(PdfTextExtract, EncryptedPdfAsksForACopyWithoutPassword) {
  auto r = pdf_text_extract(doc_fixture("encrypted.pdf"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "invalid_input");
  EXPECT_EQ(r.error().message, "PDF-ul este protejat cu parolă. Salvează-l fără parolă și încarcă-l din nou.");
}

TEST(PdfTextExtract, BrokenCrossReferenceTableIsRebuilt) {
  auto pages = pdf_text_extract(doc_fixture("broken_xref.pdf"));
  ASSERT_TRUE(pages) << pages.error().message;
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(pages->front().text, "Tabel de referinte stricat.");
}

TEST(PdfTextExtract, LibraryErrorsAreShownAsGiven) {
  // The signature passes the first check, so the failure comes from reading the document. Only the
  // prefix and the presence of some text after it are compared, not the library's wording.
  auto r = pdf_text_extract("%PDF-1.4\nnothing else at all");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("PDF-ul nu a putut fi citit: ", 0), 0u) << r.error().message;
  EXPECT_GT(r.error().message.size(), std::string("PDF-ul nu a putut fi citit: ").size());
}

TEST(PdfTextExtract, HelperErrorTextDecidesThePasswordCase) {
  struct Case {
    const char* said;
    const char* want;
  } cases[] = {
      {"Document is Encrypted", "PDF-ul este protejat cu parolă. Salvează-l fără parolă și încarcă-l din nou."},
      {"Incorrect PASSWORD", "PDF-ul este protejat cu parolă. Salvează-l fără parolă și încarcă-l din nou."},
      {"Bad XRef Entry", "PDF-ul nu a putut fi citit: Bad XRef Entry"},
  };
  for (const auto& c : cases) {
    const std::string said = c.said;
    // The helper answers with "error", a byte count, a line feed and that many bytes, then "end
    // 0". For "Document is Encrypted" the first line is "error 21". The cat drains the PDF from
    // standard input before the script answers.
    auto h = helper_at(script("says.sh", "cat >/dev/null; printf 'error " + std::to_string(said.size()) + "\\n" +
                                             said + "end 0\\n'"));
    auto r = pdf_text_extract("%PDF-1.4", h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
  }
}

TEST(PdfTextExtract, HelperDeathOrGarbageIsTheUnreadableCase) {
  // In order: death by a signal, a failing exit status with no output, a page announcing 99 bytes
  // but bringing 5, and a complete page with no closing "end" line.
  for (const char* body : {"kill -ABRT $$", "cat >/dev/null; exit 3", "cat >/dev/null; printf 'page 99\\nshort'",
                           "cat >/dev/null; printf 'page 2\\nab'"}) {
    auto r = pdf_text_extract(doc_fixture("three_pages.pdf"), helper_at(script("dies.sh", body)));
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().message, kUnreadable) << body;
  }
}

// Processes whose command line holds `marker` (zombies have none).
int processes_with(const std::string& marker) {
  int found = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    // A process that ends between the listing and this open leaves a stream that reads as empty,
    // so it is simply not counted.
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(marker) != std::string::npos) ++found;
  }
  return found;
}

TEST(PdfTextExtract, HelperPastItsTimeIsKilledWithItsGroup) {
  // The helper starts a sleeper in its group and never answers.
  const std::string marker = "1000." + std::to_string(::getpid());
  // The marker serves as both the sleep time and the search text: process 4321 runs "sleep
  // 1000.4321". The wait keeps the shell alive, so the helper runs into the time limit instead of
  // exiting early.
  auto h = helper_at(script("sleeps.sh", "sleep " + marker + " & wait"));
  h.wall = std::chrono::milliseconds(500);
  auto r = pdf_text_extract(doc_fixture("three_pages.pdf"), h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kUnreadable);
  // A killed process keeps its command line until it has finished exiting,
  // which a loaded machine can take a moment over.
  testing::wait_until([&] { return processes_with(marker) == 0; }, std::chrono::seconds(20), std::chrono::milliseconds(20));
  // Counted afresh, since the wait above may also end by running out of its 20 seconds.
  EXPECT_EQ(processes_with(marker), 0);
}

TEST(PdfTextExtract, HelperRunsUnderMemoryAndCpuLimits) {
  // The script reports its own limits as a page. ulimit -v counts in KiB and -t in seconds, and
  // ${#s} supplies the length the page line must announce, 10 for "1048576 60".
  auto h = helper_at(script("limits.sh", "cat >/dev/null; a=$(ulimit -v); t=$(ulimit -t); s=\"$a $t\"; "
                                        "printf 'page %d\\n%s' ${#s} \"$s\"; printf 'end 0\\n'"));
#ifdef CORVANE_PDF_HELPER_UNLIMITED_ADDRESS_SPACE
  // A sanitizer build's own helper runs without one; a limit given is still applied.
  EXPECT_EQ(h.address_space, std::numeric_limits<std::uint64_t>::max());
  // 2^30 bytes are 1048576 KiB, so the expectation at the end holds for this build too.
  h.address_space = std::uint64_t(1) << 30;
#endif
  auto pages = pdf_text_extract("%PDF-1.4", h);
  ASSERT_TRUE(pages) << pages.error().message;
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(pages->front().text, "1048576 60");
}

TEST(PdfTextExtract, MissingHelperIsAnError) {
  // The bytes pass the signature check, so the helper is really looked for; the code "io" sets
  // this failure apart from a refused document.
  auto r = pdf_text_extract("%PDF-1.4", helper_at("/nonexistent/corvane-pdftext"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
}

}  // namespace
}  // namespace corvane::knowledge
