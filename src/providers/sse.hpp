#pragma once
// Incremental decoder of `text/event-stream` bodies. Lines end at a line
// feed (a carriage return before it is dropped; a lone carriage return ends
// nothing); "data" lines are gathered and "event" names kept until a blank
// line dispatches the event; the stream's last event id and its reconnection
// time are kept for a client that resumes the stream; comments and other
// fields are ignored. Complete lines are decoded as UTF-8 with invalid
// sequences replaced, so characters split between chunks arrive whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct SseEvent {
  std::string data;                  // the data lines joined with "\n"
  std::optional<std::string> event;  // the last "event" field, if any

  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseDecoder {
 public:
  // The events completed by this chunk, in order.
  std::vector<SseEvent> push(std::string_view chunk);
  // At the end of the body: the last pending event, if any. Leaves the
  // decoder empty.
  std::optional<SseEvent> finish();
  // Bytes of the unfinished line waiting for its line feed.
  std::size_t pending_bytes() const { return buffer_.size() - start_; }
  // The id of the last event ended by its blank line, data or not (none
  // before the first; an empty "id" field clears it, one holding a NUL is
  // ignored).
  const std::optional<std::string>& last_event_id() const { return last_event_id_; }
  // The last "retry" field made of digits only, in milliseconds.
  std::optional<std::uint64_t> retry_ms() const { return retry_ms_; }

 private:
  std::optional<SseEvent> line(std::string_view raw);
  std::optional<SseEvent> dispatch();

  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet consumed
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  std::vector<std::string> data_lines_;
  std::optional<std::string> event_name_;
  std::string id_buffer_;  // the latest "id" field, kept across events
  std::optional<std::string> last_event_id_;
  std::optional<std::uint64_t> retry_ms_;
};

inline std::vector<SseEvent> sse_decoder_push(SseDecoder& d, std::string_view chunk) { return d.push(chunk); }
inline std::optional<SseEvent> sse_decoder_finish(SseDecoder& d) { return d.finish(); }

}  // namespace corvane
