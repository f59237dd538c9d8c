"""Gemini generative language: POST …/models/MODEL:streamGenerateContent
(server-sent events with alt=sse, else one JSON array) and the paged
GET …/models.

Requests need `x-goog-api-key` (missing: 403; the key "bad": 400 as an
invalid key). The answer repeats the last user text in two parts, with a
thought part carrying a signature first; with tools declared and the user
text starting "call ", it calls the first function with {"q": REST}. Model
names choose test behaviours (llm_scenarios). The model list has 8 pages of
2 models; each page's token holds characters that must be encoded in a
query, and a token that doesn't come back intact is refused.
"""
import json
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import llm_scenarios  # noqa: E402

STATUS_NAMES = {400: "INVALID_ARGUMENT", 403: "PERMISSION_DENIED", 404: "NOT_FOUND", 429: "RESOURCE_EXHAUSTED",
                500: "INTERNAL", 503: "UNAVAILABLE"}
PAGES = 8


def error_body(status, message):
    return {"error": {"code": status, "message": message, "status": STATUS_NAMES.get(status, "UNKNOWN")}}


def refused(request):
    key = request.headers.get("x-goog-api-key")
    if not key:
        return web.json_response(error_body(403, "Method doesn't allow unregistered callers."), status=403)
    if key == "bad":
        body = error_body(400, "API key not valid. Please pass a valid API key.")
        body["error"]["details"] = [{"@type": "type.googleapis.com/google.rpc.ErrorInfo", "reason": "API_KEY_INVALID",
                                     "domain": "googleapis.com"}]
        return web.json_response(body, status=400)
    return None


def user_text(body):
    for content in reversed(body.get("contents", [])):
        if content.get("role") != "user":
            continue
        for part in reversed(content.get("parts", [])):
            if "text" in part:
                return part["text"]
    return ""


def chunks(body, model):
    text = user_text(body)
    decls = [d for t in body.get("tools", []) for d in t.get("functionDeclarations", [])]
    head = {"content": {"parts": [{"text": "thinking", "thought": True, "thoughtSignature": "c2lnLTE="}], "role": "model"},
            "index": 0}
    out = [{"candidates": [head], "modelVersion": model, "responseId": "r1"}]
    if decls and text.startswith("call "):
        call = {"functionCall": {"name": decls[0]["name"], "args": {"q": text[5:]}}, "thoughtSignature": "c2lnLTI="}
        out.append({"candidates": [{"content": {"parts": [call], "role": "model"}, "finishReason": "STOP", "index": 0}],
                    "usageMetadata": {"promptTokenCount": 9, "candidatesTokenCount": 4, "thoughtsTokenCount": 2},
                    "modelVersion": model, "responseId": "r1"})
        return out
    half = len(text) // 2
    head["content"]["parts"].append({"text": text[:half]})
    out.append({"candidates": [{"content": {"parts": [{"text": text[half:]}], "role": "model"}, "finishReason": "STOP",
                                "index": 0}],
                "usageMetadata": {"promptTokenCount": 9, "candidatesTokenCount": 4, "thoughtsTokenCount": 2,
                                  "totalTokenCount": 15},
                "modelVersion": model, "responseId": "r1"})
    return out


async def generate(request, server):
    bad = refused(request)
    if bad is not None:
        return bad
    model = request.path.rsplit("/models/", 1)[1].rsplit(":streamGenerateContent", 1)[0]
    body = json.loads(await request.read() or b"{}")
    if request.query.get("alt") != "sse":
        return web.json_response(chunks(body, model))
    return await llm_scenarios.answer(
        request, model, events=[(None, c) for c in chunks(body, model)],
        error_event=(None, error_body(500, "An internal error has occurred.")),
        error_status=lambda status: error_body(status, "scripted status %d" % status), eol="\r\n")


def page_token(n):
    return "p%d/+&x=1 ü" % n


def page_models(n):
    if n == 1:
        return [
            {"name": "models/gemini-3.8-flash", "displayName": "Gemini 3.8 Flash", "description": "Fast",
             "supportedGenerationMethods": ["generateContent", "countTokens"]},
            {"name": "models/text-embedding-005", "supportedGenerationMethods": ["embedContent"]},
        ]
    if n == 2:
        return [
            {"name": "models/gemini-3.8-flash-tts", "supportedGenerationMethods": ["generateContent"]},
            {"name": "models/gemini-4-pro", "supportedActions": ["generateContent"]},
        ]
    return [{"name": "models/gemini-p%d-a" % n}, {"name": "models/gemini-p%d-b" % n, "supportedGenerationMethods": []}]


async def models(request, server):
    bad = refused(request)
    if bad is not None:
        return bad
    token = request.query.get("pageToken")
    n = 1
    if token is not None:
        issued = [i for i in range(2, PAGES + 1) if page_token(i) == token]
        if not issued:
            return web.json_response(error_body(400, "Invalid page token."), status=400)
        n = issued[0]
    answer = {"models": page_models(n)}
    if n < PAGES:
        answer["nextPageToken"] = page_token(n + 1)
    return web.json_response(answer)


def register(server):
    server.route_match("POST", r".*/models/[^/]+:streamGenerateContent", generate)
    server.route_match("GET", r"(.*/)?models", models)
