// Tool titles, annotations and structured output, every kind of content block, and prompts
// with named arguments and images, as the MCP TypeScript SDK's Client gets them from the
// everything example and todo-panel in MCP mode (KIVEXT_PROTOCOL=mcp) over stdio. The SDK
// checks every result against its schemas, and a structured result against the tool's
// outputSchema, so a wrong shape fails here.
//
// Usage: node tools_prompts_test.mjs   with KIVEXT_EVERYTHING and KIVEXT_TODO_PANEL set to the
// built programs (CTest sets them). Exits 1 when a check fails.
import assert from 'node:assert/strict';

import { expectMcpError, loadSdk, required, inMcpMode as serveInMcpMode } from './shared.mjs';

const { ErrorCode } = await loadSdk('tools_prompts_test');
const everything = required('tools_prompts_test', 'KIVEXT_EVERYTHING');
const todoPanel = required('tools_prompts_test', 'KIVEXT_TODO_PANEL');

// Runs check on a client connected to program in MCP mode (shared.mjs).
function inMcpMode(program, check) {
  return serveInMcpMode(program, 'kivext-tools-prompts-test', ({ client }) => check(client));
}

const pixel =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

async function checkTools(client) {
  const { tools } = await client.listTools();
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));

  // A title and hints where the tool sets them, and nothing where it does not.
  const add = byName.test_structured_add;
  assert.equal(add.title, 'Add two integers');
  assert.deepEqual(add.annotations, { title: 'Add two integers', readOnlyHint: true, idempotentHint: true });
  assert.deepEqual(add.outputSchema, {
    properties: { expression: { type: 'string' }, sum: { type: 'integer' } },
    required: ['sum', 'expression'],
    type: 'object',
  });
  assert.equal(byName.test_simple_text.title, undefined);
  assert.equal(byName.test_simple_text.annotations, undefined);
  assert.equal(byName.test_simple_text.outputSchema, undefined);

  // Structured content beside its JSON as text; the client has checked it against the schema.
  const sum = await client.callTool({ name: 'test_structured_add', arguments: { a: 40, b: 2 } });
  assert.deepEqual(sum.structuredContent, { sum: 42, expression: '40 + 2' });
  assert.deepEqual(JSON.parse(sum.content[0].text), sum.structuredContent);
  assert.equal(sum.isError, false);
  // An error has no structured content, and the client accepts it so.
  const bad = await client.callTool({ name: 'test_structured_add', arguments: { a: 1 } });
  assert.equal(bad.isError, true);
  assert.equal(bad.structuredContent, undefined);
  assert.match(bad.content[0].text, /invalid args: args\.b: required/);

  const embedded = await client.callTool({ name: 'test_embedded_resource', arguments: {} });
  assert.deepEqual(embedded.content, [
    {
      type: 'resource',
      resource: { uri: 'test://embedded-resource', mimeType: 'text/plain', text: 'This is an embedded resource content.' },
    },
  ]);
  const mixed = await client.callTool({ name: 'test_multiple_content_types', arguments: {} });
  assert.deepEqual(mixed.content, [
    { type: 'text', text: 'Multiple content types test:' },
    { type: 'image', data: pixel, mimeType: 'image/png' },
    {
      type: 'resource',
      resource: { uri: 'test://mixed-content-resource', mimeType: 'application/json', text: '{"test":"data","value":123}' },
    },
  ]);
  const linked = await client.callTool({ name: 'test_resource_link', arguments: {} });
  assert.deepEqual(linked.content, [
    {
      type: 'resource_link',
      uri: 'test://linked-resource',
      name: 'linked-resource',
      title: 'A linked resource',
      description: 'what the link points at',
      mimeType: 'text/plain',
    },
    { type: 'resource', resource: { uri: 'test://pixel', mimeType: 'image/png', blob: pixel } },
  ]);
  const audio = await client.callTool({ name: 'test_audio_content', arguments: {} });
  assert.equal(audio.content[0].type, 'audio');
  assert.equal(audio.content[0].mimeType, 'audio/wav');
}

async function checkPrompts(client) {
  const { prompts } = await client.listPrompts();
  const byName = Object.fromEntries(prompts.map((p) => [p.name, p]));
  assert.deepEqual(byName.test_prompt_with_arguments.arguments, [
    { name: 'arg1', description: 'First test argument', required: true },
    { name: 'arg2', description: 'Second test argument', required: true },
  ]);
  assert.equal(byName.test_prompt_with_image.arguments, undefined);
  // A command without named arguments keeps its one text.
  assert.deepEqual(byName.test_simple_prompt.arguments.map((a) => a.name), ['args']);

  const withArgs = await client.getPrompt({
    name: 'test_prompt_with_arguments',
    arguments: { arg1: 'hello', arg2: 'big world', unknown: 'ignored' },
  });
  assert.deepEqual(withArgs.messages, [
    { role: 'user', content: { type: 'text', text: "Prompt with arguments: arg1='hello', arg2='big world'" } },
  ]);
  await expectMcpError(
    client.getPrompt({ name: 'test_prompt_with_arguments', arguments: { arg1: 'hello' } }),
    ErrorCode.InvalidParams,
    /missing required argument "arg2"/,
  );

  const image = await client.getPrompt({ name: 'test_prompt_with_image' });
  assert.deepEqual(image.messages, [
    { role: 'user', content: { type: 'image', data: pixel, mimeType: 'image/png' } },
    { role: 'user', content: { type: 'text', text: 'Please analyze the image above.' } },
  ]);
  const resource = await client.getPrompt({
    name: 'test_prompt_with_embedded_resource',
    arguments: { resourceUri: 'test://example-resource' },
  });
  assert.deepEqual(resource.messages, [
    {
      role: 'user',
      content: {
        type: 'resource',
        resource: { uri: 'test://example-resource', mimeType: 'text/plain', text: 'Embedded resource content for testing.' },
      },
    },
    { role: 'user', content: { type: 'text', text: 'Please process the embedded resource above.' } },
  ]);
}

async function checkTodoPanel(client) {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 1);
  assert.equal(tools[0].title, 'Manage todos');
  assert.deepEqual(tools[0].annotations, {
    title: 'Manage todos',
    readOnlyHint: false,
    destructiveHint: true,
    idempotentHint: false,
    openWorldHint: false,
  });
}

await inMcpMode(everything, async (client) => {
  await checkTools(client);
  await checkPrompts(client);
});
await inMcpMode(todoPanel, checkTodoPanel);
console.log('tools_prompts_test: ok');
