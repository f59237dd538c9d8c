/*
 * Decides whether an identity token can be believed and extracts the subject, email and plan from
 * it. The check runs in a fixed order: split, header, key selection, signature, and only then the
 * claims, so nothing from the payload is used before the signature holds. It does no I/O and takes
 * the key set and the time from its caller, which gets the former from the fetch at the end. Each
 * failed test returns the same error code with a different translated reason.
 */
#include "providers/chatgpt/id_token.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <limits>
#include <memory>
#include <vector>

#include "providers/errors.hpp"
#include "providers/http/client.hpp"
#include "util/base64.hpp"

namespace corvane::chatgpt {

namespace texts {
CORVANE_TEXT(kIdTokenRejected, "providers.chatgpt.id_token_rejected",
             "OpenAI a întors o identitate care nu poate fi verificată ({}). Încearcă din nou conectarea.",
             "OpenAI returned an identity that can't be verified ({}). Try connecting again.",
             "OpenAI ha restituito un'identità che non può essere verificata ({}). Riprova il collegamento.",
             "OpenAI ha devuelto una identidad que no se puede verificar ({}). Vuelve a intentar la conexión.");
CORVANE_TEXT(kKeySetUnreadable, "providers.chatgpt.jwks_unreadable",
             "Cheile publice OpenAI (JWKS) nu au putut fi citite.",
             "Couldn't read OpenAI's public keys (JWKS).",
             "Impossibile leggere le chiavi pubbliche di OpenAI (JWKS).",
             "No se han podido leer las claves públicas de OpenAI (JWKS).");
// The kReason texts fill the placeholder of kIdTokenRejected, so they are fragments without
// capitals or a full stop.
CORVANE_TEXT(kReasonFormat, "providers.chatgpt.reason.format", "format", "format", "format", "format");
CORVANE_TEXT(kReasonEncoding, "providers.chatgpt.reason.encoding",
             "codare invalidă", "invalid encoding", "codifica non valida", "codificación no válida");
CORVANE_TEXT(kReasonHeader, "providers.chatgpt.reason.header", "antet", "header", "intestazione", "encabezado");
CORVANE_TEXT(kReasonAlgorithm, "providers.chatgpt.reason.algorithm",
             "algoritm neacceptat", "unsupported algorithm", "algoritmo non supportato", "algoritmo no admitido");
CORVANE_TEXT(kReasonNoKeys, "providers.chatgpt.reason.no_keys",
             "chei publice lipsă", "missing public keys", "chiavi pubbliche mancanti", "faltan las claves públicas");
CORVANE_TEXT(kReasonUnknownKey, "providers.chatgpt.reason.unknown_key",
             "cheie de semnare necunoscută", "unknown signing key", "chiave di firma sconosciuta",
             "clave de firma desconocida");
CORVANE_TEXT(kReasonSignature, "providers.chatgpt.reason.signature", "semnătură", "signature", "firma", "firma");
CORVANE_TEXT(kReasonContent, "providers.chatgpt.reason.content", "conținut", "content", "contenuto", "contenido");
CORVANE_TEXT(kReasonIssuer, "providers.chatgpt.reason.issuer", "emitent", "issuer", "emittente", "emisor");
CORVANE_TEXT(kReasonAudience, "providers.chatgpt.reason.audience",
             "audiență", "audience", "destinatario", "destinatario");
CORVANE_TEXT(kReasonExpired, "providers.chatgpt.reason.expired", "expirat", "expired", "scaduto", "caducado");
CORVANE_TEXT(kReasonFuture, "providers.chatgpt.reason.future",
             "emis în viitor", "issued in the future", "emesso nel futuro", "emitido en el futuro");
CORVANE_TEXT(kReasonNonce, "providers.chatgpt.reason.nonce", "nonce", "nonce", "nonce", "nonce");
CORVANE_TEXT(kReasonSubject, "providers.chatgpt.reason.subject",
             "subiect lipsă", "missing subject", "soggetto mancante", "falta el sujeto");
}  // namespace texts

namespace {

// Tolerance for clocks that differ, applied to both ends of the lifetime. A token with exp 1000
// passes until now_s is 1120 and is expired at 1121; at now_s 1000, an iat of 1120 passes and 1121
// is in the future.
constexpr std::int64_t kLeewayS = 120;
constexpr int kMinModulusBits = 2048;
// The upper bound limits the work of a verification, whose cost grows with the size of the
// modulus.
constexpr int kMaxModulusBits = 8192;

AppError rejected(const i18n::Text& reason) {
  return app_error_with_message(codes::unauthorized, i18n::tr(texts::kIdTokenRejected, i18n::tr(reason)));
}

// JWT parts are written without padding, but trailing `=` signs are tolerated. This affects the
// decoded bytes only; the signature is checked over the text as it was sent.
std::optional<std::string> piece_decode(std::string_view piece) {
  while (!piece.empty() && piece.back() == '=') piece.remove_suffix(1);
  return util::base64url_decode(piece);
}

// Gives nothing for fractions, strings and values beyond the signed range. The unsigned test must
// come first: is_number_integer holds for unsigned numbers too, and reading one above the signed
// maximum that way would give a wrong value.
std::optional<std::int64_t> int64_of(const json::Value& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Applied to both sides of the issuer comparison, so `host/` and `host` count as equal.
std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// RSASSA-PKCS1-v1_5 with SHA-256 over `data` under the key (n, e); false
// for a modulus outside 2048..8192 bits.
bool rs256_verifies(const std::string& n, const std::string& e, std::string_view data, const std::string& signature) {
  // The bytes are big-endian. With a null last argument BN_bin2bn allocates the number, which the
  // unique_ptr then owns.
  std::unique_ptr<BIGNUM, BnFree> bn_n(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), int(n.size()), nullptr));
  std::unique_ptr<BIGNUM, BnFree> bn_e(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), int(e.size()), nullptr));
  if (!bn_n || !bn_e) return false;
  // Counts significant bits, so leading zero bytes don't help a short key: 257 bytes starting 00
  // 80 make 2048 bits and pass.
  const int bits = BN_num_bits(bn_n.get());
  if (bits < kMinModulusBits || bits > kMaxModulusBits || BN_is_zero(bn_e.get())) return false;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (!bld) return false;
  OSSL_PARAM* params = nullptr;
  // The builder only refers to the two numbers until OSSL_PARAM_BLD_to_param copies them, so they
  // must stay alive up to that call.
  if (OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.get()) == 1) {
    params = OSSL_PARAM_BLD_to_param(bld);
  }
  OSSL_PARAM_BLD_free(bld);
  if (!params) return false;
  // Stays null unless the key is built. The null test further down therefore covers a missing
  // context, a failed init and a failed import together, after both temporaries have been freed.
  EVP_PKEY* raw = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (kctx && EVP_PKEY_fromdata_init(kctx) == 1) EVP_PKEY_fromdata(kctx, &raw, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(kctx);
  OSSL_PARAM_free(params);
  std::unique_ptr<EVP_PKEY, KeyFree> key(raw);
  if (!key) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (!md) return false;
  // Compared with 1 because OpenSSL returns 0 for a signature that doesn't match and may return a
  // negative value for other errors; a plain truth test would take the latter for success. No
  // padding is set, so RSA uses its default, PKCS#1 v1.5.
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

}  // namespace

