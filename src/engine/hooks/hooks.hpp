#pragma once
// The two interfaces through which the call engine reaches what lies outside
// it: the call's transport towards the caller (`CallTransport`, one per call
// leg: carrier media stream, SIP call, browser voice socket, chat test) and
// the application as the engine sees it (`EngineHost`, one per process).
//
// Both are shared by every task of a call (or of the process) and must take
// calls from any of them; each implementation guards its own state.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "base/result.hpp"
#include "models/enums.hpp"
#include "models/notices/page_notice.hpp"
#include "models/settings.hpp"

namespace corvane::engine {

class EngineContext;

class CallTransport {
 public:
  virtual ~CallTransport() = default;
  // Agent audio: 16-bit mono PCM at 16000 Hz.
  virtual void send_audio(std::span<const std::int16_t> samples) = 0;
  // Drops agent audio already sent but not yet heard.
  virtual void clear() = 0;
  // A named position in the agent audio; the engine does not use it.
  virtual void mark(std::string_view label) { (void)label; }
  // The engine has ended the call with this status; `note` says why.
  virtual void end(CallStatus status, std::string_view note) = 0;
  virtual bool can_transfer() const { return false; }
  // Hands the call to `target`. The default refuses (`invalid_input`).
  virtual boost::asio::awaitable<Status> transfer(std::string target);
};

// The refusal of a transport that cannot transfer, in the interface language.
AppError hooks_transfer_refusal();
boost::asio::awaitable<Status> hooks_transfer_default(std::string target);

// Notification classes of `EngineHost::notify`: each shows only when its
// setting is on (transfer: `notify_transfer`; error and failure:
// `notify_error`; new call: `notify_new_call`).
enum class NotifyKind : std::uint8_t { transfer = 0, error = 1, new_call = 2, failure = 3 };

class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // An interface event; its outcome is not checked.
  virtual void emit(std::string_view name, json::Value payload) = 0;
  // A desktop notification; a failure is only logged by the host.
  virtual void notify(NotifyKind kind, std::string_view title, std::string_view body) = 0;
  // The same with its words unworded and what it is about, for a notice
  // the pages keep in their own language; the default words it now.
  virtual void notify_words(NotifyKind kind, NoticeWords words);
  // A copy of the current settings.
  virtual Settings settings() const = 0;
  // What the sessions reach of the installation.
  virtual std::shared_ptr<EngineContext> context() const = 0;
  // The installed voice-activity model, or none.
  virtual std::optional<std::filesystem::path> vad_model_path() const = 0;
};

// Whether the settings let a notification of this class show.
bool notify_allowed(const Settings& settings, NotifyKind kind);

}  // namespace corvane::engine
