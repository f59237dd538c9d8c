/*
 * Turns commands into call-leg messages for the session's mailbox, where both sending calls return
 * what `try_send` reports, and measures call time on the runtime's clock.
 */
#include "engine/session/session.hpp"

#include "engine/util.hpp"
#include "i18n/language.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {

SessionInbox::~SessionInbox() { tx_.try_send(MailboxItem(LegClosed{})); }

bool SessionInbox::send(SessionCommand command) {
  switch (command.kind) {
    case SessionCommand::Kind::text:
      return post(transport::Text{std::move(command.text)});
    case SessionCommand::Kind::hangup:
      return post(transport::OperatorHangup{});
    case SessionCommand::Kind::end:
      return post(transport::RemoteEnd{command.reason});
  }
  // Reached only by a kind outside the cases above: nothing is posted.
  return false;
}

bool SessionInbox::post(TransportMessage message) {
  // A stamp already set is kept, so the frame retains its earlier arrival time.
  if (auto* audio = std::get_if<transport::Audio>(&message); audio && clock_ && !audio->received)
    audio->received = clock_->now();
  return tx_.try_send(MailboxItem(std::move(message)));
}

std::uint64_t CallSession::elapsed_ms() const {
  auto d = clock().now() - started;
  // A negative difference would wrap to a huge unsigned value, so it counts as 0; the cast below
  // truncates, 1999.9 ms giving 1999.
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

runtime::Clock& CallSession::clock() const { return env.rt->clock(); }

std::uint8_t CallSession::ui_language() const { return ui_language_current(); }

std::optional<std::uint8_t> session_language_index(std::string_view code) { return language_index_of(code); }

}  // namespace corvane::engine
