/*
 * Keeps the local row for Twilio over SIP: the requested edge is normalised and matched against a
 * fixed list, and only then is the row looked up or inserted and rewritten. The two readers at the
 * end work on an account already in hand and touch no database.
 */
#include "telephony/twilio_sip.hpp"

#include <array>

#include "util/text.hpp"

namespace corvane::telephony {

namespace texts {
CORVANE_TEXT(kTwilioEdgeUnknown, "telephony.twilio_sip.edge_unknown", "Edge Twilio necunoscut: „{}”.",
             "Unknown Twilio edge: “{}”.", "Edge Twilio sconosciuto: «{}».", "Edge de Twilio desconocido: «{}».");
}  // namespace texts

namespace {

constexpr std::array<std::string_view, 8> kEdges = {"ashburn",   "dublin", "frankfurt", "sao-paulo",
                                                    "singapore", "sydney", "tokyo",     "umatilla"};
constexpr std::string_view kUsername = "corvane";

}  // namespace

std::span<const std::string_view> twilio_edges() { return kEdges; }

std::string twilio_edge_normalise(std::string_view edge) { return util::ascii_lower(util::trim(edge)); }

sip::SipConfig twilio_sip_default_config() {
  sip::SipConfig c;
  c.mode = SipMode::register_;
  c.transport = SipTransport::udp;
  c.username = std::string(kUsername);
  c.register_expires = 600;
  c.keepalive = true;
  c.keepalive_interval_s = 25;
  c.codecs = {Codec::pcmu, Codec::pcma};
  c.dtmf_mode = DtmfMode::rfc4733;
  c.transfer_mode = TransferMode::rest_twilio;
  c.did_source = DidSource::to;
  c.tls_verify = true;
  c.max_calls = 4;
  c.twilio = sip::TwilioSipResources{};
  return c;
}

Result<sip::SipAccount> twilio_sip_account_prepare(db::DbLock& db, const sip::TwilioSipRequest& request) {
  const std::string edge = twilio_edge_normalise(request.edge);
  bool known = false;
  // The match is exact, so it relies on the normalising above: " Frankfurt " becomes "frankfurt"
  // and passes, while "sao paulo" without its hyphen is refused before any row is read or written.
  for (auto e : kEdges) known = known || e == edge;
  if (!known) return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTwilioEdgeUnknown, edge));
  CV_TRY(found, sip::db_sip_account_twilio(db));
  sip::SipAccount account;
  // Either branch leaves a stored row in `account`; the update below needs its id.
  if (found) {
    account = std::move(*found);
  } else {
    CV_TRY(created, sip::db_sip_account_insert_carrier(db, SipAccountKind::twilio, twilio_sip_default_config()));
    account = std::move(created);
  }
  // Codecs, expiry, call limit and the recorded Twilio resources are not assigned here, so
  // connecting again with another edge keeps them.
  account.config.twilio_edge = edge;
  account.config.transport = request.transport;
  account.config.port.reset();
  account.config.username = std::string(kUsername);
  account.config.transfer_mode = TransferMode::rest_twilio;
  account.enabled = true;
  return sip::db_sip_account_update(db, account.id, account.label, account.enabled, account.config);
}

sip::TwilioSipResources twilio_sip_resources_of(const sip::SipAccount& account) {
  return account.config.twilio.value_or(sip::TwilioSipResources{});
}

std::optional<std::string> twilio_sip_function_domain(const sip::SipAccount& account) {
  const sip::TwilioSipResources r = twilio_sip_resources_of(account);
  // A half-provisioned row, say with a domain but no build, gives none.
  if (r.domain_sid && r.registration_mapping_sid && r.build_sid && r.function_domain) return r.function_domain;
  return std::nullopt;
}

}  // namespace corvane::telephony
