/*
 * Builds each TwiML answer by appending to one string: fixed markup is written as it stands, and
 * values from callers go through the XML escaper on the way in.
 */
#include "telephony/twiml.hpp"

#include "util/xml_escape.hpp"

namespace corvane::telephony {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace

std::string twiml_connect_stream(std::string_view stream_url,
                                 const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string out(kDeclaration);
  out += "<Response><Connect><Stream url=\"";
  util::xml_escape_append(out, stream_url);
  out += "\">";
  // Names and values are escaped alike, since both sit inside double-quoted attributes. With no
  // parameters the loop adds nothing and the Stream element stays empty.
  for (const auto& [name, value] : parameters) {
    out += "<Parameter name=\"";
    util::xml_escape_append(out, name);
    out += "\" value=\"";
    util::xml_escape_append(out, value);
    out += "\"/>";
  }
  out += "</Stream></Connect><Hangup/></Response>";
  return out;
}

std::string twiml_dial(std::string_view number) {
  std::string out(kDeclaration);
  out += "<Response><Dial>";
  util::xml_escape_append(out, number);
  out += "</Dial></Response>";
  return out;
}

std::string twiml_reject_busy() {
  return std::string(kDeclaration) + "<Response><Reject reason=\"busy\"/></Response>";
}

}  // namespace corvane::telephony
