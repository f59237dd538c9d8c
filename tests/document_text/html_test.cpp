// Web pages: main content, skipped parts and the declared character set.
#include <gtest/gtest.h>

#include "knowledge/html.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {
namespace {

std::string page_text(std::string_view html, std::optional<std::string_view> label = std::nullopt) {
  auto pages = html_text_extract(html, label);
  EXPECT_TRUE(pages);
  return pages && !pages->empty() ? pages->front().text : "<none>";
}

// A text of exactly n characters, without white space at its ends.
std::string letters(std::size_t n, char c) { return std::string(n, c); }

TEST(HtmlTextExtract, ArticleOf200IsThePageAnd199FallsThrough) {
  const std::string body = "<body><p>corp</p><main>" + letters(250, 'm') + "</main><article>";
  EXPECT_EQ(page_text(body + letters(200, 'a') + "</article></body>"), letters(200, 'a'));
  EXPECT_EQ(page_text(body + letters(199, 'a') + "</article></body>"), letters(250, 'm'));
  // Then [role=main], then body whatever its length.
  EXPECT_EQ(page_text("<body><div role=\"main\">" + letters(300, 'r') + "</div><article>scurt</article></body>"),
            letters(300, 'r'));
  EXPECT_EQ(page_text("<body><article>scurt</article><p>alt</p></body>"), "scurt\n\nalt");
}

TEST(HtmlTextExtract, EveryMatchedElementInDocumentOrderNestedTwice) {
  const std::string a(120, 'a');
  const std::string b(100, 'b');
  EXPECT_EQ(page_text("<article>" + a + "<article>" + b + "</article></article>"),
            a + "\n\n" + b + "\n\n" + b);
}

TEST(HtmlTextExtract, HiddenNavigationAndScriptsContributeNothing) {
  EXPECT_EQ(page_text("<body><div hidden>ascuns</div><nav>meniu</nav><span aria-hidden=\"true\">x</span>"
                      "<span aria-hidden=\"false\">vizibil</span><script>cod()</script><style>p{}</style>"
                      "<header>h</header><footer>f</footer><aside>a</aside><form><label>formular</label></form>"
                      "<button>b</button><select><option>o</option></select><noscript>n</noscript>"
                      "<template>t</template><svg><text>s</text></svg><iframe>i</iframe></body>"),
            "vizibil");
}

TEST(HtmlTextExtract, BlocksBecomeParagraphsAndInlineTextJoins) {
  EXPECT_EQ(page_text("<body><h1>Titlu</h1><p>Un <b>text</b> <a href=x>cu link</a>.</p>"
                      "<ul><li>unu</li><li>doi</li></ul>linia<br>noua<!-- comentariu --></body>"),
            "Titlu\n\nUn text cu link.\n\nunu\n\ndoi\n\nlinia\n\nnoua");
  // The title is not part of the text; entities are resolved.
  EXPECT_EQ(page_text("<html><head><title>Titlu</title></head><body>Preț &amp; calitate&nbsp;!</body></html>"),
            "Preț & calitate !");
}

TEST(HtmlTextExtract, ScriptOnlyPageHasNoText) {
  EXPECT_EQ(page_text("<body><script>x()</script></body>"), "");
}

TEST(HtmlCharsetSniff, Cases) {
  EXPECT_EQ(html_charset_sniff("<meta charset=\"ISO-8859-2\">"), "iso-8859-2");
  EXPECT_EQ(html_charset_sniff("<meta http-equiv=content-type content='text/html; charset=windows-1250'>"),
            "windows-1250");
  EXPECT_EQ(html_charset_sniff("<meta charset=''>"), std::nullopt);
  EXPECT_EQ(html_charset_sniff("<p>nimic</p>"), std::nullopt);
  // Only the first 2048 bytes are looked at.
  EXPECT_EQ(html_charset_sniff(std::string(2048, ' ') + "<meta charset=utf-8>"), std::nullopt);
  EXPECT_EQ(html_charset_sniff(std::string(2030, ' ') + "<meta charset=latin2>"), "lati");
}

TEST(HtmlTextExtract, DeclaredOrSniffedCharacterSet) {
  const std::string latin2 = "<html><head><meta charset=\"iso-8859-2\"></head><body>Bun\xE3 \xBAi</body></html>";
  EXPECT_EQ(page_text(latin2), "Bună şi");
  // The response's label wins over the page's own declaration.
  EXPECT_EQ(page_text(latin2, "windows-1252"), "Bunã ºi");
  // A page declared as UTF-8 whose bytes are not UTF-8 reads as windows-1250.
  EXPECT_EQ(page_text("<meta charset=utf-8><p>Bun\xE3</p>"), "Bună");
}

TEST(HtmlTextExtract, DeepNestingIsWalkedWithoutRecursion) {
  std::string html = "<body>";
  for (int i = 0; i < 20000; ++i) html += "<span>";
  html += "adanc";
  EXPECT_EQ(page_text(html), "adanc");
}

}  // namespace
}  // namespace corvane::knowledge
