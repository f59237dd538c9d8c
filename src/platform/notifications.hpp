#pragma once
// Desktop notifications: org.freedesktop.Notifications on the session bus.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

// The shell's notification service.
class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Hands the notification to the system; an error names why it could not.
  virtual Status show(std::string_view title, std::string_view body) = 0;
};

// Calls Notify on the session bus with a bounded wait. When no bus or no
// notification server answers, the failure is logged and returned.
class DbusNotifications final : public NotificationService {
 public:
  explicit DbusNotifications(int timeout_ms = 5000) : timeout_ms_(timeout_ms) {}
  Status show(std::string_view title, std::string_view body) override;

 private:
  int timeout_ms_;
};

}  // namespace corvane
