#include "models/notices/page_notice.hpp"

#include <algorithm>
#include <chrono>

#include "json/value.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(PageNoticeShown, "PageNoticeShown", json::field<&PageNoticeShown::id>("id", json::OmitIfNone),
                    json::field<&PageNoticeShown::title>("title"), json::field<&PageNoticeShown::body>("body"),
                    json::field<&PageNoticeShown::titles>("titles"), json::field<&PageNoticeShown::bodies>("bodies"),
                    json::field<&PageNoticeShown::kind>("kind"), json::field<&PageNoticeShown::at_ms>("at_ms"),
                    json::field<&PageNoticeShown::caller>("caller"), json::field<&PageNoticeShown::key>("key"));
CORVANE_JSON_REGISTER(PageNoticeShown);

NoticeWords notice_words_from(std::string_view title, std::string_view body) {
  return NoticeWords{i18n::phrase_from_words(std::string(title)), i18n::phrase_from_words(std::string(body)),
                     std::nullopt, std::nullopt};
}

PageNoticeShown page_notice_shown(const PageNotice& notice, bool kept) {
  PageNoticeShown shown;
  if (kept) shown.id = notice.id;
  const NoticeWords& w = notice.words;
  shown.title = i18n::phrase_text(w.title);
  shown.body = i18n::phrase_text(w.body);
  for (std::uint8_t lang = 0; lang < 4; ++lang) {
    shown.titles.push_back(i18n::phrase_text(w.title, lang));
    shown.bodies.push_back(i18n::phrase_text(w.body, lang));
  }
  shown.kind = notice.kind;
  shown.at_ms = notice.at_ms;
  shown.caller = w.caller;
  shown.key = w.key;
  return shown;
}

PageNotices::PageNotices() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  next_id_ = ms > 0 ? static_cast<std::uint64_t>(ms) : 1;
}

PageNotice PageNotices::keep(PageNotice notice) {
  std::lock_guard lock(mu_);
  notice.id = next_id_++;
  if (kept_.size() >= kLimit) kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(kept_.size() - kLimit + 1));
  kept_.push_back(notice);
  return notice;
}

std::vector<PageNotice> PageNotices::pending() const {
  std::lock_guard lock(mu_);
  return kept_;
}

bool PageNotices::dismiss(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(kept_.begin(), kept_.end(), [id](const PageNotice& n) { return n.id == id; });
  if (it == kept_.end()) return false;
  kept_.erase(it);
  return true;
}

std::vector<std::uint64_t> PageNotices::dismiss_key(std::string_view provider) {
  std::lock_guard lock(mu_);
  std::vector<std::uint64_t> gone;
  std::erase_if(kept_, [&](const PageNotice& n) {
    if (n.words.key != provider) return false;
    gone.push_back(n.id);
    return true;
  });
  return gone;
}

}  // namespace corvane
