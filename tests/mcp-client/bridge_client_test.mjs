// Drives kivext-mcp with the MCP TypeScript SDK's own Client over its StdioClientTransport:
// todo-panel's and guard's tools and commands, as any MCP client would use them. The SDK
// checks every result against its schemas, so a reply of the wrong shape fails here.
//
// Usage: node bridge_client_test.mjs   with KIVEXT_MCP, KIVEXT_TODO_PANEL and KIVEXT_GUARD set
// to the built programs (CTest sets them). Exits 1 when a check fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';

import { alive, checkGuard, expectMcpError, loadSdk, required, text, waitFor } from './shared.mjs';

const { Client, StdioClientTransport, ErrorCode } = await loadSdk('bridge_client_test');
const bridge = required('bridge_client_test', 'KIVEXT_MCP');
const todoPanel = required('bridge_client_test', 'KIVEXT_TODO_PANEL');
const guard = required('bridge_client_test', 'KIVEXT_GUARD');

// todo-panel's tool schema, byte for byte as the extension registers it.
const kTodoSchema =
  '{"properties":{"action":{"enum":["list","add","complete","edit","remove"],"type":"string"},' +
  '"new_title":{"type":"string"},"title":{"type":"string"}},"required":["action"],' +
  '"type":"object"}';

// A client connected to kivext-mcp serving extension, with a data directory of its own.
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
  return { client, transport, dataDir, errors, stderr: () => stderr };
}

// The pids of the processes whose parent is pid.
function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function extensionPid(conn) {
  const kids = childrenOf(conn.transport.pid);
  assert.equal(kids.length, 1, `the bridge has one child, the extension: ${kids}`);
  return kids[0];
}

