"""OpenAI Responses: POST …/responses (streamed server-sent events).

Requests need `Authorization: Bearer KEY` (missing or the key "bad": 401).
A model whose name starts with "plain-" refuses a "reasoning" member with
400, as models without reasoning do. The answer repeats the last user
message; with tools offered and the text starting "call ", it calls the
first tool with {"q": REST}. Every answer starts with a reasoning item that
carries encrypted content when it was asked for. Model names choose test
behaviours (llm_scenarios).
"""
import json
import os
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import llm_scenarios  # noqa: E402


def error_body(status, message, code=None, param=None):
    kinds = {400: "invalid_request_error", 401: "invalid_request_error", 429: "rate_limit_error"}
    return {"error": {"message": message, "type": kinds.get(status, "server_error"), "param": param, "code": code}}


def user_text(body):
    for item in reversed(body.get("input", [])):
        if item.get("type") == "message" and item.get("role") == "user":
            return item.get("content", "")
    return ""


def events(body):
    model = body.get("model")
    text = user_text(body)
    seq = [0]

    def ev(kind, **members):
        seq[0] += 1
        return (kind, dict(type=kind, sequence_number=seq[0], **members))

    reasoning = {"id": "rs_1", "type": "reasoning", "summary": [], "status": "completed"}
    if "reasoning.encrypted_content" in body.get("include", []):
        reasoning["encrypted_content"] = "gAAAAB-secret"
    response = {"id": "resp_1", "object": "response", "model": model, "status": "in_progress", "output": []}
    out = [ev("response.created", response=response), ev("response.in_progress", response=response),
           ev("response.output_item.added", output_index=0, item=dict(reasoning, status="in_progress")),
           ev("response.output_item.done", output_index=0, item=reasoning)]
    tools = body.get("tools") or []
    if tools and text.startswith("call "):
        args = json.dumps({"q": text[5:]}, ensure_ascii=False)
        call = {"id": "fc_1", "type": "function_call", "status": "in_progress", "arguments": "", "call_id": "call_1",
                "name": tools[0]["name"]}
        out += [ev("response.output_item.added", output_index=1, item=call),
                ev("response.function_call_arguments.delta", item_id="fc_1", output_index=1, delta=args[:4]),
                ev("response.function_call_arguments.delta", item_id="fc_1", output_index=1, delta=args[4:]),
                ev("response.function_call_arguments.done", item_id="fc_1", output_index=1, arguments=args)]
        item = dict(call, status="completed", arguments=args)
    else:
        item = {"id": "msg_1", "type": "message", "status": "completed", "role": "assistant",
                "content": [{"type": "output_text", "text": text, "annotations": []}]}
        half = len(text) // 2
        out += [ev("response.output_item.added", output_index=1, item=dict(item, status="in_progress", content=[])),
                ev("response.output_text.delta", item_id="msg_1", output_index=1, content_index=0, delta=text[:half]),
                ev("response.output_text.delta", item_id="msg_1", output_index=1, content_index=0, delta=text[half:]),
                ev("response.output_text.done", item_id="msg_1", output_index=1, content_index=0, text=text)]
    out.append(ev("response.output_item.done", output_index=1, item=item))
    done = dict(response, status="completed", output=[reasoning, item],
                usage={"input_tokens": 11, "output_tokens": 6, "total_tokens": 17})
    out.append(ev("response.completed", response=done))
    return out


async def responses(request, server):
    auth = request.headers.get("Authorization", "")
    if not auth.startswith("Bearer ") or auth == "Bearer bad" or auth == "Bearer ":
        return web.json_response(error_body(401, "Incorrect API key provided.", code="invalid_api_key"), status=401)
    body = json.loads(await request.read() or b"{}")
    model = body.get("model", "")
    if model.startswith("plain-") and "reasoning" in body:
        return web.json_response(error_body(400, "Unsupported parameter: 'reasoning.effort' is not supported with "
                                                 "this model.", code="unsupported_parameter", param="reasoning.effort"),
                                 status=400)
    return await llm_scenarios.answer(
        request, model, events=events(body),
        error_event=("error", {"type": "error", "code": "server_error", "message": "The server had an error.",
                               "param": None, "sequence_number": 99}),
        error_status=lambda status: error_body(status, "scripted status %d" % status))


def register(server):
    server.route_match("POST", r"(.*/)?responses", responses)
