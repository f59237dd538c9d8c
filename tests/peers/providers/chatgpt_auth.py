"""ChatGPT account sign-in: an OAuth 2 authorization server with PKCE.

GET /api/accounts/authorize takes the authorize query (client_id,
response_type=code, redirect_uri, scope, resource, state, nonce,
code_challenge, code_challenge_method=S256, ...) and answers a consent page
with an Allow and a Deny button; with settings "auto": "allow" | "deny" it
redirects at once. Allow redirects to redirect_uri with a single-use code,
the state and, for the client id "dynamic_agent_client", a newly issued
client_id; Deny with error=access_denied.

POST /api/accounts/oauth/token (form body) with grant_type
authorization_code checks the code (issued, unused, same client and
redirect_uri, code_verifier against the S256 challenge) and answers
access_token, refresh_token, id_token, expires_in and scope; a refused
request answers 400 {"error": "invalid_grant" | "invalid_client" |
"invalid_request", "error_description": ...}.

With grant_type refresh_token it takes any refresh token beginning with
"rt-" and answers access_token "at-rN" (N counts the refreshes), a rotated
refresh_token "rt-rN" and expires_in.

The id_token is RS256 (PyJWT) with iss = this server's base, aud = the
client id, the nonce of the authorize request, sub, email, iat, exp and the
plan under "<origin of resource>/auth" {"chatgpt_plan_type": PLAN}.
GET /.well-known/jwks.json lists the signing key;
GET /.well-known/openid-configuration names the endpoints and
POST /api/accounts/oauth/revoke takes a revocation.

POST /_fake/sign {"claims": {...}, "header": {...}, "bits": N, "kid": K}
signs a token with a key of that size (made once per size and kid) and answers
{"token": T, "jwks": {"keys": [JWK]}}: tests check the verifier on it.

Settings (script "settings": {"chatgpt_auth": {...}}):
  auto        "allow" | "deny": no consent page
  issue       client id handed out for "dynamic_agent_client" (default "app_client_N")
  sub, email, plan        the account (default "user-1", "ana@example.com", "plus")
  scope       granted scope (default: the requested one)
  state       a state to send back instead of the request's
  tokens      false: the token answer carries no access and refresh token
  expires_in  the lifetime sent (null: none), earliest_refresh_at sent as given
  token_status, token_json   a scripted token answer instead of the real one
  token_stall_ms             a pause before the token answer
  claims      members merged into the id_token's claims
  jwks_status, jwks_text     a scripted key-set answer
  refresh_status, refresh_json   a scripted refresh answer
  refresh_rotates   false: no new refresh token; refresh_scope: a scope sent
  discovery   the discovery document instead of the real one
  revoke_statuses   the statuses of the revocation answers in turn (the last repeats)
"""
import base64
import hashlib
import html
import itertools
import json
import time
import urllib.parse
import asyncio

import jwt
from aiohttp import web
from cryptography.hazmat.primitives.asymmetric import rsa

FALLBACK_CLIENT = "dynamic_agent_client"


def settings(server):
    return server.settings.get("chatgpt_auth", {})


def b64url_uint(n):
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def key_for(server, bits, kid=None):
    """One key per size and key id, made on first use."""
    keys = server.state.setdefault("chatgpt_auth_keys", {})
    if (bits, kid) not in keys:
        keys[(bits, kid)] = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    return keys[(bits, kid)]


def jwk_of(key, kid):
    pub = key.public_key().public_numbers()
    return {"kty": "RSA", "use": "sig", "alg": "RS256", "kid": kid, "n": b64url_uint(pub.n), "e": b64url_uint(pub.e)}


def base_of(request):
    return f"{request.scheme}://{request.host}"


def plan_claim(resource):
    parts = urllib.parse.urlsplit(resource or "")
    return f"{parts.scheme}://{parts.netloc}/auth"


def state(server):
    return server.state.setdefault("chatgpt_auth", {"codes": {}, "clients": set(), "issued": itertools.count(1)})


