// Drives kivext-mcp with the MCP TypeScript SDK's own Client over its StdioClientTransport:
// todo-panel's and guard's tools and commands, as any MCP client would use them. The SDK
// checks every result against its schemas, so a reply of the wrong shape fails here. The cases
// that are the same over HTTP come from bridge_cases.mjs.
//
// Usage: node bridge_client_test.mjs   with KIVEXT_MCP, KIVEXT_TODO_PANEL and KIVEXT_GUARD set
// to the built programs (CTest sets them). Exits 1 when a check fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';

import { bridgeCases, kTodoSchema, runCases } from './bridge_cases.mjs';
import { alive, loadSdk, required, waitFor } from './shared.mjs';

const { Client, StdioClientTransport } = await loadSdk('bridge_client_test');
const bridge = required('bridge_client_test', 'KIVEXT_MCP');
const todoPanel = required('bridge_client_test', 'KIVEXT_TODO_PANEL');
const guard = required('bridge_client_test', 'KIVEXT_GUARD');

// A client connected to kivext-mcp serving extension over stdio, with a data directory of its
// own.
async function connect(extension, extensionArgs = []) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-client-'));
  const transport = new StdioClientTransport({
    command: bridge,
    args: ['--data-dir', dataDir, '--', extension, ...extensionArgs],
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name: 'kivext-mcp-test', version: '1.0.0' });
  const errors = [];
  client.onerror = (e) => errors.push(e);
  await client.connect(transport);
  return { client, bridgePid: transport.pid, dataDir, errors, stderr: () => stderr };
}

// Over stdio the bridge reads the client's lines in order, so what the client sent before its
// next request has been read by the time that request is.
const serve = {
  connect,
  settled: async () => {},
  // The client closes the bridge's stdin; the bridge then ends by itself.
  end: async (conn) => {
    await conn.client.close();
    await waitFor('the bridge to exit', () => !alive(conn.bridgePid));
  },
};

const tests = bridgeCases(serve, { todoPanel, guard });
function test(name, fn) {
  tests.push({ name, fn });
}

test('todo-panel: raw lines: only MCP on stdout, the schema byte for byte', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-raw-'));
  const child = spawn(bridge, ['--data-dir', dataDir, '--', todoPanel],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (c) => { out += c; });
  const exited = new Promise((r) => child.on('exit', (code, sig) => r({ code, sig })));
  const send = (m) => child.stdin.write(JSON.stringify(m) + '\n');
  send({ jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
  send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  send({ jsonrpc: '2.0', id: 2, method: 'tools/list' });
  send({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'todo_manage', arguments: { action: 'list' } } });
  await waitFor('three answers', () => out.split('\n').length > 3);
  child.stdin.end();
  const { code } = await exited;
  assert.equal(code, 0);
  const lines = out.split('\n').filter((l) => l !== '');
  for (const l of lines) assert.equal(JSON.parse(l).jsonrpc, '2.0', l);
  assert.equal(lines.length, 3, out);
  assert.equal(JSON.parse(lines[0]).result.protocolVersion, '2024-11-05');
  assert.ok(lines[1].includes(`"inputSchema":${kTodoSchema}}`), lines[1]);
  assert.equal(kTodoSchema.length, 186);
  fs.rmSync(dataDir, { recursive: true, force: true });
});

await runCases(tests);
