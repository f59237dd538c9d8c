"""ChatGPT subscription API: GET …/models and POST …/responses.

Both need `Authorization: Bearer TOKEN` with a token that chatgpt_auth
issued ("at-…"); any other token, or the ones listed in "refused_tokens",
answers 401 {"detail": "Unauthorized"}.

GET /models answers {"models": [...]} in the account's list form (slug,
display_name, visibility, supported_in_api, supported_reasoning_levels,
priority); the default list holds two models with visibility "list" and
one hidden.

POST /responses takes a Responses body as the subscription backend does:
`stream` must be true and `store` false, `max_output_tokens` is refused
(400 unsupported_parameter); the answer is the event stream of the
openai_responses fake (its model-name behaviours included). A model whose
name starts with "plain-" refuses "reasoning" with 400, param
"reasoning.effort".

Settings (script "settings": {"chatgpt": {...}}):
  models            the "models" array to answer
  models_stall_ms   a pause before the model list
  models_answers    scripted answers of the first model-list requests in turn
  answers           scripted answers of the first /responses requests in turn
  refused_tokens    access tokens answered with 401
  failed            {"code": C, "message": M, "first": B}: every answer ends,
                    after its first text delta (with "first": true, before
                    it), with a response.failed event

A scripted answer is {"status": S, "json": BODY, "headers": {...}}; one
that is null answers normally.
"""
import json
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import asyncio  # noqa: E402

import llm_scenarios  # noqa: E402
import openai_responses  # noqa: E402

DEFAULT_MODELS = [
    {"slug": "gpt-6-terra", "display_name": "GPT-6 Terra", "visibility": "list", "supported_in_api": True,
     "priority": 1, "supported_reasoning_levels": [{"effort": "low", "description": "Fast"},
                                                   {"effort": "medium", "description": "Balanced"},
                                                   {"effort": "high", "description": "Deep"}]},
    {"slug": "gpt-6-luna-mini", "display_name": "GPT-6 Luna mini", "visibility": "list", "supported_in_api": True,
     "priority": 2, "supported_reasoning_levels": [{"effort": "none"}, {"effort": "low"}]},
    {"slug": "gpt-6-internal", "display_name": "Internal", "visibility": "hide", "supported_in_api": True,
     "priority": 3, "supported_reasoning_levels": []},
]


def settings(server):
    return server.settings.get("chatgpt", {})


def authorized(request, server):
    auth = request.headers.get("Authorization", "")
    token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
    return token.startswith("at-") and token not in settings(server).get("refused_tokens", [])


def unauthorized():
    return web.json_response({"detail": "Unauthorized"}, status=401)


def scripted(server, key, name):
    """The scripted answer of this request, or None."""
    answers = settings(server).get(name, [])
    n = server.next_index(key)
    if n < len(answers) and answers[n] is not None:
        a = answers[n]
        return web.json_response(a.get("json", {}), status=a.get("status", 200), headers=a.get("headers", {}))
    return None


async def models(request, server):
    cfg = settings(server)
    if cfg.get("models_stall_ms"):
        await asyncio.sleep(cfg["models_stall_ms"] / 1000)
    answer = scripted(server, "chatgpt_models", "models_answers")
    if answer is not None:
        return answer
    if not authorized(request, server):
        return unauthorized()
    return web.json_response({"models": cfg.get("models", DEFAULT_MODELS)})


def refusal(message, code, param):
    return web.json_response(openai_responses.error_body(400, message, code=code, param=param), status=400)


def with_failure(events, failed):
    """The answer's events up to its first text delta, then response.failed."""
    out = []
    for kind, data in events:
        if kind == "response.output_text.delta" and failed.get("first"):
            break
        out.append((kind, data))
        if kind == "response.output_text.delta":
            break
    response = {"id": "resp_1", "object": "response", "status": "failed",
                "error": {"code": failed.get("code"), "message": failed.get("message", "failed")}}
    out.append(("response.failed", {"type": "response.failed", "sequence_number": 98, "response": response}))
    return out


async def responses(request, server):
    answer = scripted(server, "chatgpt_responses", "answers")
    if answer is not None:
        return answer
    if not authorized(request, server):
        return unauthorized()
    body = json.loads(await request.read() or b"{}")
    if body.get("stream") is not True or body.get("store") is not False:
        return refusal("Stream must be set to true and store to false.", "invalid_request", "stream")
    if "max_output_tokens" in body:
        return refusal("Unsupported parameter: 'max_output_tokens'.", "unsupported_parameter", "max_output_tokens")
    model = body.get("model", "")
    if model.startswith("plain-") and "reasoning" in body:
        return refusal("Unsupported parameter: 'reasoning.effort' is not supported with this model.",
                       "unsupported_parameter", "reasoning.effort")
    events = openai_responses.events(body)
    failed = settings(server).get("failed")
    if failed:
        resp = await llm_scenarios.open_stream(request)
        for ev in with_failure(events, failed):
            await resp.write(llm_scenarios.sse_text(*ev))
        await resp.write_eof()
        return resp
    return await llm_scenarios.answer(
        request, model, events=events,
        error_event=("error", {"type": "error", "code": "server_error", "message": "The server had an error.",
                               "param": None, "sequence_number": 99}),
        error_status=lambda status: openai_responses.error_body(status, "scripted status %d" % status))


def register(server):
    server.route_match("GET", r"(.*/)?models", models)
    server.route_match("POST", r"(.*/)?responses", responses)
