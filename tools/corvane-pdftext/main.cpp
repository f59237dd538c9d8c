// corvane-pdftext: the text of a PDF read on standard input, page by page,
// in a process of its own, so that a PDF library that aborts on a damaged
// file ends only this process. The caller sets its resource limits.
//
// Output on standard output, each record a word, a space, the byte length
// of its text and a line feed, then the text itself (UTF-8):
//   page N\n<text>     once per page, in page order (a page without text
//                      gives an empty record)
//   error N\n<text>    the document could not be read: the library's last
//                      reported error, or "encrypted document"
//   end 0\n            the output is complete
// Exit status 0 whenever a record was written, 2 when standard input could
// not be read.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

namespace {

std::string g_last_error;

void remember_error(const std::string& message, void*) { g_last_error = message; }

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

bool record(std::string_view word, std::string_view text) {
  std::string head(word);
  head += ' ';
  head += std::to_string(text.size());
  head += '\n';
  return write_all(head) && write_all(text);
}

bool read_stdin(std::string& into) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    into.append(buf, std::size_t(n));
  }
}

int fail(std::string_view text) { return record("error", text) && record("end", "") ? 0 : 2; }

}  // namespace

int main() {
  std::string data;
  if (!read_stdin(data)) return 2;
  if (data.size() > std::size_t(INT_MAX)) return fail("the document is too large");
  poppler::set_debug_error_function(remember_error, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data.data(), int(data.size())));
  if (!doc) return fail(g_last_error.empty() ? std::string_view("the document could not be loaded") : g_last_error);
  if (doc->is_locked()) return fail("encrypted document");
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    std::string text;
    if (page) {
      const poppler::byte_array utf8 = page->text().to_utf8();
      text.assign(utf8.begin(), utf8.end());
    }
    if (!record("page", text)) return 2;
  }
  return record("end", "") ? 0 : 2;
}
