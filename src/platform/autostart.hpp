#pragma once
// Starting the application with the user's session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<application id>.desktop) that runs the
// program with `--autostart`.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

// The shell's autostart service.
class AutostartService {
 public:
  virtual ~AutostartService() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status set_enabled(bool enabled) = 0;
};

// The autostart folder: $XDG_CONFIG_HOME/autostart (absolute values only),
// else ~/.config/autostart; empty when HOME is not known either.
std::filesystem::path xdg_autostart_folder();

// The entry's text for a program path (the Exec line quoted as the Desktop
// Entry rules ask).
std::string autostart_desktop_entry(const std::filesystem::path& program);

// The program the entry starts: `corvane` beside the running executable when
// there is one, else the running executable.
std::filesystem::path autostart_program_path();

class XdgAutostart final : public AutostartService {
 public:
  XdgAutostart(std::filesystem::path folder, std::filesystem::path program);
  // The user's autostart folder and the program beside this executable.
  static std::shared_ptr<XdgAutostart> for_user();

  Result<bool> is_enabled() override;
  // Writes the entry atomically (a temporary file renamed over it), or
  // removes it; removing a missing entry succeeds.
  Status set_enabled(bool enabled) override;

  std::filesystem::path entry_file() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

}  // namespace corvane
