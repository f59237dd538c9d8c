#pragma once
// The record of one answered SIP call, kept in its user agent's `calls`
// under the call key, and the call's transport toward the engine: agent
// speech goes into the media queue, a barge-in empties it, the engine's end
// starts the hang-up task (play-out, BYE, the caller's Twilio call closed,
// media stopped, call forgotten), and transfers go through REFER or the
// Twilio REST interface.
//
// The far end's end of the dialog reaches the call through
// sip_call_remote_end; the user agent's stop through sip_call_hangup.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "engine/hooks/hooks.hpp"
#include "models/sip/sip_config.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/poison_mutex.hpp"
#include "telephony/sip/media.hpp"
#include "telephony/sip/stack/dialog.hpp"

namespace corvane {
struct AppState;
}
namespace corvane::engine {
class SessionInbox;
}
namespace corvane::runtime {
class Runtime;
}

namespace corvane::sip {

struct SipUaShared;

inline constexpr std::string_view kSipCallModule = "telephony/sip/call";

// The limits of the hang-up and of a transfer (tests move the manual clock
// across them).
struct SipCallLimits {
  runtime::Duration playout = std::chrono::seconds(10);       // queued speech before the BYE
  runtime::Duration after_playout = std::chrono::milliseconds(200);
  runtime::Duration notify_wait = std::chrono::seconds(30);   // the NOTIFY ending a REFER
  runtime::Duration bye = std::chrono::seconds(5);
  runtime::Duration poll = std::chrono::milliseconds(100);
  runtime::Duration transfer_playout = std::chrono::seconds(8);
  runtime::Duration ack_wait = std::chrono::seconds(5);
  runtime::Duration ack_poll = std::chrono::milliseconds(20);
  runtime::Duration refer_answer = std::chrono::seconds(10);
};

class SipCallHandle final : public engine::CallTransport, public std::enable_shared_from_this<SipCallHandle> {
 public:
  std::string key;                                   // the dialog identifier as text
  std::optional<std::string> parent_sid;             // Twilio's call SID of the carrier leg
  std::weak_ptr<SipUaShared> ua;                     // the owning user agent
  std::string label;                                 // the connection's name, for the log
  SipConfig config;                                  // the connection's settings when answered
  SipAccountKind kind = SipAccountKind::generic;
  std::shared_ptr<AppState> app;                     // database, vault, HTTP for Twilio requests
  boost::asio::io_context* io = nullptr;             // where the hang-up task runs
  runtime::Runtime* rt = nullptr;                    // the blocking pool (Twilio's client)
  runtime::Clock* clock = nullptr;
  stack::SipServerInviteDialogPtr dialog;
  std::shared_ptr<SipMedia> media;
  std::shared_ptr<engine::SessionInbox> engine;      // the session's mailbox
  std::atomic<std::uint64_t> sdp_version{1};
  std::uint64_t sdp_session_id = 0;
  runtime::Notify wake;
  PoisonMutex media_params_mu;
  SipMediaParams media_params;
  boost::asio::ip::address media_address;
  std::atomic<bool> remote_ended{false};
  std::atomic<bool> bye_sent{false};
  std::atomic<bool> refer_pending{false};
  std::atomic<bool> transfer_done{false};
  std::atomic<bool> awaiting_answer{false};  // our offer went out in a 200; its answer comes in the ACK
  SipCallLimits limits;

  // --- engine::CallTransport -------------------------------------------------
  void send_audio(std::span<const std::int16_t> samples) override;
  void clear() override;
  // `transferred` takes the transfer's path (waits for the NOTIFY, no
  // Twilio completion); any other status lets the speech play out first.
  void end(CallStatus status, std::string_view note) override;
  bool can_transfer() const override;
  boost::asio::awaitable<Status> transfer(std::string target) override;

  // Fires the media's stop token (both RTP tasks end).
  void media_stop();
};

// The end reasons as the hang-up reads them: only `transferred` differs.
enum class SipHangupReason { normal, transferred };

// Starts the hang-up task when the call is still in its user agent's
// `calls`; otherwise only stops the media. Returns at once.
void sip_call_hang_up(SipCallHandle& call, SipHangupReason reason);
// The hang-up proper: play-out (or the transfer's NOTIFY), one BYE, the
// Twilio completion, media stop, then the call is forgotten.
boost::asio::awaitable<void> sip_hangup_task(std::shared_ptr<SipCallHandle> call, SipHangupReason reason);

// The dialog ended: with `remote` the flag is set and the session hears the
// caller hang up, else it ends with `connection_lost`; the call is woken and
// its media stops.
void sip_call_remote_end(SipCallHandle& call, bool remote);
// Removes the call from its user agent's `calls` and publishes the status.
void sip_call_forget(SipCallHandle& call);

// The user agent stops: the session ends with `app_stopped`, a BYE goes out
// (within `bye_limit`) unless the far end ended the call or a BYE was sent
// already, and the media stops.
boost::asio::awaitable<void> sip_call_hangup(std::shared_ptr<SipCallHandle> call, runtime::Duration bye_limit);

}  // namespace corvane::sip