Result<IdTokenClaims> chatgpt_id_token_verify(std::string_view token, const json::Value& key_set,
                                              std::string_view issuer, std::string_view audience,
                                              std::string_view nonce, std::int64_t now_s) {
  std::vector<std::string_view> pieces;
  // Empty pieces are kept, so the count is the number of dots plus one: `a..b` gives three pieces
  // and `a.b` two, which is a format error.
  for (std::size_t start = 0;;) {
    const std::size_t dot = token.find('.', start);
    pieces.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 3) return rejected(texts::kReasonFormat);

  auto header_bytes = piece_decode(pieces[0]);
  if (!header_bytes) return rejected(texts::kReasonEncoding);
  auto header = json::parse(*header_bytes);
  if (!header) return rejected(texts::kReasonHeader);
  const std::string* alg = json::string_member(*header, "alg");
  // The algorithm is fixed here and not chosen by the token, so `none` or an HMAC variant ends at
  // this line.
  if (!alg || *alg != "RS256") return rejected(texts::kReasonAlgorithm);
  // Optional: without a kid, every RSA key that passes the `use` test below is tried.
  const std::string* kid = json::string_member(*header, "kid");

  auto signature = piece_decode(pieces[2]);
  if (!signature) return rejected(texts::kReasonEncoding);
  // The signature covers the first two pieces with the dot between them, exactly as sent. Pieces
  // of 20 and 100 characters give the first 121 characters of the token.
  const std::string_view signing_input = token.substr(0, pieces[0].size() + 1 + pieces[1].size());

  const json::Value* keys = json::member(key_set, "keys");
  if (!keys || !keys->is_array()) return rejected(texts::kReasonNoKeys);
  // Points into `key_set`, which must stay unchanged while the candidates are in use.
  std::vector<const json::Value*> candidates;
  for (const auto& key : *keys) {
    const std::string* kty = json::string_member(key, "kty");
    if (!kty || *kty != "RSA") continue;
    const json::Value* use = json::member(key, "use");
    // Only a `use` that is a string other than `sig` excludes a key; a missing one doesn't.
    if (use && use->is_string() && use->get_ref<const std::string&>() != "sig") continue;
    if (kid) {
      const std::string* key_kid = json::string_member(key, "kid");
      if (!key_kid || *key_kid != *kid) continue;
    }
    candidates.push_back(&key);
  }
  // An empty `keys` array also ends here, as an unknown key; the reason "missing public keys" is
  // for a set without such an array.
  if (candidates.empty()) return rejected(texts::kReasonUnknownKey);
  bool verified = false;
  for (const json::Value* key : candidates) {
    const std::string* n = json::string_member(*key, "n");
    const std::string* e = json::string_member(*key, "e");
    // An incomplete or undecodable key is passed over, since another candidate may still verify.
    // If none does, the reason is the signature.
    if (!n || !e) continue;
    auto n_bytes = piece_decode(*n);
    auto e_bytes = piece_decode(*e);
    if (!n_bytes || !e_bytes) continue;
    if (rs256_verifies(*n_bytes, *e_bytes, signing_input, *signature)) {
      verified = true;
      break;
    }
  }
  if (!verified) return rejected(texts::kReasonSignature);

  // Decoded only now that the signature is verified, so the claims below are the signer's.
  auto payload_bytes = piece_decode(pieces[1]);
  if (!payload_bytes) return rejected(texts::kReasonEncoding);
  auto claims = json::parse(*payload_bytes);
  if (!claims) return rejected(texts::kReasonContent);

  const std::string* iss = json::string_member(*claims, "iss");
  if (!iss || trim_slashes(*iss) != trim_slashes(issuer)) return rejected(texts::kReasonIssuer);

  // The claim may be one string or an array; in an array, one matching entry is enough and entries
  // that aren't strings are ignored.
  const json::Value* aud = json::member(*claims, "aud");
  bool audience_ok = false;
  if (aud && aud->is_string()) {
    audience_ok = aud->get_ref<const std::string&>() == audience;
  } else if (aud && aud->is_array()) {
    for (const auto& a : *aud) audience_ok = audience_ok || (a.is_string() && a.get_ref<const std::string&>() == audience);
  }
  if (!audience_ok) return rejected(texts::kReasonAudience);

  const json::Value* exp_member = json::member(*claims, "exp");
  const auto exp = exp_member ? int64_of(*exp_member) : std::nullopt;
  // The claim is required: a missing or non-integer `exp` is reported as expired as well. The
  // saturating sum keeps a very large value from overflowing.
  if (!exp || saturating_add(*exp, kLeewayS) < now_s) return rejected(texts::kReasonExpired);

  // Unlike `exp` this one is optional, and a value that isn't an integer is ignored.
  if (const json::Value* iat_member = json::member(*claims, "iat")) {
    const auto iat = int64_of(*iat_member);
    if (iat && *iat > saturating_add(now_s, kLeewayS)) return rejected(texts::kReasonFuture);
  }

  const std::string* claim_nonce = json::string_member(*claims, "nonce");
  if (!claim_nonce || *claim_nonce != nonce) return rejected(texts::kReasonNonce);

  const std::string* sub = json::string_member(*claims, "sub");
  if (!sub || unicode_blank(*sub)) return rejected(texts::kReasonSubject);

  IdTokenClaims out;
  out.sub = *sub;
  // The plan sits in an object under its own claim, the email at the top level. Neither is
  // required, so their absence leaves the fields empty and the token still passes.
  if (const json::Value* ns = json::member(*claims, kChatgptAuthClaim)) {
    const std::string* plan = json::string_member(*ns, "chatgpt_plan_type");
    if (plan && !plan->empty()) out.plan = *plan;
  }
  if (const std::string* email = json::string_member(*claims, "email")) out.email = *email;
  return out;
}

// Doesn't look at the shape of the answer: a value without a `keys` array is refused later by
// chatgpt_id_token_verify. The caller must keep `config` alive while it waits.
Async<Result<json::Value>> chatgpt_key_set_fetch(const ChatGptAuthConfig& config) {
  auto request = HttpRequest::get(config.auth_base + "/.well-known/jwks.json").with_timeout(std::chrono::seconds(15));
  auto sent = co_await config.http.send(std::move(request));
  if (!sent) co_return provider_error_from_transport("OpenAI", sent.error());
  auto body = co_await sent->read_all();
  if (!body) co_return app_error_with_message(codes::provider, i18n::tr(texts::kKeySetUnreadable));
  auto parsed = json::parse(body.value());
  if (!parsed) co_return app_error_with_message(codes::provider, i18n::tr(texts::kKeySetUnreadable));
  co_return std::move(parsed).value();
}

}  // namespace corvane::chatgpt
