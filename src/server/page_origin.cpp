/*
 * Keeps one process-wide origin string behind a mutex; the setter replaces it and the getter
 * returns a copy, so no caller holds a reference into guarded storage.
 */
#include "server/page_origin.hpp"

#include <mutex>

namespace corvane::server {

namespace {

struct PageOrigin {
  std::mutex mu;
  std::string origin;
};

PageOrigin& page_origin() {
  static PageOrigin p;
  return p;
}

}  // namespace

void server_page_origin_set(std::string origin) {
  auto& p = page_origin();
  std::lock_guard lock(p.mu);
  p.origin = std::move(origin);
}

std::string server_page_origin() {
  auto& p = page_origin();
  std::lock_guard lock(p.mu);
  return p.origin;
}

}  // namespace corvane::server