def redirect(target, pairs):
    sep = "&" if "?" in target else "?"
    raise web.HTTPFound(target + sep + urllib.parse.urlencode(pairs))


async def authorize(request, server):
    q = request.query
    cfg = settings(server)
    for key in ("client_id", "redirect_uri", "state", "code_challenge"):
        if not q.get(key):
            return web.Response(status=400, text=f"missing {key}")
    if q.get("response_type") != "code" or q.get("code_challenge_method") != "S256":
        return web.Response(status=400, text="unsupported request")
    choice = request.query.get("choice") or cfg.get("auto")
    if choice not in ("allow", "deny"):
        hidden = "".join(f'<input type="hidden" name="{html.escape(k)}" value="{html.escape(v)}">'
                         for k, v in q.items() if k != "choice")
        page = ("<!doctype html><html><body><h1>Sign in to ChatGPT</h1>"
                f'<p id="account">{html.escape(cfg.get("email", "ana@example.com"))}</p>'
                f'<form method="get"><input type="hidden" name="choice" value="allow">{hidden}'
                '<button id="allow" type="submit">Allow</button></form>'
                f'<form method="get"><input type="hidden" name="choice" value="deny">{hidden}'
                '<button id="deny" type="submit">Deny</button></form></body></html>')
        return web.Response(text=page, content_type="text/html")
    sent_state = cfg.get("state", q["state"])
    if choice == "deny":
        redirect(q["redirect_uri"], [("error", "access_denied"), ("state", sent_state)])
    st = state(server)
    client = q["client_id"]
    issued = None
    if client == FALLBACK_CLIENT:
        client = cfg.get("issue") or f"app_client_{next(st['issued'])}"
        issued = client
    st["clients"].add(client)
    code = "code-" + base64.urlsafe_b64encode(hashlib.sha256(f"{time.time_ns()}{client}".encode()).digest()).decode()[:24]
    st["codes"][code] = {"client_id": client, "redirect_uri": q["redirect_uri"], "challenge": q["code_challenge"],
                         "nonce": q.get("nonce"), "scope": cfg.get("scope", q.get("scope", "")),
                         "resource": q.get("resource", ""), "used": False}
    pairs = [("code", code), ("state", sent_state), ("scope", st["codes"][code]["scope"])]
    if issued:
        pairs.append(("client_id", issued))
    redirect(q["redirect_uri"], pairs)


def refused(error, description, status=400):
    return web.json_response({"error": error, "error_description": description}, status=status)


def id_token(server, request, grant):
    cfg = settings(server)
    now = int(time.time())
    claims = {"iss": base_of(request), "aud": grant["client_id"], "sub": cfg.get("sub", "user-1"),
              "email": cfg.get("email", "ana@example.com"), "iat": now, "exp": now + 3600,
              plan_claim(grant["resource"]): {"chatgpt_plan_type": cfg.get("plan", "plus")}}
    if grant.get("nonce") is not None:
        claims["nonce"] = grant["nonce"]
    claims.update(cfg.get("claims", {}))
    return jwt.encode(claims, key_for(server, 2048), algorithm="RS256", headers={"kid": "key-2048"})


