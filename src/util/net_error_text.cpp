/*
 * Turns a network failure's error code into a sentence in the interface language. net_error_text
 * tests the code against the TLS version refusals, then against the causes that known_text
 * recognises, and otherwise gives a general sentence with the code's number.
 * net_tls_handshake_error_text comes before it for handshakes: it picks a more exact certificate
 * sentence when it can and hands everything else on. The texts are fixed data and no state is kept
 * between calls.
 */
#include "util/net_error_text.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "i18n/text.hpp"

namespace corvane {

namespace texts {
// Each entry has a key followed by the same sentence in Romanian, English, Italian and Spanish; a
// change of meaning has to be made in all four.
CORVANE_TEXT(kNetRefused, "net.refused", "conexiunea a fost refuzată", "the connection was refused",
             "la connessione è stata rifiutata", "la conexión ha sido rechazada");
CORVANE_TEXT(kNetTimedOut, "net.timed_out", "conexiunea a expirat", "the connection timed out",
             "la connessione è scaduta", "se ha agotado el tiempo de la conexión");
CORVANE_TEXT(kNetHostUnreachable, "net.host_unreachable", "gazda nu poate fi contactată",
             "the host is unreachable", "l'host non è raggiungibile", "no se puede llegar al host");
CORVANE_TEXT(kNetNetworkUnreachable, "net.network_unreachable", "rețeaua nu poate fi contactată",
             "the network is unreachable", "la rete non è raggiungibile", "no se puede llegar a la red");
CORVANE_TEXT(kNetReset, "net.reset", "cealaltă parte a închis brusc conexiunea",
             "the other side reset the connection", "l'altra parte ha chiuso bruscamente la connessione",
             "la otra parte ha cortado la conexión de golpe");
CORVANE_TEXT(kNetBroken, "net.broken", "conexiunea s-a întrerupt", "the connection was broken",
             "la connessione si è interrotta", "la conexión se ha cortado");
CORVANE_TEXT(kNetClosed, "net.closed", "cealaltă parte a închis conexiunea",
             "the other side closed the connection", "l'altra parte ha chiuso la connessione",
             "la otra parte ha cerrado la conexión");
CORVANE_TEXT(kNetUnknownHost, "net.unknown_host", "gazdă necunoscută", "unknown host", "host sconosciuto",
             "host desconocido");
CORVANE_TEXT(kNetNameServer, "net.name_server", "serverul de nume nu a răspuns; reîncearcă",
             "the name server did not answer; try again", "il server dei nomi non ha risposto; riprova",
             "el servidor de nombres no ha respondido; vuelve a intentarlo");
CORVANE_TEXT(kNetNoAddress, "net.no_address", "numele nu are nicio adresă", "the name has no address",
             "il nome non ha alcun indirizzo", "el nombre no tiene ninguna dirección");
CORVANE_TEXT(kNetCancelled, "net.cancelled", "operația a fost anulată", "the operation was cancelled",
             "l'operazione è stata annullata", "la operación se ha cancelado");
CORVANE_TEXT(kNetPartial, "net.partial", "mesajul s-a oprit înainte de sfârșit",
             "the message ended before it was complete", "il messaggio si è interrotto prima della fine",
             "el mensaje ha terminado antes de completarse");
// The general certificate sentence: shown when only the error code is known, or when the check's
// result is one that net_tls_handshake_error_text doesn't single out.
CORVANE_TEXT(kNetCertificate, "net.certificate", "certificatul serverului nu a putut fi verificat",
             "the server's certificate could not be verified",
             "non è stato possibile verificare il certificato del server",
             "no se ha podido verificar el certificado del servidor");
// The minimum version is spelled out in each wording, so a change in the accepted versions means
// editing all four.
CORVANE_TEXT(kNetTlsVersion, "net.tls_version",
             "serverul oferă doar o versiune învechită de TLS (e nevoie de TLS 1.2 sau mai nou)",
             "the server offers only an outdated TLS version (TLS 1.2 or newer is needed)",
             "il server offre solo una versione di TLS superata (serve TLS 1.2 o successiva)",
             "el servidor solo ofrece una versión de TLS obsoleta (se necesita TLS 1.2 o posterior)");
// This text and the next two need the certificate check's result, so only
// net_tls_handshake_error_text can choose them.
CORVANE_TEXT(kNetCertificateName, "net.certificate_name",
             "certificatul serverului e emis pentru alt nume decât cel al serverului",
             "the server's certificate was issued for another name than the server's",
             "il certificato del server è stato emesso per un nome diverso da quello del server",
             "el certificado del servidor se ha emitido para un nombre distinto del del servidor");
CORVANE_TEXT(kNetCertificateExpired, "net.certificate_expired", "certificatul serverului a expirat",
             "the server's certificate has expired", "il certificato del server è scaduto",
             "el certificado del servidor ha caducado");
CORVANE_TEXT(kNetCertificateUntrusted, "net.certificate_untrusted",
             "certificatul serverului nu e emis de o autoritate de încredere",
             "the server's certificate isn't issued by a trusted authority",
             "il certificato del server non è emesso da un'autorità attendibile",
             "el certificado del servidor no lo ha emitido una autoridad de confianza");
// The "{}" is filled with the category's name and the number, so each wording has to keep exactly
// one.
CORVANE_TEXT(kNetOther, "net.other", "eroare de rețea neprevăzută (cod {})", "an unexpected network error (code {})",
             "un errore di rete imprevisto (codice {})", "un error de red inesperado (código {})");
// Here "{}" takes the reason number alone, as the sentence already says that the failure is one of
// TLS.
CORVANE_TEXT(kNetTlsOther, "net.tls_other", "conexiunea securizată a eșuat (cod {})",
             "the secure connection failed (code {})", "la connessione sicura non è riuscita (codice {})",
             "la conexión segura ha fallado (código {})");
}  // namespace texts

namespace {

// Gives the text itself, not yet translated, or null when the cause has no words of its own. Each
// comparison with an enum value checks the category as well as the number, so an equal number from
// another library doesn't match.
const i18n::Text* known_text(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  namespace http = boost::beast::http;
  if (ec == error::connection_refused) return &texts::kNetRefused;
  if (ec == error::timed_out) return &texts::kNetTimedOut;
  if (ec == error::host_unreachable) return &texts::kNetHostUnreachable;
  if (ec == error::network_unreachable || ec == error::network_down) return &texts::kNetNetworkUnreachable;
  if (ec == error::connection_reset) return &texts::kNetReset;
  if (ec == error::connection_aborted || ec == error::broken_pipe || ec == error::network_reset)
    return &texts::kNetBroken;
  // The same event seen by three layers: the socket reached its end, the HTTP parser found no
  // further message, or the TLS stream stopped without its closing notice. An end in the middle of
  // a message is partial_message, further down.
  if (ec == error::eof || ec == http::error::end_of_stream || ec == boost::asio::ssl::error::stream_truncated)
    return &texts::kNetClosed;
  if (ec == error::host_not_found) return &texts::kNetUnknownHost;
  // Unlike host_not_found, this is a temporary failure of the lookup, hence the advice to try
  // again.
  if (ec == error::host_not_found_try_again) return &texts::kNetNameServer;
  if (ec == error::no_data) return &texts::kNetNoAddress;
  // Asio reports this for operations still pending when their socket is closed or cancelled on
  // this side, so it says nothing about the peer.
  if (ec == error::operation_aborted) return &texts::kNetCancelled;
  if (ec == http::error::partial_message) return &texts::kNetPartial;
  // OpenSSL packs the library and the reason into one number, so the reason has to be extracted
  // before it is compared. The category is tested first because a value from any other category
  // isn't packed this way.
  if (ec.category() == boost::asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED)
    return &texts::kNetCertificate;
  return nullptr;
}

// A server that speaks only a TLS version we no longer take: it refuses our
// hello (an alert naming the version), or answers with its old version.
bool tls_version_refused(const boost::system::error_code& ec) {
  if (ec.category() != boost::asio::error::get_ssl_category()) return false;
  switch (ERR_GET_REASON(static_cast<unsigned long>(ec.value()))) {
    // The server's own alert, as OpenSSL reports it: a received alert becomes its number plus
    // 1000, so alert 70 (protocol version) arrives as reason 1070.
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_NO_PROTOCOLS_AVAILABLE: return true;
    default: return false;
  }
}

}  // namespace

// Meant for a real failure: a success code isn't set apart and would come out as an unexpected
// error with code "system 0".
std::string net_error_text(const boost::system::error_code& ec) {
  // The reasons tested here don't occur in known_text, so these two steps could change places;
  // both must stay ahead of the general TLS sentence below, which would otherwise show a bare
  // number for causes that have their own words.
  if (tls_version_refused(ec)) return i18n::tr(texts::kNetTlsVersion);
  if (const i18n::Text* text = known_text(ec)) return i18n::tr(*text);
  // The system's own wording is English whatever the interface language:
  // the sentence is ours, the code says which failure it was.
  if (ec.category() == boost::asio::error::get_ssl_category()) {
    return i18n::tr(texts::kNetTlsOther, ERR_GET_REASON(static_cast<unsigned long>(ec.value())));
  }
  // The category's name goes with the number because a number alone is ambiguous: 2 is the end of
  // the stream in "asio.misc" but a missing file in "system" on Linux.
  return i18n::tr(texts::kNetOther, fmt::format("{} {}", ec.category().name(), ec.value()));
}

// Adds the reason for a refused certificate, which the error code lacks: OpenSSL gives the same
// "verify failed" for each cause. verify_result is read only when ec reports that failure; for a
// refused connection or a timeout it has no influence.
std::string net_tls_handshake_error_text(const boost::system::error_code& ec, long verify_result) {
  const bool verify_failed = ec.category() == boost::asio::error::get_ssl_category() &&
                             ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
  if (verify_failed) {
    switch (verify_result) {
      // The second case is the same mismatch when the server was checked by IP address instead of
      // by name.
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH: return i18n::tr(texts::kNetCertificateName);
      case X509_V_ERR_CERT_HAS_EXPIRED: return i18n::tr(texts::kNetCertificateExpired);
      // The five ways in which no chain to a trusted root is found: the certificate signed itself,
      // the chain ends in an unknown self-signed root, or an issuer is missing. A server that
      // leaves out its intermediate certificate ends up here too.
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return i18n::tr(texts::kNetCertificateUntrusted);
      // Other results, such as a certificate that isn't valid yet, leave the switch and get the
      // general certificate sentence from net_error_text.
      default: break;
    }
  }
  return net_error_text(ec);
}

}  // namespace corvane
