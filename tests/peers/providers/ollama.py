"""Ollama's own interface (under /api) and the model list of an LM Studio
server (GET /api/v0/models), in their wire format.

Settings (script "settings": {"ollama": {...}}), every member optional:
  "version"     the text of GET /api/version (default "0.6.5"); null: 404,
                as a server that isn't Ollama answers
  "models"      the GET /api/tags entries; a string stands for
                {"name": S, "model": S, "size": 1000, "details": {"family":
                "llama", "families": ["llama"]}}, an object is sent as given
  "tags_status" with "tags_body": GET /api/tags answers that status and body
  "dim"         length of every embedding (default 4)
  "embed_status" with "embed_body": POST /api/embed answers them instead
  "embed_count" how many vectors /api/embed returns (default one per input)
  "pull"        {model: {"layers": [[digest, size], ...], "chunk": N,
                "error": TEXT, "status": S, "body": B}}: POST /api/pull
                streams "pulling manifest", then per layer "pulling DIGEST"
                lines with total and completed every N bytes, then
                "verifying sha256 digest", "writing manifest", "success"; a
                model not listed streams one layer of 1000 bytes; "error"
                ends the stream with {"error": TEXT} after the manifest line;
                "status"/"body" answer the request itself with them
  "lm_studio"   true: GET /api/v0/models lists "models" as LM Studio does;
                otherwise that path answers 404
GET /v1/models lists the models in the OpenAI form, as both servers do.

An embedding is made from the input text alone (the same text always gives
the same vector), unscaled: [len(text), sum of its bytes mod 97, 1, 0, ...]
for "dim" entries. A text "zero" gives a vector of zeros. Pulled models are
added to the tags list; POST /api/blobs/sha256:HEX keeps the body and checks
its digest; POST /api/create needs its "files" blobs; DELETE /api/delete
removes a listed model."""
import asyncio
import hashlib
import json

from aiohttp import web


def settings(server):
    return server.settings.get("ollama") or {}


def model_entry(model):
    if isinstance(model, str):
        return {"name": model, "model": model, "modified_at": "2026-01-01T00:00:00Z", "size": 1000,
                "digest": hashlib.sha256(model.encode()).hexdigest(),
                "details": {"format": "gguf", "family": "llama", "families": ["llama"], "parameter_size": "4B",
                            "quantization_level": "Q4_K_M"}}
    return model


def listed(server):
    if "models" not in server.state:
        server.state["models"] = [model_entry(m) for m in settings(server).get("models", [])]
    return server.state["models"]


def with_tag(name):
    return name if ":" in name else name + ":latest"


async def version(request, server):
    s = settings(server)
    text = s.get("version", "0.6.5")
    if text is None:
        return web.Response(status=404, text="404 page not found")
    return web.json_response({"version": text})


async def tags(request, server):
    s = settings(server)
    if "tags_status" in s:
        body = s.get("tags_body", "")
        return web.Response(status=s["tags_status"], text=body if isinstance(body, str) else json.dumps(body),
                            content_type="application/json")
    return web.json_response({"models": listed(server)})


def vector(text, dim):
    if text == "zero":
        return [0.0] * dim
    data = text.encode()
    out = [float(len(data)), float(sum(data) % 97), 1.0] + [0.0] * max(0, dim - 3)
    return out[:dim]


async def embed(request, server):
    s = settings(server)
    body = await request.json()
    if "embed_status" in s:
        answer = s.get("embed_body", "")
        return web.Response(status=s["embed_status"], text=answer if isinstance(answer, str) else json.dumps(answer),
                            content_type="application/json")
    texts = body.get("input")
    if isinstance(texts, str):
        texts = [texts]
    if not isinstance(texts, list) or not body.get("model"):
        return web.json_response({"error": "invalid input type"}, status=400)
    dim = s.get("dim", 4)
    vectors = [vector(t, dim) for t in texts]
    if "embed_count" in s:
        vectors = (vectors * (s["embed_count"] + 1))[:s["embed_count"]]
    return web.json_response({"model": body["model"], "embeddings": vectors, "total_duration": 1000,
                              "load_duration": 10, "prompt_eval_count": len(texts)})


async def line(response, value):
    await response.write((json.dumps(value) + "\n").encode())


