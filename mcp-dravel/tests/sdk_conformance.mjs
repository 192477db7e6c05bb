// Drives the test server with the official MCP TypeScript SDK client over
// standard input/output and over loopback HTTP: initialize, tools/list, a
// successful call, an error call, close.
//   node sdk_conformance.mjs <path of mcp_dravel_test_server>
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const serverPath = process.argv[2];
if (!serverPath) {
  console.error('usage: node sdk_conformance.mjs <test server>');
  process.exit(2);
}

async function exercise(label, transport) {
  const client = new Client({ name: 'mcp-dravel-conformance', version: '1.0.0' });
  await client.connect(transport);

  const info = client.getServerVersion();
  assert.equal(info.name, 'test-server', `${label}: server name`);
  assert.equal(info.version, '0.1.0', `${label}: server version`);
  assert.ok(client.getServerCapabilities().tools, `${label}: tools capability`);
  assert.equal(client.getInstructions(), 'A server for tests.', `${label}: instructions`);

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  for (const expected of ['echo', 'fail', 'slow_write', 'add']) assert.ok(names.includes(expected), `${label}: lists ${expected}`);
  const echo = tools.find((t) => t.name === 'echo');
  assert.equal(echo.annotations.readOnlyHint, true, `${label}: echo is read-only`);
  assert.equal(tools.find((t) => t.name === 'slow_write').annotations.readOnlyHint, false, `${label}: slow_write mutates`);

  const ok = await client.callTool({ name: 'add', arguments: { a: 2, b: 40 } });
  assert.equal(ok.isError, false, `${label}: add succeeded`);
  assert.deepEqual(ok.structuredContent, { sum: 42 }, `${label}: structured result`);
  assert.equal(ok.content[0].type, 'text');
  assert.equal(ok.content[0].text, '{\n  "sum": 42\n}', `${label}: text result`);

  let failure;
  try {
    await client.callTool({ name: 'fail', arguments: {} });
  } catch (error) {
    failure = error;
  }
  assert.ok(failure instanceof McpError, `${label}: the error call throws an McpError`);
  assert.equal(failure.code, -32602, `${label}: error code`);
  assert.match(failure.message, /value must be positive: -1/, `${label}: error message`);
  assert.deepEqual(failure.data, { field: 'value', kind: 'invalid_input' }, `${label}: error data`);

  let unknown;
  try {
    await client.callTool({ name: 'no_such_tool', arguments: {} });
  } catch (error) {
    unknown = error;
  }
  assert.equal(unknown?.code, -32602, `${label}: unknown tool`);

  await client.ping();
  await client.close();
  console.log(`${label}: ok`);
}

async function startHttpServer(dir) {
  const tokenFile = join(dir, 'serve-token');
  const child = spawn(serverPath, ['http', '--token-file', tokenFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('the HTTP server did not report its port')), 10000);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /port (\d+)\n/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`the HTTP server exited with ${code}`)));
  });
  return { child, port, token: readFileSync(tokenFile, 'utf8').trim() };
}

const dir = mkdtempSync(join(tmpdir(), 'mcp-sdk-'));
let httpServer;
try {
  await exercise('stdio', new StdioClientTransport({ command: serverPath, args: ['stdio'], stderr: 'inherit' }));

  httpServer = await startHttpServer(dir);
  const url = new URL(`http://127.0.0.1:${httpServer.port}/mcp`);
  const refused = await fetch(url, { method: 'POST', body: '{}' });
  assert.equal(refused.status, 401, 'http: a request without the token is refused');
  await exercise('http', new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${httpServer.token}` } },
  }));
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  httpServer?.child.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
