#pragma once
// The carrier's call-instruction documents (TwiML) the application answers
// with: the XML declaration directly followed by one Response element, no
// white space between elements. Every inserted value passes through
// util::xml_escape.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::telephony {

inline constexpr std::string_view kTwimlContentType = "text/xml; charset=utf-8";

// Connect the call to a bidirectional media stream at `stream_url`, with
// the stream parameters in order; the call hangs up when the stream ends.
std::string twiml_connect_stream(std::string_view stream_url,
                                 const std::vector<std::pair<std::string, std::string>>& parameters);
// Send the caller on to `number` (also the document of a transfer).
std::string twiml_dial(std::string_view number);
// Reject the call as busy.
std::string twiml_reject_busy();

}  // namespace corvane::telephony
