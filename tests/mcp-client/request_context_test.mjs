// Drives the everything example in MCP mode (KIVEXT_PROTOCOL=mcp) with the MCP TypeScript SDK's
// Client over stdio, for what a handler does with its request context: progress the client
// receives (of a tool call and of a resource read), questions (elicitation, sampling) the
// client's own handlers answer (also to a tool with a typed result), a cancellation the
// handler sees, and a client without those capabilities refused plainly.
//
// Usage: node request_context_test.mjs   with KIVEXT_EVERYTHING set to the built program
// (CTest sets it). Exits 1 when a check fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { alive, loadSdk, required, text, waitFor } from './shared.mjs';

const { Client, StdioClientTransport } = await loadSdk('request_context_test');
const {
  CallToolResultSchema,
  CreateMessageRequestSchema,
  ElicitRequestSchema,
  LoggingMessageNotificationSchema,
  ProgressNotificationSchema,
  ReadResourceResultSchema,
} = await import('@modelcontextprotocol/sdk/types.js');
const everything = required('request_context_test', 'KIVEXT_EVERYTHING');

// Starts everything in MCP mode with a client announcing capabilities, lets setUp install the
// client's handlers, runs check, then closes the client and waits for the program to exit.
async function withClient(capabilities, setUp, check) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-context-client-'));
  const transport = new StdioClientTransport({
    command: everything,
    env: { ...process.env, KIVEXT_PROTOCOL: 'mcp', KIVEXT_DATA_DIR: dataDir },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name: 'kivext-context-test', version: '1.0.0' }, { capabilities });
  setUp(client);
  try {
    await client.connect(transport);
    await check(client);
    const pid = transport.pid;
    await client.close();
    await waitFor('everything to exit', () => !alive(pid));
  } catch (e) {
    await client.close().catch(() => {});
    throw new Error(`${e.stack ?? e}\nstderr of everything:\n${stderr}`);
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

const asked = [];
const logs = [];

await withClient(
  { elicitation: {}, sampling: {} },
  (client) => {
    client.setRequestHandler(ElicitRequestSchema, async (req) => {
      asked.push(req.params);
      const props = req.params.requestedSchema.properties;
      if (props.username) {
        return { action: 'accept', content: { username: 'ada', email: 'ada@example.com' } };
      }
      return { action: 'decline' };
    });
    client.setRequestHandler(CreateMessageRequestSchema, async (req) => {
      asked.push(req.params);
      return {
        role: 'assistant',
        content: { type: 'text', text: `echo of ${req.params.messages[0].content.text}` },
        model: 'test-model',
        stopReason: 'endTurn',
      };
    });
    client.setNotificationHandler(LoggingMessageNotificationSchema, (n) => {
      logs.push(n.params.data);
    });
  },
  async (client) => {
    // Progress, with the client's token, increasing, before the result. Recorded by a
    // notification handler of the test's own: the SDK's handles a notification after every
    // message read with it, so its onprogress misses one read together with the result.
    const progress = [];
    client.setNotificationHandler(ProgressNotificationSchema, (n) => progress.push(n.params));
    const seen = [];
    const result = await client.request(
      { method: 'tools/call', params: { name: 'test_tool_with_progress', arguments: {} } },
      CallToolResultSchema,
      { onprogress: (p) => seen.push(p) },
    );
    assert.equal(text(result), 'Progress test completed');
    await waitFor('three progress notifications', () => progress.length >= 3);
    const token = progress[0].progressToken;
    assert.deepEqual(progress.map((p) => [p.progressToken, p.progress, p.total]),
      [[token, 0, 100], [token, 50, 100], [token, 100, 100]]);
    // A call that gave no token gets no progress.
    await client.request(
      { method: 'tools/call', params: { name: 'test_tool_with_progress', arguments: {} } },
      CallToolResultSchema,
    );
    await client.ping();
    assert.equal(progress.length, 3, JSON.stringify(progress));

    // Elicitation from a field table, answered by the client's handler.
    const elicited = await client.callTool({
      name: 'test_elicitation',
      arguments: { message: 'Who are you?' },
    });
    assert.equal(text(elicited),
      'User response: action=accept, content={username: ada, email: ada@example.com}');
    const form = asked.at(-1);
    assert.equal(form.message, 'Who are you?');
    assert.deepEqual(form.requestedSchema.required, ['username', 'email']);
    assert.equal(form.requestedSchema.properties.email.type, 'string');

    // A declined form, its schema with defaults reaching the client whole.
    const declined = await client.callTool({ name: 'test_elicitation_sep1034_defaults', arguments: {} });
    assert.equal(text(declined), 'Elicitation completed: action=decline, content={}');
    assert.equal(asked.at(-1).requestedSchema.properties.score.default, 95.5);

    // Sampling, answered by the client's handler.
    const sampled = await client.callTool({ name: 'test_sampling', arguments: { prompt: 'hello' } });
    assert.equal(text(sampled), 'LLM response: echo of hello');
    assert.equal(asked.at(-1).maxTokens, 100);

    // A resource read reports progress with the read's own token, before its contents.
    progress.length = 0;
    const read = await client.request(
      { method: 'resources/read', params: { uri: 'test://slow-report' } },
      ReadResourceResultSchema,
      { onprogress: () => {} },
    );
    assert.match(read.contents[0].text, /step 4 done/);
    await waitFor('four progress notifications of the read', () => progress.length >= 4);
    const readToken = progress[0].progressToken;
    assert.notEqual(readToken, token);
    assert.deepEqual(progress.map((p) => [p.progressToken, p.progress, p.total, p.message]),
      [1, 2, 3, 4].map((n) => [readToken, n, 4, `step ${n}`]));

    // A tool with a typed result whose handler asks the client's model: the structured content
    // matches the output schema the tool list gave.
    const { tools } = await client.listTools();
    const summarize = tools.find((t) => t.name === 'summarize_with_model');
    assert.deepEqual(summarize.outputSchema.required, ['summary', 'model']);
    const summary = await client.callTool({
      name: 'summarize_with_model',
      arguments: { prompt: 'a long text' },
    });
    assert.deepEqual(summary.structuredContent,
      { summary: 'echo of Summarize: a long text', model: 'test-model' });
    assert.equal(asked.at(-1).maxTokens, 50);

    // A cancelled call: the handler sees the flag (and says so on the log), its reply is
    // dropped, and the client's request ends with the abort.
    const abort = new AbortController();
    const call = client.callTool({ name: 'wait_for_cancellation', arguments: {} }, undefined,
      { signal: abort.signal });
    // Aborted once the call is surely in flight: a ping after it is answered after it is read.
    await client.ping();
    abort.abort('no longer wanted');
    await assert.rejects(call);
    await waitFor('the handler to see its cancellation',
      () => logs.includes('wait_for_cancellation saw its call cancelled'));
    // The extension goes on answering.
    assert.equal(text(await client.callTool({ name: 'test_simple_text', arguments: {} })),
      'This is a simple text response for testing.');
  },
);

// A client without the capabilities: each question is an error result naming what is missing,
// at once, and the client is never asked.
await withClient({}, () => {}, async (client) => {
  for (const [name, args, capability] of [
    ['test_elicitation', { message: 'Who?' }, 'elicitation'],
    ['test_sampling', { prompt: 'hi' }, 'sampling'],
  ]) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, JSON.stringify(r));
    assert.match(text(r), new RegExp(`did not announce the ${capability} capability`));
  }
});

