#include "knowledge/docx.hpp"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "knowledge/normalize.hpp"

namespace corvane::knowledge {

CORVANE_TEXT(kDocxDamaged, "knowledge.docx_damaged",
             "Fișierul DOCX este deteriorat sau nu este un document Word (.docx).",
             "The DOCX file is damaged or isn't a Word document (.docx).",
             "Il file DOCX è danneggiato o non è un documento Word (.docx).",
             "El archivo DOCX está dañado o no es un documento de Word (.docx).");

namespace {

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// The part of a qualified name after its first colon.
std::string_view local_name(const XML_Char* name) {
  std::string_view n(name);
  const std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Office programs store a text box (and other drawings) in
// "mc:AlternateContent" twice, once per branch ("mc:Choice" for new readers,
// "mc:Fallback" for old ones): only the first branch is read.
struct Walk {
  std::string out;
  bool in_text = false;
  std::size_t depth = 0;       // open elements
  std::size_t skip_until = 0;  // while set, the depth of the skipped branch
  // Per open AlternateContent: its depth, and whether a branch was read.
  std::vector<std::pair<std::size_t, bool>> alternates;
};

// Ends what came before as a paragraph of its own (the paragraph reading
// after this joins single line breaks into spaces).
void paragraph_break(std::string& out) {
  if (out.empty()) return;
  while (out.size() < 2 || out[out.size() - 1] != '\n' || out[out.size() - 2] != '\n') out.push_back('\n');
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto* w = static_cast<Walk*>(data);
  ++w->depth;
  if (w->skip_until) return;
  const std::string_view n = local_name(name);
  if (!w->alternates.empty() && w->alternates.back().first + 1 == w->depth) {
    // A branch of the innermost AlternateContent.
    if (w->alternates.back().second) {
      w->skip_until = w->depth;
      return;
    }
    w->alternates.back().second = true;
  }
  if (n == "AlternateContent") {
    w->alternates.emplace_back(w->depth, false);
  } else if (n == "txbxContent") {
    // A text box stands on lines of its own, apart from the sentence it is
    // anchored in.
    paragraph_break(w->out);
  } else if (n == "t") {
    w->in_text = true;
  } else if (n == "tab") {
    w->out.push_back('\t');
  } else if (n == "br" || n == "cr") {
    w->out.push_back('\n');
  }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* w = static_cast<Walk*>(data);
  const std::size_t depth = w->depth--;
  if (w->skip_until) {
    if (depth == w->skip_until) w->skip_until = 0;
    return;
  }
  const std::string_view n = local_name(name);
  if (!w->alternates.empty() && w->alternates.back().first == depth) w->alternates.pop_back();
  if (n == "txbxContent") {
    paragraph_break(w->out);
  } else if (n == "t") {
    w->in_text = false;
  } else if (n == "tc") {
    w->out.push_back('\t');
  } else if (n == "p") {
    w->out.append("\n\n");
  }
}

// Character data, the five predefined entities and character references
// included (expat resolves them).
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* w = static_cast<Walk*>(data);
  if (w->in_text && !w->skip_until) w->out.append(s, std::size_t(len));
}

// Any other named entity (there is no DTD to define it) adds nothing.
void XMLCALL on_skipped_entity(void*, const XML_Char*, int) {}

}  // namespace

std::optional<std::string> docx_document_xml(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    zip_error_fini(&err);
    return std::nullopt;
  }
  std::unique_ptr<zip_t, ZipClose> archive(zip_open_from_source(src, ZIP_RDONLY, &err));
  zip_error_fini(&err);
  if (!archive) {
    zip_source_free(src);
    return std::nullopt;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive.get(), "word/document.xml", 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen(archive.get(), "word/document.xml", 0));
  if (!file) return std::nullopt;
  // The declared size is only the archive's word for it: the text grows as
  // data comes, so an entry that claims gigabytes takes nothing it lacks.
  std::string xml;
  char piece[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), piece, sizeof piece);
    if (n < 0) return std::nullopt;  // a decompression error or a checksum mismatch
    if (n == 0) break;
    xml.append(piece, std::size_t(n));
    if (xml.size() > st.size) return std::nullopt;  // more data than declared
  }
  if (xml.size() != st.size) return std::nullopt;  // shorter than declared
  return xml;
}

std::optional<std::string> docx_xml_text(std::string_view xml) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return std::nullopt;
  Walk walk;
  walk.out.reserve(xml.size() / 4);
  XML_SetUserData(parser.get(), &walk);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  // As if an external DTD had been left unread: an undefined named entity is
  // then skipped instead of being a well-formedness error.
  XML_UseForeignDTD(parser.get(), XML_TRUE);
  XML_SetSkippedEntityHandler(parser.get(), on_skipped_entity);
  // Feed in slices: expat's length is an int.
  constexpr std::size_t kSlice = 1 << 24;
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kSlice, xml.size() - pos);
    const bool last = pos + n == xml.size();
    if (XML_Parse(parser.get(), xml.data() + pos, int(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      return std::nullopt;
    }
    pos += n;
  } while (pos < xml.size());
  return std::move(walk.out);
}

Result<std::vector<TextPiece>> docx_text_extract(std::string_view bytes) {
  auto xml = docx_document_xml(bytes);
  if (!xml) return app_error_invalid_input(i18n::tr(kDocxDamaged));
  auto raw = docx_xml_text(*xml);
  if (!raw) return app_error_invalid_input(i18n::tr(kDocxDamaged));
  return std::vector<TextPiece>{TextPiece{normalize_paragraphs(*raw), std::nullopt}};
}

}  // namespace corvane::knowledge
