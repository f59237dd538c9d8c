// What is read of the tunnel program's output and what is shown when it
// stops, and the release answer's asset and checksum.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "telephony/tunnel/download.hpp"
#include "telephony/tunnel/output.hpp"

namespace corvane::telephony {
namespace {

// Checks with literal inputs, and without a process or a network, how the tunnel program's output
// and the release answer are turned into values. Raw bytes go through LineSplitter to become
// lines, a line may then yield a public address or an error text, and that text can close the exit
// message. For the download, the release JSON gives a plan with a checksum, and an AssetUrlPolicy
// decides which addresses may be fetched or followed. Absent or unusable input is expected as an
// empty optional or a false result, so the rejected cases matter as much as the accepted ones.
TEST(QuickTunnelUrl, TheFirstSingleLabelHostUnderTheDomainCounts) {
  struct Case {
    std::string line;
    std::optional<std::string> url;
  } cases[] = {
      {"INF |  https://abc-def.trycloudflare.com  | more", "https://abc-def.trycloudflare.com"},
      {"https://api.trycloudflare.com then https://good.trycloudflare.com", "https://good.trycloudflare.com"},
      {"https://a.b.trycloudflare.com", std::nullopt},
      {"https://.trycloudflare.com", std::nullopt},
      {"https://abc.TryCloudflare.com", std::nullopt},
      {"http://abc.trycloudflare.com", std::nullopt},
      {"no address here", std::nullopt},
  };
  // In the second row the api host is passed over and the search goes on in the same line. A
  // dotted label, an empty label, different letter case or plain http gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(quick_tunnel_url_find(c.line), c.url) << c.line;
}

// The text runs from the first ERR mark to the next one or to the end of the line, and the blanks
// around it are dropped. A line without the mark gives nullopt, not an empty string.
TEST(TunnelErrorLine, TheTextBetweenTheMarksTrimmedAndCut) {
  EXPECT_EQ(tunnel_error_line("2026 ERR   failed to connect  "), "failed to connect");
  EXPECT_EQ(tunnel_error_line("x ERR first ERR second"), "first");
  EXPECT_EQ(tunnel_error_line("INF all fine"), std::nullopt);
  // 400 letters go in and 300 come out, so a long line can't flood the message shown.
  EXPECT_EQ(tunnel_error_line("x ERR " + std::string(400, 'e'))->size(), 300u);
  // Characters, not bytes.
  EXPECT_EQ(tunnel_error_line("x ERR " + std::string(400 / 2 * 2, 'a') + "ț")->size(), 300u);
}

// The code and the last line are optional parts: an absent code drops the parentheses, and an
// empty line drops the colon and what follows it.
TEST(CloudflaredExitMessage, CodeAndLastLineInTheLanguage) {
  LanguageOverride en(1);
  EXPECT_EQ(cloudflared_exit_message(1, "boom"), "cloudflared stopped (code 1): boom.");
  EXPECT_EQ(cloudflared_exit_message(std::nullopt, ""), "cloudflared stopped.");
  // This override is made while the English one is still alive, and the newer one decides. They
  // unwind in reverse order at the end of the scope.
  LanguageOverride ro(0);
  EXPECT_EQ(cloudflared_exit_message(-2, ""), "cloudflared s-a oprit (cod -2).");
}

TEST(LineSplitter, LinesAcrossReadsWithCarriageReturnsAndBadBytes) {
  LineSplitter split;
  std::vector<std::string> lines;
  // The first read completes "one" and leaves "tw" held back for the next feed.
  split.feed("one\r\ntw", lines);
  // The held "tw" joins "o" to give "two". The bytes FF and FE can't occur in UTF-8, so each
  // becomes one replacement character, EF BF BD.
  split.feed("o\nbad \xff\xfe end\n", lines);
  // Without a newline this stays inside the splitter, which is why three lines are expected below
  // and not four.
  split.feed("last", lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "one");
  EXPECT_EQ(lines[1], "two");
  EXPECT_EQ(lines[2], "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
  // finish hands out the unfinished line and empties the splitter, so a second call has nothing to
  // give.
  EXPECT_EQ(split.finish(), "last");
  EXPECT_EQ(split.finish(), std::nullopt);
}

// The argument is pasted in after the address, so it has to bring its own leading comma, or be
// empty for an asset without a digest. The asset named "other" comes first, so a reader that took
// the first entry instead of matching the name would fail.
std::string release_with(std::string_view digest_member) {
  return std::string(R"({"assets":[{"name":"other","browser_download_url":"https://x"},{"name":")") +
         std::string(tunnel_asset_name()) +
         R"(","browser_download_url":"https://github.com/cloudflare/cloudflared/releases/download/1/a")" +
         std::string(digest_member) + "}]}";
}

TEST(DownloadPlan, OnlyASha256DigestOf64HexDigitsIsUsed) {
  const std::string hex(64, 'a');
  const std::string upper(64, 'A');
  EXPECT_EQ(download_plan_read(release_with(R"(,"digest":"sha256:)" + hex + "\""), tunnel_asset_name())->sha256, hex);
  // Upper case digits come back in lower case, so a plain string comparison with a computed hash
  // works.
  EXPECT_EQ(download_plan_read(release_with(R"(,"digest":"sha256:)" + upper + "\""), tunnel_asset_name())->sha256, hex);
  // The prefix counts as well as the length: 64 valid digits under sha512 are still refused.
  EXPECT_FALSE(download_plan_read(release_with(R"(,"digest":"sha512:)" + hex + "\""), tunnel_asset_name()));
  EXPECT_FALSE(download_plan_read(release_with(R"(,"digest":"sha256:abc")"), tunnel_asset_name()));
  EXPECT_FALSE(download_plan_read(release_with(""), tunnel_asset_name()));
  EXPECT_FALSE(download_plan_read("not json", tunnel_asset_name()));
  // The digest is good here, but no asset in the answer has this name. That holds where
  // tunnel_asset_name() is a different one.
  EXPECT_FALSE(download_plan_read(release_with(R"(,"digest":"sha256:)" + hex + "\""), "cloudflared-windows-amd64.exe"));
}

