// corvane-dev knowledge-extract [--lang L] [--charset LABEL] [--pdf-helper PATH] KIND < FILE
//   The pages of a document's text, one line each: {"page":N,"text":"…"}
//   (page null for kinds other than pdf); nothing when the document has no
//   text. A refusal prints its error record and exits 1. KIND is one of
//   pdf, docx, txt, csv, md, url (an HTML page); LABEL is a declared
//   character set, as a web server's content type gives it.
// corvane-dev knowledge-chunks [--markdown] < TEXT
//   The chunks of a text, one line each: {"text":"…","heading":…,"page":null};
//   plain text is cut as one piece without a page, --markdown along its
//   headings.
#include <cstdio>
#include <string>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "json/escape.hpp"
#include "knowledge/decode.hpp"
#include "knowledge/extract.hpp"
#include "knowledge/markdown.hpp"

namespace corvane::dev {
namespace {

std::optional<DocKind> kind_parse(std::string_view s) {
  constexpr std::pair<std::string_view, DocKind> kKinds[] = {{"pdf", DocKind::pdf}, {"docx", DocKind::docx},
                                                             {"txt", DocKind::txt}, {"csv", DocKind::csv},
                                                             {"md", DocKind::md},   {"url", DocKind::url}};
  for (auto& [name, kind] : kKinds) {
    if (name == s) return kind;
  }
  return std::nullopt;
}

std::string page_json(const std::optional<std::uint32_t>& page) {
  return page ? std::to_string(*page) : std::string("null");
}

int extract_usage() {
  std::fprintf(stderr,
               "usage: corvane-dev knowledge-extract %s [--charset LABEL] [--pdf-helper PATH] "
               "pdf|docx|txt|csv|md|url < FILE\n",
               kLangUsage);
  return 2;
}

int extract_run(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  if (!lang_option_take(args)) return extract_usage();
  std::optional<std::string> charset;
  knowledge::ExtractOptions options;
  std::optional<DocKind> kind;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--charset" && i + 1 < args.size()) {
      charset = args[++i];
    } else if (args[i] == "--pdf-helper" && i + 1 < args.size()) {
      knowledge::PdfHelper helper = knowledge::pdf_helper_default();
      helper.program = args[++i];
      options.pdf_helper = helper;
    } else if (!kind) {
      kind = kind_parse(args[i]);
      if (!kind) return extract_usage();
    } else {
      return extract_usage();
    }
  }
  if (!kind) return extract_usage();
  const std::string bytes = read_stdin();
  std::optional<std::string_view> label;
  if (charset) label = *charset;
  auto pages = knowledge::extract_document_text(*kind, bytes, label, options);
  if (!pages) return print_error_record(pages.error());
  for (const auto& p : *pages) {
    std::printf("{\"page\":%s,\"text\":%s}\n", page_json(p.page).c_str(), json::quoted(p.text).c_str());
  }
  return 0;
}

int chunks_run(const std::vector<std::string>& args) {
  bool markdown = false;
  for (const auto& a : args) {
    if (a == "--markdown") {
      markdown = true;
    } else {
      std::fprintf(stderr, "usage: corvane-dev knowledge-chunks [--markdown] < TEXT\n");
      return 2;
    }
  }
  const std::string text = knowledge::decode_text_bytes(read_stdin());
  const auto chunks = markdown ? knowledge::markdown_chunks(text)
                               : knowledge::chunk_text({knowledge::TextPiece{text, std::nullopt}});
  for (const auto& c : chunks) {
    std::printf("{\"text\":%s,\"heading\":%s,\"page\":%s}\n", json::quoted(c.text).c_str(),
                c.heading ? json::quoted(*c.heading).c_str() : "null", page_json(c.page).c_str());
  }
  return 0;
}

const DevVerb reg_extract{"knowledge-extract", "the pages of a document's text (KIND < FILE)", extract_run};
const DevVerb reg_chunks{"knowledge-chunks", "the chunks of a text, --markdown along its headings", chunks_run};

}  // namespace
}  // namespace corvane::dev
