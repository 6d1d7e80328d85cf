// Drives an extension served over Streamable HTTP with the MCP TypeScript SDK's own Client over
// its StreamableHTTPClientTransport: the cases that are the same over stdio (bridge_cases.mjs),
// then what only HTTP has: several sessions on one extension process, a session ended by the
// client, a bearer token, and the end on SIGTERM with clients still connected.
//
// Usage: node http_client_test.mjs [bridge | extension]
//   bridge (the default): kivext-mcp --http serves the extension;
//   extension: the extension serves HTTP itself (KIVEXT_PROTOCOL=mcp, KIVEXT_MCP_HTTP).
// KIVEXT_TODO_PANEL and KIVEXT_GUARD name the built programs, KIVEXT_MCP kivext-mcp for the
// bridge (CTest sets them). Exits 1 when a check fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';

import { bridgeCases, extensionPid, frames, kTodoSchema, runCases, watchedCommand } from './bridge_cases.mjs';
import { alive, expectMcpError, loadSdk, required, text, waitFor } from './shared.mjs';

const { Client, ErrorCode } = await loadSdk('http_client_test');
const { StreamableHTTPClientTransport } =
  await import('@modelcontextprotocol/sdk/client/streamableHttp.js');
const todoPanel = required('http_client_test', 'KIVEXT_TODO_PANEL');
const guard = required('http_client_test', 'KIVEXT_GUARD');
const inProcess = (process.argv[2] ?? 'bridge') === 'extension';
if (!inProcess && process.argv[2] && process.argv[2] !== 'bridge') {
  console.error(`http_client_test: unknown serving ${process.argv[2]}: bridge or extension`);
  process.exit(1);
}
const bridge = inProcess ? null : required('http_client_test', 'KIVEXT_MCP');

// The extension served on a free loopback port, once the server has said where it listens:
// by kivext-mcp --http, or by itself. options: { dataDir, tokenFile }.
async function startServer(extension, extensionArgs, { dataDir, tokenFile }) {
  const child = inProcess
    ? spawn(extension, extensionArgs, {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, KIVEXT_PROTOCOL: 'mcp', KIVEXT_MCP_HTTP: '127.0.0.1:0',
        KIVEXT_DATA_DIR: dataDir, ...(tokenFile ? { KIVEXT_MCP_TOKEN_FILE: tokenFile } : {}) },
    })
    : spawn(bridge, ['--http', '127.0.0.1:0', ...(tokenFile ? ['--token-file', tokenFile] : []),
      '--data-dir', dataDir, '--', extension, ...extensionArgs],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  const name = inProcess ? path.basename(extension) : 'kivext-mcp';
  let stderr = '';
  let exit = null;
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    exit = { code, signal };
    resolve(exit);
  }));
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  let url;
  await waitFor('the "listening on" line', () => {
    if (exit) throw new Error(`${name} exited: ${JSON.stringify(exit)}; stderr:\n${stderr}`);
    url = /listening on (http:\/\/\S+)/.exec(stderr)?.[1];
    return url !== undefined;
  });
  return { child, url, exited, name, stderr: () => stderr };
}

// The process that runs the extension's handlers: the server itself, or the bridge's child.
const extensionOf = (server) => extensionPid({ bridgePid: server.child.pid, inProcess });

// A client connected to url. Its transport counts the notifications and responses on their way
// (each is a POST answered with 202 once the bridge has taken it in), so that settled() can
// wait for them.
async function clientOn(url, requestInit) {
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit });
  const send = transport.send.bind(transport);
  let posting = 0;
  transport.send = async (message, options) => {
    const counted = !('method' in message && 'id' in message);
    if (counted) posting++;
    try {
      return await send(message, options);
    } finally {
      if (counted) posting--;
    }
  };
  const client = new Client({ name: 'kivext-mcp-http-test', version: '1.0.0' });
  const errors = [];
  client.onerror = (e) => errors.push(e);
  await client.connect(transport);
  return { client, transport, errors, settled: () => waitFor('the notifications posted', () => posting === 0) };
}

async function stopServer(server) {
  server.child.kill('SIGTERM');
  const exit = await server.exited;
  assert.deepEqual(exit, { code: 0, signal: null }, `${server.name} on SIGTERM; stderr:\n${server.stderr()}`);
}

