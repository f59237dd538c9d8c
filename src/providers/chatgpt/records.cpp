#include "providers/chatgpt/records.hpp"

namespace corvane::chatgpt {

CORVANE_JSON_FIELDS(TokenResponse, "TokenResponse",
    json::field<&TokenResponse::access_token>("access_token"),
    json::field<&TokenResponse::refresh_token>("refresh_token"),
    json::field<&TokenResponse::id_token>("id_token"),
    json::field<&TokenResponse::expires_in>("expires_in"),
    json::field<&TokenResponse::scope>("scope"),
    json::field<&TokenResponse::earliest_refresh_at>("earliest_refresh_at", json::Default))

CORVANE_JSON_FIELDS(Creds, "Creds",
    json::field<&Creds::access_token>("access_token"),
    json::field<&Creds::refresh_token>("refresh_token"),
    json::field<&Creds::expires_at>("expires_at"),
    json::field<&Creds::scopes>("scopes"),
    json::field<&Creds::issued_at>("issued_at"),
    json::field<&Creds::earliest_refresh_at>("earliest_refresh_at"))

CORVANE_JSON_FIELDS(Registration, "Registration",
    json::field<&Registration::client_id>("client_id"),
    json::field<&Registration::sub>("sub"),
    json::field<&Registration::email>("email"),
    json::field<&Registration::plan>("plan"),
    json::field<&Registration::plan_usage>("plan_usage", json::Default),
    json::field<&Registration::reconnect>("reconnect"))

}  // namespace corvane::chatgpt
