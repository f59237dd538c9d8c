#include "telephony/sip/call/handle.hpp"

#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

void sip_call_remote_end(SipCallHandle& call, bool remote) {
  if (remote) call.remote_ended.store(true);
  if (call.engine) {
    engine::SessionCommand c;
    c.kind = engine::SessionCommand::Kind::end;
    c.reason = remote ? EndReasonKind::caller_hangup : EndReasonKind::connection_lost;
    call.engine->send(std::move(c));
  }
  call.wake.notify_one();
  call.media.cancel();
}

asio::awaitable<void> sip_call_hangup(std::shared_ptr<SipCallHandle> call, runtime::Duration bye_limit) {
  if (call->engine) {
    engine::SessionCommand c;
    c.kind = engine::SessionCommand::Kind::end;
    c.reason = EndReasonKind::app_stopped;
    call->engine->send(std::move(c));
  }
  auto ua = call->ua.lock();
  if (!call->remote_ended.load() && !call->bye_sent.exchange(true) && call->dialog && ua) {
    auto bye = [](stack::SipServerInviteDialogPtr d) -> asio::awaitable<int> {
      auto sent = d->bye();
      co_await std::move(sent);
      co_return 0;
    };
    auto bounded = sip_within<int>(ua->io(), ua->clock(), bye_limit, bye(call->dialog));
    co_await std::move(bounded);
  }
  call->media.cancel();
}

}  // namespace corvane::sip
