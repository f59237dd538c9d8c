#pragma once
// Browser mode: the shell back-end used with no display (--headless). A
// loopback-only HTTP + WebSocket listener of its own serves the embedded
// interface and carries commands and events over /ipc. It is never the
// carrier-facing server and is never reachable through the public tunnel.
//
// Who may talk to it: every request must name `Host: 127.0.0.1:<port>`
// (DNS rebinding), /ipc needs the per-launch 256-bit token (query `t`,
// taken by the page from the address fragment), a recording, a download or
// an upload a capability of its own (query `cap`: the HMAC of what it opens
// under the token, so the token is never in an address the browser may ask
// again on its own), and a browser's `Origin`, when sent, must be this
// listener's own.
//
// Its file dialogs: a save dialog answers a staging path, and the page,
// once the file is written, fetches it from /downloads (once, with its
// capability); the page opens its own file picker and posts each chosen
// file to /uploads (capability and own origin required, size-capped),
// answered with the staging path that the commands then read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/browser/browser_files.hpp"
#include "platform/shell/shell_host.hpp"
#include "platform/shell/ui_assets.hpp"
#include "runtime/clock.hpp"

namespace corvane::shell {

// Connections the bridge serves at once for this program's own account.
// Its one page opens a few (a browser keeps up to six per address, the /ipc
// socket, a download). A full bridge makes room as
// runtime/listener_room.hpp says, among the connections that have not
// presented the token: one that has sent nothing, else the one making the
// least progress (a stalled answer, a pipelined one included), never one
// within its first seconds. With none, a new connection is let in over the
// cap (up to twice it) until its head shows what it asks: the page's own
// requests (GET and HEAD) and those that present the token stay, anything
// else is closed. Past twice the cap new ones wait their turn (up to
// kBridgeWaiting, fewer with few descriptors: a sixty-fourth of the limit,
// 16 at the least; past them newcomers wait over the queue as the
// descriptors left allow, and past those none is taken from the listen
// queue while no place can turn over at once) until one can be closed: a
// request held past the hold time (5 s, shorter as more newcomers wait,
// 1.5 s at the least), or a connection between requests past twice what the
// hold time is above those 1.5 s. Every other account, and a connection
// whose account is not known, shares kBridgeOthersPlaces places
// by the same rules, never over them: when nothing of theirs can be closed
// their new one is, never kept waiting before the owner's. Every
// connection is taken from the listen queue as it comes, but while the
// owner's room and its queue are full as above.
inline constexpr std::size_t kBridgeConnectionsMax = 32;
inline constexpr std::size_t kBridgeWaiting = 512;
inline constexpr std::size_t kBridgeOthersPlaces = 16;
// How long each piece of an answer may take to go out: one that keeps
// moving (a long recording to a slow reader) goes on as long as it needs.
inline constexpr std::chrono::steady_clock::duration kBridgeWriteTime = std::chrono::seconds(10);
// The slowest a long answer may go on the whole, in bytes a second: a
// reader that takes a small piece now and then is never still for a write
// time, yet the answer ends by its write time and its length at this rate.
// Well below the slowest reader of a recording that plays (a call's audio
// is 8 to 32 KB a second, a slow link 50 KB a second).
inline constexpr std::uint64_t kBridgeAnswerFloorRate = 16 * 1024;

struct BrowserShellOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::filesystem::path recordings_dir;
  std::span<const UiAsset> assets = ui_assets();
  // The staging folder of the file dialogs (inside the data folder; see
  // BrowserFiles), emptied at start. Empty: save dialogs are refused too.
  std::filesystem::path files_dir;
  std::uint64_t max_upload_bytes = kUploadMaxBytes;
  // Page tests only: file dialogs answered from this script (see
  // DialogScript) instead of the browser's picker and downloads; with no
  // line left, every dialog is refused.
  std::filesystem::path dialog_script;
  std::chrono::steady_clock::duration write_time = kBridgeWriteTime;
  // The slowest a long answer may go on the whole (long_answer.hpp).
  std::uint64_t answer_floor_rate = kBridgeAnswerFloorRate;
  // How often an open page hears from the program, so that its silence
  // tells a program that hangs (tests of other things set it long).
  std::chrono::steady_clock::duration heartbeat = std::chrono::milliseconds(1500);
  // Tests: the clock a full bridge judges its connections by (none: the
  // system's).
  runtime::Clock* clock = nullptr;
};

class BrowserShell final : public ShellHost {
 public:
  // Binds 127.0.0.1:<port> and starts serving on a thread of its own.
  // Fails (io) when the port can't be bound.
  static Result<std::unique_ptr<BrowserShell>> start(BrowserShellOptions options);
  ~BrowserShell() override;

  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/#t=<token>": what a person opens.
  std::string address() const;

  bool on_window_thread() const override;
  Status post_to_window(std::function<void()> job) override;

  bool has_main_window() const override;
  Status window_show() override;
  Status window_hide() override;
  Status window_unminimize() override;
  Status window_set_focus() override;
  void set_window_event_handler(std::function<bool(WindowEvent)> handler) override;

  bool tray_exists() const override;
  Status tray_create(const TrayMenu& menu, std::string_view tooltip) override;
  Status tray_remove() override;
  Status tray_set_menu(const TrayMenu& menu) override;
  void set_tray_handlers(std::function<void(std::string_view)> on_menu,
                         std::function<void(TrayEvent)> on_icon) override;

  void set_command_handler(CommandHandler handler) override;
  Status emit_event(std::string_view name, std::string_view payload_json) override;
  // "http://127.0.0.1:<port>".
  std::string page_origin() const override;

  Status open_url(std::string_view url) override;
  Status reveal_path(std::string_view path) override;
  Result<std::vector<std::string>> file_dialog(const FileDialogRequest& request) override;

  void exit(int status) override;
  int run() override;

  // How many times the interface asked for the window (show requests).
  int show_requests() const;

  struct Impl;

 private:
  explicit BrowserShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::shell
