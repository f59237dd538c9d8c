// Document text: the chunker, the Markdown sections, the HTML, DOCX and
// PDF extractors and the windows-1250 decoder on inputs of a realistic
// size. The PDF runs through the real helper program; its peak memory is
// reported as helper_peak_MB (the largest resident size of a reaped child).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <random>

#include "knowledge/chunk.hpp"
#include "knowledge/decode.hpp"
#include "knowledge/extract.hpp"
#include "knowledge/markdown.hpp"
#include "document_text/doc_fixture.hpp"

namespace corvane::knowledge {
namespace {

// Inputs are built or loaded before the timed loops, and each iteration hands the whole input to
// one function. The text benchmarks start from the same seeded prose and wrap it in Markdown, HTML
// or single-byte form; DOCX and PDF come from fixtures. Throughput is counted from the final
// input's size, since the generator treats its byte count as a minimum and the markup adds to it.
// The two fixture benchmarks report time without throughput.
constexpr std::size_t kMegabyte = 1 << 20;

const char* const kWords[] = {"programările", "se", "fac", "telefonic", "de", "luni", "până", "vineri", "între",
                              "orele", "și", "prețul", "include", "transportul", "în", "județul", "Cluj",
                              "clienții", "noștri", "pot", "plăti", "cu", "cardul", "sau", "numerar", "la",
                              "recepție", "după", "consultație", "oferim", "garanție", "pentru", "toate",
                              "lucrările", "efectuate", "str.", "nr.", "etaj", "întâlnire", "ședință"};

// Romanian prose: sentences of 5 to 30 words, paragraphs of 1 to 14
// sentences (some longer than a chunk), apart by blank lines.
std::string prose(std::size_t bytes, std::uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::string out;
  // The size is checked between paragraphs only, so the text ends on a whole paragraph and may run
  // past `bytes`. Zero gives an empty string.
  while (out.size() < bytes) {
    const int sentences = 1 + int(rng() % 14);
    for (int s = 0; s < sentences; ++s) {
      const int words = 5 + int(rng() % 26);
      for (int w = 0; w < words; ++w) {
        std::string word = kWords[rng() % std::size(kWords)];
        // Subtracting 32 capitalises an ASCII letter: 's' (115) becomes 'S' (83). A word such as
        // "ședință" starts with a byte outside a to z and stays as it is; changing that byte alone
        // would spoil its UTF-8.
        if (w == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 32);
        out += word;
        out += w + 1 < words ? " " : ". ";
      }
    }
    // The Markdown and HTML benchmarks split the prose at this blank line.
    out += "\n\n";
  }
  return out;
}

void BM_ChunkText(benchmark::State& state) {
  const std::vector<TextPiece> pieces{{prose(kMegabyte), std::nullopt}};
  for (auto _ : state) benchmark::DoNotOptimize(chunk_text(pieces));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pieces[0].text.size()));
}
BENCHMARK(BM_ChunkText)->Unit(benchmark::kMillisecond);

void BM_MarkdownChunks(benchmark::State& state) {
  const std::string body = prose(kMegabyte);
  std::string md;
  int section = 0;
  for (std::size_t pos = 0; pos < body.size();) {
    // The search starts 3000 bytes on, so a section ends at the first paragraph break after that
    // and no paragraph is cut. With a break at 3200, `end` is 3202 and the next section starts
    // there. Near the end nothing is found and the rest becomes the last section.
    const std::size_t next = body.find("\n\n", pos + 3000);
    const std::size_t end = next == std::string::npos ? body.size() : next + 2;
    md += "## Secțiunea " + std::to_string(++section) + "\n\n" + body.substr(pos, end - pos);
    md += "- Luni: 9–18\n- Marți: 9–18\n\n| Serviciu | Preț |\n|---|---|\n| Tuns | 50 lei |\n\n";
    pos = end;
  }
  for (auto _ : state) benchmark::DoNotOptimize(markdown_chunks(md));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(md.size()));
}
BENCHMARK(BM_MarkdownChunks)->Unit(benchmark::kMillisecond);

void BM_HtmlExtract(benchmark::State& state) {
  const std::string body = prose(kMegabyte - 4096);
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Pagina</title>"
                     "<script>var x = 1;</script></head><body><nav><a href=\"/\">Acasă</a></nav><article>";
  for (std::size_t pos = 0; pos < body.size();) {
    const std::size_t next = body.find("\n\n", pos);
    const std::size_t end = next == std::string::npos ? body.size() : next;
    html += "<p>" + body.substr(pos, end - pos) + " <b>important</b> <a href=\"#\">detalii</a></p>\n";
    // The break itself is left out of the paragraph: one of 500 bytes at 0 ends at 500 and the
    // next starts at 502. The prose closes with a break, so the last step lands on its size and
    // adds no empty paragraph.
    pos = end + 2;
  }
  html += "</article><footer>Contact</footer></body></html>";
  for (auto _ : state) benchmark::DoNotOptimize(extract_document_text(DocKind::url, html));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(html.size()));
}
BENCHMARK(BM_HtmlExtract)->Unit(benchmark::kMillisecond);

void BM_DocxExtract(benchmark::State& state) {
  const std::string docx = doc_fixture("bench_large.docx");
  for (auto _ : state) {
    auto r = extract_document_text(DocKind::docx, docx);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DocxExtract)->Unit(benchmark::kMillisecond);

void BM_PdfExtract(benchmark::State& state) {
  const std::string pdf = doc_fixture("hundred_pages.pdf");
  for (auto _ : state) {
    auto r = extract_document_text(DocKind::pdf, pdf);
    // The result is tested before its size is read. A wrong page count fails the run, so a fast
    // but incomplete extraction gives no figure.
    if (!r || r->size() != 100) state.SkipWithError("the 100-page PDF did not give 100 pages");
    benchmark::DoNotOptimize(r);
  }
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  // Linux gives ru_maxrss in KiB, so 51200 becomes 50. It is the highest value over the children
  // waited for so far, not an average of the iterations.
  state.counters["helper_peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PdfExtract)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Decode1250(benchmark::State& state) {
  // The prose in windows-1250 bytes: ă â î ș ț as E3 E2 EE BA FE.
  const std::string utf8 = prose(kMegabyte);
  std::string bytes;
  bytes.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would pass for ASCII below.
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes.push_back(char(c));
      continue;
    }
    // Every non-ASCII letter in kWords takes two bytes in UTF-8, so two bytes are read here and
    // become one: "ș" turns into BA. A word with a three-byte character would break this, as its
    // last byte would be read as a new letter.
    const std::string_view two = std::string_view(utf8).substr(i, 2);
    bytes.push_back(two == "ă" ? '\xE3' : two == "â" ? '\xE2' : two == "î" ? '\xEE' : two == "ș" ? '\xBA'
                  : two == "ț" ? '\xFE' : two == "Î" ? '\xCE' : two == "Ș" ? '\xAA' : '?');
    ++i;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode_text_bytes(bytes));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_Decode1250)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::knowledge
