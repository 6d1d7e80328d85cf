// Resources, templates, subscriptions, completion, instructions and list changes, driven by the
// MCP TypeScript SDK's own Client over stdio against the everything example and todo-panel in
// MCP mode (KIVEXT_PROTOCOL=mcp). The SDK checks every result against its schemas, so a reply
// of the wrong shape fails here.
//
// Usage: node resources_test.mjs   with KIVEXT_EVERYTHING and KIVEXT_TODO_PANEL set to the built
// programs (CTest sets them). Exits 1 when a check fails.
import assert from 'node:assert/strict';

import { expectMcpError, loadSdk, required, text, waitFor, inMcpMode as serveInMcpMode } from './shared.mjs';

const { ErrorCode } = await loadSdk('resources_test');
const {
  ResourceUpdatedNotificationSchema,
  ResourceListChangedNotificationSchema,
  ToolListChangedNotificationSchema,
  PromptListChangedNotificationSchema,
} = await import('@modelcontextprotocol/sdk/types.js');
const everything = required('resources_test', 'KIVEXT_EVERYTHING');
const todoPanel = required('resources_test', 'KIVEXT_TODO_PANEL');

// MCP's own error for a resource that does not exist.
const kResourceNotFound = -32002;

// Runs check on a client connected to program in MCP mode (shared.mjs) that records the
// notifications it gets in heard.
function inMcpMode(program, check) {
  return serveInMcpMode(program, 'kivext-resources-test', check, (client) => {
    const heard = [];
    for (const schema of [ResourceUpdatedNotificationSchema, ResourceListChangedNotificationSchema,
      ToolListChangedNotificationSchema, PromptListChangedNotificationSchema]) {
      client.setNotificationHandler(schema, (n) => heard.push(n));
    }
    return { heard };
  });
}

const updatesOf = (heard, uri) =>
  heard.filter((n) => n.method === 'notifications/resources/updated' && n.params.uri === uri);

