/*
 * Decodes a server-sent event stream that arrives in arbitrary pieces. Bytes collect in a buffer,
 * complete lines update the pending fields, and a blank line turns those into an event. The
 * finishing call handles what is left at the end of the body and clears the pending data.
 */
#include "providers/sse.hpp"

#include <cstring>

#include "util/text.hpp"

namespace corvane {

std::vector<SseEvent> SseDecoder::push(std::string_view chunk) {
  std::vector<SseEvent> out;
  buffer_.append(chunk);
  for (;;) {
    const char* base = buffer_.data() + start_;
    const std::size_t avail = buffer_.size() - start_;
    // The search resumes after the bytes already looked at, so a long line arriving in small
    // pieces isn't scanned from its start each time.
    const void* nl = std::memchr(base + scanned_, '\n', avail - scanned_);
    if (!nl) {
      scanned_ = avail;
      break;
    }
    std::size_t len = static_cast<const char*>(nl) - base;
    std::size_t next = start_ + len + 1;
    if (len > 0 && base[len - 1] == '\r') --len;
    if (auto ev = line(std::string_view(base, len))) out.push_back(std::move(*ev));
    start_ = next;
    scanned_ = 0;
  }
  // Keep only the unfinished line.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Consumed bytes are erased only once they make up half the buffer, which limits how often the
    // remainder is moved.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return out;
}

std::optional<SseEvent> SseDecoder::finish() {
  if (start_ < buffer_.size()) {
    std::string_view rest(buffer_.data() + start_, buffer_.size() - start_);
    while (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    // The line is copied because the buffer it points into is cleared before it is parsed.
    std::string text(rest);
    buffer_.clear();
    start_ = scanned_ = 0;
    if (auto ev = line(text)) {
      data_lines_.clear();
      event_name_.reset();
      return ev;
    }
  }
  buffer_.clear();
  start_ = scanned_ = 0;
  // An unterminated last line has just been added to the pending fields, so this dispatch includes
  // it.
  auto ev = dispatch();
  data_lines_.clear();
  event_name_.reset();
  return ev;
}

std::optional<SseEvent> SseDecoder::line(std::string_view raw) {
  if (raw.empty()) return dispatch();
  if (raw.front() == ':') return std::nullopt;
  std::string_view name = raw, value;
  if (auto colon = raw.find(':'); colon != std::string_view::npos) {
    name = raw.substr(0, colon);
    value = raw.substr(colon + 1);
    // Only one leading space is dropped; further ones belong to the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    data_lines_.push_back(util::utf8_lossy(value));
  } else if (name == "event") {
    event_name_ = util::utf8_lossy(value);
  } else if (name == "id" && value.find('\0') == std::string_view::npos) {
    // An id containing a NUL is ignored and the earlier one stays.
    id_buffer_ = util::utf8_lossy(value);
  } else if (name == "retry" && !value.empty() && value.size() <= 9 &&
             value.find_first_not_of("0123456789") == std::string_view::npos) {
    retry_ms_ = std::stoull(std::string(value));
  }
  return std::nullopt;
}

std::optional<SseEvent> SseDecoder::dispatch() {
  // The id counts from the blank line that ends its event on, data or not.
  if (id_buffer_.empty()) {
    last_event_id_.reset();
  } else {
    last_event_id_ = id_buffer_;
  }
  // Without data there is no event, and the name must not leak into the next one.
  if (data_lines_.empty()) {
    event_name_.reset();
    return std::nullopt;
  }
  SseEvent ev;
  if (data_lines_.size() == 1) {
    ev.data = std::move(data_lines_.front());
  } else {
    // Room for the line breaks between the pieces: "a" and "b" need 1 + 2 = 3 bytes.
    std::size_t total = data_lines_.size() - 1;
    for (const auto& l : data_lines_) total += l.size();
    ev.data.reserve(total);
    for (std::size_t i = 0; i < data_lines_.size(); ++i) {
      if (i) ev.data += '\n';
      ev.data += data_lines_[i];
    }
  }
  ev.event = std::move(event_name_);
  data_lines_.clear();
  event_name_.reset();
  return ev;
}

}  // namespace corvane