const serve = {
  inProcess,
  connect: async (extension, extensionArgs = []) => {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-http-'));
    const server = await startServer(extension, extensionArgs, { dataDir });
    const conn = await clientOn(server.url);
    return { ...conn, server, bridgePid: server.child.pid, inProcess, dataDir, stderr: server.stderr };
  },
  settled: (conn) => conn.settled(),
  // The client ends its session (DELETE) and closes; the server serves on until SIGTERM.
  end: async (conn) => {
    await conn.transport.terminateSession();
    await conn.client.close();
    assert.ok(alive(conn.bridgePid), 'the server outlives its clients');
    await stopServer(conn.server);
  },
};

const tests = bridgeCases(serve, { todoPanel, guard });
function test(name, fn) {
  tests.push({ name, fn });
}

// A POST of one JSON-RPC message with the headers a client sends; the status and the body.
async function post(url, message, headers = {}) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
      'MCP-Protocol-Version': '2025-11-25', ...headers },
    body: JSON.stringify(message),
  });
  return { status: res.status, headers: res.headers, body: await res.text() };
}

// The JSON-RPC messages of a reply's body, whether it came as JSON or as an event stream.
function messagesOf(reply) {
  if (reply.headers.get('content-type')?.startsWith('text/event-stream')) {
    return reply.body.split('\n').filter((l) => l.startsWith('data:'))
      .map((l) => l.slice(5).trim()).filter((d) => d !== '');
  }
  return reply.body === '' ? [] : [reply.body];
}

test('todo-panel: raw requests: JSON-RPC alone in the bodies, the schema byte for byte', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-http-'));
  const server = await startServer(todoPanel, [], { dataDir });
  const init = await post(server.url, { jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
  assert.equal(init.status, 200, init.body);
  const session = { 'Mcp-Session-Id': init.headers.get('mcp-session-id'), 'MCP-Protocol-Version': '2025-06-18' };
  const [initialized] = messagesOf(init).map((m) => JSON.parse(m));
  assert.equal(initialized.result.protocolVersion, '2025-06-18');
  const note = await post(server.url, { jsonrpc: '2.0', method: 'notifications/initialized' }, session);
  assert.equal(note.status, 202);
  assert.equal(note.body, '');
  const list = await post(server.url, { jsonrpc: '2.0', id: 2, method: 'tools/list' }, session);
  const call = await post(server.url, { jsonrpc: '2.0', id: 3, method: 'tools/call',
    params: { name: 'todo_manage', arguments: { action: 'list' } } }, session);
  for (const r of [init, list, call]) {
    const messages = messagesOf(r);
    assert.equal(messages.length, 1, r.body);
    assert.equal(JSON.parse(messages[0]).jsonrpc, '2.0', messages[0]);
  }
  // The schema whole, then the tool's next member (its annotations) or its end.
  assert.ok([',', '}'].some((next) => messagesOf(list)[0].includes(`"inputSchema":${kTodoSchema}${next}`)),
    list.body);
  assert.equal(JSON.parse(messagesOf(call)[0]).id, 3);
  await stopServer(server);
  fs.rmSync(dataDir, { recursive: true, force: true });
});

test('two clients in two sessions at once share one todo list', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-http-'));
  const server = await startServer(todoPanel, [], { dataDir });
  const a = await clientOn(server.url);
  const b = await clientOn(server.url);
  const ext = extensionOf(server);
  for (const c of [a, b]) {
    // Visible ASCII, and long enough to hold 128 random bits however it is written.
    assert.match(c.transport.sessionId ?? '', /^[\x21-\x7e]{22,}$/, 'a session id');
  }
  assert.notEqual(a.transport.sessionId, b.transport.sessionId);

  // Both clients number their requests alike from the start; the server keeps them apart.
  const add = (c, who) => Array.from({ length: 50 }, (_, i) =>
    c.client.callTool({ name: 'todo_manage', arguments: { action: 'add', title: `${who} ${i}` } }));
  const added = await Promise.all([...add(a, 'from a'), ...add(b, 'from b')]);
  for (const r of added) assert.notEqual(r.isError, true, text(r));
  for (const c of [a, b]) {
    const list = text(await c.client.callTool({ name: 'todo_manage', arguments: { action: 'list' } }));
    for (let i = 0; i < 50; i++) {
      assert.ok(list.includes(`[ ] from a ${i}`) && list.includes(`[ ] from b ${i}`), list);
    }
  }
  // One extension process serves both.
  assert.deepEqual([extensionOf(server)], [ext]);

  // A session ended by its client is gone for good; the other goes on.
  const ended = a.transport.sessionId;
  await a.transport.terminateSession();
  await a.client.close();
  const stale = await post(server.url, { jsonrpc: '2.0', id: 1, method: 'ping' }, { 'Mcp-Session-Id': ended });
  assert.equal(stale.status, 404, stale.body);
  const done = await b.client.callTool({ name: 'todo_manage', arguments: { action: 'complete', title: 'from a 7' } });
  assert.notEqual(done.isError, true, text(done));
  assert.match(text(await b.client.callTool({ name: 'todo_manage', arguments: { action: 'list' } })),
    /\[x\] from a 7/);
  assert.deepEqual([...a.errors, ...b.errors].map(String), []);

  // SIGTERM with a client still connected, its stream open: the server still ends (the bridge
  // shutting its extension down).
  await stopServer(server);
  await waitFor('the extension to be gone', () => !alive(ext));
  await b.client.close();
  fs.rmSync(dataDir, { recursive: true, force: true });
});

