// The Corvane program: start-up lives in the core; this entry adds the
// desktop window back-end, which only the program links.
#include "platform/desktop/desktop_shell.hpp"
#include "startup/app.hpp"

int main(int argc, char** argv) {
  using namespace corvane;
  startup::DesktopBackend desktop;
  desktop.display_available = [] { return desktop::desktop_display_available(); };
  desktop.make = [](const startup::MainWindowConfig& window, std::span<const shell::UiAsset> assets,
                    const std::filesystem::path& recordings, std::string_view icon_png) {
    desktop::DesktopShellOptions o;
    o.width = int(window.width);
    o.height = int(window.height);
    o.min_width = int(window.min_width);
    o.min_height = int(window.min_height);
    o.assets = assets;
    o.recordings_dir = recordings;
    o.icon_png = icon_png;
    return desktop::make_desktop_shell(std::move(o));
  };
  startup::app_run(argc, argv, desktop);
}
