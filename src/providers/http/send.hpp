#pragma once
// The two ways provider clients send a prepared request: accepting only a
// success status (every other outcome becomes an error record worded for
// the user, with the provider's display name `label` in it), and the same
// followed by reading the body as one JSON document.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "base/result.hpp"
#include "providers/http/client.hpp"

namespace corvane {

// The response of a 2xx answer, body unread. A transport failure becomes
// provider_error_from_transport; a 3xx (never followed) a `network` error;
// any other status provider_error_from_response of the body read as text
// (its first 64 KiB; empty when it cannot be read).
boost::asio::awaitable<Result<HttpResponse>> http_send_checked(const HttpClient& client, HttpRequest request,
                                                               std::string label);

// http_send_checked, then the whole body parsed as exactly one JSON value.
// A body that is not one is `provider` "{label} sent a response that isn't
// valid JSON."
boost::asio::awaitable<Result<json::Value>> http_send_json(const HttpClient& client, HttpRequest request,
                                                           std::string label);

// The error of a body that is not valid JSON.
AppError invalid_json_error(std::string_view label);

namespace texts {
extern const i18n::Text kProviderInvalidJson;
}

}  // namespace corvane