// Through the bridge alone: an extension serving itself ends with its server.
const bridgeOnly = (name, fn) => {
  if (!inProcess) test(name, fn);
};

bridgeOnly('killed mid-call, the calls in flight of every session get a clean error', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-http-'));
  const toExtension = frames(path.join(dir, 'to-extension'));
  const [shell, ...shellArgs] = watchedCommand(path.join(dir, 'to-extension'), todoPanel);
  const server = await startServer(shell, shellArgs, { dataDir: path.join(dir, 'data') });
  const a = await clientOn(server.url);
  const b = await clientOn(server.url);
  const ext = extensionOf(server);
  await waitFor('todo-panel in place of the shell',
    () => fs.readlinkSync(`/proc/${ext}/exe`) === fs.realpathSync(todoPanel));
  process.kill(ext, 'SIGSTOP');
  const calls = [a, b].flatMap((c, n) => Array.from({ length: 3 }, (_, i) =>
    c.client.callTool({ name: 'todo_manage', arguments: { action: 'add', title: `lost ${n}.${i}` } })));
  const failures = calls.map((c) => expectMcpError(c, ErrorCode.InternalError, /killed by signal 9/));
  await waitFor('the six calls forwarded to the extension', () =>
    toExtension().filter((f) => f.type === 'tool_call' && /^lost/.test(f.args?.title)).length === 6);
  process.kill(ext, 'SIGKILL');
  await Promise.all(failures);
  const exit = await server.exited;
  assert.deepEqual(exit, { code: 1, signal: null }, server.stderr());
  assert.match(server.stderr(), /kivext-mcp: the extension was killed by signal 9/);
  for (const c of [a, b]) await c.client.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('with a token file, a client needs the bearer token, which no diagnostic shows', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-http-'));
  const token = 'k1v3xt-t0ken-' + Math.random().toString(36).slice(2);
  fs.writeFileSync(path.join(dir, 'token'), `${token}\n`, { mode: 0o600 });
  const server = await startServer(guard, [],
    { dataDir: path.join(dir, 'data'), tokenFile: path.join(dir, 'token') });
  const refused = (e) => {
    assert.equal(e.code, 401, String(e));
    return true;
  };
  await assert.rejects(clientOn(server.url), refused);
  await assert.rejects(clientOn(server.url, { headers: { Authorization: `Bearer ${token}x` } }),
    refused);
  const c = await clientOn(server.url, { headers: { Authorization: `Bearer ${token}` } });
  const r = await c.client.callTool({ name: 'guard_check', arguments: { command: 'ls' } });
  assert.equal(text(r), 'allowed');
  await c.transport.terminateSession();
  await c.client.close();
  await stopServer(server);
  assert.ok(!server.stderr().includes(token), server.stderr());
  fs.rmSync(dir, { recursive: true, force: true });
});

await runCases(tests);
