#!/usr/bin/python3
"""Scripted chat-completions server for tests of whole conversations.

    /usr/bin/python3 tests/peers/chat_script.py --record LOG --rules FILE [--tls DIR]

(--script FILE is the same as --rules FILE, and a file of fakeprov's shape
{"routes": [...]} holds its rules under "routes".)

Runs on fakeprov's server (same listener, log and conventions): listens on
127.0.0.1 (a free port), prints "READY <base URL>" as its first line, writes
one compact JSON line per request to LOG and runs until SIGTERM.

Every POST whose path ends in /chat/completions is answered from the first
rule of FILE whose "when" text occurs in the request's messages (any role;
a rule without "when" matches every request). FILE holds a JSON array of
rules, or an object {"rules": [...]}. A rule:
  "when"        text looked for in the messages' texts
  "text"        the answer's text (streamed a few words per chunk)
  "tool_calls"  [{"name": N, "arguments": OBJECT or TEXT, "id": ID?}]
  "pause_ms"    the answer is held that long after the request is logged
  "hold_until"  a file path: the answer is held until that file exists
                (after any pause), so that a test decides when it goes
  "times"       the rule answers at most that many requests, then is passed over
  "usage"       {"prompt_tokens": N, "completion_tokens": M} reported instead of
                the counts made up from the texts' lengths
A request with "stream": true gets the chat-completions event stream
(chunks with "delta", a last chunk with "finish_reason", a usage chunk when
"stream_options" asks for it, then "data: [DONE]"); otherwise one
"chat.completion" object. No matching rule: status 400 with an error body.
Other requests get fakeprov's "no route" answer.
"""
import argparse
import asyncio
import importlib.util
import json
import os
import sys

from aiohttp import web

HERE = os.path.dirname(os.path.abspath(__file__))


def load_fakeprov():
    spec = importlib.util.spec_from_file_location("fakeprov", os.path.join(HERE, "fakeprov.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


fakeprov = load_fakeprov()


def message_texts(body):
    """Every text of the request's messages, in order."""
    texts = []
    for m in body.get("messages") or []:
        if not isinstance(m, dict):
            continue
        content = m.get("content")
        if isinstance(content, str):
            texts.append(content)
        elif isinstance(content, list):
            for part in content:
                if isinstance(part, dict) and isinstance(part.get("text"), str):
                    texts.append(part["text"])
        for call in m.get("tool_calls") or []:
            fn = call.get("function") if isinstance(call, dict) else None
            if isinstance(fn, dict):
                texts.append(str(fn.get("name", "")))
                texts.append(str(fn.get("arguments", "")))
    return texts


def rule_for(rules, body, used):
    joined = "\n".join(message_texts(body))
    for i, rule in enumerate(rules):
        if "times" in rule and used.get(i, 0) >= rule["times"]:
            continue
        when = rule.get("when")
        if not when or when in joined:
            used[i] = used.get(i, 0) + 1
            return rule
    return None


def text_pieces(text):
    """The text in pieces of about three words, spaces kept."""
    words = text.split(" ")
    pieces = []
    for i in range(0, len(words), 3):
        piece = " ".join(words[i:i + 3])
        if i + 3 < len(words):
            piece += " "
        pieces.append(piece)
    return [p for p in pieces if p]


def tool_call_items(rule):
    items = []
    for i, call in enumerate(rule.get("tool_calls") or []):
        args = call.get("arguments", {})
        if not isinstance(args, str):
            args = json.dumps(args, ensure_ascii=False, separators=(",", ":"))
        items.append({"index": i, "id": call.get("id", "call_%d" % (i + 1)), "type": "function",
                      "function": {"name": call["name"], "arguments": args}})
    return items


class ChatScriptServer(fakeprov.FakeServer):
    def __init__(self, log_path, rules):
        super().__init__(log_path, [])
        self.rules = rules
        self.answers = 0
        self.used = {}  # rule index -> requests it answered

    async def handle(self, request):
        if request.method != "POST" or not request.path.endswith("/chat/completions"):
            return await super().handle(request)
        raw = await self.record_request(request)
        try:
            body = json.loads(raw)
        except ValueError:
            return web.json_response({"error": {"message": "the body is not JSON", "type": "invalid_request_error"}},
                                     status=400)
        rule = rule_for(self.rules, body, self.used)
        if rule is None:
            return web.json_response({"error": {"message": "no rule matches the messages",
                                                "type": "invalid_request_error"}}, status=400)
        self.answers += 1
        if rule.get("pause_ms"):
            await asyncio.sleep(rule["pause_ms"] / 1000.0)
        if rule.get("hold_until"):
            while not os.path.exists(rule["hold_until"]):
                await asyncio.sleep(0.02)
        model = body.get("model", "")
        ident = "chatcmpl-%d" % self.answers
        text = rule.get("text", "")
        calls = tool_call_items(rule)
        finish = "tool_calls" if calls else "stop"
        usage = {"prompt_tokens": max(1, len("\n".join(message_texts(body))) // 4),
                 "completion_tokens": max(1, len(text) // 4 + len(calls))}
        if isinstance(rule.get("usage"), dict):
            usage = {"prompt_tokens": int(rule["usage"].get("prompt_tokens", 0)),
                     "completion_tokens": int(rule["usage"].get("completion_tokens", 0))}
        usage["total_tokens"] = usage["prompt_tokens"] + usage["completion_tokens"]
        if not body.get("stream"):
            message = {"role": "assistant", "content": text if text or not calls else None}
            if calls:
                message["tool_calls"] = [{k: v for k, v in c.items() if k != "index"} for c in calls]
            return web.json_response({"id": ident, "object": "chat.completion", "created": 0, "model": model,
                                      "choices": [{"index": 0, "message": message, "finish_reason": finish}],
                                      "usage": usage})

        def chunk(delta, finish_reason=None):
            return {"id": ident, "object": "chat.completion.chunk", "created": 0, "model": model,
                    "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}]}

        events = [chunk({"role": "assistant", "content": ""})]
        events += [chunk({"content": p}) for p in text_pieces(text)]
        events += [chunk({"tool_calls": [c]}) for c in calls]
        events.append(chunk({}, finish))
        if (body.get("stream_options") or {}).get("include_usage"):
            events.append({"id": ident, "object": "chat.completion.chunk", "created": 0, "model": model,
                           "choices": [], "usage": usage})
        resp = web.StreamResponse(status=200, headers={"Content-Type": "text/event-stream",
                                                       "Cache-Control": "no-cache"})
        resp.enable_chunked_encoding()
        await resp.prepare(request)
        for e in events:
            await resp.write(("data: " + json.dumps(e, ensure_ascii=False, separators=(",", ":")) + "\n\n").encode())
        await resp.write(b"data: [DONE]\n\n")
        await resp.write_eof()
        return resp


def read_rules(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    rules = data.get("rules", data.get("routes", [])) if isinstance(data, dict) else data
    if not isinstance(rules, list) or not all(isinstance(r, dict) for r in rules):
        raise SystemExit("chat_script: %s holds no list of rules" % path)
    return rules


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--rules", "--script", dest="rules", required=True)
    parser.add_argument("--tls")
    args = parser.parse_args()

    server = ChatScriptServer(args.record, read_rules(args.rules))
    await fakeprov.serve(server, args.tls)


if __name__ == "__main__":
    asyncio.run(main())
