#include "providers/fallback_relay.hpp"

#include <deque>
#include <memory>
#include <variant>

#include <boost/asio/defer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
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

// What the relay has said and what it still has to hand out.
struct RelayForwarder {
  std::string spoken;              // every piece handed out so far, over all links
  std::deque<LlmStreamItem> ready;  // for the consumer's next receives
  bool continued = false;   // the answer went on on a backup after text was sent
  bool skip_armed = false;  // the next piece may be a repeat of what was said
};

// Queues one speakable piece. Right after a continuation, pieces the backup
// repeats (their letters and digits, lower case, found in what was said)
// and pieces without letters or digits are skipped, until the first piece
// that is sent.
void fallback_relay_forward(RelayForwarder& f, std::string piece) {
  if (piece.empty()) return;
  if (f.skip_armed) {
    const std::string key = sentence_match_key(piece);
    const bool skip =
        key.empty() || (util::utf8_length(key) >= 4 && sentence_match_key(f.spoken).find(key) != std::string::npos);
    if (skip) {
      log::info(kLog, "răspuns continuat pe rezervă: sar o propoziție deja rostită");
      return;
    }
    f.skip_armed = false;
  }
  f.spoken += piece;
  f.ready.emplace_back(LlmStreamEvent(llm::TextDelta{std::move(piece)}));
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

// One link's answer being read. Text is handed out as it becomes
// speakable; tool calls and turn content wait for the answer to complete.
struct Attempt {
  LlmEventStream stream;
  bool last = false;
  std::string provider_id;
  // One timer for the whole attempt: the first-record limit, then the limit
  // between records from the last one taken. None on the last link.
  std::unique_ptr<runtime::ReceiveDeadline> deadline;
  std::string buffer;  // text after the last cut
  std::vector<LlmStreamEvent> held;
  std::optional<llm::ProviderTurnContent> turn;
};

// The relay, run by the consumer's receives: attempts on the chain's links
// in order until one completes the answer or the chain has no further link.
// A receive reads the link's records until a piece is ready, so the
// records travel from the provider's channel to the consumer without a
// task between. Dropping the stream drops the attempt (its provider stream
// or its start) and so ends the relay, without a switch.
class RelaySource final : public LlmStreamSource {
 public:
  RelaySource(std::shared_ptr<LlmFallbackChain> chain, ChatRequest base)
      : chain_(std::move(chain)), base_(std::move(base)), current_(fallback_active_link(*chain_)) {}

  Async<std::optional<LlmStreamItem>> next() override {
    if (fwd_.ready.empty() && !done_) {
      try {
        auto op = fill();
        co_await std::move(op);
      } catch (...) {
        // A cancelled receive may leave a start or a switch half done: the
        // stream ends there.
        done_ = true;
        attempt_.reset();
        throw;
      }
    }
    if (fwd_.ready.empty()) co_return std::nullopt;
    std::optional<LlmStreamItem> item(std::move(fwd_.ready.front()));
    fwd_.ready.pop_front();
    co_return item;
  }

 private:
  Async<void> fill() {
    runtime::Clock& clock = chain_->runtime().clock();
    while (fwd_.ready.empty() && !done_) {
      if (!attempt_) {
        auto op = open_attempt();
        co_await std::move(op);
        continue;
      }
      Attempt& at = *attempt_;
      runtime::Receiver<LlmStreamItem>* rx = at.stream.channel();
      runtime::Received<LlmStreamItem> got{runtime::RecvStatus::empty, std::nullopt};
      if (rx) got = rx->try_recv();
      if (got.status == runtime::RecvStatus::empty && rx) {
        // The provider's reader sends its records one send at a time, each
        // finishing through its executor's queue. Stepping behind that
        // queue once (on this thread, waking nobody) lets the next record
        // arrive before the receive waits: a receive that waits is woken
        // across threads for every record.
        auto step = boost::asio::defer(boost::asio::use_awaitable);
        co_await std::move(step);
        got = rx->try_recv();
      }
      if (got.status == runtime::RecvStatus::empty) {
        if (at.last || !rx) {
          // A stream that is no channel is read as it comes, as on the last link.
          auto op = at.stream.recv();
          std::optional<LlmStreamItem> item = co_await std::move(op);
          got = item ? runtime::Received<LlmStreamItem>{runtime::RecvStatus::item, std::move(item)}
                     : runtime::Received<LlmStreamItem>{runtime::RecvStatus::ended, std::nullopt};
        } else {
          auto op = rx->recv_until(*at.deadline);
          got = co_await std::move(op);
        }
      }
      if (std::optional<AppError> failure = take(at, clock, std::move(got))) {
        auto op = failed(std::move(*failure));
        co_await std::move(op);
      }
    }
  }

  // Starts the answer on the current link.
  Async<void> open_attempt() {
    runtime::Runtime& rt = chain_->runtime();
    runtime::Clock& clock = rt.clock();
    const bool last = current_.index + 1 >= fallback_link_count(*chain_);
    ChatRequest request = base_;
    request.model = current_.config.model;
    if (!blank(fwd_.spoken)) {
      request.messages.push_back(ChatMessage{ChatRole::assistant, without_trailing_space(fwd_.spoken), {}, {}, {}});
      request.messages.push_back(ChatMessage{
          ChatRole::user, std::string(i18n::pick(texts::kRelaySystemNote, chain_->language())), {}, {}, {}});
    }
    const runtime::TimePoint start = clock.now();
    std::optional<Result<LlmEventStream>> started;
    if (last) {
      auto op = start_answer(current_.provider, std::move(request));
      started.emplace(co_await std::move(op));
    } else {
      auto op = fallback_await_with_deadline(rt, kFallbackTimings.first_record,
                                             start_answer(current_.provider, std::move(request)));
      started = co_await std::move(op);
    }
    if (!started) {
      auto op = failed(stage_timeout_error(current_.config.provider));
      co_await std::move(op);
    } else if (!*started) {
      auto op = failed(std::move(*started).error());
      co_await std::move(op);
    } else {
      auto at = std::make_unique<Attempt>();
      at->stream = std::move(*started).value();
      at->last = last;
      at->provider_id = current_.config.provider;
      if (!last) at->deadline = std::make_unique<runtime::ReceiveDeadline>(clock, start + kFallbackTimings.first_record);
      attempt_ = std::move(at);
    }
  }

  // Takes one received record of the attempt; the error when it ends the
  // attempt as failed.
  std::optional<AppError> take(Attempt& at, runtime::Clock& clock, runtime::Received<LlmStreamItem> got) {
    if (got.status == runtime::RecvStatus::timed_out) return stage_timeout_error(at.provider_id);
    if (got.status == runtime::RecvStatus::ended) {
      complete(llm::Finished{});  // as with Finished{none, Stop}
      return std::nullopt;
    }
    LlmStreamItem& item = *got.item;
    if (AppError* error = std::get_if<AppError>(&item)) return std::move(*error);
    if (at.deadline) at.deadline->set(clock.now() + kFallbackTimings.between_records);
    LlmStreamEvent& event = std::get<LlmStreamEvent>(item);
    if (auto* text = std::get_if<llm::TextDelta>(&event)) {
      // What is held has no cut in it (it is what came after the last one):
      // only the new text can bring one, with the character before it, which
      // decides whether a space at its start cuts.
      std::string& buffer = at.buffer;
      const std::size_t from = last_char_start(buffer);
      buffer += text->text;
      if (const std::size_t found = sentence_cut_offset(std::string_view(buffer).substr(from))) {
        const std::size_t cut = from + found;
        std::string piece = buffer.substr(0, cut);
        buffer.erase(0, cut);
        fallback_relay_forward(fwd_, std::move(piece));
      }
    } else if (auto* content = std::get_if<llm::ProviderTurnContent>(&event)) {
      at.turn = std::move(*content);
    } else if (auto* end = std::get_if<llm::Finished>(&event)) {
      complete(std::move(*end));
    } else {
      at.held.push_back(std::move(event));  // a tool call's start or arguments
    }
    return std::nullopt;
  }

  // The attempt's link completed the answer: the rest of its text, its tool
  // calls, its turn content (unless the answer was continued) and the end.
  void complete(llm::Finished finished) {
    std::unique_ptr<Attempt> at = std::move(attempt_);
    done_ = true;
    fallback_relay_forward(fwd_, std::move(at->buffer));
    for (LlmStreamEvent& event : at->held) fwd_.ready.emplace_back(std::move(event));
    if (at->turn && !fwd_.continued) fwd_.ready.emplace_back(LlmStreamEvent(std::move(*at->turn)));
    fwd_.ready.emplace_back(LlmStreamEvent(std::move(finished)));
    // Dropping the stream ends the provider's reader at its next send.
  }

  // The current link failed: the chain moves on, or the answer ends with
  // the first error.
  Async<void> failed(AppError error) {
    attempt_.reset();
    if (!first_error_) first_error_ = error;
    auto op = fallback_switch_llm(chain_, current_.index, std::move(error));
    std::optional<ActiveLink<LanguageModel>> next = co_await std::move(op);
    if (!next) {
      fwd_.ready.emplace_back(std::move(*first_error_));
      done_ = true;
      co_return;
    }
    if (!blank(fwd_.spoken)) {
      log::info(kLog, "răspunsul începuse ({} caractere rostite); rezerva îl continuă", util::utf8_length(fwd_.spoken));
      fwd_.continued = true;
      fwd_.skip_armed = true;
    }
    current_ = std::move(*next);
  }

  std::shared_ptr<LlmFallbackChain> chain_;
  ChatRequest base_;
  ActiveLink<LanguageModel> current_;
  std::optional<AppError> first_error_;
  RelayForwarder fwd_;
  std::unique_ptr<Attempt> attempt_;
  bool done_ = false;
};

}  // namespace

Async<Result<LlmEventStream>> fallback_llm_stream(std::shared_ptr<LlmFallbackChain> chain, ChatRequest request) {
  ActiveLink<LanguageModel> link = fallback_active_link(*chain);
  if (link.index + 1 >= fallback_link_count(*chain)) {
    request.model = link.config.model;
    auto op = link.provider->chat_stream(std::move(request));
    Result<LlmEventStream> direct = co_await std::move(op);
    co_return std::move(direct);
  }
  co_return LlmEventStream(std::make_unique<RelaySource>(std::move(chain), std::move(request)));
}

}  // namespace corvane
