#pragma once
// A notification that the desktop couldn't show and that the interface's
// pages show as a notice of their own, kept by the program until the owner
// dismisses it, so that a page opened or reloaded later shows it too.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace corvane {

struct PageNotice {
  std::uint64_t id = 0;
  std::string title;
  std::string body;
  std::string kind;  // "error" or "info", as the `notification:show` event names it
  std::int64_t at_ms = 0;
  bool operator==(const PageNotice&) const = default;
};
CORVANE_JSON_RECORD(PageNotice);

// The notices not yet dismissed, oldest first; at most `kLimit`, the oldest
// going first when one more comes (a page shows few at once anyway).
class PageNotices {
 public:
  static constexpr std::size_t kLimit = 20;
  // Ids grow from the moment the store is made, in milliseconds: a page
  // that outlived a restart never takes a new notice for one it shows.
  PageNotices();
  // Keeps it under a new id; the notice as kept.
  PageNotice keep(std::string title, std::string body, std::string kind, std::int64_t at_ms);
  std::vector<PageNotice> pending() const;
  // False when no notice has that id (dismissed already, or pushed out).
  bool dismiss(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  std::vector<PageNotice> kept_;
  std::uint64_t next_id_;
};

}  // namespace corvane
