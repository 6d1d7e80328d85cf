// What the SDK client tests share: the SDK itself, the helpers (starting a program in MCP mode
// among them), and the cases that are the same whichever way the extension is served (in MCP
// mode itself, or through kivext-mcp), each run on a client already connected.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The SDK's modules, or an exit saying how to install them; test names the calling test.
export async function loadSdk(test) {
  if (!fs.existsSync(path.join(here, 'node_modules', '@modelcontextprotocol', 'sdk', 'package.json'))) {
    console.error(`${test}: the MCP TypeScript SDK is not installed in ${here}/node_modules; ` +
      'run scripts/setup.sh (it runs "npm ci" there)');
    process.exit(1);
  }
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
  const { McpError, ErrorCode } = await import('@modelcontextprotocol/sdk/types.js');
  return { Client, StdioClientTransport, McpError, ErrorCode };
}

const { Client, StdioClientTransport, McpError, ErrorCode } = await loadSdk('mcp-client');

// Starts program in MCP mode (KIVEXT_PROTOCOL=mcp) with a data directory of its own, under a
// client called name; setup(client) may set its handlers before it connects, and what it
// returns is handed to check beside the client, the data directory and the client's errors.
// Closes the client and waits for the program to exit; a failure carries the program's stderr.
export async function inMcpMode(program, name, check, setup = () => ({})) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-`));
  const transport = new StdioClientTransport({
    command: program,
    env: { ...process.env, KIVEXT_PROTOCOL: 'mcp', KIVEXT_DATA_DIR: dataDir },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name, version: '1.0.0' });
  const errors = [];
  client.onerror = (e) => errors.push(e);
  const extra = setup(client);
  try {
    await client.connect(transport);
    await check({ client, dataDir, errors, ...extra });
    const pid = transport.pid;
    await client.close();
    await waitFor(`${path.basename(program)} to exit`, () => !alive(pid));
  } catch (e) {
    await client.close().catch(() => {});
    throw new Error(`${e.stack ?? e}\nstderr of ${path.basename(program)}:\n${stderr}`);
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

// The value of the environment variable name, or an exit saying it is not set.
export function required(test, name) {
  const v = process.env[name];
  if (!v) {
    console.error(`${test}: ${name} is not set`);
    process.exit(1);
  }
  return v;
}

export function text(result) {
  assert.ok(Array.isArray(result.content), JSON.stringify(result));
  return result.content.map((c) => c.text).join('\n');
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return false;
  }
}

export async function waitFor(what, cond, ms = 20000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

export async function expectMcpError(promise, code, pattern) {
  try {
    await promise;
  } catch (e) {
    assert.ok(e instanceof McpError, `expected an McpError, got ${e}`);
    assert.equal(e.code, code, e.message);
    if (pattern) assert.match(e.message, pattern);
    return e;
  }
  assert.fail(`expected an error with code ${code}`);
}

// guard's tool and its command as an MCP client sees them; its intercepts have no MCP
// counterpart, so nothing else is announced.
export async function checkGuard(client) {
  assert.equal(client.getServerVersion().name, 'guard');
  const caps = client.getServerCapabilities();
  assert.ok(caps.tools && caps.prompts && caps.logging, JSON.stringify(caps));
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['guard_check']);
  const check = tools[0];
  assert.equal(check.inputSchema.type, 'object');
  assert.deepEqual(check.inputSchema.required, ['command']);
  const blocked = await client.callTool({ name: 'guard_check', arguments: { command: 'rm -rf /' } });
  assert.match(text(blocked), /^blocked/);
  const allowed = await client.callTool({ name: 'guard_check', arguments: { command: 'ls' } });
  assert.equal(text(allowed), 'allowed');
  const bad = await client.callTool({ name: 'guard_check', arguments: {} });
  assert.equal(bad.isError, true);
  await expectMcpError(client.callTool({ name: 'nope', arguments: {} }), ErrorCode.InvalidParams,
    /unknown tool/);
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ['guard']);
  const shown = await client.getPrompt({ name: 'guard' });
  assert.equal(shown.messages.length, 1);
  assert.equal(shown.messages[0].role, 'user');
  assert.ok(shown.messages[0].content.text.length > 0);
  const paused = await client.getPrompt({ name: 'guard', arguments: { args: 'pause' } });
  assert.match(paused.messages[0].content.text, /held/);
  await client.ping();
}
