#pragma once
// Desktop notifications: org.freedesktop.Notifications on the session bus.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

namespace texts {
// "no notification service answers on this computer.", in each language.
extern const i18n::Text kNoNotificationServer;
}  // namespace texts

// Whether a notification server can be reached: one owns the name on the
// session bus, or the bus starts one on demand.
enum class NotificationReach { answers, none };

// The shell's notification service.
class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Hands the notification to the system; an error says why it could not,
  // in the interface language (the system's own text goes to the log).
  virtual Status show(std::string_view title, std::string_view body) = 0;
  virtual NotificationReach reach() { return NotificationReach::answers; }
};

// Calls Notify on the session bus with a bounded wait. When no bus or no
// notification server answers, the failure is logged and returned.
class DbusNotifications final : public NotificationService {
 public:
  explicit DbusNotifications(int timeout_ms = 5000) : timeout_ms_(timeout_ms) {}
  Status show(std::string_view title, std::string_view body) override;
  NotificationReach reach() override;

 private:
  int timeout_ms_;
};

}  // namespace corvane
