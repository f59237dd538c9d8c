#include "models/notices/page_notice.hpp"

#include <algorithm>
#include <chrono>

namespace corvane {

CORVANE_JSON_FIELDS(PageNotice, "PageNotice", json::field<&PageNotice::id>("id"),
                    json::field<&PageNotice::title>("title"), json::field<&PageNotice::body>("body"),
                    json::field<&PageNotice::kind>("kind"), json::field<&PageNotice::at_ms>("at_ms"))
CORVANE_JSON_REGISTER(PageNotice);

PageNotices::PageNotices() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  next_id_ = ms > 0 ? static_cast<std::uint64_t>(ms) : 1;
}

PageNotice PageNotices::keep(std::string title, std::string body, std::string kind, std::int64_t at_ms) {
  std::lock_guard lock(mu_);
  PageNotice notice{next_id_++, std::move(title), std::move(body), std::move(kind), at_ms};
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

}  // namespace corvane
