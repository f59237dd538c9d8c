/*
 * Carries a call from the engine's transport calls to its end. end() leads to sip_call_hang_up,
 * which finds the call in `calls` and spawns sip_hangup_task; that task waits for speech or a
 * transfer, sends the BYE, stops the media and forgets the call. A far-end hang-up and the user
 * agent's stop enter through functions of their own. These paths can overlap, so they meet in two
 * atomics: `remote_ended` makes a BYE needless, and `bye_sent` lets one path alone send it.
 */
#include "telephony/sip/call/handle.hpp"

#include "base/log_text.hpp"
#include "engine/session/session.hpp"
#include "app/app_state.hpp"
#include "base/log.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/sip/call/transfer.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

namespace {

using ByeResult = std::variant<int, std::string>;

// Holding the dialog by value keeps it alive while the BYE is under way. The result is a number,
// or an error text.
asio::awaitable<ByeResult> bye_op(stack::SipServerInviteDialogPtr dialog) {
  auto sent = dialog->bye();
  co_return co_await std::move(sent);
}

// Sleeps until `deadline` or `wake`, whichever first; at most `poll`.
asio::awaitable<void> nap(SipCallHandle& call, runtime::Notify* wake, runtime::TimePoint deadline) {
  // A token that is never cancelled leaves only the notification and the time to end the wait. The
  // cap at `poll` means a missed notification costs at most 100 ms by default, so callers loop and
  // test their condition again.
  runtime::CancelToken never;
  const runtime::TimePoint until = std::min(deadline, call.clock->now() + call.limits.poll);
  auto waited = sip_wait_first(*call.io, *call.clock, never, wake, until);
  co_await std::move(waited);
}

// Closes the caller's Twilio leg after our BYE.
asio::awaitable<void> twilio_leg_complete(std::shared_ptr<SipCallHandle> call) {
  if (!call->app || !call->rt) co_return;
  std::shared_ptr<AppState> app = call->app;
  // The client is built from the database and the vault on the blocking pool, keeping that work
  // off the I/O thread. The lambda holds its own `app` pointer for as long as it runs.
  auto load = call->rt->spawn_blocking(
      [app] { return twilio::twilio_client_from_store(*app->db, app->vault, app->providers->http()); });
  auto client = co_await std::move(load);
  // Two failures meet here: loading failed, which brings its own error, or it succeeded without a
  // client, which is reported as a missing key.
  if (!client || !*client) {
    const AppError e = client ? twilio::twilio_missing_key_error() : client.error();
    log::warn(kSipCallModule, "sip[{}]: apelul clientului nu a putut fi închis în Twilio: {}", call->label, e.text());
    co_return;
  }
  // Dereferences `parent_sid` unchecked; sip_hangup_task tests it before calling.
  auto done = twilio::twilio_call_complete(std::move(**client), *call->parent_sid);
  auto r = co_await std::move(done);
  if (r) {
    log::info(kSipCallModule, "sip[{}]: apelul clientului a fost închis în Twilio", call->label);
  } else {
    log::debug(kSipCallModule, "sip[{}]: închiderea în Twilio: {}", call->label, r.error().text());
  }
}

}  // namespace

// ---------------------------------------------------------------- transport

void SipCallHandle::send_audio(std::span<const std::int16_t> samples) {
  if (media) sip_media_push(*media, samples);
}

void SipCallHandle::clear() {
  if (media) sip_media_clear(*media);
}

void SipCallHandle::end(CallStatus status, std::string_view) {
  sip_call_hang_up(*this, status == CallStatus::transferred ? SipHangupReason::transferred : SipHangupReason::normal);
}

bool SipCallHandle::can_transfer() const {
  switch (config.transfer_mode) {
    case TransferMode::refer: return true;
    // Twilio's REST route acts on the carrier leg, so it needs that leg's call SID.
    case TransferMode::rest_twilio: return parent_sid.has_value();
    case TransferMode::none: return false;
  }
  return false;
}

asio::awaitable<Status> SipCallHandle::transfer(std::string target) {
  // Keeps the call alive across the suspension even if it leaves `calls` meanwhile. It requires
  // that a shared_ptr already owns the call.
  auto self = shared_from_this();
  auto run = call_transfer(self, std::move(target));
  co_return co_await std::move(run);
}

void SipCallHandle::media_stop() {
  if (!media) return;
  media->cancel.cancel();
  sip_media_stats_log(*media, label);
}

// ---------------------------------------------------------------- hang-up

void sip_call_hang_up(SipCallHandle& call, SipHangupReason reason) {
  // The pointer found in `calls` is what the detached task will own, as the caller passes only a
  // reference. A call that is no longer listed has no hang-up left to run, so its media is stopped
  // and nothing is sent.
  std::shared_ptr<SipCallHandle> entry;
  if (auto ua = call.ua.lock()) {
    auto lock = ua->calls_mu.lock();
    if (lock) {
      auto it = ua->calls.find(call.key);
      if (it != ua->calls.end()) entry = it->second;
    }
  }
  if (!entry || !call.io) {
    log::info(kSipCallModule, "sip[{}]: apelul era deja încheiat de apelant", call.label);
    call.media_stop();
    return;
  }
  runtime::spawn(*call.io, sip_hangup_task(std::move(entry), reason)).detach();
}

