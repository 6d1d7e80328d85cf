// Drives todo-panel and guard in MCP mode (KIVEXT_PROTOCOL=mcp, no bridge) with the MCP
// TypeScript SDK's own Client over its StdioClientTransport. The SDK checks every result
// against its schemas, so a reply of the wrong shape fails here. The cases that are the same
// through kivext-mcp come from shared.mjs.
//
// Usage: node in_process_client_test.mjs   with KIVEXT_TODO_PANEL and KIVEXT_GUARD set to the
// built programs (CTest sets them). Exits 1 when a check fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { checkGuard, loadSdk, required, text, inMcpMode as serveInMcpMode } from './shared.mjs';

const { McpError, ErrorCode } = await loadSdk('in_process_client_test');
const todoPanel = required('in_process_client_test', 'KIVEXT_TODO_PANEL');
const guard = required('in_process_client_test', 'KIVEXT_GUARD');

// Runs check on a client connected to program in MCP mode (shared.mjs).
function inMcpMode(program, check) {
  return serveInMcpMode(program, 'kivext-inproc-test', check);
}

async function checkTodoPanel({ client, dataDir, errors }) {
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
}

async function checkGuardInMcpMode({ client, errors }) {
  await checkGuard(client);
  assert.deepEqual(errors, []);
}

let failed = 0;
const cases = [['todo-panel', todoPanel, checkTodoPanel], ['guard', guard, checkGuardInMcpMode]];
for (const [name, program, check] of cases) {
  try {
    await inMcpMode(program, check);
    console.log(`ok - ${name} in MCP mode`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name} in MCP mode\n${e.message ?? e}`);
  }
}
console.log(failed === 0 ? `all ${cases.length} passed` : `${failed} of ${cases.length} failed`);
process.exitCode = failed === 0 ? 0 : 1;
