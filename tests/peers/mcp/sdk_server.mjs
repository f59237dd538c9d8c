// The MCP SDK's own server, a second peer independent of ours: server
// "sdk-peer" version "1.0" with one tool `echo` that answers its `text`.
//   node sdk_server.mjs --stdio
//   node sdk_server.mjs --http PORT   Streamable HTTP at /mcp on 127.0.0.1
//   node sdk_server.mjs --sse PORT    GET /sse and POST /messages on 127.0.0.1
// Listening, the HTTP modes print "READY <port>" (PORT 0: the system's choice).
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { SSEServerTransport } from "@modelcontextprotocol/sdk/server/sse.js";
import { isInitializeRequest } from "@modelcontextprotocol/sdk/types.js";
import { z } from "zod";

function newServer() {
  const server = new McpServer({ name: "sdk-peer", version: "1.0" });
  server.registerTool(
    "echo",
    { description: "Answers its text.", inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: "text", text }] }),
  );
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      try {
        resolve(text ? JSON.parse(text) : undefined);
      } catch (e) {
        reject(e);
      }
    });
    req.on("error", reject);
  });
}

function refuse(res, status, message, code = -32000) {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(JSON.stringify({ jsonrpc: "2.0", error: { code, message }, id: null }));
}

// As the SDK's own example server answers: a session id it does not know
// (expired, or given out before a restart) is 404, so that the client
// opens a new session; no id at all is 400.
function noSession(res, sid) {
  if (sid) return refuse(res, 404, "Session not found", -32001);
  return refuse(res, 400, "Bad Request: No valid session ID provided");
}

// "READY <port>" once listening: with port 0 the system chooses it, so no
// other program can take it between the choice and the listen.
function ready() {
  process.stdout.write(`READY ${this.address().port}\n`);
}

function serveHttp(port) {
  const sessions = new Map();
  http
    .createServer(async (req, res) => {
      const url = new URL(req.url, "http://127.0.0.1");
      if (url.pathname !== "/mcp") return refuse(res, 404, "Not found");
      const sid = req.headers["mcp-session-id"];
      try {
        if (req.method === "POST") {
          const body = await readBody(req);
          let transport = sid ? sessions.get(sid) : undefined;
          if (!transport) {
            if (sid || !isInitializeRequest(body)) return noSession(res, sid);
            transport = new StreamableHTTPServerTransport({
              sessionIdGenerator: () => randomUUID(),
              onsessioninitialized: (id) => sessions.set(id, transport),
            });
            transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
            await newServer().connect(transport);
          }
          return await transport.handleRequest(req, res, body);
        }
        const transport = sid ? sessions.get(sid) : undefined;
        if (!transport) return noSession(res, sid);
        return await transport.handleRequest(req, res);
      } catch (e) {
        if (!res.headersSent) refuse(res, 400, String(e));
      }
    })
    .listen(port, "127.0.0.1", ready);
}

function serveSse(port) {
  const sessions = new Map();
  http
    .createServer(async (req, res) => {
      const url = new URL(req.url, "http://127.0.0.1");
      if (req.method === "GET" && url.pathname === "/sse") {
        const transport = new SSEServerTransport("/messages", res);
        sessions.set(transport.sessionId, transport);
        res.on("close", () => sessions.delete(transport.sessionId));
        await newServer().connect(transport);
        return;
      }
      if (req.method === "POST" && url.pathname === "/messages") {
        const transport = sessions.get(url.searchParams.get("sessionId"));
        if (!transport) return refuse(res, 400, "Unknown session");
        return await transport.handlePostMessage(req, res);
      }
      refuse(res, 404, "Not found");
    })
    .listen(port, "127.0.0.1", ready);
}

const args = process.argv.slice(2);
if (args[0] === "--stdio") {
  await newServer().connect(new StdioServerTransport());
} else if (args[0] === "--http" && args[1]) {
  serveHttp(Number(args[1]));
} else if (args[0] === "--sse" && args[1]) {
  serveSse(Number(args[1]));
} else {
  process.stderr.write("usage: node sdk_server.mjs --stdio | --http PORT | --sse PORT (0: the system's choice)\n");
  process.exit(2);
}
