// Web pages: main content, skipped parts and the declared character set.
#include <gtest/gtest.h>

#include <random>

#include "doc_fixture.hpp"
#include "knowledge/decode.hpp"
#include "knowledge/html.hpp"
#include "knowledge/html_stand_ins.hpp"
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

// The page text with stand-ins for the runs of plain text and with every
// character given to the parser.
void expect_same_with_stand_ins(const std::string& html) {
  auto fast = html_text_of_decoded(html, true);
  auto plain = html_text_of_decoded(html, false);
  ASSERT_TRUE(fast && plain);
  ASSERT_EQ(fast->size(), plain->size()) << html;
  for (std::size_t i = 0; i < fast->size(); ++i) EXPECT_EQ((*fast)[i].text, (*plain)[i].text) << html;
}

TEST(HtmlStandIns, PageTextIsTheSameAsWithEveryCharacterGiven) {
  const std::string l = "Vopsitul pereților costă 20 de lei pe metru pătrat";
  const std::string m = "programările se fac de luni până vineri, la sediu";
  const std::vector<std::string> pages = {
      // Plain paragraphs with inline markup, leading white space kept.
      "<!doctype html><html><head><title>T</title></head><body><article><p>" + l + " <b>important</b> " + m +
          "</p>\n  <p>\n\t" + m + "<a href=\"#\">" + l + "</a></p></article></body></html>",
      // Text in the head, before the head and after the body.
      "  \n " + l + "<html><head>  \n" + l + "<title>" + l + "</title></head><body>" + m + "</body>" + l +
          "</html>  " + m,
      // Text moved out of a table, formatting elements reopened.
      "<body><table>" + l + "<tr><td>" + m + "</td></tr>" + l + "</table>" + m + "<b>" + l + "<p>" + m + "</b>" + l +
          "</p><a href=x>" + l + "<div>" + m + "</a>" + l + "</div></body>",
      // The newline that opens a pre, textarea or listing is dropped.
      "<body><pre>\n" + l + "</pre><textarea>\n" + l + "</textarea><listing>\n" + m + "</listing>" + l + "</body>",
      // Character references, CR, NUL, controls and noncharacters.
      "<body><p>" + l + " &amp; " + m + "&lt;" + l + "&nbsp" + m + "</p><p>" + l + "\r\n" + m + "\r" + l + "</p><p>" +
          l + std::string(1, '\0') + m + "</p><p>" + l + "\x01\x0B" + m + "</p><p>" + l + "\xC2\x85" + m + "</p><p>" +
          l + "\xEF\xB7\x90" + m + "\xEF\xBF\xBE</p></body>",
      // Comments of every ending.
      "<body><!-->" + l + "<!--->" + m + "<!--" + l + "--!>" + m + "<!--" + l + "-- >" + m + "-->" + l + "<!--" + m +
          "--!-->" + l + "<!---" + m + "-->" + l + "<!-- <p>" + m + "</p> -->" + l + "</body>",
      // Doctypes and bogus comments end at the first '>'.
      "<!DOCTYPE html PUBLIC \"a>" + l + "\" \"c\">" + m + "<?php " + l + " > " + m + " ?>" + l + "</ " + m + ">" + l +
          "</>" + m + "</3 " + l + ">" + m + "<![CDATA[" + l + "]]>" + m,
      // Attributes: quoted '>', a name begun with '=', quotes inside names
      // and unquoted values, self-closing slashes.
      "<body><p title=\"" + l + ">" + m + "\" data-x='" + l + ">" + m + "' =\"" + l + ">" + m + "\" a=b\"c>" + l +
          "</p><p a=b/>" + m + "<p / >" + l + "<br/>" + m + "<p b\"c='>" + l + "<p x y = z w=\"v\"/x>" + m + "</body>",
      // Text elements: scripts, styles, titles and the like end only at
      // their own end tag, in any case, with or without attributes.
      "<body><script>if (a < b) { x = '</scrip' + 't>' + \"<p>" + l + "\"; }</script>" + m +
          "<style>p > a { content: \"" + l + "\" }</style>" + m + "<title>" + l + " &amp; " + m + "</title><xmp><b>" +
          l + "</b></xmp>" + m + "<iframe>" + l + "<p>" + m + "</iframe>" + l + "<noembed>" + m + "</noembed>" + l +
          "<noframes>" + m + "</noframes>" + l + "<SCRIPT>" + m + "</Script foo=\"" + l + ">\">" + l + "<TEXTAREA>" +
          m + "</textarea\n>" + l + "<script/>" + m + "</script>" + l + "</body>",
      // A comment in a script: its escapes decide where it ends.
      "<body><p>" + l + "</p><script><!--<script>" + l + "</script>" + m + "</script>" + l + "<p>" + m + "</p></body>",
      // Select, SVG, MathML, framesets and plaintext: the rest as it is.
      "<body><p>" + l + "</p><select><option>" + m + "</option><xmp>" + l + "</xmp><style>" + m +
          "</style></select>" + l + "<svg><title>" + m + "</title><style>" + l + "<!--</style>-->" + m + "</svg>" + l +
          "<math>" + m + "</math>" + l + "</body>",
      "<p>" + l + "</p><frameset>" + m + "<frame>" + l + "</frameset>" + m,
      "<body><p>" + l + "<plaintext>" + m + "</p>" + l + "</body>",
      // Left open at the end: a comment, a tag, a script, a text element.
      "<body><p>" + l + "<!-- " + m,
      "<body><p>" + l + "<a href=\"" + m,
      "<body><p>" + l + "<script>" + m,
      "<body><p>" + l + "<textarea>" + m + "</textarea",
      "<body><p>" + l + "</",
      "<body><p>" + l + "<",
      // The stand-in marks themselves in the page.
      "<body><p>" + l + "\xEE\x80\x80" "12" "\xEE\x80\x81" + m + "</p></body>",
      // Templates and noscript are read as markup.
      "<head><noscript>" + l + "<p>" + m + "</p></noscript></head><body><template>" + l + "<p>" + m +
          "</p></template><noscript>" + l + "</noscript>" + m + "</body>",
      // '<' as text.
      "<body><p>" + l + " < " + m + " <3 " + l + " <</p>" + m + " <</body>",
      // Main content chosen as before: a short article falls through.
      "<body><main>" + l + l + l + l + "</main><article>" + m + "</article><div role=\"main\">" + l + "</div></body>",
      // Hidden and skipped parts.
      "<body><div hidden>" + l + "</div><nav>" + m + "</nav><span aria-hidden=\"true\">" + l + "</span><form>" + m +
          "</form><p>" + l + "</p></body>",
  };
  for (const auto& page : pages) expect_same_with_stand_ins(page);
  for (const char* fixture : {"page_article.html", "page_script_only.html", "page_latin2.html"}) {
    const std::string bytes = doc_fixture(fixture);
    ASSERT_FALSE(bytes.empty()) << fixture;
    const auto label = html_charset_sniff(bytes);
    expect_same_with_stand_ins(decode_text_bytes(bytes, label ? std::optional<std::string_view>(*label) : std::nullopt));
  }
}