// Every path through the waits ends in media_stop and sip_call_forget. When the far end has
// already hung up, the waits, the BYE and the Twilio request are all skipped.
asio::awaitable<void> sip_hangup_task(std::shared_ptr<SipCallHandle> call, SipHangupReason reason) {
  runtime::Clock& clock = *call->clock;
  bool sent_bye = false;
  if (!call->remote_ended.load()) {
    if (reason == SipHangupReason::transferred) {
      // The far end reports the transfer's end in a NOTIFY; the BYE waits for it.
      if (call->refer_pending.load()) {
        const runtime::TimePoint deadline = clock.now() + call->limits.notify_wait;
        // Ends on whichever comes first: the transfer's result, the far end's hang-up or the
        // deadline. `wake` only shortens the nap; the flags decide.
        while (!call->transfer_done.load() && !call->remote_ended.load() && clock.now() < deadline) {
          co_await nap(*call, &call->wake, deadline);
        }
      }
    } else if (call->media) {
      // The last words play out, then 200 ms more for the last packets,
      // counted from when they went out rather than from when we woke.
      const runtime::TimePoint began = clock.now();
      const runtime::TimePoint deadline = began + call->limits.playout;
      while (sip_media_queued_ms(*call->media) > 0 && clock.now() < deadline) {
        co_await nap(*call, &call->media->played_out, deadline);
      }
      const runtime::TimePoint out_at{runtime::Duration(call->media->played_out_at.load())};
      const bool drained = sip_media_queued_ms(*call->media) == 0;
      // If the last audio left 1.00 s after `began` and the task woke at 1.05 s, the BYE goes at
      // 1.20 s. A queue that emptied before the hang-up began counts from `began`, so the 200 ms
      // are still waited. If speech is left at the 10 s limit, the BYE goes at 10.2 s.
      const runtime::TimePoint from = drained ? std::max(began, out_at) : deadline;
      co_await runtime::sleep_until(clock, from + call->limits.after_playout);
    }
    // `remote_ended` is read again because the far end may have hung up during the waits. The
    // exchange claims the BYE, so sip_call_hangup running alongside can't send a second one.
    if (!call->remote_ended.load() && !call->bye_sent.exchange(true) && call->dialog) {
      auto bounded = sip_within<ByeResult>(*call->io, clock, call->limits.bye, bye_op(call->dialog));
      auto r = co_await std::move(bounded);
      // An empty result means the time limit ran out, as opposed to an error text from the dialog.
      if (!r) {
        log::warn(kSipCallModule, "sip[{}]: BYE fără răspuns în 5 s", call->label);
      } else if (auto* err = std::get_if<std::string>(&*r)) {
        log::warn(kSipCallModule, "sip[{}]: BYE nu a putut fi trimis: {}", call->label, log::outside_text(*err));
      } else {
        log::info(kSipCallModule, "sip[{}]: apel închis de aplicație (BYE trimis)", call->label);
      }
      // Set after a timeout or a send error too, so the Twilio leg is still closed when the BYE
      // got no answer.
      sent_bye = true;
    }
  }
  // A transferred caller is still talking to someone, so that leg must not be completed.
  if (sent_bye && reason != SipHangupReason::transferred && call->parent_sid) {
    co_await twilio_leg_complete(call);
  }
  call->media_stop();
  sip_call_forget(*call);
}

void sip_call_remote_end(SipCallHandle& call, bool remote) {
  // Stored before the notification, so a hang-up task woken by it sees the flag and skips its BYE.
  // Without `remote` the flag stays false, and a later hang-up may still try one.
  if (remote) call.remote_ended.store(true);
  call.wake.notify_all();
  call.media_stop();
  if (call.engine) {
    if (remote) {
      call.engine->post(engine::transport::CallerHangup{});
    } else {
      call.engine->post(engine::transport::RemoteEnd{EndReasonKind::connection_lost});
    }
  }
}

void sip_call_forget(SipCallHandle& call) {
  auto ua = call.ua.lock();
  if (!ua) return;
  // Declared outside the lock's scope so that the handle, if this was its last owner, is destroyed
  // after `calls_mu` is released. It also keeps `call` valid until the function returns.
  std::shared_ptr<SipCallHandle> removed;
  {
    auto lock = ua->calls_mu.lock();
    if (lock) {
      auto it = ua->calls.find(call.key);
      // Comparing the pointer as well as the key leaves a different call stored under the same key
      // in place.
      if (it != ua->calls.end() && it->second.get() == &call) {
        removed = std::move(it->second);
        ua->calls.erase(it);
      }
    }
  }
  sip_status_publish(*ua, sip_status_snapshot(*ua));
}

// Tells the session first, then sends the BYE without waiting for queued speech. The call is not
// removed from `calls` here, and the outcome of the BYE is dropped, since the media stops either
// way.
asio::awaitable<void> sip_call_hangup(std::shared_ptr<SipCallHandle> call, runtime::Duration bye_limit) {
  if (call->engine) call->engine->post(engine::transport::RemoteEnd{EndReasonKind::app_stopped});
  auto ua = call->ua.lock();
  if (!call->remote_ended.load() && !call->bye_sent.exchange(true) && call->dialog && ua) {
    auto bounded = sip_within<ByeResult>(ua->io(), ua->clock(), bye_limit, bye_op(call->dialog));
    co_await std::move(bounded);
  }
  call->media_stop();
}

}  // namespace corvane::sip
