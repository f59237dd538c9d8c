#include "providers/fallback_relay.hpp"

#include <variant>

#include "lib/log.hpp"
#include "models/results/text_helpers.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kRelaySystemNote, "providers/fallback.relay_note",
             "[Notă de sistem: răspunsul tău de mai sus s-a întrerupt din cauza unei probleme tehnice; clientul l-a "
             "auzit deja în întregime. Continuă răspunsul exact de unde a rămas, fără să repeți nimic din el și fără "
             "să pomenești întreruperea.]",
             "[System note: your reply above was cut off by a technical problem; the caller has already heard all of "
             "it. Continue the reply exactly where it stopped, without repeating anything from it and without "
             "mentioning the interruption.]",
             "[Nota di sistema: la tua risposta qui sopra si è interrotta per un problema tecnico; il chiamante l'ha "
             "già sentita tutta. Continua la risposta esattamente da dove si è fermata, senza ripeterne nulla e senza "
             "menzionare l'interruzione.]",
             "[Nota del sistema: tu respuesta anterior se ha interrumpido por un problema técnico; quien llama ya la "
             "ha oído entera. Continúa la respuesta exactamente donde se quedó, sin repetir nada de ella y sin "
             "mencionar la interrupción.]");
}  // namespace texts

namespace {

constexpr std::string_view kLog = "providers/fallback";

// The forwarding side of one relay, owned by its task.
struct RelayForwarder {
  std::string spoken;  // every piece sent so far, over all links
  runtime::Sender<LlmStreamItem> sender;
  bool continued = false;   // the answer went on on a backup after text was sent
  bool skip_armed = false;  // the next piece may be a repeat of what was said
};

// Sends one speakable piece; false when the consumer is gone. Right after a
// continuation, pieces the backup repeats (their letters and digits, lower
// case, found in what was said) and pieces without letters or digits are
// skipped, until the first piece that is sent.
bool fallback_relay_forward(RelayForwarder& f, std::string piece) {
  if (piece.empty()) return true;
  if (f.skip_armed) {
    const std::string key = sentence_match_key(piece);
    const bool skip =
        key.empty() || (util::utf8_length(key) >= 4 && sentence_match_key(f.spoken).find(key) != std::string::npos);
    if (skip) {
      log::info(kLog, "răspuns continuat pe rezervă: sar o propoziție deja rostită");
      return true;
    }
    f.skip_armed = false;
  }
  f.spoken += piece;
  return f.sender.try_send(LlmStreamItem(LlmStreamEvent(llm::TextDelta{std::move(piece)})));
}

bool blank(std::string_view text) { return util::trim(text).empty(); }

// Where the last character of `text` starts (0 when it is empty).
std::size_t last_char_start(std::string_view text) {
  std::size_t i = text.size();
  for (int k = 0; i > 0 && k < 4; ++k) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) break;
  }
  return i;
}

std::string without_trailing_space(const std::string& text) {
  const std::string_view kept = util::trim(text);
  return text.substr(0, std::size_t(kept.data() - text.data()) + kept.size());
}

// Keeps the provider object alive for as long as its operation runs.
Async<Result<LlmEventStream>> start_answer(std::shared_ptr<LanguageModel> provider, ChatRequest request) {
  auto op = provider->chat_stream(std::move(request));
  Result<LlmEventStream> started = co_await std::move(op);
  co_return std::move(started);
}

enum class Outcome { completed, failed, consumer_gone };

struct AttemptEnd {
  Outcome outcome;
  std::optional<AppError> error;
};

