#pragma once
// The reason a socket, name lookup or TLS operation failed, in the interface
// language. The usual causes have our own words; anything else keeps the
// system's text, which is only in English.
#include <string>

#include <boost/system/error_code.hpp>

namespace corvane {

std::string net_error_text(const boost::system::error_code& ec);

}  // namespace corvane
