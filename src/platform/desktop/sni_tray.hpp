#pragma once
// The tray icon on Linux desktops: a StatusNotifierItem on the session bus
// with its menu exported as com.canonical.dbusmenu. The panel's tray host
// learns of it through the org.kde.StatusNotifierWatcher service.
// Runs on the thread whose main context was current when it was created.
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/shell_host.hpp"

namespace corvane::desktop {

class SniTray {
 public:
  struct Handlers {
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(shell::TrayEvent)> on_icon;
    // Called when a tray host appears or goes away.
    std::function<void(bool available)> on_host_changed;
  };

  // Exports the item and its menu and registers it with the watcher when
  // one runs. Fails without a session bus or when the name can't be owned.
  static Result<std::unique_ptr<SniTray>> create(std::string_view id, const shell::TrayMenu& menu,
                                                 std::string_view tooltip, Handlers handlers);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Replaces the menu and tells the host (LayoutUpdated).
  Status set_menu(const shell::TrayMenu& menu);
  // True while a watcher runs with a tray host registered with it.
  bool host_available() const;
  // Sends what is queued on the bus (replies to the host) before the
  // process ends.
  void flush();
  // The bus name the item is exported under.
  std::string_view bus_name() const;

  struct Impl;

 private:
  explicit SniTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::desktop