TEST(AssetUrlPolicy, GithubReleasesOrTheOverridesOrigin) {
  const AssetUrlPolicy github = asset_url_policy("https://api.github.com");
  EXPECT_TRUE(github.asset_allowed("https://github.com/cloudflare/cloudflared/releases/download/2026.1.0/x"));
  EXPECT_FALSE(github.asset_allowed("http://github.com/cloudflare/cloudflared/releases/download/2026.1.0/x"));
  EXPECT_FALSE(github.asset_allowed("https://github.com/evil/cloudflared/releases/download/2026.1.0/x"));
  EXPECT_FALSE(github.asset_allowed("https://github.com.evil.example/cloudflare/cloudflared/releases/download/x"));
  // Redirects have their own host list, because the asset address on github.com leads on to
  // storage hosts.
  EXPECT_TRUE(github.redirect_allowed("https://objects.githubusercontent.com/whatever?sig=1"));
  EXPECT_TRUE(github.redirect_allowed("https://release-assets.githubusercontent.com/x"));
  EXPECT_FALSE(github.redirect_allowed("https://evil.example/x"));
  EXPECT_FALSE(github.redirect_allowed("http://objects.githubusercontent.com/x"));
  // With another base address the rules follow its origin: scheme, host and port. Port 4001 is
  // therefore refused, and so are the GitHub hosts accepted above.
  const AssetUrlPolicy local = asset_url_policy("http://127.0.0.1:4000");
  EXPECT_TRUE(local.asset_allowed("http://127.0.0.1:4000/cloudflare/cloudflared/releases/download/1/x"));
  EXPECT_FALSE(local.asset_allowed("http://127.0.0.1:4001/cloudflare/cloudflared/releases/download/1/x"));
  EXPECT_FALSE(local.asset_allowed("https://github.com/cloudflare/cloudflared/releases/download/1/x"));
  EXPECT_TRUE(local.redirect_allowed("http://127.0.0.1:4000/elsewhere"));
  EXPECT_FALSE(local.redirect_allowed("https://objects.githubusercontent.com/x"));
}

}  // namespace
}  // namespace corvane::telephony
