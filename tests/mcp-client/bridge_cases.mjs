// The cases of kivext-mcp driven by the MCP TypeScript SDK's own Client that are the same over
// every transport the bridge serves (stdio, Streamable HTTP), and for an extension serving
// Streamable HTTP itself: todo-panel's and guard's tools and commands, errors, many calls at
// once; and through the bridge alone, a cancel and a kill mid-call, which watch the frames
// between the bridge and its child. Each case starts a server of its own through `serve`:
//   serve.connect(extension, args) -> { client, bridgePid, dataDir, errors, stderr() }: a client
//     connected to a new server of extension, with a data directory of its own (bridgePid is
//     the server's process; serving itself, the extension is that process, and
//     serve.inProcess is true);
//   serve.settled(conn): resolves once the bridge has taken in the notifications the client
//     has sent (a cancel, say);
//   serve.end(conn): closes the client and ends the bridge the way that transport does, and
//     resolves once the bridge has exited as it should.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { alive, checkGuard, expectMcpError, loadSdk, text, waitFor } from './shared.mjs';

const { ErrorCode } = await loadSdk('bridge_cases');

// todo-panel's tool schema, byte for byte as the extension registers it.
export const kTodoSchema =
  '{"properties":{"action":{"enum":["list","add","complete","edit","remove"],"type":"string"},' +
  '"new_title":{"type":"string"},"title":{"type":"string"}},"required":["action"],' +
  '"type":"object"}';

