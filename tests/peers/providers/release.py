"""Release server of the updater: serves release manifests and packages.

settings.release:
  "manifests": {path: manifest}  a JSON value sent as JSON, or a text sent as
                                 it is; "{base}" in it becomes the server's
                                 own address
  "files":     {path: FILE}      the bytes of a file on disk, with its
                                 Content-Length
"""
import json

from aiohttp import web


def register(server):
    async def handle(request, server):
        settings = server.settings.get("release", {})
        base = "%s://%s" % (request.scheme, request.host)
        manifests = settings.get("manifests", {})
        files = settings.get("files", {})
        if request.path in manifests:
            manifest = manifests[request.path]
            text = manifest if isinstance(manifest, str) else json.dumps(manifest)
            return web.Response(text=text.replace("{base}", base), content_type="application/json")
        if request.path in files:
            with open(files[request.path], "rb") as f:
                data = f.read()
            return web.Response(body=data, content_type="application/octet-stream")
        return web.Response(status=404, text="no such release file")

    server.route("GET", "/*", handle)
