#pragma once
// A notification that the desktop couldn't show and that the interface's
// pages show as a notice of their own, kept by the program until the owner
// dismisses it, so that a page opened or reloaded later shows it too. Its
// words are kept unworded (their catalogue ids and arguments): a page shows
// it in the page's language, whichever language it came in.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/phrase.hpp"
#include "json/record.hpp"

namespace corvane {

// What a notification says, unworded, and what it is about.
struct NoticeWords {
  i18n::Phrase title;
  i18n::Phrase body;
  // The caller's number, for a notification about a call.
  std::optional<std::string> caller;
  // The provider whose saved key it is about: its notice goes once that key
  // passes a test.
  std::optional<std::string> key;
  bool operator==(const NoticeWords&) const = default;
};

// Words worded already (a catalogue text without placeholders is still
// found, to be worded again in another language), about nothing in particular.
NoticeWords notice_words_from(std::string_view title, std::string_view body);

struct PageNotice {
  std::uint64_t id = 0;
  NoticeWords words;  // the caller's number as the pages show numbers
  std::string kind;   // "error" or "info", as the `notification:show` event names it
  std::int64_t at_ms = 0;
  bool operator==(const PageNotice&) const = default;
};

// A notice as the pages get it: worded in the current interface language
// and in each of the four (ro, en, it, es), to follow a change of language.
// `id` only for one kept until dismissed.
struct PageNoticeShown {
  std::optional<std::uint64_t> id;
  std::string title;
  std::string body;
  std::vector<std::string> titles;
  std::vector<std::string> bodies;
  std::string kind;
  std::int64_t at_ms = 0;
  std::optional<std::string> caller;
  std::optional<std::string> key;
  bool operator==(const PageNoticeShown&) const = default;
};
CORVANE_JSON_RECORD(PageNoticeShown);

// The notice worded for the pages; `kept` says whether it carries its id.
PageNoticeShown page_notice_shown(const PageNotice& notice, bool kept = true);

// The notices not yet dismissed, oldest first; at most `kLimit`, the oldest
// going first when one more comes (a page shows few at once anyway).
class PageNotices {
 public:
  static constexpr std::size_t kLimit = 20;
  // Ids grow from the moment the store is made, in milliseconds: a page
  // that outlived a restart never takes a new notice for one it shows.
  PageNotices();
  // Keeps it under a new id; the notice as kept.
  PageNotice keep(PageNotice notice);
  std::vector<PageNotice> pending() const;
  // False when no notice has that id (dismissed already, or pushed out).
  bool dismiss(std::uint64_t id);
  // Dismisses every notice about the key of `provider`; their ids.
  std::vector<std::uint64_t> dismiss_key(std::string_view provider);

 private:
  mutable std::mutex mu_;
  std::vector<PageNotice> kept_;
  std::uint64_t next_id_;
};

}  // namespace corvane