// The pids of the processes whose parent is pid.
export function childrenOf(pid) {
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

export function extensionPid(conn) {
  if (conn.inProcess) return conn.bridgePid;
  const kids = childrenOf(conn.bridgePid);
  assert.equal(kids.length, 1, `the bridge has one child, the extension: ${kids}`);
  return kids[0];
}

// A function that returns the frames written to file so far.
export const frames = (file) => () => {
  let raw = '';
  try {
    raw = fs.readFileSync(file, 'utf8');
  } catch {
    // not written yet
  }
  return raw.split('\n').filter((l) => l.endsWith('}')).map((l) => JSON.parse(l));
};

// The command line that runs extension as the bridge's own child (so that its end is the
// extension's end), the frames the bridge sends it copied into file on their way in.
export const watchedCommand = (file, extension) =>
  ['/bin/bash', '-c', 'exec "$2" < <(exec tee -a "$1")', 'tap', file, extension];

// Runs the cases in order, each bounded in time; exits 1 when one fails.
export async function runCases(cases) {
  let failed = 0;
  for (const t of cases) {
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
  console.log(failed === 0 ? `all ${cases.length} passed` : `${failed} of ${cases.length} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

// The shared table, for todoPanel and guard served through serve.
export function bridgeCases(serve, { todoPanel, guard }) {
  const isTodoPanel = (pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === fs.realpathSync(todoPanel);
    } catch {
      return false;
    }
  };

  // Serves todo-panel behind a shell that copies the frames going each way into a file, so
  // that a test can see what the bridge sent the extension and what the extension answered.
  // Returns the connection, the shell's pid (the bridge's child) and todo-panel's (the shell's).
  async function connectTapped() {
    const tapDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-tap-'));
    const toExtension = path.join(tapDir, 'to-extension');
    const fromExtension = path.join(tapDir, 'from-extension');
    const conn = await serve.connect('/bin/sh', ['-c', 'tee -a "$1" | "$2" | tee -a "$3"', 'tap',
      toExtension, todoPanel, fromExtension]);
    const shell = extensionPid(conn);
    let panel;
    await waitFor('todo-panel behind the tap', () => {
      panel = childrenOf(shell).find(isTodoPanel);
      return panel !== undefined;
    });
    return { conn, shell, panel, tapDir, toExtension: frames(toExtension),
      fromExtension: frames(fromExtension) };
  }

  // Serves todo-panel as the bridge's own child (so that its end is the extension's end), the
  // frames the bridge sends it copied into a file on their way in.
  async function connectWatched() {
    const tapDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-mcp-tap-'));
    const toExtension = path.join(tapDir, 'to-extension');
    const [shell, ...args] = watchedCommand(toExtension, todoPanel);
    const conn = await serve.connect(shell, args);
    const ext = extensionPid(conn);
    await waitFor('todo-panel in place of the shell', () => isTodoPanel(ext));
    return { conn, ext, tapDir, toExtension: frames(toExtension) };
  }

  // Ends the bridge, and checks that it left no process behind.
  async function closeAndCheck(conn, ext) {
    await serve.end(conn);
    await waitFor('the extension to be gone', () => !alive(ext));
    fs.rmSync(conn.dataDir, { recursive: true, force: true });
  }

  const tests = [];
  function test(name, fn) {
    tests.push({ name, fn });
  }

  test('todo-panel: the server, its tools and their schema', async () => {
    const conn = await serve.connect(todoPanel);
    const ext = extensionPid(conn);
    assert.equal(conn.client.getServerVersion().name, 'todo-panel');
    const caps = conn.client.getServerCapabilities();
    assert.ok(caps.tools && caps.prompts && caps.logging, JSON.stringify(caps));
    const { tools } = await conn.client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['todo_manage']);
    // The SDK's parse puts "type" first; the bytes themselves are checked on the raw line.
    assert.deepEqual(tools[0].inputSchema, JSON.parse(kTodoSchema));
    await conn.client.ping();
    await conn.client.setLoggingLevel('warning');
    await closeAndCheck(conn, ext);
  });

  test('todo-panel: add, list and complete todos; a bad call is isError', async () => {
    const conn = await serve.connect(todoPanel);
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
    const conn = await serve.connect(todoPanel);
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
      for (const title of titles) {
        assert.ok(t.includes(`[ ] ${title}\n`) || t.endsWith(`[ ] ${title}`), title);
      }
    }
    assert.deepEqual(conn.errors, []);
    await closeAndCheck(conn, ext);
  });

  test('todo-panel: /todo as a prompt shows the list', async () => {
    const conn = await serve.connect(todoPanel);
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

  // The rest watch the host-protocol frames between the bridge and its child.
  const bridgeOnly = (name, fn) => {
    if (!serve.inProcess) test(name, fn);
  };

  bridgeOnly('todo-panel: a cancelled call is dropped, the next one answered', async () => {
    const tap = await connectTapped();
    const { conn } = tap;
    // Stopped, the extension cannot answer before the client gives the call up; the tap in
    // front of it still takes in what the bridge sends.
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
    await serve.settled(conn);
    // The bridge answers a ping itself, after what the client sent before it: the cancel is
    // known by the time the extension can answer.
    await conn.client.ping();
    process.kill(tap.panel, 'SIGCONT');
    // The extension does run the call (there is no cancel in its protocol) and answers it.
    await waitFor('the extension to answer the cancelled call',
      () => tap.fromExtension().some((f) => f.type === 'tool_result' && f.id === call.id));
    // The bridge reads the extension's replies in order, so by the time the next call is
    // answered the cancelled call's reply has been dropped, not sent as the answer to a
    // request the client no longer knows.
    const next = await conn.client.callTool({ name: 'todo_manage', arguments: { action: 'list' } });
    assert.notEqual(next.isError, true);
    assert.match(text(next), /\[ \] cancelled/);
    assert.deepEqual(conn.errors.map(String), []);
    await closeAndCheck(conn, tap.shell);
    assert.ok(!alive(tap.panel), 'todo-panel is gone');
    fs.rmSync(tap.tapDir, { recursive: true, force: true });
  });

  bridgeOnly('todo-panel: killed mid-call, every call in flight gets a clean error', async () => {
    const { conn, ext, tapDir, toExtension } = await connectWatched();
    process.kill(ext, 'SIGSTOP');
    const calls = Array.from({ length: 5 }, (_, i) => conn.client.callTool(
      { name: 'todo_manage', arguments: { action: 'add', title: `lost ${i}` } }));
    await waitFor('the five calls forwarded to the extension', () =>
      toExtension().filter((f) => f.type === 'tool_call' && /^lost/.test(f.args?.title)).length === 5);
    // Each call's failure is expected before any comes, so that none goes unhandled.
    const failures = calls.map((c) => expectMcpError(c, ErrorCode.InternalError, /killed by signal 9/));
    process.kill(ext, 'SIGKILL');
    await Promise.all(failures);
    await waitFor('the bridge to exit', () => !alive(conn.bridgePid));
    await waitFor('the diagnostic on stderr',
      () => /kivext-mcp: the extension was killed by signal 9/.test(conn.stderr()));
    await conn.client.close();
    fs.rmSync(conn.dataDir, { recursive: true, force: true });
    fs.rmSync(tapDir, { recursive: true, force: true });
  });

  test('guard: its tool and its command', async () => {
    const conn = await serve.connect(guard);
    const ext = extensionPid(conn);
    await checkGuard(conn.client);
    await closeAndCheck(conn, ext);
  });

  return tests;
}
