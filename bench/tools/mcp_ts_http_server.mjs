// The baseline of bench/mcp_http_bench.cpp: the one-tool server of mcp_ts_server.mjs ("echo",
// answering "ok") over the MCP TypeScript SDK's Streamable HTTP server transport, on Node's own
// HTTP server. Stateful: each initialize makes a session (a transport and a server of its own,
// as the SDK's examples do), and later requests find theirs by Mcp-Session-Id. Requests are
// answered as application/json (enableJsonResponse), not as SSE streams, unless --sse is given.
//
// Usage: node mcp_ts_http_server.mjs [PORT] [--sse]  (default 0: a free port). Once it listens it
// prints "mcp_ts_http_server: listening on http://127.0.0.1:PORT/mcp" on stderr.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sdk = path.join(here, '..', '..', 'tests', 'mcp-client', 'node_modules', '@modelcontextprotocol',
  'sdk', 'dist', 'esm');
const load = (file) => import(pathToFileURL(path.join(sdk, ...file.split('/'))).href);
const { McpServer } = await load('server/mcp.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');
const { isInitializeRequest } = await load('types.js');

function newServer() {
  const server = new McpServer({ name: 'ts-echo', version: '1.0.0' });
  server.registerTool('echo', { description: 'answers ok' }, async () => ({
    content: [{ type: 'text', text: 'ok' }],
  }));
  return server;
}

const args = process.argv.slice(2);
const sse = args.includes('--sse');
const transports = new Map();
const maxBody = 4 * 1024 * 1024;

function fail(res, status, message) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message }, id: null }));
}

async function readBody(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > maxBody) throw new Error('body too large');
    chunks.push(chunk);
  }
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

async function handle(req, res) {
  if (new URL(req.url, 'http://localhost').pathname !== '/mcp') return fail(res, 404, 'not found');
  const id = req.headers['mcp-session-id'];
  if (req.method !== 'POST') {
    const transport = id && transports.get(id);
    if (!transport) return fail(res, 400, 'no valid session');
    return transport.handleRequest(req, res);
  }
  let body;
  try {
    body = await readBody(req);
  } catch (e) {
    return fail(res, 400, 'parse error');
  }
  let transport = id && transports.get(id);
  if (!transport) {
    if (id || !isInitializeRequest(body)) return fail(res, id ? 404 : 400, 'no valid session');
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: !sse,
      onsessioninitialized: (sid) => transports.set(sid, transport),
    });
    transport.onclose = () => {
      if (transport.sessionId) transports.delete(transport.sessionId);
    };
    await newServer().connect(transport);
  }
  await transport.handleRequest(req, res, body);
}

const httpServer = http.createServer((req, res) => {
  handle(req, res).catch(() => {
    if (!res.headersSent) fail(res, 500, 'internal error');
  });
});
// Keep-alive connections stay open as long as the driver keeps them.
httpServer.keepAliveTimeout = 0;
httpServer.requestTimeout = 0;
const port = Number(args.find((a) => !a.startsWith('--')) ?? 0);
httpServer.listen(port, '127.0.0.1', () => {
  process.stderr.write(`mcp_ts_http_server: listening on http://127.0.0.1:${httpServer.address().port}/mcp\n`);
});
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(0));
