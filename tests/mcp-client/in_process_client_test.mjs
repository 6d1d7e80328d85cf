// Drives todo-panel in MCP mode (KIVEXT_PROTOCOL=mcp, no bridge) with the MCP TypeScript SDK's
// own Client over its StdioClientTransport. The SDK checks every result against its schemas,
// so a reply of the wrong shape fails here.
//
// Usage: node in_process_client_test.mjs   with KIVEXT_TODO_PANEL set to the built program
// (CTest sets it). Exits 1 when a check fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
if (!fs.existsSync(path.join(here, 'node_modules', '@modelcontextprotocol', 'sdk', 'package.json'))) {
  console.error(`in_process_client_test: the MCP TypeScript SDK is not installed in ${here}/node_modules; ` +
    'run scripts/setup.sh (it runs "npm ci" there)');
  process.exit(1);
}
const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
const { McpError, ErrorCode } = await import('@modelcontextprotocol/sdk/types.js');

const todoPanel = process.env.KIVEXT_TODO_PANEL;
if (!todoPanel) {
  console.error('in_process_client_test: KIVEXT_TODO_PANEL is not set');
  process.exit(1);
}

function text(result) {
  assert.ok(Array.isArray(result.content), JSON.stringify(result));
  return result.content.map((c) => c.text).join('\n');
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return false;
  }
}

async function waitFor(what, cond, ms = 20000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-inproc-client-'));
const transport = new StdioClientTransport({
  command: todoPanel,
  env: { ...process.env, KIVEXT_PROTOCOL: 'mcp', KIVEXT_DATA_DIR: dataDir },
  stderr: 'pipe',
});
let stderr = '';
transport.stderr.on('data', (chunk) => {
  stderr += chunk;
});
const client = new Client({ name: 'kivext-inproc-test', version: '1.0.0' });
const errors = [];
client.onerror = (e) => errors.push(e);

try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'todo-panel');
  const caps = client.getServerCapabilities();
  assert.ok(caps.tools && caps.prompts && caps.logging, JSON.stringify(caps));
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['todo_manage']);
  await client.ping();
  await client.setLoggingLevel('warning');

  const call = (args, options) =>
    client.callTool({ name: 'todo_manage', arguments: args }, undefined, options);
  const titles = Array.from({ length: 200 }, (_, i) => `item ${i}`);
  for (const r of await Promise.all(titles.map((title) => call({ action: 'add', title })))) {
    assert.notEqual(r.isError, true, text(r));
  }
  const list = text(await call({ action: 'list' }));
  for (const title of titles) assert.ok(list.includes(`[ ] ${title}`), title);
  assert.match(fs.readFileSync(path.join(dataDir, 'todos.json'), 'utf8'), /item 199/);

  const bad = await call({ action: 'explode' });
  assert.equal(bad.isError, true);
  try {
    await client.callTool({ name: 'nope', arguments: {} });
    assert.fail('an unknown tool must be a protocol error');
  } catch (e) {
    assert.ok(e instanceof McpError, String(e));
    assert.equal(e.code, ErrorCode.InvalidParams);
  }

  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ['todo']);
  const shown = await client.getPrompt({ name: 'todo', arguments: { args: '' } });
  assert.equal(shown.messages[0].role, 'user');
  assert.match(shown.messages[0].content.text, /item 0/);

  assert.deepEqual(errors, []);
  // A call the client gives up on: the SDK rejects it, and the server goes on. Its response
  // may cross the cancellation on the wire, which the SDK reports as one for an unknown id.
  const abort = new AbortController();
  const given = call({ action: 'list' }, { signal: abort.signal });
  abort.abort('no longer wanted');
  await assert.rejects(given);
  assert.notEqual((await call({ action: 'list' })).isError, true);
  for (const e of errors) assert.match(String(e), /unknown message ID/);
  const pid = transport.pid;
  await client.close();
  await waitFor('todo-panel to exit', () => !alive(pid));
  console.log('in_process_client_test: ok');
} catch (e) {
  console.error(`in_process_client_test: ${e.stack ?? e}\nstderr of todo-panel:\n${stderr}`);
  process.exitCode = 1;
  await client.close().catch(() => {});
} finally {
  fs.rmSync(dataDir, { recursive: true, force: true });
}