// Pages put together at random from pieces of markup that move the
// tokenizer between its states, each compared both ways.
TEST(HtmlStandIns, RandomPagesGiveTheSameText) {
  const std::vector<std::string> pieces = {
      "<p>", "</p>", "<div role=\"main\">", "</div>", "<article>", "</article>", "<main>", "</main>", "<b>", "</b>",
      "<a href=\"x>y\">", "</a>", "<table>", "<tr>", "<td>", "</td>", "</table>", "<pre>\n", "</pre>", "<ul><li>",
      "</li></ul>", "<br/>", "<p a='>'>", "<p =\"'>", "<p a=b\"c>", "<i x y = z/>", "<script>", "</script>",
      "<script>a<b</script >", "<style>", "</style>", "<title>", "</title>", "<textarea>\n", "</textarea>", "<xmp>",
      "</xmp>", "<iframe>", "</iframe>", "<noscript>", "</noscript>", "<template>", "</template>", "<!--", "-->",
      "--!>", "<!-->", "<!DOCTYPE html>", "<?x>", "</ x>", "</>", "<", ">", "&amp;", "&", "&lt", "\r\n", "\r", " ",
      "\n\n", "\t", "</body>", "<body>", "</html>", "<head>", "</head>", "<nav>", "</nav>", "<span hidden>",
      "</span>", "<select>", "<svg>", "<frameset>", "\xEE\x80\x80", "\xC2\xA0", "ș", "'", "\"", "/", "=",
      "Vopsitul pereților costă 20 de lei pe metru pătrat", "programările se fac de luni până vineri",
      "un text destul de lung ca să fie înlocuit la parsare"};
  std::mt19937 gen(20261220);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), count(1, 60);
  for (int page = 0; page < 400; ++page) {
    std::string html;
    for (std::size_t n = count(gen); n > 0; --n) html += pieces[pick(gen)];
    expect_same_with_stand_ins(html);
    if (HasFailure()) break;
  }
}

TEST(HtmlStandIns, LongRunsAreStoodInForAndShortOnesGiven) {
  const std::string l(200, 'x');
  const std::string page = "<p>" + l + "</p><p>scurt</p><p> \n" + l + "&amp;</p>";
  const StandIns s = stand_ins_make(page);
  ASSERT_EQ(s.runs.size(), 1u);
  EXPECT_EQ(s.runs[0], l);
  EXPECT_EQ(s.input, "<p>\xEE\x80\x80" "0\xEE\x80\x81</p><p>scurt</p><p> \n" + l + "&amp;</p>");
}

}  // namespace
}  // namespace corvane::knowledge