async def token(request, server):
    cfg = settings(server)
    form = await request.post()
    if cfg.get("token_stall_ms"):
        await asyncio.sleep(cfg["token_stall_ms"] / 1000)
    if "token_status" in cfg:
        return web.json_response(cfg.get("token_json", {}), status=cfg["token_status"])
    if form.get("grant_type") == "refresh_token":
        return refresh(form, server)
    if form.get("grant_type") != "authorization_code":
        return refused("unsupported_grant_type", "only authorization_code and refresh_token")
    st = state(server)
    grant = st["codes"].get(form.get("code", ""))
    if grant is None or grant["used"]:
        return refused("invalid_grant", "unknown or used code")
    grant["used"] = True
    if form.get("client_id") != grant["client_id"]:
        return refused("invalid_client", "client mismatch", 401)
    if form.get("redirect_uri") != grant["redirect_uri"]:
        return refused("invalid_grant", "redirect_uri mismatch")
    verifier = form.get("code_verifier", "")
    challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
    if challenge != grant["challenge"]:
        return refused("invalid_grant", "code_verifier does not match")
    if form.get("resource") != grant["resource"]:
        return refused("invalid_target", "resource mismatch")
    answer = {"id_token": id_token(server, request, grant), "expires_in": cfg.get("expires_in", 3600),
              "scope": grant["scope"], "token_type": "Bearer"}
    if answer["expires_in"] is None:
        del answer["expires_in"]
    if "earliest_refresh_at" in cfg:
        answer["earliest_refresh_at"] = cfg["earliest_refresh_at"]
    if cfg.get("tokens", True):
        answer["access_token"] = "at-" + form["code"][5:]
        answer["refresh_token"] = "rt-" + form["code"][5:]
    return web.json_response(answer)


def refresh(form, server):
    cfg = settings(server)
    st = state(server)
    n = next(st.setdefault("refreshes", itertools.count(1)))
    if "refresh_status" in cfg:
        return web.json_response(cfg.get("refresh_json", {}), status=cfg["refresh_status"])
    if not form.get("client_id") or not form.get("refresh_token", "").startswith("rt-"):
        return refused("invalid_grant", "unknown refresh token")
    answer = {"access_token": f"at-r{n}", "expires_in": cfg.get("expires_in", 3600), "token_type": "Bearer"}
    if answer["expires_in"] is None:
        del answer["expires_in"]
    if cfg.get("refresh_rotates", True):
        answer["refresh_token"] = f"rt-r{n}"
    if "refresh_scope" in cfg:
        answer["scope"] = cfg["refresh_scope"]
    if "earliest_refresh_at" in cfg:
        answer["earliest_refresh_at"] = cfg["earliest_refresh_at"]
    return web.json_response(answer)


async def jwks(request, server):
    cfg = settings(server)
    if "jwks_status" in cfg or "jwks_text" in cfg:
        return web.Response(status=cfg.get("jwks_status", 200), text=cfg.get("jwks_text", ""),
                            content_type="text/html" if cfg.get("jwks_text", "").startswith("<") else "application/json")
    return web.json_response({"keys": [jwk_of(key_for(server, 2048), "key-2048")]})


async def sign(request, server):
    body = await request.json()
    bits = int(body.get("bits", 2048))
    kid = body.get("kid", f"key-{bits}")
    key = key_for(server, bits, kid)
    headers = dict(body.get("header", {}))
    if kid is not None:
        headers["kid"] = kid
    token_text = jwt.encode(body.get("claims", {}), key, algorithm="RS256", headers=headers)
    return web.json_response({"token": token_text, "jwks": {"keys": [jwk_of(key, kid)]}})


async def discovery(request, server):
    cfg = settings(server)
    if "discovery" in cfg:
        return web.json_response(cfg["discovery"])
    base = base_of(request)
    return web.json_response({"issuer": base, "token_endpoint": base + "/api/accounts/oauth/token",
                              "jwks_uri": base + "/.well-known/jwks.json",
                              "revocation_endpoint": base + "/api/accounts/oauth/revoke"})


async def revoke(request, server):
    statuses = settings(server).get("revoke_statuses", [200])
    n = next(state(server).setdefault("revocations", itertools.count(0)))
    status = statuses[min(n, len(statuses) - 1)]
    await request.post()
    return web.json_response({} if status < 300 else {"error": "temporarily_unavailable"}, status=status)


def register(server):
    server.route("GET", "/api/accounts/authorize", authorize)
    server.route("POST", "/api/accounts/oauth/token", token)
    server.route("GET", "/.well-known/jwks.json", jwks)
    server.route("POST", "/_fake/sign", sign)
    server.route("GET", "/.well-known/openid-configuration", discovery)
    server.route("POST", "/api/accounts/oauth/revoke", revoke)