// Reads one link's answer to its end. Text is sent as it becomes speakable;
// tool calls and turn content wait for the answer to complete.
Async<AttemptEnd> read_attempt(RelayForwarder& fwd, LlmEventStream& stream, runtime::Clock& clock,
                               runtime::TimePoint start, bool last, const std::string& provider_id) {
  std::string buffer;
  std::vector<LlmStreamEvent> held;
  std::optional<llm::ProviderTurnContent> turn;
  llm::Finished finished;
  // One timer for the whole attempt: the first-record limit, then the limit
  // between records from the last one taken.
  runtime::ReceiveDeadline deadline(clock, start + kFallbackTimings.first_record);
  for (;;) {
    runtime::Received<LlmStreamItem> got = stream.try_recv();
    if (got.status == runtime::RecvStatus::empty) {
      if (last) {
        auto op = stream.recv();
        std::optional<LlmStreamItem> item = co_await std::move(op);
        got = item ? runtime::Received<LlmStreamItem>{runtime::RecvStatus::item, std::move(item)}
                   : runtime::Received<LlmStreamItem>{runtime::RecvStatus::ended, std::nullopt};
      } else {
        auto op = stream.recv_until(deadline);
        got = co_await std::move(op);
      }
    }
    if (got.status == runtime::RecvStatus::timed_out) co_return AttemptEnd{Outcome::failed, stage_timeout_error(provider_id)};
    if (got.status == runtime::RecvStatus::ended) break;  // complete, as with Finished{none, Stop}
    LlmStreamItem& item = *got.item;
    if (AppError* error = std::get_if<AppError>(&item)) co_return AttemptEnd{Outcome::failed, std::move(*error)};
    if (!last) deadline.set(clock.now() + kFallbackTimings.between_records);
    LlmStreamEvent& event = std::get<LlmStreamEvent>(item);
    if (auto* text = std::get_if<llm::TextDelta>(&event)) {
      // What is held has no cut in it (it is what came after the last one):
      // only the new text can bring one, with the character before it, which
      // decides whether a space at its start cuts.
      const std::size_t from = last_char_start(buffer);
      buffer += text->text;
      if (const std::size_t found = sentence_cut_offset(std::string_view(buffer).substr(from))) {
        const std::size_t cut = from + found;
        std::string piece = buffer.substr(0, cut);
        buffer.erase(0, cut);
        if (!fallback_relay_forward(fwd, std::move(piece))) co_return AttemptEnd{Outcome::consumer_gone, {}};
      }
    } else if (auto* content = std::get_if<llm::ProviderTurnContent>(&event)) {
      turn = std::move(*content);
    } else if (auto* end = std::get_if<llm::Finished>(&event)) {
      finished = std::move(*end);
      break;
    } else {
      held.push_back(std::move(event));  // a tool call's start or arguments
    }
  }
  if (!fallback_relay_forward(fwd, std::move(buffer))) co_return AttemptEnd{Outcome::consumer_gone, {}};
  for (LlmStreamEvent& event : held) {
    if (!fwd.sender.try_send(LlmStreamItem(std::move(event)))) co_return AttemptEnd{Outcome::consumer_gone, {}};
  }
  if (turn && !fwd.continued) {
    if (!fwd.sender.try_send(LlmStreamItem(LlmStreamEvent(std::move(*turn)))))
      co_return AttemptEnd{Outcome::consumer_gone, {}};
  }
  fwd.sender.try_send(LlmStreamItem(LlmStreamEvent(std::move(finished))));
  co_return AttemptEnd{Outcome::completed, {}};
}

