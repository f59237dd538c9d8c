// Reading a release manifest: versions, targets and the failure kinds.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "updates/component.hpp"
#include "updates/mod.hpp"

namespace corvane::updates {
namespace {

using Kind = UpdaterFailure::Kind;

// Checks how a release manifest's text becomes a CheckAnswer and how each failure is worded for
// the user. The answer is a variant: a shared release when the offered version is newer, monostate
// when it is not, or an UpdaterFailure with its kind. Two helpers unpack it so that the tests can
// compare plain values. The version is judged before the package for this system is looked up, so
// an old release without one is no failure.
std::optional<Kind> failure_kind(const CheckAnswer& a) {
  if (auto* f = std::get_if<UpdaterFailure>(&a)) return f->kind;
  return std::nullopt;
}

// Null covers both a failure and "nothing newer"; a test that must tell them apart also looks at
// the variant itself.
std::shared_ptr<const UpdaterRelease> release_of(const CheckAnswer& a) {
  auto* r = std::get_if<std::shared_ptr<const UpdaterRelease>>(&a);
  return r ? *r : nullptr;
}

const std::string kTarget = updater_target_keys().front();  // linux-{arch}-deb
const std::string kFallback = updater_target_keys().back();  // linux-{arch}

TEST(ReleaseManifest, VersionsComparedAsSemanticVersions) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  // Numbers compare as numbers, so 1.10 beats 1.9 and rc.10 beats rc.2. A release beats its own
  // pre-release, a word beats a number in the same place, and a longer pre-release beats its
  // prefix. Build metadata adds no rank, and a leading "v" is accepted.
  const Case cases[] = {
      {"2.0.0", "1.0.0", true},       {"1.0.0", "1.0.0", false},     {"0.9.9", "1.0.0", false},
      {"1.10.0", "1.9.0", true},      {"1.0.0", "1.0.0-rc.1", true}, {"1.0.0-rc.2", "1.0.0-rc.10", false},
      {"1.0.0-rc.a", "1.0.0-rc.9", true}, {"1.0.0-rc.1.1", "1.0.0-rc.1", true}, {"v2.0.0", "1.0.0", true},
      {"1.0.0+build.9", "1.0.0", false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"version":")") + c.offered + R"(","url":"https://x/p","signature":"s"})";
    CheckAnswer a = updater_manifest_read(text, c.running);
    EXPECT_EQ(release_of(a) != nullptr, c.newer) << c.offered << " vs " << c.running;
    // An equal or older version must be the empty answer and not a failure, which release_of alone
    // would not show.
    if (!c.newer) EXPECT_TRUE(std::holds_alternative<std::monostate>(a)) << c.offered;
  }
}

TEST(ReleaseManifest, TargetsAndTheirFallback) {
  // The general key is written first on purpose: the exact target must win by its rank and not by
  // its place in the JSON.
  const std::string exact = R"({"version":"2.0.0","notes":"  Fixes ","pub_date":"2025-06-01T10:00:00Z","platforms":{")" +
                            kFallback + R"(":{"url":"https://x/any","signature":"b"},")" + kTarget +
                            R"(":{"url":"https://x/deb","signature":"a"}}})";
  auto r = release_of(updater_manifest_read(exact, "1.0.0"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://x/deb");
  EXPECT_EQ(r->signature, "a");
  EXPECT_EQ(r->notes, "  Fixes ");
  const UpdateInfo info = update_info_from_release(*r);
  EXPECT_EQ(info, (UpdateInfo{"2.0.0", "  Fixes ", "2025-06-01T10:00:00Z"}));

  auto fallback = release_of(updater_manifest_read(
      R"({"version":"2.0.0","platforms":{")" + kFallback + R"(":{"url":"https://x/any","signature":"b"}}})", "1.0.0"));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->url, "https://x/any");

  // Without a platforms object the top-level url and signature are used. Blank notes and a numeric
  // date count as absent and do not spoil the release, whereas real notes above keep their spaces.
  auto top = release_of(updater_manifest_read(R"({"version":"2.0.0","notes":" ","pub_date":7,"url":"https://x/p","signature":"s"})", "1.0.0"));
  ASSERT_TRUE(top);
  EXPECT_EQ(update_info_from_release(*top), (UpdateInfo{"2.0.0", std::nullopt, std::nullopt}));
}

TEST(ReleaseManifest, FailureKinds) {
  // Text that is not JSON, a missing version and an unreadable version all end in the same kind.
  EXPECT_EQ(failure_kind(updater_manifest_read("<html>", "1.0.0")), Kind::manifest);
  EXPECT_EQ(failure_kind(updater_manifest_read(R"({"notes":"x"})", "1.0.0")), Kind::manifest);
  EXPECT_EQ(failure_kind(updater_manifest_read(R"({"version":"two"})", "1.0.0")), Kind::manifest);
  // 2.0.0 is newer, so the lookup goes ahead and finds only a key for another system.
  EXPECT_EQ(failure_kind(updater_manifest_read(R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})", "1.0.0")),
            Kind::no_target);
  EXPECT_EQ(failure_kind(updater_manifest_read(R"({"version":"2.0.0"})", "1.0.0")), Kind::no_target);
  // An old release needs no package for this system.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(updater_manifest_read(R"({"version":"0.5.0"})", "1.0.0")));
}

TEST(UpdateErrorMessage, EveryKindInEveryLanguage) {
  struct Row {
    Kind kind;
    const char* ro;
    const char* en;
  };
  // The detail "disk full" is passed with every kind, but only the message for other may show it;
  // the rest are fixed sentences.
  const Row rows[] = {
      {Kind::manifest, "Nu am găsit pe server informațiile despre ultima versiune. Încearcă mai târziu.",
       "The latest version's details weren't found on the server. Try again later."},
      {Kind::network, "Serverul de actualizări nu răspunde sau nu există conexiune la internet. Încearcă mai târziu.",
       "The update server isn't responding or there's no internet connection. Try again later."},
      {Kind::no_target, "Versiunea nouă nu are încă un kit pentru acest sistem.",
       "The new version doesn't have a package for this system yet."},
      {Kind::signature, "Kitul descărcat nu are o semnătură validă, așa că nu a fost instalat.",
       "The downloaded package doesn't have a valid signature, so it wasn't installed."},
      {Kind::cancelled, "Instalarea a fost anulată la cererea parolei de administrator.",
       "The installation was cancelled at the administrator password prompt."},
      {Kind::other, "Actualizarea nu a reușit: disk full", "The update didn't work: disk full"},
  };
  for (const Row& r : rows) {
    {
      // The inner block ends this override before the English one begins, so the two do not
      // overlap.
      LanguageOverride ro(0);
      EXPECT_EQ(update_error_message({r.kind, "disk full"}), r.ro);
    }
    LanguageOverride en(1);
    EXPECT_EQ(update_error_message({r.kind, "disk full"}), r.en);
  }
  {
    LanguageOverride it(2);
    EXPECT_EQ(update_error_message({Kind::other, "x"}), "L'aggiornamento non è riuscito: x");
  }
  LanguageOverride es(3);
  EXPECT_EQ(update_error_message({Kind::other, "x"}), "La actualización no ha funcionado: x");
}

}  // namespace
}  // namespace corvane::updates