// Serves todo-panel behind a shell that copies the frames going each way into a file, so that a
// test can see what the bridge sent the extension and what the extension answered. Returns the
// connection, the shell's pid (the bridge's child) and todo-panel's (the shell's).
async function connectTapped() {
  const tapDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-tap-'));
  const toExtension = path.join(tapDir, 'to-extension');
  const fromExtension = path.join(tapDir, 'from-extension');
  const conn = await connect('/bin/sh', ['-c', 'tee -a "$1" | "$2" | tee -a "$3"', 'tap',
    toExtension, todoPanel, fromExtension]);
  const shell = extensionPid(conn);
  let panel;
  await waitFor('todo-panel behind the tap', () => {
    panel = childrenOf(shell).find((pid) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/exe`) === fs.realpathSync(todoPanel);
      } catch {
        return false;
      }
    });
    return panel !== undefined;
  });
  const frames = (file) => () => {
    let raw = '';
    try {
      raw = fs.readFileSync(file, 'utf8');
    } catch {
      // not written yet
    }
    return raw.split('\n').filter((l) => l.endsWith('}')).map((l) => JSON.parse(l));
  };
  return { conn, shell, panel, tapDir, toExtension: frames(toExtension),
    fromExtension: frames(fromExtension) };
}

// Closes the client, and checks that the bridge exited and left no process behind.
async function closeAndCheck(conn, ext) {
  const bridgePid = conn.transport.pid;
  await conn.client.close();
  await waitFor('the bridge to exit', () => !alive(bridgePid));
  await waitFor('the extension to be gone', () => !alive(ext));
  fs.rmSync(conn.dataDir, { recursive: true, force: true });
}

const tests = [];
function test(name, fn) {
  tests.push({ name, fn });
}

test('todo-panel: the server, its tools and their schema', async () => {
  const conn = await connect(todoPanel);
  const ext = extensionPid(conn);
  assert.equal(conn.client.getServerVersion().name, 'todo-panel');
  const caps = conn.client.getServerCapabilities();
  assert.ok(caps.tools && caps.prompts && caps.logging, JSON.stringify(caps));
  const { tools } = await conn.client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['todo_manage']);
  // The SDK's parse puts "type" first; the bytes themselves are checked on the raw line below.
  assert.deepEqual(tools[0].inputSchema, JSON.parse(kTodoSchema));
  await conn.client.ping();
  await conn.client.setLoggingLevel('warning');
  await closeAndCheck(conn, ext);
});

test('todo-panel: add, list and complete todos; a bad call is isError', async () => {
  const conn = await connect(todoPanel);
  const ext = extensionPid(conn);
  const call = (args) => conn.client.callTool({ name: 'todo_manage', arguments: args });
  for (const title of ['buy milk', 'walk the dog']) {
    const r = await call({ action: 'add', title });
    assert.notEqual(r.isError, true, text(r));
  }
  let list = text(await call({ action: 'list' }));
  assert.match(list, /\[ \] buy milk/);
  assert.match(list, /\[ \] walk the dog/);
  const done = await call({ action: 'complete', title: 'buy milk' });
  assert.notEqual(done.isError, true, text(done));
  list = text(await call({ action: 'list' }));
  assert.match(list, /\[x\] buy milk/);
  assert.match(list, /\[ \] walk the dog/);
  // Saved where the bridge told the extension to keep its data.
  assert.match(fs.readFileSync(path.join(conn.dataDir, 'todos.json'), 'utf8'), /buy milk/);

  // A tool that fails is a result the model can read, not a protocol error.
  const bad = await call({ action: 'explode' });
  assert.equal(bad.isError, true);
  assert.ok(text(bad).length > 0);
  const missing = await call({ action: 'complete', title: 'no such todo' });
  assert.equal(missing.isError, true);
  // An unknown tool is a protocol error.
  await expectMcpError(conn.client.callTool({ name: 'nope', arguments: {} }),
    ErrorCode.InvalidParams, /unknown tool/);
  await closeAndCheck(conn, ext);
});

test('todo-panel: 200 calls at once, each answered with its own result', async () => {
  const conn = await connect(todoPanel);
  const ext = extensionPid(conn);
  const titles = Array.from({ length: 200 }, (_, i) => `item ${i}`);
  const results = await Promise.all(titles.map((title) =>
    conn.client.callTool({ name: 'todo_manage', arguments: { action: 'add', title } })));
  for (const r of results) assert.notEqual(r.isError, true, text(r));
  // Each of 200 concurrent lists answers its own request.
  const lists = await Promise.all(titles.map(() =>
    conn.client.callTool({ name: 'todo_manage', arguments: { action: 'list' } })));
  for (const l of lists) {
    const t = text(l);
    for (const title of titles) assert.ok(t.includes(`[ ] ${title}\n`) || t.endsWith(`[ ] ${title}`), title);
  }
  assert.deepEqual(conn.errors, []);
  await closeAndCheck(conn, ext);
});

test('todo-panel: /todo as a prompt shows the list', async () => {
  const conn = await connect(todoPanel);
  const ext = extensionPid(conn);
  await conn.client.callTool({ name: 'todo_manage', arguments: { action: 'add', title: 'shown' } });
  const { prompts } = await conn.client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ['todo']);
  assert.equal(prompts[0].arguments[0].name, 'args');
  const got = await conn.client.getPrompt({ name: 'todo' });
  assert.equal(got.messages.length, 1);
  assert.equal(got.messages[0].role, 'user');
  assert.equal(got.messages[0].content.type, 'text');
  assert.match(got.messages[0].content.text, /^Todos/);
  assert.match(got.messages[0].content.text, /shown/);
  await expectMcpError(conn.client.getPrompt({ name: 'nope' }), ErrorCode.InvalidParams,
    /unknown prompt/);
  await closeAndCheck(conn, ext);
});

test('todo-panel: a cancelled call is dropped, the next one answered', async () => {
  const tap = await connectTapped();
  const { conn } = tap;
  // Stopped, the extension cannot answer before the client gives the call up; the tap in front
  // of it still takes in what the bridge sends.
  process.kill(tap.panel, 'SIGSTOP');
  const abort = new AbortController();
  const cancelled = conn.client.callTool(
    { name: 'todo_manage', arguments: { action: 'add', title: 'cancelled' } }, undefined,
    { signal: abort.signal });
  let call;
  await waitFor('the call forwarded to the extension', () => {
    call = tap.toExtension().find((f) => f.type === 'tool_call' && f.args?.title === 'cancelled');
    return call !== undefined;
  });
  abort.abort('no longer wanted');
  await assert.rejects(cancelled);
  // The bridge answers a ping itself, after what the client sent before it: the cancel is known
  // by the time the extension can answer.
  await conn.client.ping();
  process.kill(tap.panel, 'SIGCONT');
  // The extension does run the call (there is no cancel in its protocol) and answers it.
  await waitFor('the extension to answer the cancelled call',
    () => tap.fromExtension().some((f) => f.type === 'tool_result' && f.id === call.id));
  // The bridge reads the extension's replies in order, so by the time the next call is
  // answered the cancelled call's reply has been dropped, not sent as the answer to a request
  // the client no longer knows.
  const next = await conn.client.callTool({ name: 'todo_manage', arguments: { action: 'list' } });
  assert.notEqual(next.isError, true);
  assert.match(text(next), /\[ \] cancelled/);
  assert.deepEqual(conn.errors.map(String), []);
  await closeAndCheck(conn, tap.shell);
  assert.ok(!alive(tap.panel), 'todo-panel is gone');
  fs.rmSync(tap.tapDir, { recursive: true, force: true });
});

test('todo-panel: killed mid-call, every call in flight gets a clean error', async () => {
  const conn = await connect(todoPanel);
  const ext = extensionPid(conn);
  process.kill(ext, 'SIGSTOP');
  const calls = Array.from({ length: 5 }, (_, i) => conn.client.callTool(
    { name: 'todo_manage', arguments: { action: 'add', title: `lost ${i}` } }));
  // The bridge answers a ping itself once it has read what came before it: the five calls are
  // in flight.
  await conn.client.ping();
  process.kill(ext, 'SIGKILL');
  for (const c of calls) {
    await expectMcpError(c, ErrorCode.InternalError, /killed by signal 9/);
  }
  const bridgePid = conn.transport.pid;
  await waitFor('the bridge to exit', () => !alive(bridgePid));
  await waitFor('the diagnostic on stderr',
    () => /kivext-mcp: the extension was killed by signal 9/.test(conn.stderr()));
  await conn.client.close();
  fs.rmSync(conn.dataDir, { recursive: true, force: true });
});

test('guard: its tool and its command', async () => {
  const conn = await connect(guard);
  const ext = extensionPid(conn);
  await checkGuard(conn.client);
  await closeAndCheck(conn, ext);
});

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

let failed = 0;
for (const t of tests) {
  const timer = setTimeout(() => {
    console.error(`not ok - ${t.name}: timed out`);
    process.exit(1);
  }, 60000);
  try {
    await t.fn();
    console.log(`ok - ${t.name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${t.name}\n${e && e.stack ? e.stack : e}`);
  } finally {
    clearTimeout(timer);
  }
}
console.log(failed === 0 ? `all ${tests.length} passed` : `${failed} of ${tests.length} failed`);
process.exit(failed === 0 ? 0 : 1);