// The relay task: attempts on the chain's links in order until one
// completes the answer, the chain has no further link, or the consumer is
// gone. `guard` (the task that cancels this one when the consumer leaves)
// is held for the task's life and cancelled when it ends.
Async<void> fallback_relay_task(std::shared_ptr<LlmFallbackChain> chain, ChatRequest base,
                                runtime::Sender<LlmStreamItem> sender,
                                std::shared_ptr<runtime::JoinHandle<void>> guard) {
  (void)guard;
  runtime::Runtime& rt = chain->runtime();
  runtime::Clock& clock = rt.clock();
  ActiveLink<LanguageModel> current = fallback_active_link(*chain);
  std::optional<AppError> first_error;
  RelayForwarder fwd;
  fwd.sender = std::move(sender);

  for (;;) {
    const bool last = current.index + 1 >= fallback_link_count(*chain);
    ChatRequest request = base;
    request.model = current.config.model;
    if (!blank(fwd.spoken)) {
      request.messages.push_back(ChatMessage{ChatRole::assistant, without_trailing_space(fwd.spoken), {}, {}, {}});
      request.messages.push_back(
          ChatMessage{ChatRole::user, std::string(i18n::pick(texts::kRelaySystemNote, chain->language())), {}, {}, {}});
    }

    const runtime::TimePoint start = clock.now();
    AttemptEnd end{Outcome::failed, std::nullopt};
    std::optional<LlmEventStream> stream;
    if (last) {
      auto op = start_answer(current.provider, std::move(request));
      Result<LlmEventStream> started = co_await std::move(op);
      if (started) {
        stream.emplace(std::move(started).value());
      } else {
        end.error = std::move(started).error();
      }
    } else {
      auto op = fallback_await_with_deadline(rt, kFallbackTimings.first_record,
                                             start_answer(current.provider, std::move(request)));
      std::optional<Result<LlmEventStream>> started = co_await std::move(op);
      if (!started) {
        end.error = stage_timeout_error(current.config.provider);
      } else if (*started) {
        stream.emplace(std::move(*started).value());
      } else {
        end.error = std::move(*started).error();
      }
    }
    if (stream) {
      auto op = read_attempt(fwd, *stream, clock, start, last, current.config.provider);
      end = co_await std::move(op);
      // Dropping the stream ends the provider's reader at its next send.
      stream.reset();
    }
    if (end.outcome != Outcome::failed) co_return;

    AppError& error = *end.error;
    if (!first_error) first_error = error;
    // A consumer that has left gets no switch on its behalf.
    if (fwd.sender.receiver_closed()) co_return;
    auto op = fallback_switch_llm(chain, current.index, std::move(error));
    std::optional<ActiveLink<LanguageModel>> next = co_await std::move(op);
    if (!next) {
      fwd.sender.try_send(LlmStreamItem(std::move(*first_error)));
      co_return;
    }
    if (!blank(fwd.spoken)) {
      log::info(kLog, "răspunsul începuse ({} caractere rostite); rezerva îl continuă", util::utf8_length(fwd.spoken));
      fwd.continued = true;
      fwd.skip_armed = true;
    }
    current = std::move(*next);
  }
}

// Waits for the consumer to leave; returning drops `relay`, which cancels
// the relay task wherever it waits.
Async<void> relay_guard(Async<void> consumer_gone, runtime::JoinHandle<void> relay) {
  co_await std::move(consumer_gone);
}

}  // namespace

Async<Result<LlmEventStream>> fallback_llm_stream(std::shared_ptr<LlmFallbackChain> chain, ChatRequest request) {
  ActiveLink<LanguageModel> link = fallback_active_link(*chain);
  if (link.index + 1 >= fallback_link_count(*chain)) {
    request.model = link.config.model;
    auto op = link.provider->chat_stream(std::move(request));
    Result<LlmEventStream> direct = co_await std::move(op);
    co_return std::move(direct);
  }
  runtime::Runtime& rt = chain->runtime();
  const runtime::SpawnOptions options{runtime::current_language_override()};
  auto [sender, receiver] = runtime::unbounded_channel<LlmStreamItem>();
  auto consumer_gone = sender.receiver_gone();
  // The relay and its guard each end the other: the guard cancels the relay
  // when the consumer leaves; the relay, ending, drops the guard's handle.
  auto guard = std::make_shared<runtime::JoinHandle<void>>();
  auto relay = runtime::spawn(rt.io(), fallback_relay_task(chain, std::move(request), std::move(sender), guard), options);
  *guard = runtime::spawn(rt.io(), relay_guard(std::move(consumer_gone), std::move(relay)), options);
  co_return std::move(receiver);
}

}  // namespace corvane
