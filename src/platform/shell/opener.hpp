#pragma once
// Opening external addresses and showing files in the file manager, for
// every shell back-end. Never through a command shell: addresses go to the
// desktop's default handler through GIO, files to the file manager over
// D-Bus.
#include <string_view>

#include "i18n/text.hpp"
#include "base/result.hpp"

namespace corvane::shell {

extern const i18n::Text kOpenerNotAllowed;

// Only "mailto:", "tel:", "http://" and "https://" addresses may be opened.
// Anything else fails with "Not allowed to open url {url}" (code internal).
Status opener_check_url(std::string_view url);

// Checks, then hands the address to the default handler.
Status opener_open_url(std::string_view url);

// Shows a file or folder in the file manager
// (org.freedesktop.FileManager1.ShowItems); without one, opens the folder
// that holds it with the default handler.
Status opener_reveal_path(std::string_view path);

}  // namespace corvane::shell