async def pull(request, server):
    body = await request.json()
    name = body.get("model") or body.get("name") or ""
    plan = settings(server).get("pull", {}).get(name, {})
    if "status" in plan:
        return web.Response(status=plan["status"], text=json.dumps(plan.get("body", {"error": "pull failed"})),
                            content_type="application/json")
    response = web.StreamResponse(status=200, headers={"Content-Type": "application/x-ndjson"})
    await response.prepare(request)
    await line(response, {"status": "pulling manifest"})
    if "error" in plan:
        await line(response, {"error": plan["error"]})
        await response.write_eof()
        return response
    layers = plan.get("layers", [["sha256:" + hashlib.sha256(name.encode()).hexdigest(), 1000]])
    chunk = plan.get("chunk", 500)
    for digest, size in layers:
        done = 0
        await line(response, {"status": "pulling " + digest[7:19], "digest": digest, "total": size})
        while done < size:
            done = min(size, done + chunk)
            await line(response, {"status": "pulling " + digest[7:19], "digest": digest, "total": size,
                                  "completed": done})
            await asyncio.sleep(0)
    for status in ("verifying sha256 digest", "writing manifest", "success"):
        await line(response, {"status": status})
    models = listed(server)
    if not any(with_tag(m.get("name", "")) == with_tag(name) for m in models):
        models.append(model_entry(with_tag(name)))
    await response.write_eof()
    return response


async def blob(request, server):
    digest = request.path[len("/api/blobs/"):]
    data = await request.read()
    blobs = server.state.setdefault("blobs", {})
    if request.method == "HEAD":
        return web.Response(status=200 if digest in blobs else 404)
    if not digest.startswith("sha256:") or hashlib.sha256(data).hexdigest() != digest[7:].lower():
        return web.json_response({"error": "digest mismatch, expected \"%s\"" % digest}, status=400)
    blobs[digest] = len(data)
    return web.Response(status=201)


async def create(request, server):
    body = await request.json()
    name = body.get("model") or ""
    files = body.get("files") or {}
    blobs = server.state.get("blobs", {})
    for digest in files.values():
        if digest not in blobs:
            return web.json_response({"error": "blob %s not found" % digest}, status=400)
    if not name:
        return web.json_response({"error": "model name is required"}, status=400)
    models = listed(server)
    if not any(with_tag(m.get("name", "")) == with_tag(name) for m in models):
        models.append(model_entry(with_tag(name)))
    # "stream": false answers the last status alone, as Ollama does.
    if body.get("stream") is False:
        return web.json_response({"status": "success"})
    response = web.StreamResponse(status=200, headers={"Content-Type": "application/x-ndjson"})
    await response.prepare(request)
    for status in ("parsing GGUF", "using existing layer", "writing manifest", "success"):
        await line(response, {"status": status})
    await response.write_eof()
    return response


async def delete(request, server):
    body = await request.json()
    name = body.get("model") or body.get("name") or ""
    models = listed(server)
    for i, m in enumerate(models):
        if with_tag(m.get("name", "")) == with_tag(name):
            del models[i]
            return web.Response(status=200)
    return web.json_response({"error": "model '%s' not found" % name}, status=404)


async def lm_studio_models(request, server):
    s = settings(server)
    if not s.get("lm_studio"):
        return web.Response(status=404, text="Not Found")
    data = []
    for m in s.get("models", []):
        ident = m if isinstance(m, str) else m.get("name", "")
        data.append({"id": ident, "object": "model", "type": "embeddings" if "embed" in ident else "llm",
                     "publisher": "test", "arch": "llama", "state": "loaded"})
    return web.json_response({"object": "list", "data": data})


async def openai_models(request, server):
    data = []
    for m in listed(server):
        data.append({"id": m.get("name", ""), "object": "model", "created": 1767225600, "owned_by": "library"})
    return web.json_response({"object": "list", "data": data})


def register(server):
    server.route("GET", "/api/version", version)
    server.route("GET", "/api/tags", tags)
    server.route("POST", "/api/embed", embed)
    server.route("POST", "/api/pull", pull)
    server.route("POST", "/api/blobs/*", blob)
    server.route("HEAD", "/api/blobs/*", blob)
    server.route("POST", "/api/create", create)
    server.route("DELETE", "/api/delete", delete)
    server.route("GET", "/api/v0/models", lm_studio_models)
    server.route("GET", "/v1/models", openai_models)