// Served over Streamable HTTP by the extension itself: a session's end cancels its calls. A
// second session hears the handler say so on the log, as every session hears a notify.
{
  const { StreamableHTTPClientTransport } =
    await import('@modelcontextprotocol/sdk/client/streamableHttp.js');
  const { spawn } = await import('node:child_process');
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivext-context-http-'));
  const server = spawn(everything, [], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, KIVEXT_PROTOCOL: 'mcp', KIVEXT_MCP_HTTP: '127.0.0.1:0',
      KIVEXT_DATA_DIR: dataDir },
  });
  let stderr = '';
  server.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => server.on('exit', resolve));
  try {
    let url;
    await waitFor('the "listening on" line', () => {
      url = /listening on (http:\/\/\S+)/.exec(stderr)?.[1];
      return url !== undefined;
    });
    const heard = [];
    const listener = new Client({ name: 'listener', version: '1' });
    listener.setNotificationHandler(LoggingMessageNotificationSchema, (n) => {
      heard.push(n.params.data);
    });
    await listener.connect(new StreamableHTTPClientTransport(new URL(url)));
    const caller = new Client({ name: 'caller', version: '1' });
    const callerTransport = new StreamableHTTPClientTransport(new URL(url));
    await caller.connect(callerTransport);
    const call = caller.callTool({ name: 'wait_for_cancellation', arguments: {} }).catch((e) => e);
    await waitFor('the handler to run', () => heard.includes('wait_for_cancellation is waiting'));
    await callerTransport.terminateSession();
    await waitFor('the handler to see its session end',
      () => heard.includes('wait_for_cancellation saw its call cancelled'));
    await caller.close().catch(() => {});
    await call;
    await listener.close();
  } catch (e) {
    throw new Error(`${e.stack ?? e}\nstderr of everything:\n${stderr}`);
  } finally {
    server.kill('SIGTERM');
    await exited;
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

console.log('request_context_test: ok');
