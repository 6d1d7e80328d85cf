// The baseline of bench/mcp_bench.cpp: an MCP server built on the MCP TypeScript SDK with one
// trivial tool, "echo", answering "ok", over stdio. It loads the SDK that scripts/setup.sh
// installs for tests/mcp-client/.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sdk = path.join(here, '..', '..', 'tests', 'mcp-client', 'node_modules', '@modelcontextprotocol',
  'sdk', 'dist', 'esm');
const { McpServer } = await import(pathToFileURL(path.join(sdk, 'server', 'mcp.js')).href);
const { StdioServerTransport } = await import(pathToFileURL(path.join(sdk, 'server', 'stdio.js')).href);

const server = new McpServer({ name: 'ts-echo', version: '1.0.0' });
server.registerTool('echo', { description: 'answers ok' }, async () => ({
  content: [{ type: 'text', text: 'ok' }],
}));
await server.connect(new StdioServerTransport());