async function checkEverything({ client, heard }) {
  const caps = client.getServerCapabilities();
  assert.deepEqual(caps.resources, { subscribe: true, listChanged: true });
  assert.deepEqual(caps.completions, {});
  assert.equal(caps.tools.listChanged, true);
  assert.match(client.getInstructions() ?? '', /read its resources at test:\/\//);

  // The lists.
  const { resources } = await client.listResources();
  assert.deepEqual(resources.map((r) => r.uri),
    ['test://static-text', 'test://static-binary', 'test://watched-resource',
      'test://slow-report']);
  assert.equal(resources[0].mimeType, 'text/plain');
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(resourceTemplates.map((t) => [t.uriTemplate, t.mimeType]),
    [['test://template/{id}/data', 'application/json']]);

  // Reads: text, bytes as base64, a template's variable handed to its reader.
  const textRead = await client.readResource({ uri: 'test://static-text' });
  assert.deepEqual(textRead.contents, [{ uri: 'test://static-text', mimeType: 'text/plain',
    text: 'This is the content of the static text resource.' }]);
  const binary = (await client.readResource({ uri: 'test://static-binary' })).contents[0];
  assert.equal(binary.mimeType, 'image/png');
  assert.deepEqual([...Buffer.from(binary.blob, 'base64').subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  const item = (await client.readResource({ uri: 'test://template/a%20b/data' })).contents[0];
  assert.equal(item.uri, 'test://template/a%20b/data');
  assert.deepEqual(JSON.parse(item.text), { id: 'a b', templateTest: true, data: 'Data for ID: a b' });
  const missing = await expectMcpError(client.readResource({ uri: 'test://nowhere' }),
    kResourceNotFound, /resource not found/);
  assert.deepEqual(missing.data, { uri: 'test://nowhere' });

  // Subscribed, a change is heard before the call that made it answers; unsubscribed, not.
  const touch = () => client.callTool({ name: 'test_touch_watched_resource', arguments: {} });
  await client.subscribeResource({ uri: 'test://watched-resource' });
  await touch();
  assert.equal(updatesOf(heard, 'test://watched-resource').length, 1);
  const watched = await client.readResource({ uri: 'test://watched-resource' });
  assert.match(watched.contents[0].text, /touched 1 times/);
  await client.unsubscribeResource({ uri: 'test://watched-resource' });
  await touch();
  assert.equal(updatesOf(heard, 'test://watched-resource').length, 1);

  // Completion of a template's variable and of a prompt's argument; none for an argument
  // without a completer; an unknown template is refused.
  const ids = await client.complete({ ref: { type: 'ref/resource', uri: 'test://template/{id}/data' },
    argument: { name: 'id', value: '12' } });
  assert.deepEqual(ids.completion, { values: ['12', '123'], total: 2, hasMore: false });
  const uris = await client.complete({ ref: { type: 'ref/prompt', name: 'summarize_resource' },
    argument: { name: 'args', value: 'test://static-' } });
  assert.deepEqual(uris.completion.values, ['test://static-text', 'test://static-binary']);
  const none = await client.complete({ ref: { type: 'ref/prompt', name: 'summarize_resource' },
    argument: { name: 'style', value: '' } });
  assert.deepEqual(none.completion.values, []);
  await expectMcpError(client.complete({ ref: { type: 'ref/resource', uri: 'test://nothing/{x}' },
    argument: { name: 'x', value: '' } }), ErrorCode.InvalidParams, /unknown resource template/);

  // Registrations while running: each list's change is heard, and the lists show them.
  await client.callTool({ name: 'test_register_later', arguments: {} });
  await waitFor('three list changes', () => heard.filter((n) => n.method.endsWith('list_changed')).length === 3);
  const { tools } = await client.listTools();
  assert.ok(tools.some((t) => t.name === 'late_tool'), JSON.stringify(tools.map((t) => t.name)));
  assert.equal(text(await client.callTool({ name: 'late_tool', arguments: {} })), 'late');
  const { prompts } = await client.listPrompts();
  assert.ok(prompts.some((p) => p.name === 'late_prompt'));
  const late = await client.readResource({ uri: 'test://late-resource' });
  assert.equal(late.contents[0].text, 'late');
}

async function checkTodoPanel({ client, heard }) {
  assert.deepEqual(client.getServerCapabilities().resources, { subscribe: true, listChanged: true });
  assert.equal(client.getServerCapabilities().completions, undefined);
  const { resources } = await client.listResources();
  assert.deepEqual(resources.map((r) => [r.uri, r.mimeType]), [['todo://list', 'text/plain']]);
  const call = (args) => client.callTool({ name: 'todo_manage', arguments: args });
  const read = async () => {
    const { contents } = await client.readResource({ uri: 'todo://list' });
    assert.equal(contents.length, 1);
    assert.equal(contents[0].mimeType, 'text/plain');
    return contents[0].text;
  };
  // The resource reads as the tool's list shows it, before and after each change.
  assert.equal(await read(), text(await call({ action: 'list' })));
  await client.subscribeResource({ uri: 'todo://list' });
  await call({ action: 'add', title: 'write the guide' });
  assert.equal(updatesOf(heard, 'todo://list').length, 1);
  await call({ action: 'complete', title: 'write the guide' });
  assert.equal(updatesOf(heard, 'todo://list').length, 2);
  const listed = text(await call({ action: 'list' }));
  assert.match(listed, /\[x\] write the guide/);
  assert.equal(await read(), listed);
  // A call that changes nothing saves nothing, and tells nothing.
  await call({ action: 'remove', title: 'no such todo' });
  assert.equal(updatesOf(heard, 'todo://list').length, 2);
  await call({ action: 'remove', title: 'write the guide' });
  assert.equal(updatesOf(heard, 'todo://list').length, 3);
  assert.equal(await read(), listed.replace(/\n?\[x\] write the guide/, ''));
}

await inMcpMode(everything, checkEverything);
await inMcpMode(todoPanel, checkTodoPanel);
console.log('resources_test: ok');
