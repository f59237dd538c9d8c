#pragma once
// The reason a socket, name lookup or TLS operation failed, in the interface
// language. The usual causes have our own words; anything else keeps the
// system's text, which is only in English.
#include <string>

#include <boost/system/error_code.hpp>

namespace corvane {

std::string net_error_text(const boost::system::error_code& ec);

// The same for a failed TLS handshake, given the certificate check's result
// (an X509_V_ value): a certificate for another name, an expired one, or
// one no trusted authority issued, each with its own words.
std::string net_tls_handshake_error_text(const boost::system::error_code& ec, long verify_result);

}  // namespace corvane
